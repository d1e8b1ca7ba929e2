#pragma once

// The watch over the sensor clock's PLL.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API void CheckSensorPLLUnlocked(void);
KZ_FW_API void PLLWatchConfig(void);
