#pragma once

// The common layer of the Sony IMX drivers: controller configuration for an IMX sensor, its control pins,
// standby, the clock bring-up and the LVDS phase search. Runs on the thread that initialises or reconfigures
// the sensor; register accesses are serialised by the register road.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// The sensor-specific controller word of the fitted IMX sensor: the interface configuration last written.
KZ_FW_API std::uint32_t IMXCommonGetSensorSpecificReg(void);
KZ_FW_API std::uint32_t IMXCommonConfig(void);
KZ_FW_API std::uint32_t IMXCommonInit(void);
KZ_FW_API std::uint32_t IMXCommonDoPowerSequence(void);
KZ_FW_API std::uint32_t IMXCommonSetClock(std::uint32_t clockKHz);
KZ_FW_API std::uint32_t IMXCommonSetHardwareClock(void);
KZ_FW_API std::uint32_t IMXCommonResetSensorAndSetStandbyMode(void);
KZ_FW_API std::uint32_t IMXCommonSensorResetAndDisableXHS(void);
KZ_FW_API std::uint32_t IMXCommonSetSensorStandbyMode(std::uint32_t on);
// The controller's interface configuration word (register 0x400) for the fitted sensor and bit depth.
KZ_FW_API std::uint32_t IMXCommonInterfaceConfigWord(void);
// 0 once the receive phase sits in the middle of the clean window, -1 otherwise.
KZ_FW_API std::int32_t IMXCommonSetLVDSPhase(std::uint32_t maxShift, std::uint32_t controlShiftRange,
                                             std::uint32_t searchTriggerPhase);

KZ_FW_API std::uint32_t cfg_pin_state;
KZ_FW_API std::uint32_t g_IMXPinExtraBits;

namespace fw::imx {
// Sensor controller registers the IMX layer uses (byte offsets of the dual control machine).
inline constexpr std::uint32_t kControl = 0x000, kPinState = 0x008, kConfigPulse = 0x014, kTrialDone = 0x0F8,
                               kInterface = 0x400, kBlackRowsToSkip = 0x404, kDataMask = 0x408,
                               kLineTiming = 0x410;
inline constexpr std::uint32_t kControlRun = 0x1, kControlConfigure = 0x4, kControlReset = 0x10;
inline constexpr std::uint32_t kPinResetReleased = 0x10, kPinMaster = 0x20, kPinInReset = 0x40, kPinXhs = 0x80;
std::uint32_t controllerRead(std::uint32_t offset);
void controllerWrite(std::uint32_t offset, std::uint32_t value);
}  // namespace fw::imx
