/*
 * Declares the driver's entry points as free functions: timing queries, the start-up register
 * load, and the setters and updates for gain, black level, window and height. No sensor handle is
 * passed, and each function returns a 32-bit unsigned value.
 */
#pragma once

// The IMX174 (type 39) and IMX249 (type 45) driver: 1936 x 1216 global shutter on the SPI core.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMX174CalculateMaxFPS(void);
KZ_FW_API std::uint32_t IMX174GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMX174GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMX174GetReadoutDelayRows(std::uint32_t which);
KZ_FW_API std::uint32_t IMX174InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX174SetGain(std::uint32_t gain);
KZ_FW_API std::uint32_t IMX174SetBlackLevel(std::uint32_t level);
KZ_FW_API std::uint32_t IMX174UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMX174UpdateHeight(std::uint32_t height);
KZ_FW_API std::uint32_t IMX174UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag);
