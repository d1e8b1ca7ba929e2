#pragma once

// The IMXv3 family driver: the third generation of global shutter sensors (types 63, 64, 66, 67, 69, 72, 75,
// 76; 95, 97, 98 with a board map that lists them) on the SPI core with chip and address bytes. ImxV3.cpp holds
// the initialisation and the control operations, ImxV3Timing.cpp the read-out timing lookups and the window.
// Runs on the thread that initialises or updates the sensor, inside the sensor layer's locking.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Timing lookups; 0xFFFFFFFF where the tables have no value for the record's type, lanes or reduction.
KZ_FW_API std::uint32_t IMXv3GetHMaxSetting(void);
KZ_FW_API std::uint32_t IMXv3GetVMaxSetting(void);
KZ_FW_API std::uint32_t IMXv3GetGSDLYSetting(void);
KZ_FW_API std::uint32_t IMXv3GetGTWAITSetting(void);
KZ_FW_API std::uint32_t IMXv3GetReadoutRowOffset(void);
KZ_FW_API std::uint32_t IMXv3GetBlackOrBlankRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMXv3GetReadoutDelayRows(std::uint32_t kind);
KZ_FW_API std::uint32_t IMXv3UpdateBlankRows(std::uint32_t verticalBinning);
KZ_FW_API std::uint32_t IMXv3UpdateScalingAndWindow(void);
KZ_FW_API std::uint32_t IMXv3UpdateHeight(std::uint32_t height);

// Control operations.
KZ_FW_API std::uint32_t IMXv3InitializeStandardRegisters(std::uint32_t bitDepth);
KZ_FW_API std::uint32_t IMXv3DoPowerSequence(std::uint32_t* pinState, std::uint32_t* pinExtra);
KZ_FW_API std::uint32_t IMXv3SetPostResetRegisters(std::uint32_t flag);
KZ_FW_API std::uint32_t IMXv3SetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra, std::uint32_t slave);
KZ_FW_API std::uint32_t IMXv3SetMasterMode(std::uint32_t master);
KZ_FW_API std::uint32_t IMXv3SetFastTriggerMode(std::uint32_t flag);
KZ_FW_API std::uint32_t IMXv3SetBlackLevel(std::uint32_t selector, std::uint32_t blackLevel,
                                          std::uint32_t blackLevelAuto);
KZ_FW_API std::uint32_t IMXv3SetGain(std::uint32_t selector, std::uint32_t gain, std::uint32_t gainAuto);
KZ_FW_API std::uint32_t IMXv3SetGainMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMXv3SetExposeMode(std::uint32_t mode);
KZ_FW_API std::uint32_t IMXv3SetExposureZoneDivider(std::uint32_t divider);
KZ_FW_API std::uint32_t IMXv3SetDualAdcMode(std::uint32_t unused);
KZ_FW_API std::uint32_t IMXv3GetGainZoneIndex(void);
KZ_FW_API std::uint32_t IMXv3UpdateSensor(void);
KZ_FW_API std::uint32_t IMXv3UpdateDualCtrlMachine(std::uint32_t a, std::uint32_t b);
KZ_FW_API std::uint32_t IMXv3ReadIdRegisters(void);
KZ_FW_API std::uint32_t IMXv3ReadInternalTemperature(void);
KZ_FW_API std::uint32_t IMXv3GetSensorExposureStartDelay(void);
KZ_FW_API std::uint32_t IMXv3UpdateTriggerFallProhibitedPeriod(void);

namespace fw::imxv3 {

inline constexpr std::uint16_t kImx420 = 63, kImx428 = 64, kImx425 = 66, kImx432 = 67, kImx342 = 69, kImx430 = 72,
                               kImx367 = 75, kImx387 = 76, kImx990 = 95, kImx992 = 97, kImx993 = 98;
inline constexpr std::uint32_t kNoValue = 0xFFFFFFFF;

// The driver state ImxV3Timing.cpp shares with ImxV3.cpp.
struct State {
    std::uint32_t masterModeDesc = 0;
    std::uint32_t heightTimesDecimation = 0;
    std::uint32_t appliedGainZone = 0;
    // Shadows of the cached read-modify-writes.
    std::uint32_t master = 0, reg0300 = 0, reg0304 = 0, reg0305 = 0, reg0400 = 0, reg0430 = 0, reg0600 = 0,
                  reg0703 = 0, reg0710 = 0, reg0720 = 0, reg0740 = 0, reg07A0 = 0;
};
State& state();

}  // namespace fw::imxv3
