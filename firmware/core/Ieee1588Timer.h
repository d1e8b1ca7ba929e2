#pragma once

// The IEEE 1588 timer core and the system switches.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist ieee_timer_dev_list;
KZ_FW_API std::int32_t IeeeTim_Init(void);
KZ_FW_API FpgaCoreDevice* IeeeTim_Open(const char* name);
KZ_FW_API alt_llist systemswitches_dev_list;
KZ_FW_API std::int32_t SYSSW_Init(void);
KZ_FW_API FpgaCoreDevice* SYSSW_Open(const char* name);
