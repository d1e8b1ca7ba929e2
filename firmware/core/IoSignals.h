#pragma once

// The IO generator's signals and interrupt; they come with the IO issue's signal tables.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API void ipguInitIoPrgGen(void);
KZ_FW_API std::int32_t RegisterIpguIRHandler(void);
KZ_FW_API std::int32_t ipguGetStreamingState(void);
KZ_FW_API std::int32_t ipguAcquisitionStart(void);
