#pragma once

// The IMX183 and IMX226 initial-value tables of the board map's entries 71 and 70 (common, 10 bit, 12 bit; no
// 8-bit table).

#include <cstddef>

#include "firmware/sensors/ImxRegisterAccess.h"

namespace fw::imx183 {
inline constexpr std::size_t k183CommonEntries = 28, k226CommonEntries = 78, kDepthEntries = 6;
}  // namespace fw::imx183

extern const ImxInitEntry initCommonValuesIMX183[fw::imx183::k183CommonEntries];  // ends with the marker
extern const ImxInitEntry init10BitValuesIMX183[fw::imx183::kDepthEntries];
extern const ImxInitEntry init12BitValuesIMX183[fw::imx183::kDepthEntries];
extern const ImxInitEntry initCommonValuesIMX226[fw::imx183::k226CommonEntries];
extern const ImxInitEntry init10BitValuesIMX226[fw::imx183::kDepthEntries];
extern const ImxInitEntry init12BitValuesIMX226[fw::imx183::kDepthEntries];
