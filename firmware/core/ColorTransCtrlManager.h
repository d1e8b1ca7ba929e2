#pragma once

// The colour transformation manager: the 3 x 4 transformation of the colour converter, with defaults per
// sensor type. Runs on the writing thread, serialised by the dispatcher.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::color {
// ADV_RW.
inline constexpr std::uint32_t kEnable = 0x170;
inline constexpr std::uint32_t kGains = 0x174;    // nine floats, row-major
inline constexpr std::uint32_t kOffsets = 0x198;  // three floats, one a row
inline constexpr std::uint32_t kValueBytes = 48;
// COMMONREADONLY, floats.
inline constexpr std::uint32_t kGainMin = 0x3EC, kGainMax = 0x3F0, kOffsetMin = 0x3F4, kOffsetMax = 0x3F8;
inline constexpr std::uint32_t kScale = 10000;
inline constexpr std::uint32_t kCapsGroupA = 56, kCapsGroupB = 60, kCapsGroupC = 64;
}  // namespace fw::color

KZ_FW_API std::int32_t RegisterColorTransCtrlManager(std::uint32_t gainBits, std::uint8_t enable);
