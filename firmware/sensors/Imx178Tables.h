#pragma once

// The IMX178 driver's own initial-value tables (the board map's entry 65 points at none).

#include <cstddef>

#include "firmware/sensors/ImxRegisterAccess.h"

namespace fw::imx178 {
inline constexpr std::size_t kCommonEntries = 311, kDepthEntries = 6;
extern const ImxInitEntry kCommon[kCommonEntries];  // ends with the bit-depth marker
extern const ImxInitEntry k10Bit[kDepthEntries];
extern const ImxInitEntry k12Bit[kDepthEntries];
}  // namespace fw::imx178
