#pragma once

// The IMX253 family driver (types 54, 55, 56, 57, 58, 60, 61, 62, 83: global shutter on the SPI core). It shares
// the IMX250 family's window, height update and slots (Imx250.h). Runs on the thread that initialises or
// updates the sensor.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMX253GetGAINDLYSetting(void);
KZ_FW_API std::uint32_t IMX253GetGSDLYSetting(void);
KZ_FW_API std::uint32_t IMX253GetGTWAITSetting(void);
KZ_FW_API std::uint32_t IMX253GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMX253GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMX253GetReadoutDelayRows(std::uint32_t which);
KZ_FW_API std::uint32_t IMX253InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX253UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMX253UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag);
KZ_FW_API std::uint32_t IMX253UpdateTriggerFallProhibitedPeriod(void);
KZ_FW_API std::uint32_t IMX253UpdateBlankRows(std::uint32_t verticalBinning);
// The sensor's temperature in °C, 0 when it cannot be read.
KZ_FW_API std::uint32_t IMX253ReadInternalTemperature(void);
