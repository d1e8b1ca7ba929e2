#pragma once

// The IO manager: lines, user outputs, counters and timers.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t hasIOExtensionBoard(void);
KZ_FW_API std::int32_t hasXLamp(void);
