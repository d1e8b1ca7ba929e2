#pragma once

// The image statistics core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist vs_statistic_dev_list;
KZ_FW_API std::int32_t vs_statistic_init(void);
KZ_FW_API FpgaCoreDevice* vs_statistic_open(const char* name);

// The statistics thread and its interrupt come with the image statistics.
struct OsThreadRecord;
KZ_FW_API void InitStatistics(void);
KZ_FW_API std::int32_t RegisterStatisticsIRHandler(void);
KZ_FW_API OsThreadRecord* CreateStatisticThread(void);
KZ_FW_API void DestroyStatisticThread(void);

// The statistics core's all-white test mode (test image 8); kept until the statistics core is driven.
KZ_FW_API void setAllWhite(std::int32_t on);
