/*
 * Models two register blocks that rewrite frame images. LutCore passes 8- and 16-bit pixels
 * through a lookup table, and VideoStreamCore replaces colour images with a moving test pattern
 * run through its programmed 3x4 converter matrix. Software fills the words through write(); each
 * apply() copies the settings it needs under the lock and then works on the image without it, so
 * one image sees one consistent set of values.
 */
#include "platform/hardware/VideoPathCores.h"

#include <algorithm>
#include <cstdio>

namespace kz::sim {

namespace {
std::uint32_t bitsOf(const FrameFormat& format) {
    // Bits per pixel sit in bits 23-16 of the format code: 0x02180014 gives 0x18 = 24.
    return (format.pixelFormat >> 16) & 0xFF;
}
}  // namespace

std::uint64_t LutCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    return words_[offset / 4];
}

void LutCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth width) {
    std::lock_guard lock(mutex_);
    words_[offset / 4] = static_cast<std::uint32_t>(value);
    // The upper half of a 64-bit write goes to the next word, unless the first one was already the
    // last of the memory.
    if (width == AccessWidth::Bits64 && offset / 4 + 1 < words_.size())
        words_[offset / 4 + 1] = static_cast<std::uint32_t>(value >> 32);
}

std::uint32_t LutCore::control() const {
    std::lock_guard lock(mutex_);
    return words_[lutreg::kControl / 4];
}

std::uint32_t LutCore::entry(unsigned copy, std::uint32_t index) const {
    std::lock_guard lock(mutex_);
    // The index wraps at kEntries, so an index that is too large reads an earlier entry of the
    // same copy.
    return words_[(lutreg::kMemory + copy * lutreg::kCopyBytes) / 4 + index % lutreg::kEntries];
}

void LutCore::apply(const FrameFormat& format, std::vector<std::uint8_t>& image) const {
    const std::uint32_t bits = bitsOf(format);
    if (bits != 8 && bits != 16)
        return;
    // Copied so that register writes during the pixel loop neither wait for it nor change the
    // table halfway through an image.
    std::vector<std::uint32_t> table;
    {
        std::lock_guard lock(mutex_);
        if (!(words_[lutreg::kControl / 4] & lutreg::kEnabled))
            return;
        // Pixels go through the first copy alone; other copies can be inspected with entry() but
        // do not affect the image.
        const auto first = words_.begin() + lutreg::kMemory / 4;
        table.assign(first, first + lutreg::kEntries);
    }
    // Changes a value's bit depth by shifting: 200 from 8 to 10 bits is 800, and 800 from 10 back
    // to 8 bits is 200. Going down discards the low bits.
    const auto scale = [](std::uint32_t v, std::uint32_t from, std::uint32_t to) {
        return to >= from ? v << (to - from) : v >> (from - to);
    };
    const std::uint32_t max = (1u << bits) - 1;
    // The bound leaves a trailing odd byte of a 16-bit image untouched.
    for (std::size_t at = 0; at + bits / 8 <= image.size(); at += bits / 8) {
        std::uint32_t p = image[at];
        if (bits == 16)
            p |= std::uint32_t{image[at + 1]} << 8;
        // The pixel is scaled to the index width, looked up, cut to its low 9 bits and scaled back
        // to its own depth. The cap matters because the entry may exceed the pixel's range: for 8
        // bits the result is held to 255 where the byte cast would wrap.
        const std::uint32_t out =
            std::min(max, scale(table[scale(p, bits, lutreg::kIndexBits)] & 0x1FF, lutreg::kOutputBits, bits));
        image[at] = static_cast<std::uint8_t>(out);
        if (bits == 16)
            image[at + 1] = static_cast<std::uint8_t>(out >> 8);
    }
}

std::string LutCore::dumpText() const {
    char line[160];
    // Each value is fetched under its own lock, so a write in between can mix old and new state in
    // one line.
    std::snprintf(line, sizeof line, "lut: control 0x%x entries [0] %u [1024] %u [2047] %u\n", control(),
                  entry(0, 0), entry(0, 1024), entry(0, 2047));
    return line;
}

std::uint64_t VideoStreamCore::read(std::uint32_t offset, AccessWidth) {
    std::lock_guard lock(mutex_);
    return words_[offset / 4];
}

void VideoStreamCore::write(std::uint32_t offset, std::uint64_t value, AccessWidth) {
    std::lock_guard lock(mutex_);
    words_[offset / 4] = static_cast<std::uint32_t>(value);
    // Counts only a write of exactly 1; the word itself is stored whatever the value.
    if (offset == videoreg::kConverterLoad && value == 1)
        ++loads_;
}

std::uint32_t VideoStreamCore::word(std::uint32_t offset) const {
    std::lock_guard lock(mutex_);
    return words_[offset / 4];
}

std::uint32_t VideoStreamCore::loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
}

std::vector<double> VideoStreamCore::row(unsigned block) const {
    std::lock_guard lock(mutex_);
    const std::uint32_t at = videoreg::kConverter + videoreg::kRowStride * block;
    const auto fraction = [&](std::uint32_t offset) {
        // Coefficients are signed fixed point: a raw word of 1 << kFractionBits reads as 1.0, and
        // its two's complement negative as -1.0.
        return static_cast<std::int32_t>(words_[(at + offset) / 4]) / double(1u << videoreg::kFractionBits);
    };
    return {fraction(videoreg::kRowR), fraction(videoreg::kRowG), fraction(videoreg::kRowB),
            fraction(videoreg::kRowOffset)};
}

void VideoStreamCore::apply(const FrameFormat& format, std::uint64_t frameId, std::vector<std::uint8_t>& image) const {
    std::int64_t rows[3][4];
    std::uint32_t mode;
    {
        std::lock_guard lock(mutex_);
        mode = words_[videoreg::kPackerMode / 4];
        for (unsigned k = 0; k < 3; ++k) {
            const std::uint32_t at = (videoreg::kConverter + videoreg::kRowStride * k) / 4;
            // The cast to int32_t before widening keeps negative coefficients negative in the
            // 64-bit sums.
            rows[k][0] = static_cast<std::int32_t>(words_[at + videoreg::kRowR / 4]);
            rows[k][1] = static_cast<std::int32_t>(words_[at + videoreg::kRowG / 4]);
            rows[k][2] = static_cast<std::int32_t>(words_[at + videoreg::kRowB / 4]);
            rows[k][3] = static_cast<std::int32_t>(words_[at + videoreg::kRowOffset / 4]);
        }
    }
    const std::uint32_t bytes = bitsOf(format) / 8;
    // The packer mode has to agree with the format's depth, 3 bytes for 24 bits or 4 for 32;
    // otherwise the image passes through unchanged.
    if (!((mode == videoreg::kMode3x8 && bytes == 3) || (mode == videoreg::kModeBGRa8 && bytes == 4)))
        return;
    const std::uint64_t rowBytes = std::uint64_t{format.width} * bytes;
    // Testing rowBytes guards the divisions below against a width of 0.
    for (std::uint64_t at = 0; rowBytes > 0 && at + bytes <= image.size(); at += bytes) {
        const std::uint64_t y = at / rowBytes, x = at % rowBytes / bytes;
        // The ramps move by one level a frame: x = 300 in frame 5 gives 305 % 256 = 49. The
        // image's previous content is not used.
        const std::int64_t rgb[3] = {static_cast<std::int64_t>((x + frameId) % 256),
                                     static_cast<std::int64_t>((y + frameId) % 256),
                                     static_cast<std::int64_t>((x + y + frameId) % 256)};
        for (unsigned k = 0; k < 3; ++k) {
            // The offset is multiplied by 255, so an offset of 1.0 adds full scale. The sum keeps
            // its fraction until the shift, and results outside 0..255 are clamped afterwards, not
            // wrapped.
            const std::int64_t v =
                (rows[k][0] * rgb[0] + rows[k][1] * rgb[1] + rows[k][2] * rgb[2] + rows[k][3] * 255) >>
                videoreg::kFractionBits;
            // Row k produces byte k, so the programmed rows decide the channel order in memory.
            image[at + k] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
        }
        // The fourth byte is set to full opacity and bypasses the matrix.
        if (bytes == 4)
            image[at + 3] = 255;
    }
}

std::string VideoStreamCore::dumpText() const {
    std::string out;
    char line[200];
    std::snprintf(line, sizeof line, "packer: mode 0x%x\ndebayer: parity mode %u width %u beats height %u "
                  "amplification 0x%x filter 0x%x\n",
                  word(videoreg::kPackerMode), word(videoreg::kDebayerControl), word(videoreg::kDebayerWidth),
                  word(videoreg::kDebayerHeight), word(videoreg::kDebayerAmplification),
                  word(videoreg::kDebayerFilter));
    out += line;
    for (unsigned k = 0; k < 3; ++k) {
        // row(), word() and loads() lock for themselves, so no lock is held here; holding a
        // non-recursive one across these calls would deadlock.
        const std::vector<double> r = row(k);
        std::snprintf(line, sizeof line, "converter row %u: R %.6f G %.6f B %.6f offset %.6f\n", k, r[0], r[1],
                      r[2], r[3]);
        out += line;
    }
    std::snprintf(line, sizeof line, "converter loads %u\n", loads());
    out += line;
    return out;
}

}  // namespace kz::sim
