#pragma once

// The colour transformation manager; it comes with the video path.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t RegisterColorTransCtrlManager(std::uint32_t gainBits, std::uint8_t enable);
