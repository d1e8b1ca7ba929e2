#pragma once

// The initial-value tables of the IMXv4 family, one data file per sensor (Imx530Tables.cpp ..). The board's map
// points at them for its types; those of the IMX545, IMX546, IMX547, IMX548 and IMX487 are exported for a map
// that lists them. No sensor has an 8-bit table.

#include <cstddef>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/ImxRegisterAccess.h"

// Entries, the marker or terminator included.
inline constexpr std::size_t kImxV4CommonEntries = 10, kImxV4DepthEntries = 2;

KZ_FW_API const ImxInitEntry initCommonValuesIMX530[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX530[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX530[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX531[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX531[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX531[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX532[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX532[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX532[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX535[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX535[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX535[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX536[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX536[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX536[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX537[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX537[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX537[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX540[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX540[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX540[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX541[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX541[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX541[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX542[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX542[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX542[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX545[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX545[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX545[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX546[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX546[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX546[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX547[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX547[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX547[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX548[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX548[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX548[];
KZ_FW_API const ImxInitEntry initCommonValuesIMX487[];
KZ_FW_API const ImxInitEntry init10BitValuesIMX487[];
KZ_FW_API const ImxInitEntry init12BitValuesIMX487[];
