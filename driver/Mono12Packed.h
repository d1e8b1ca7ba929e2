#pragma once

#include <cstddef>
#include <cstdint>

// Pixel readers and writers of the two 12-bit packed mono formats. Pixels are numbered over the whole image,
// row after row without gaps; pixel n occupies the bytes from n + n / 2, and two neighbouring pixels share
// the middle byte of their three, so every write keeps the nibble that belongs to the neighbour. No bounds
// check: the caller keeps n inside the buffer.
namespace kz {

namespace mono12packed {
inline size_t bytePosition(int32_t n) {
    return static_cast<size_t>(n) + static_cast<size_t>(n) / 2;
}
}  // namespace mono12packed

// Mono12Packed_V1: an even pixel keeps its low eight bits in the first byte and bits 8-11 in the low
// nibble of the second; an odd pixel puts bits 0-3 into the high nibble of the first and bits 4-11 into
// the second.
inline void writeMono12PackedV1Sample(uint8_t* data, int32_t n, uint32_t value) {
    uint8_t* p = data + mono12packed::bytePosition(n);
    if ((n & 1) == 0) {
        p[0] = static_cast<uint8_t>(value);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0u) | ((value >> 8) & 0x0Fu));
    } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0Fu) | ((value & 0x0Fu) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    }
}

// Mono12Packed_V2: an even pixel keeps its high eight bits in the first byte and bits 0-3 in the low
// nibble of the second; odd pixels are stored as in V1.
inline void writeMono12PackedV2Sample(uint8_t* data, int32_t n, uint32_t value) {
    uint8_t* p = data + mono12packed::bytePosition(n);
    if ((n & 1) == 0) {
        p[0] = static_cast<uint8_t>(value >> 4);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0u) | (value & 0x0Fu));
    } else {
        p[0] = static_cast<uint8_t>((p[0] & 0x0Fu) | ((value & 0x0Fu) << 4));
        p[1] = static_cast<uint8_t>(value >> 4);
    }
}

// Readers: the 12-bit value of pixel n. V1: an even pixel is byte 0 plus the low nibble of byte 1 as bits
// 8-11; V2: an even pixel is byte 0 as bits 4-11 plus the low nibble of byte 1. Odd pixels read alike.
inline uint16_t readMono12PackedV1Sample(const uint8_t* data, int32_t n) {
    const uint8_t* p = data + mono12packed::bytePosition(n);
    if ((n & 1) == 0) {
        return static_cast<uint16_t>(((p[1] & 0x0Fu) << 8) | p[0]);
    }
    return static_cast<uint16_t>((p[1] << 4) | (p[0] >> 4));
}

inline uint16_t readMono12PackedV2Sample(const uint8_t* data, int32_t n) {
    const uint8_t* p = data + mono12packed::bytePosition(n);
    if ((n & 1) == 0) {
        return static_cast<uint16_t>((p[0] << 4) | (p[1] & 0x0Fu));
    }
    return static_cast<uint16_t>((p[1] << 4) | (p[0] >> 4));
}

// The test-pattern generator's names of the same writers.
inline void setMono12PackedV1(uint8_t* data, int32_t n, uint16_t value) {
    writeMono12PackedV1Sample(data, n, value);
}
inline void setMono12PackedV2(uint8_t* data, int32_t n, uint16_t value) {
    writeMono12PackedV2Sample(data, n, value);
}

// The writer a 12-bit packed renderer is given.
using Mono12PackedWriter = void (*)(uint8_t* data, int32_t n, uint16_t value);

}  // namespace kz
