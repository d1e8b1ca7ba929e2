#pragma once

// Frame timing of the IMX drivers: row time, maximum frame rate, the controller's line timing and the
// dynamic registers state machine 2 reads at each frame.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMXCommonCalculateMaxFPS(void);
KZ_FW_API std::uint32_t IMXCommonCalculateVMax(std::uint32_t defaultRows);
KZ_FW_API std::uint32_t IMXCommonGetBlackOrBlankRows(std::uint32_t query);
KZ_FW_API std::int64_t IMXCommonGetExposureTimeIncrement_ns(void);
KZ_FW_API std::uint32_t IMXCommonGetSensorExposureStartDelay(void);
KZ_FW_API std::uint32_t IMXCommonSCDMSetDynamicRegisters(void);
KZ_FW_API std::uint32_t IMXCommonSCDMRewriteTiming(void);
// The controller's first timing set, rewritten beside every frame-rate change. 0.
KZ_FW_API std::uint32_t IMXCommonSCDMUpdateTimingSM1(void);
KZ_FW_API void IMXCommonSetBlackRowsToSkip(std::uint32_t rows);
KZ_FW_API void IMXCommonUpdateSensorController(std::uint32_t enable);
// The line-timing word of register 0x410 for an HMAX.
KZ_FW_API std::uint32_t IMXCommonLineTimingWord(std::uint32_t hmax);

namespace fw::imx {
// The terms of the exposure active shift, in clock x microsecond units (1000 per controller tick): one row R,
// the sensor's exposure start delay D, the requested shift S, the exposure E and its error with the row pad T.
// Signed 64 bits: the products pass 2^31 within the valid ranges.
struct ShiftTerms {
    std::int64_t R = 0, D = 0, S = 0, E = 0, T = 0;
};
ShiftTerms shiftTerms();
}  // namespace fw::imx
