#pragma once

// The image statistics core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist vs_statistic_dev_list;
KZ_FW_API std::int32_t vs_statistic_init(void);
KZ_FW_API FpgaCoreDevice* vs_statistic_open(const char* name);
