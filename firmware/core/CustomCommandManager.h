#pragma once

// The custom command manager; it comes with the video path.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t CCM_RegisterCustomCommandManager(void);

// Non-zero while smart frame recall is switched on; never in this build.
KZ_FW_API std::int32_t CCM_IsSmartFrameRecallEnabled(void);
