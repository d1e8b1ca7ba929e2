#pragma once

// The IO programming generator core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist io_machinery_dev_list;
KZ_FW_API std::int32_t Iopg_Init(void);
KZ_FW_API FpgaCoreDevice* Iopg_Open(const char* name);

// Without effect in this build.
KZ_FW_API std::int32_t Iopg_ComparatorGetCmpValue(void);
KZ_FW_API std::int32_t Iopg_ConfigureAndOr_SetAndTerm(void);
KZ_FW_API std::int32_t Iopg_ConfigureAndOr_SetOrTerm(void);
KZ_FW_API std::int32_t ipguGetTsComparatorsAvailable(void);
KZ_FW_API void Iopg_ComparatorSetCtrl(void);
KZ_FW_API void Iopg_ComparatorSetMode(void);
KZ_FW_API void Iopg_ComparatorSetTimestamp(void);
KZ_FW_API void Iopg_ComparatorSetTsIncrement(void);
KZ_FW_API void Iopg_ComparatorSetTsOffset(void);
KZ_FW_API void Iopg_ComparatorUpdateCyclicPeriod(void);
