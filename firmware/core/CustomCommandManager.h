#pragma once

// The custom command manager; it comes with the video path.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t CCM_RegisterCustomCommandManager(void);
