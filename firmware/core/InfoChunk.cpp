/*
 * Turns the big-endian stream trailer into the 112-byte information chunk in host byte order, and
 * fills the buffer record from the same fields. ConstructInfoChunk rejects null pointers and runs
 * the builder inside fw::guarded; the builder checks width and pixel format before it derives the
 * height, and touches the record only once those checks have passed.
 */
#include "firmware/core/InfoChunk.h"

#include <cstring>

#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"

namespace fw::chunk {
namespace {

// Assembled by shifts, so neither host byte order nor alignment matters: 00 00 07 80 gives 1920.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) {
    return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

void put32(std::uint8_t* chunk, std::size_t at, std::uint32_t v) {
    std::memcpy(chunk + at, &v, 4);
}
// Copied with memcpy because a field may be misaligned: the 64-bit time stamp goes to offset 20.
void put64(std::uint8_t* chunk, std::size_t at, std::uint64_t v) {
    std::memcpy(chunk + at, &v, 8);
}

}  // namespace

std::int32_t constructInfoChunk(std::uint8_t* chunk, const std::uint8_t* t, BufferInfoRecord* info) {
    // Also leaves bytes 48 to 63 at zero, as no field is written there.
    std::memset(chunk, 0, kInfoChunkBytes);
    const std::uint32_t offsetX = be32(t + trailer::kOffsetX);
    const std::uint32_t offsetY = be32(t + trailer::kOffsetY);
    const std::uint32_t width = be32(t + trailer::kWidth);
    const std::uint32_t pixelFormat = be32(t + trailer::kPixelFormat);
    // Bits 16 to 23 of the format hold the pixel size: 0x01080001 gives 8.
    const std::uint32_t bitsPerPixel = (pixelFormat >> 16) & 0xFF;
    // Checked before the height divides by both.
    if (width == 0 || width > kMaxWidth || pixelFormat > kMaxPixelFormat || bitsPerPixel == 0) {
        dbgOutput("%s\n", "Serious nonsense in the chunk data - ignore it all!");
        return 0;
    }
    const std::uint32_t imageBytes = be32(t + trailer::kImageBytes);
    // The trailer's height is derived, not read: 2073600 bytes at 8 bits and width 1920 give 1080.
    // The product is 32 bits wide, so the image must stay below 512 MiB.
    const std::uint32_t height = imageBytes * 8u / bitsPerPixel / width;
    const std::uint64_t timestamp = be64(t + trailer::kTimestamp);
    const std::uint64_t exposureEnd = be64(t + trailer::kExposureEnd);

    put32(chunk, 0, offsetX);
    put32(chunk, 4, offsetY);
    put32(chunk, 8, width);
    put32(chunk, 12, height);
    put32(chunk, 16, pixelFormat);
    put64(chunk, 20, timestamp);
    // Keeps the low 16 status bits except bit 12.
    put32(chunk, 28, be32(t + trailer::kLineStatus) & 0xFFFF & ~(1u << 12));
    for (std::size_t i = 0; i < 4; ++i)
        put32(chunk, 32 + 4 * i, be32(t + trailer::kCounters + 4 * i));
    for (std::size_t i = 0; i < 2; ++i)
        put32(chunk, 64 + 4 * i, be32(t + trailer::kTimers + 4 * i));
    // Unsigned subtraction of the low halves survives a carry: an end of 0x100000010 and a start
    // of 0xFFFFFFF0 give 32. The result holds for exposures shorter than 2^32 units.
    put32(chunk, 72, static_cast<std::uint32_t>(exposureEnd) - static_cast<std::uint32_t>(timestamp));
    put32(chunk, 76, be32(t + trailer::kSequencerSet));
    for (std::size_t i = 0; i < 5; ++i)
        put32(chunk, 80 + 4 * i, be32(t + trailer::kGains + 4 * i));
    put32(chunk, 100, be32(t + trailer::kCustomIdentifier));
    // Id and length follow the data they describe, at 104 and 108, which makes up the 112 bytes.
    put32(chunk, 104, kInfoChunkId);
    put32(chunk, 108, kInfoDataBytes);

    info->width = width;
    info->height = height;
    info->offsetX = offsetX;
    info->offsetY = offsetY;
    info->pixelFormat = pixelFormat;
    info->payloadSize = imageBytes + kTrailerPageBytes;
    info->frameId = be64(t + trailer::kFrameId);
    info->timestamp = timestamp;
    info->flags = be32(t + trailer::kFlags);
    return static_cast<std::int32_t>(kInfoChunkBytes);
}

}  // namespace fw::chunk

std::int32_t ConstructInfoChunk(void* chunk, const StreamTrailer* trailer, BufferInfoRecord* info) {
    if (!chunk || !trailer || !info)
        return 0;
    return fw::guarded("ConstructInfoChunk", 0, [&] {
        return fw::chunk::constructInfoChunk(static_cast<std::uint8_t*>(chunk), trailer->bytes, info);
    });
}
