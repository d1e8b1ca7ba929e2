#pragma once

// The IMX183 (type 71, 5544 x 3692) and IMX226 (type 70, 4072 x 3044) driver: rolling shutter on the SPI core
// with 16-bit register addresses; the IMX183 also reads out 2 x 2 binned and has a global-reset shutter.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMX183ForceGlobalResetToStart(void);
KZ_FW_API std::uint32_t IMX183ForceRollingShutterBeforeStart(void);
KZ_FW_API std::uint32_t IMX183GetBlackOrBlankRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMX183GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMX183InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX183InitializeAdditionalRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX183SetGain(std::uint32_t gain);
KZ_FW_API std::uint32_t IMX226SetGain(std::uint32_t gain);
KZ_FW_API std::uint32_t IMX183SetExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t IMX183SetBlackLevel(std::uint32_t level);
KZ_FW_API std::uint32_t IMX183SetShutterMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMX183UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMX183UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag);
KZ_FW_API std::uint32_t IMX183UpdateSensor(void);
KZ_FW_API std::uint32_t IMX183CheckNewFrameRate(std::uint32_t frameRate, std::uint32_t fallback);
