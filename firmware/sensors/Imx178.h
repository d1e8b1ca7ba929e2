/*
 * Declares the exported control functions of one image sensor's driver, which report line, frame
 * and row counts, write gain, black level and exposure, and refresh the window and the controller
 * timing. Each returns an unsigned 32-bit number, whether that is a length or a status. Functions
 * without parameters work from state kept elsewhere, so that state has to be set up before they
 * are called.
 */
#pragma once

// The IMX178 driver (type 65): 3096 x 2080 rolling shutter with a global-reset shutter, on the sensor board's
// I2C bus with 16-bit register addresses.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::uint32_t IMX178GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMX178GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMX178GetBlackOrBlankRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMX178InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMX178SetGain(std::uint32_t gain);
KZ_FW_API std::uint32_t IMX178SetAutoExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t IMX178SetBlackLevel(std::uint32_t level);
KZ_FW_API std::uint32_t IMX178SetExpose(std::uint32_t exposureUs);
KZ_FW_API std::uint32_t IMX178SetShutterMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMX178UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMX178UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t flag);
KZ_FW_API std::uint32_t IMX178UpdateSensor(void);
KZ_FW_API std::uint32_t IMX178UpdateTriggerFallProhibitedPeriod(void);
KZ_FW_API std::uint32_t IMX178UpdateBlankRows(std::uint32_t verticalBinning);
KZ_FW_API std::uint32_t IMX178CheckNewFrameRate(std::uint32_t frameRate, std::uint32_t fallback);
KZ_FW_API std::uint32_t IMX178UpdateSensorRegister(void);
