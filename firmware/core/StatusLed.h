#pragma once

// The camera's status LED.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::led {
inline constexpr std::uint32_t kNoneSaved = 12, kFlashBusy = 13, kError = 14;
}  // namespace fw::led

// Sets the status; the previous one.
KZ_FW_API std::uint32_t LedSetStatus(std::uint32_t status);
