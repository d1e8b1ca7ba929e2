#pragma once

// The LUT manager.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t LutManagerGetLUTSizeInBytes(void);

// Registered with the LUT manager; until then nothing is registered.
KZ_FW_API std::int32_t RegisterLutManager(void);
KZ_FW_API std::int32_t UnregisterLutManager(void);
