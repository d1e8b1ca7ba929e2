#pragma once

// The initial-value tables of the IMXv3 family, one data file per sensor (Imx420Tables.cpp ..). The board's map
// points at them for its types; those of the IMX990, IMX992 and IMX993 are exported for a map that lists them.
// The fixed-depth sensors IMX428, IMX432 and IMX430 have a common table only, and no sensor has an 8-bit table.

#include <cstddef>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/ImxRegisterAccess.h"

// Entries, the marker or terminator included.
inline constexpr std::size_t kImxV3CommonEntries = 14, kImxV3FixedCommonEntries = 15, kImxV3DepthEntries = 3;

KZ_FW_API const ImxInitEntry initCommonValuesIMX420[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX420[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX420[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX428[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX425[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX425[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX425[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX432[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX342[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX342[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX342[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX430[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX367[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX367[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX367[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX387[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX387[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX387[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX990[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX990[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX990[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX992[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX992[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX992[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX993[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX993[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX993[];
