#pragma once

// The programs of the sensor controller's state machine 2 for the IMX families (global shutter, PIV, rolling
// shutter, global reset), the timing update that reloads them, and the forced exposure end that patches a
// running program. Thread-bound: the thread that initialises or updates the sensor.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Program memory: 240 words from 0x1800 up to the dynamic registers at 0x1BC0. A selector's buffer holds as
// many; a program that would pass them is counted but not stored, and not written.
inline constexpr std::uint32_t kImxProgramBase = 0x1800, kImxProgramWords = 240;

KZ_FW_API std::uint32_t IMXCommonSCDMUpdateTiming(void);
KZ_FW_API std::int64_t IMXCommonUpdateGlobalShutterTimingSM2(std::uint32_t* buffer);
KZ_FW_API std::int64_t IMXCommonUpdateRollingShutterTimingSM2(std::uint32_t* buffer);
KZ_FW_API std::uint32_t IMXCommonForceExposureEnd(void* acRw);
KZ_FW_API std::uint32_t IMXCommonUndoForceExposureEnd(void);

namespace fw::imx {
// The exposure active shift flags the shift check writes and the programs and dynamic registers read.
struct ShiftFlags {
    bool notBeforeStart = false;
    bool afterExposureEnd = false;
    bool afterExposureStart = false;
    bool coversExposure = false;
    bool coversDelay = false;
    bool operator==(const ShiftFlags&) const = default;
};
struct ShiftState {
    ShiftFlags current, previous;
    std::uint64_t limitUs = 0;  // the part of the readout delay the shift takes
};
ShiftState& shiftState();
}  // namespace fw::imx
