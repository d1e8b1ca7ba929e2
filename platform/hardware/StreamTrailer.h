#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace kz::sim {

// The trailer page that the camera's FPGA writes at the start of the last 4 KiB page of every image buffer.
// All values are big-endian. Offsets of the fields the host reads:
namespace trailer {
inline constexpr std::size_t kPageSize = 4096;
inline constexpr std::uint32_t kTimestamp = 0x00;          // u64, start of exposure
inline constexpr std::uint32_t kExposureEndTimestamp = 0x08;  // u64
inline constexpr std::uint32_t kFrameId = 0x10;            // u64
inline constexpr std::uint32_t kLineStatus = 0x40;
inline constexpr std::uint32_t kTimer1 = 0x44;
inline constexpr std::uint32_t kTimer2 = 0x48;
inline constexpr std::uint32_t kCounter1 = 0x4C;  // counters 1..4 at 0x4C, 0x50, 0x54, 0x58
inline constexpr std::uint32_t kSequencerSet = 0x70;
inline constexpr std::uint32_t kOffsetX = 0x74;
inline constexpr std::uint32_t kOffsetY = 0x78;
inline constexpr std::uint32_t kWidth = 0x7C;
inline constexpr std::uint32_t kGain0 = 0x84;  // five gains at 0x84, 0x88, 0x8C, 0x90, 0x94
inline constexpr std::uint32_t kCustomIdentifier = 0x98;
inline constexpr std::uint32_t kFlags = 0xA0;
inline constexpr std::uint32_t kPixelFormat = 0xA4;
inline constexpr std::uint32_t kImageByteCount = 0xA8;
inline constexpr std::uint32_t kFlagChunkDataFollows = 0x8000;
}  // namespace trailer

// What one trailer says about its frame.
struct StreamTrailerFields {
    std::uint64_t timestamp = 0;
    std::uint64_t exposureEndTimestamp = 0;
    std::uint64_t frameId = 0;
    std::uint32_t lineStatus = 0;
    std::array<std::uint32_t, 2> timers{};
    std::array<std::uint32_t, 4> counters{};
    std::uint32_t sequencerSet = 0;
    std::uint32_t offsetX = 0;
    std::uint32_t offsetY = 0;
    std::uint32_t width = 0;
    std::array<std::uint32_t, 5> gains{};
    std::uint32_t customIdentifier = 0;
    std::uint32_t flags = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t imageByteCount = 0;
};

// Writes the fields big-endian into a zeroed trailer page.
void writeStreamTrailer(const StreamTrailerFields& fields, std::uint8_t (&page)[trailer::kPageSize]);

}  // namespace kz::sim
