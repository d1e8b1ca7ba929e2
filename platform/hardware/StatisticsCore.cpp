/*
 * Models a register block that samples sensor frames into 256 histogram words on request. Software
 * sets the busy bit in the control word through write(); the next frame() call finds it, bins the
 * image within the programmed bounds, clears the bit and calls raise_. The results are then
 * fetched through read(), where a list set by setFaultyBins() can stand in for them. Registers,
 * bins and counters share one mutex, so a reader sees either the previous histogram or the
 * finished new one.
 */
#include "platform/hardware/StatisticsCore.h"

#include <algorithm>
#include <cstdio>

namespace kz::sim {

using namespace statreg;

StatisticsCore::StatisticsCore(RaiseInterrupt raise, std::uint32_t pixelsPerBeat)
    : RegisterCore(kBase, kSize), raise_(std::move(raise)), pixelsPerBeat_(pixelsPerBeat) {}

std::uint64_t StatisticsCore::read(std::uint32_t offset, AccessWidth width) {
    std::lock_guard lock(mutex_);
    auto word = [&](std::uint32_t at) -> std::uint32_t {
        if (at < kRegisterWords * 4 && at % 4 == 0) {
            // Only counts the acknowledgement. requested(), bins() and dumpText() take the values
            // directly, so looking at the core that way leaves this count alone.
            if (at == kControl)
                ++acknowledged_;
            return registers_[at / 4];
        }
        if (at >= kHistograms && at < kHistograms + kBins * 4 && at % 4 == 0) {
            const std::uint32_t i = (at - kHistograms) / 4;
            // A replacement list shorter than 256 words covers just its own indices; the rest
            // still come from bins_.
            return faulty_ && i < faulty_->size() ? (*faulty_)[i] : bins_[i];
        }
        return 0;
    };
    std::uint64_t value = word(offset);
    if (width == AccessWidth::Bits64)
        value |= std::uint64_t{word(offset + 4)} << 32;
    return value;
}

void StatisticsCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth width) {
    std::lock_guard lock(mutex_);
    // Takes register words alone: a write to the histogram area is dropped, as is the upper half
    // of a 64-bit write at 0x20, which would land at 0x24.
    auto put = [&](std::uint32_t at, std::uint32_t v) {
        if (at < kRegisterWords * 4 && at % 4 == 0)
            registers_[at / 4] = v;
    };
    put(offset, static_cast<std::uint32_t>(value));
    if (width == AccessWidth::Bits64)
        put(offset + 4, static_cast<std::uint32_t>(value >> 32));
}

void StatisticsCore::frame(const FrameFormat& format, const std::vector<std::uint8_t>& image) {
    {
        std::lock_guard lock(mutex_);
        const std::uint32_t control = registers_[kControl / 4];
        // Without a request the frame leaves no trace: the return skips the interrupt too, and the
        // last histogram stays readable.
        if (!(control & kBusy))
            return;
        std::fill(bins_.begin(), bins_.end(), 0);
        // The pixel format carries its bits per pixel in bits 23-16: 0x01080001 gives 8.
        const std::uint32_t bits = (format.pixelFormat >> 16) & 0xFF;
        const bool colour = (control & kColourMode) != 0;
        const std::uint64_t bytes = bits == 8 ? 1 : bits == 16 ? 2 : 0;
        const std::uint64_t rowBytes = std::uint64_t{format.width} * bytes;
        // The bounds as the core compares them: signed, so that a last beat or row of -1 (an AOI of width or
        // height 0 at 0) is an inverted range.
        auto bound = [&](std::uint32_t offset) {
            return std::int64_t{static_cast<std::int32_t>(registers_[offset / 4])};
        };
        auto sampleRows = [&](std::int64_t firstRow, std::int64_t lastRow) {
            const std::int64_t firstBeat = std::max<std::int64_t>(bound(kFirstBeat), 0),
                               lastBeat = bound(kLastBeat);
            firstRow = std::max<std::int64_t>(firstRow, 0);
            // Returning here ends just this row range. The request still completes, so an
            // unsupported format yields all-zero bins, a cleared busy bit and an interrupt.
            if (bytes == 0 || firstRow > lastRow || firstBeat > lastBeat)
                return;
            for (std::int64_t y = firstRow; y <= lastRow && y < std::int64_t{format.height}; ++y) {
                for (std::int64_t b = firstBeat; b <= lastBeat; ++b) {
                    // With 16 pixels a beat, beat 3 samples pixel 48 in mono and pixel 49 in
                    // colour mode.
                    const std::uint64_t x =
                        pixelsPerBeat_ * std::uint64_t(b) + (colour ? std::uint64_t(b) % 2 : 0);
                    const std::uint64_t at = std::uint64_t(y) * rowBytes + x * bytes;
                    // x grows with the beat, so no later beat of this row could fit either. This
                    // also keeps a huge last-beat register from running the loop on.
                    if (x >= format.width || at + bytes > image.size())
                        break;
                    const std::uint32_t pixel =
                        bytes == 1 ? image[at] : image[at] | std::uint32_t{image[at + 1]} << 8;
                    // Example: x = 49, y = 1 and an 8-bit pixel of 200 select block 2 * 1 + 0 = 2
                    // and level 200 >> 2 = 50, which is bin 64 * 2 + 50 = 178.
                    if (colour)
                        ++bins_[kColourBins * (2 * (y % 2) + (x + 1) % 2) + (pixel >> (bits - 6))];
                    else
                        ++bins_[pixel >> (bits - 8)];
                }
            }
        };
        sampleRows(bound(kFirstRow), bound(kLastRow));
        // The second range adds to the same bins, so a row lying in both ranges is counted twice.
        if (control & kFieldModeA)
            sampleRows(bound(kSecondFirstRow), bound(kSecondLastRow));
        registers_[kControl / 4] &= ~kBusy;
        ++served_;
    }
    // Called after the lock's scope has closed, so a handler may read this core's registers
    // straight away without deadlocking on mutex_.
    raise_(InterruptSource::Statistic);
}

void StatisticsCore::setFaultyBins(std::optional<std::vector<std::uint32_t>> bins) {
    std::lock_guard lock(mutex_);
    faulty_ = std::move(bins);
}

bool StatisticsCore::requested() const {
    std::lock_guard lock(mutex_);
    return (registers_[kControl / 4] & kBusy) != 0;
}

std::uint64_t StatisticsCore::served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

std::uint64_t StatisticsCore::acknowledged() const {
    std::lock_guard lock(mutex_);
    return acknowledged_;
}

std::vector<std::uint32_t> StatisticsCore::bins() const {
    std::lock_guard lock(mutex_);
    return bins_;
}

std::string StatisticsCore::dumpText() const {
    std::lock_guard lock(mutex_);
    char line[256];
    std::snprintf(
        line, sizeof line,
        "statistics: control 0x%x beats %u..%u rows %u..%u second rows %u..%u picture %u beats x %u "
        "rows served %llu acknowledged %llu%s\n",
        registers_[0], registers_[kFirstBeat / 4], registers_[kLastBeat / 4], registers_[kFirstRow / 4],
        registers_[kLastRow / 4], registers_[kSecondFirstRow / 4], registers_[kSecondLastRow / 4],
        registers_[kPictureBeats / 4], registers_[kPictureRows / 4], static_cast<unsigned long long>(served_),
        static_cast<unsigned long long>(acknowledged_), faulty_ ? " faulty bins" : "");
    return line;
}

}  // namespace kz::sim
