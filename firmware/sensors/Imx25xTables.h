#pragma once

// The initial-value tables of the IMX250 and IMX253 families, one data file per sensor. The board's map
// points at them (entries 46, 51, 68: IMX250; 56, 61: IMX253; 57, 58, 83: their own).

#include <cstddef>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/ImxRegisterAccess.h"

// Entries, the marker or terminator included.
inline constexpr std::size_t kImx250CommonEntries = 82, kImx250DepthEntries = 117;
inline constexpr std::size_t kImx253CommonEntries = 29, kImx253DepthEntries = 4;
inline constexpr std::size_t kImx287CommonEntries = 27, kImx287DepthEntries = 8;
inline constexpr std::size_t kImx273CommonEntries = 27, kImx273DepthEntries = 8;
inline constexpr std::size_t kImx392CommonEntries = 39, kImx392DepthEntries = 10;

KZ_FW_API const ImxInitEntry initCommonValuesIMX250[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX250[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX250[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX253[];
KZ_FW_API const ImxInitEntry init8BitValuesIMX253[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX253[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX253[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX287[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX287[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX287[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX273[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX273[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX273[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX392[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX392[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX392[];
