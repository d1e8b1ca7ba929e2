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
