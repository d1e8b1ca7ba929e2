#pragma once

// The camera's RGB status LED, an FPGA PWM core at 0xB0000, and its poll on the timer thread: green while the
// IO generator streams, the dual-control machine's errors once per appearance. The LED state is changed by
// the timer thread, the entry points and the managers under the peripherals' lock.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::led {
inline constexpr std::uint32_t kWhite = 0, kIdle = 7, kOwned = 9, kStreaming = 10, kNoneSaved = 12,
                               kFlashBusy = 13, kError = 14, kDualControl0 = 15, kDualControl1 = 16,
                               kDualControl2 = 17, kOff = 20;
inline constexpr std::uint32_t kBase = 0xB0000;
inline constexpr std::uint32_t kApply = 0, kPeriod = 4, kFullScale = 8, kBlue = 16, kGreen = 20, kRed = 24;
inline constexpr std::uint32_t kBlink = 0x1000000;
// The colour word of a status.
std::uint32_t colourOf(std::uint32_t status);
}  // namespace fw::led

KZ_FW_API void LedInit(void);
KZ_FW_API void LedEnable(std::int8_t on);
// Sets the status; the previous one (12 only returns it).
KZ_FW_API std::uint32_t LedSetStatus(std::uint32_t status);
KZ_FW_API void LedSetColor(std::uint32_t colour);
