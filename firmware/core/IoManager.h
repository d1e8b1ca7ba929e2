#pragma once

// The IO manager: lines, user outputs, counters and timers.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t hasIOExtensionBoard(void);
KZ_FW_API std::int32_t hasXLamp(void);

// Registered with the IO issue's manager; until then nothing is registered.
KZ_FW_API std::int32_t RegisterIOManager(std::uint8_t option);
KZ_FW_API std::int32_t UnregisterIOManager(void);
KZ_FW_API std::uint32_t GetLineMask(void);
