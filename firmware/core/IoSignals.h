#pragma once

// The IO generator's signals and interrupt; they come with the IO issue's signal tables.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API void ipguInitIoPrgGen(void);
KZ_FW_API std::int32_t RegisterIpguIRHandler(void);
KZ_FW_API std::int32_t ipguGetStreamingState(void);
KZ_FW_API std::int32_t ipguAcquisitionStart(void);

// Destination signals of the IO generator: 1 timestamp reset, 2 frame start, 3 acquisition start, 4
// acquisition end, 5 the sensor's fifth. Until the IO side exists only 2 to 5 have numbers, so there is no
// timestamp reset. 0, or -1 for a destination without a number.
KZ_FW_API std::int32_t ipguSetDstNr(std::int32_t destination, std::int32_t number);
// The destination's number, -1 when it has none.
KZ_FW_API std::int32_t ipguGetDstNr(std::int32_t destination);
// The exposure-active output's second source; without effect until the IO side exists.
KZ_FW_API void ipguConfExpActSig(std::int32_t secondSource);
