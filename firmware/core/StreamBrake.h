#pragma once

// The stream bandwidth limiter core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist stream_adjustable_brake_dev_list;
KZ_FW_API std::int32_t stream_adjustable_brake_init(void);
KZ_FW_API FpgaCoreDevice* stream_adjustable_brake_open(const char* name);
