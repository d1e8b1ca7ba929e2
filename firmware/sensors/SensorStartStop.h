#pragma once

// Starting, stopping, suspending and resuming the sensor through the sensor controller's control word. No
// lock: the register road calls these, and its accesses must not overlap.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Control-word bits.
namespace fw::sctrl {
inline constexpr std::uint32_t kRun = 0x1, kStopRequest = 0x40, kIdle = 0x200, kResetFrameNumber = 0x400,
                               kInternalStart = 0x8000000, kBit5 = 0x20;
inline constexpr std::uint32_t kResumeCleared = 0x3670040, kResumeSet = 0x904017;
inline constexpr unsigned kTriggerModeShift = 16;
inline constexpr std::uint32_t kAcquisitionCountStart = 0x10000, kMaxAcquisitionCount = 65535;
inline constexpr std::uint32_t kBlockScanStrobe = 0x100;
inline constexpr std::uint32_t kSensorSpecific = 0x400;
}  // namespace fw::sctrl

KZ_FW_API std::uint32_t g_SensorPllUnlockedCount;

KZ_FW_API std::uint32_t sensorSendStart(std::uint32_t count, std::uint32_t start);
// 0, or 0xFFFFFFFF when the controller did not become idle within a frame period and 1 ms.
KZ_FW_API std::uint32_t sensorSendStop(void);
KZ_FW_API std::uint32_t sensorSendSuspend(void);
KZ_FW_API std::uint32_t sensorSendResume(void);
KZ_FW_API std::uint32_t sensorSendWaitForIdle(std::int32_t timeoutMs);
KZ_FW_API std::uint32_t sensorSendResetFrameNumber(void);
KZ_FW_API std::uint32_t sensorSetStopAcquisition(std::uint32_t flag);
KZ_FW_API std::uint32_t sensorStartDualCtrlMachine(void);
KZ_FW_API std::uint32_t sensorStopDualCtrlMachine(void);
KZ_FW_API std::uint32_t sensorInternalStart(std::uint32_t flag);
KZ_FW_API std::uint32_t sensorStopDualCtrlMachineWithForcedExposureEnd(void* acRw);
KZ_FW_API std::uint32_t sensorStartDualCtrlMachineAfterForcedExposureEnd(void);
KZ_FW_API std::uint32_t SENSOR_ShutterModeForceGlobalResetToFinallyStartAcquisition(void);
KZ_FW_API std::uint32_t SENSOR_ShutterModeForceRollingShutterBeforeStart(void);
KZ_FW_API std::uint32_t sensorRewriteCtrlMachineTiming(void);
KZ_FW_API std::uint32_t sensorUpdateCtrlMachine(std::uint32_t first, std::uint32_t second);
KZ_FW_API std::uint32_t IsSensorAcquisitionActive(void);
KZ_FW_API std::uint32_t IsSensorCtrlIdle(void);
KZ_FW_API std::uint32_t SENSOR_SetStateAcquisitionStart(void);
KZ_FW_API void SENSOR_SetStateAcquisitionStop(void);
KZ_FW_API std::uint32_t SENSOR_IsStateAcquisitionActive(void);
KZ_FW_API std::uint32_t GetSensorPLLUnlockedCount(void);
