#pragma once

// Applying register changes to the sensor: the sensor manager's Update function and the steps it runs. On the
// register road's thread; no lock of its own.

#include <cstdint>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"

// Run-time error words the sensor bring-up sets and the status registers show.
KZ_FW_API std::uint32_t g_RunTimeError3Detection;
KZ_FW_API std::uint32_t g_RunTimeError4Detection;
KZ_FW_API std::uint32_t g_RunTimeError5Detection;
KZ_FW_API std::uint32_t g_RunTimeError6Detection;
KZ_FW_API std::uint32_t g_LastLvdsPhaseSearchWasSuccessful;
KZ_FW_API std::uint32_t g_IMXLVDSFoundOtherResultsAtLongerWaitTimes;

// Always 0: what cannot be realised is reported through the device-register status. Reason 0: `address` is
// the acquisition command (1 start).
KZ_FW_API std::uint32_t SensorManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                            DmUpdateContext* context);
KZ_FW_API void SensorManagerUpdateHardware(DmUpdateContext* context);
// Reroutes the trigger settings that differ from the applied ones. 0.
KZ_FW_API std::uint32_t SensorManagerUpdateTriggers(void);
// 97 % of the sensor's maximum, below the stream link's, never lifted above it by the minimum.
KZ_FW_API std::int32_t SensorManagerGetMaxFrameRate(void);
KZ_FW_API std::uint32_t SensorManagerUpdateFrameRate(DmUpdateContext* context);
KZ_FW_API std::uint32_t SensorManagerUpdateFrameBufferFrameCount(void);
// 0 once the controller signals trigger ready, -1 after `maxRetries` 1 ms waits.
KZ_FW_API std::int32_t sensorWaitForTriggerReadySignal(std::int32_t maxRetries);
// An SCDM callback: the synchronous dynamic-register update of a sensor in global reset.
KZ_FW_API void SensorManagerSyncDynRegsCallback(void* context, std::int32_t argument);

// COMMON_RW's factory and debug registers.
namespace fw::sensor::debugreg {
inline constexpr std::uint32_t kSensorRegister = 0x50C, kSensorRegisterValue = 0x510,
                               kInternalRegister = 0x514, kInternalRegisterValue = 0x518,
                               kMSeqRegister = 0x51C, kStateSumReset = 0x520, kLvdsSelection = 0x524,
                               kLvdsAlignment = 0x528, kTestMax = 0x538;
// The command values of kzStateSumRegisterReset and kzStateSumRegister3Reset.
inline constexpr std::uint32_t kResetStat1And2 = 0x4B5A5252, kResetStat3To6 = 0x4B5A5233;
}  // namespace fw::sensor::debugreg
