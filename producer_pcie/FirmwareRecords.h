#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

// The records that the camera's firmware library fills for the producer, read through accessors that keep
// every text within its field (also without a terminating zero). Values are little-endian, as the host's.
namespace kz::fwrec {

namespace camera {
constexpr size_t size = 224;
constexpr size_t valid = 0;
constexpr size_t serial = 4, serialSize = 20;
constexpr size_t model = 24, modelSize = 32;
constexpr size_t cameraFirmware = 56, cameraFirmwareSize = 32;
constexpr size_t libraryFirmware = 88, libraryFirmwareSize = 32;
constexpr size_t deviceVersion = 120, deviceVersionSize = 8;
constexpr size_t fpgaVersion = 128;
constexpr size_t typeSuffix = 132, typeSuffixSize = 24;
constexpr size_t block = 160, blockSize = 48;
constexpr size_t userName = 208, userNameSize = 16;
constexpr uint32_t minimumAddressCount = 5;
}  // namespace camera

// The register addresses that follow the count at camera::block.
struct CameraInfoBlock {
    uint64_t addressCount = 0;
    uint64_t acquisitionCommand = 0;
    uint64_t deviceReset = 0;
    uint64_t trailerSize = 0;
    uint64_t payloadSize = 0;
    uint64_t rawImageSize = 0;
};
static_assert(sizeof(CameraInfoBlock) == camera::blockSize);

namespace description {
constexpr size_t size = 800;
constexpr size_t valid = 0;
constexpr size_t hostAddress = 8;
constexpr size_t fileName = 16, fileNameSize = 255;
constexpr size_t url = 271, urlSize = 510;
constexpr size_t zipSize = 784;
}  // namespace description

namespace event {
constexpr size_t bufferSize = 256;  // what the producer hands to the fetch
constexpr size_t eventId = 2;
constexpr size_t frameIdHigh = 8, frameIdLow = 12;
constexpr size_t timestampHigh = 16, timestampLow = 20;
}  // namespace event

// What ConstructInfoChunk fills beside the chunk: the buffer facts of one trailer.
struct BufferInfoRecord {
    uint32_t width;
    uint32_t height;
    uint32_t offsetX;
    uint32_t offsetY;
    uint32_t pixelFormat;
    uint32_t totalSize;  // the image and the trailer page
    uint64_t frameId;
    uint64_t timestamp;
    uint64_t flags;
};
static_assert(sizeof(BufferInfoRecord) == 48);

namespace infochunk {
constexpr size_t size = 112;            // 104 bytes of data and the chunk's tag
constexpr uint32_t chunkFlag = 0x8000;  // the trailer's flag: chunk data follow the image
}  // namespace infochunk

inline uint32_t u32At(const uint8_t* record, size_t offset) {
    uint32_t value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
inline uint16_t u16At(const uint8_t* record, size_t offset) {
    uint16_t value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
inline uint64_t u64At(const uint8_t* record, size_t offset) {
    uint64_t value = 0;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}
// The text of a field up to its first zero or its end.
inline std::string textAt(const uint8_t* record, size_t offset, size_t fieldSize) {
    const char* begin = reinterpret_cast<const char*>(record + offset);
    const void* zero = std::memchr(begin, 0, fieldSize);
    return std::string(begin, zero != nullptr ? static_cast<const char*>(zero) - begin : fieldSize);
}

}  // namespace kz::fwrec
