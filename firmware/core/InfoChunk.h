#pragma once

// The information chunk the producer appends to every image, built on the host from the stream trailer the
// FPGA writes at the start of the buffer's last 4 KiB page, and the buffer facts the producer keeps beside
// it.

#include <cstddef>
#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::chunk {
inline constexpr std::uint32_t kInfoChunkId = 0x44455569;  // "iUED" in memory
inline constexpr std::uint32_t kInfoDataBytes = 104;
inline constexpr std::uint32_t kInfoChunkBytes = 112;
inline constexpr std::uint32_t kTrailerPageBytes = 4096;
inline constexpr std::uint32_t kMaxWidth = 0x8000;
inline constexpr std::uint32_t kMaxPixelFormat = 0x0FFFFFFF;

// Big-endian fields of the trailer.
namespace trailer {
inline constexpr std::size_t kTimestamp = 0x00, kExposureEnd = 0x08, kFrameId = 0x10, kLineStatus = 0x40,
                             kTimers = 0x44, kCounters = 0x4C, kSequencerSet = 0x70, kOffsetX = 0x74,
                             kOffsetY = 0x78, kWidth = 0x7C, kGains = 0x84, kCustomIdentifier = 0x98,
                             kFlags = 0xA0, kPixelFormat = 0xA4, kImageBytes = 0xA8;
inline constexpr std::size_t kUsedBytes = 0xAC;
}  // namespace trailer
}  // namespace fw::chunk

// What the FPGA writes; only its first bytes are read.
struct StreamTrailer {
    std::uint8_t bytes[fw::chunk::kTrailerPageBytes];
};

struct BufferInfoRecord {
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t offsetX;
    std::uint32_t offsetY;
    std::uint32_t pixelFormat;
    std::uint32_t payloadSize;  // the image and the trailer page
    std::uint64_t frameId;
    std::uint64_t timestamp;
    std::uint64_t flags;
};
static_assert(sizeof(BufferInfoRecord) == 48);

// 112 with the chunk and the record filled; 0 (the chunk zeroed, the record untouched) for a trailer whose
// width or pixel format cannot be an image's.
KZ_FW_API std::int32_t ConstructInfoChunk(void* chunk, const StreamTrailer* trailer, BufferInfoRecord* info);

namespace fw::chunk {
// The same over the trailer's first kUsedBytes bytes.
std::int32_t constructInfoChunk(std::uint8_t* chunk, const std::uint8_t* trailer, BufferInfoRecord* info);
}  // namespace fw::chunk
