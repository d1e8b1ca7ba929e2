#pragma once

// The IMX174/IMX249 driver's own initial-value tables (the board map's entries 39 and 45 point at none).

#include <cstddef>

#include "firmware/sensors/ImxRegisterAccess.h"

namespace fw::imx174 {
inline constexpr std::size_t kCommonEntries = 81, kDepthEntries = 12;
extern const ImxInitEntry kCommon[kCommonEntries];  // ends with the bit-depth marker
extern const ImxInitEntry k10Bit[kDepthEntries];
extern const ImxInitEntry k12Bit[kDepthEntries];
}  // namespace fw::imx174
