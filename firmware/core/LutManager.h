#pragma once

// The LUT manager.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t LutManagerGetLUTSizeInBytes(void);
