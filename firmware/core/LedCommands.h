#pragma once

// The constant table of LED commands that the library hands out; nothing inside the library reads it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Two colour phases: colour words (24 bits used) and their durations.
struct LedCommand {
    std::uint32_t firstColor;
    std::uint32_t firstDuration;
    std::uint32_t secondColor;
    std::uint32_t secondDuration;
};

inline constexpr std::uint32_t kLedCommandCount = 22;

KZ_FW_API const LedCommand* LED_GetLedCommandArray(void);
