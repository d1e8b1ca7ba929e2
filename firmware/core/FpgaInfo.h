#pragma once

// The FPGA info record: which IO signals the FPGA build provides (0xFF: not present), filled from the product
// option word. Pure functions, shared by the library and its tests.

#include <cstdint>
#include <cstring>
#include <span>

namespace fw::fpgainfo {

inline constexpr std::size_t kSize = 49;
// The FPGA identifier (the board variant's) follows the bytes as a word of its own, 4-byte aligned.
inline constexpr std::size_t kIdentifierOffset = 52, kRecordSize = kIdentifierOffset + 4;
inline constexpr std::uint8_t kAbsent = 0xFF;

// Option bits of the product data.
inline constexpr std::uint32_t kOptionFourIos = 0x2;
inline constexpr std::uint32_t kOptionOneInTwoOut = 0x1000;
inline constexpr std::uint32_t kOptionTwoInOneOut = 0x2000;
inline constexpr std::uint32_t kOptionBit10 = 0x400;

// Byte positions.
inline constexpr std::size_t kTimestampTickSource = 0, kTimestampResetDestination = 1, kTemperatureSource = 2,
                             kUserOutputs = 3, kSoftwareSignals = 4, kDigitalInputs = 5, kLineCapabilities = 6,
                             kDigitalOutputs = 7, kReserved8 = 8, kCounters = 9, kTimers = 10, kProductByte38 = 11,
                             kFirstOutputDestination = 22, kFirstInputSource = 23, kBuilt = 48;

// The fixed description part (also applied to scratch records by the system-parameter query).
inline void insertDescription(std::uint8_t* r) {
    r[0] = kAbsent;
    r[1] = 4;
    r[2] = 4;
    r[3] = 4;
    r[kSoftwareSignals] = 0;
    r[kDigitalInputs] = 4;
    r[kDigitalOutputs] = 4;
    r[kCounters] = 4;
    r[kTimers] = 2;
    std::memset(r + 12, 0, 8);
    r[kFirstOutputDestination] = 0;
    r[kFirstInputSource] = 0;
}

inline void build(std::uint8_t* r, std::uint32_t options, std::uint8_t productByte38) {
    std::memset(r + 32, kAbsent, 16);
    r[40] = static_cast<std::uint8_t>(options & 1);
    r[41] = static_cast<std::uint8_t>(options & 16);
    r[42] = static_cast<std::uint8_t>(options & 32);
    r[39] = 0;
    r[43] = static_cast<std::uint8_t>(options & 64);
    r[44] = static_cast<std::uint8_t>(options & 128);
    std::memset(r, kAbsent, 16);
    r[45] = (options & kOptionBit10) ? 1 : 0;
    std::memset(r + 16, kAbsent, 16);
    std::memset(r + 16, 0, 4);
    r[kReserved8] = 0;
    insertDescription(r);
    if (options & kOptionFourIos) {
        r[kDigitalInputs] = 4;
        r[kDigitalOutputs] = 4;
    }
    if (options & kOptionOneInTwoOut) {
        r[kDigitalInputs] = 1;
        r[kDigitalOutputs] = 2;
    }
    if (options & kOptionTwoInOneOut) {
        r[kDigitalInputs] = 2;
        r[kDigitalOutputs] = 1;
    }
    r[kBuilt] = 1;
    r[kProductByte38] = productByte38;
    r[35] = 3;
    r[36] = 8;
    r[37] = 0;
    r[38] = 1;
}

// Bytes of the sensor controller's user-data block: 10, plus each element's length and one.
inline std::uint32_t userDataByteLength(std::span<const std::int32_t> elementLengths) {
    std::uint32_t total = 10;
    for (std::int32_t length : elementLengths) total += static_cast<std::uint32_t>(length) + 1;
    return total;
}

}  // namespace fw::fpgainfo
