#pragma once

// The state machine 2 programs of the rolling-shutter IMX sensors (IMX178, IMX183): the rolling-shutter
// program and the two global-reset programs, built into a buffer of program words from the record, the
// acquisition registers and the driver's slots. Thread-bound as the drivers are.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Room for the longest program (fewer than 100 words).
inline constexpr std::uint32_t kImxProgramWords = 128;

// Slot `sensorUpdateTimingSM2` of the IMX178 and IMX183 drivers: the program for `kzShutterMode` (0 and 4
// rolling shutter, 1 the global reset of types 65 and 71) into `buffer` (kImxProgramWords words); the number
// of words, 0 when the mode or type has none.
KZ_FW_API std::int64_t IMXCommonUpdateRollingShutterTimingSM2(std::uint32_t* buffer);
