/*
 * Serialises a frame's trailer fields into a 4 KiB page at the offsets the header names.
 * writeStreamTrailer() clears the page first and then places each value through two big-endian
 * helpers.
 */
#include "platform/hardware/StreamTrailer.h"

#include <cstring>

namespace kz::sim {

namespace {
// Shifting out bytes makes the result independent of the host's byte order: 0x12345678 is stored
// as 12 34 56 78.
void put32(std::uint8_t* page, std::uint32_t at, std::uint32_t v) {
    page[at] = static_cast<std::uint8_t>(v >> 24);
    page[at + 1] = static_cast<std::uint8_t>(v >> 16);
    page[at + 2] = static_cast<std::uint8_t>(v >> 8);
    page[at + 3] = static_cast<std::uint8_t>(v);
}
// The high half goes first, which keeps all eight bytes in big-endian order.
void put64(std::uint8_t* page, std::uint32_t at, std::uint64_t v) {
    put32(page, at, static_cast<std::uint32_t>(v >> 32));
    put32(page, at + 4, static_cast<std::uint32_t>(v));
}
}  // namespace

void writeStreamTrailer(const StreamTrailerFields& f, std::uint8_t (&page)[trailer::kPageSize]) {
    using namespace trailer;
    // Must come before the fields: it gives the gaps between them a defined zero, whatever the
    // buffer held before.
    std::memset(page, 0, kPageSize);
    put64(page, kTimestamp, f.timestamp);
    put64(page, kExposureEndTimestamp, f.exposureEndTimestamp);
    put64(page, kFrameId, f.frameId);
    put32(page, kLineStatus, f.lineStatus);
    put32(page, kTimer1, f.timers[0]);
    put32(page, kTimer2, f.timers[1]);
    for (std::uint32_t i = 0; i < f.counters.size(); ++i) put32(page, kCounter1 + 4 * i, f.counters[i]);
    put32(page, kSequencerSet, f.sequencerSet);
    put32(page, kOffsetX, f.offsetX);
    put32(page, kOffsetY, f.offsetY);
    put32(page, kWidth, f.width);
    for (std::uint32_t i = 0; i < f.gains.size(); ++i) put32(page, kGain0 + 4 * i, f.gains[i]);
    put32(page, kCustomIdentifier, f.customIdentifier);
    put32(page, kFlags, f.flags);
    put32(page, kPixelFormat, f.pixelFormat);
    put32(page, kImageByteCount, f.imageByteCount);
}

}  // namespace kz::sim
