#pragma once

// The stepper lens controller's driver on the serial interface (mode OptoEngineeringStepper): ASCII commands
// for three motors (1 zoom, 2 focus, 3 iris; 0 all) at 115200 baud, their answers in the stepper feature
// registers. Called by the serial interface manager under the register lock; the answers come through the
// manager's receive ring.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/StepperAnswers.h"

struct UartHandle;

namespace fw::stepper {
// Offsets in the lens status block (COMMONREADONLY 0x300); per motor m + 4 x m.
inline constexpr std::uint32_t kFirmwareVersionReg = 0x10, kReceiveStatusReg = 0x14, kErrorCountReg = 0x18,
                               kStatusReg = 0x1C, kCurrentPositionReg = 0x2C, kMaxDesiredPositionReg = 0x3C,
                               kMaxSpeedReg = 0x4C, kMaxAccelerationReg = 0x5C, kSpeedManualReg = 0x6C;
// Offsets in the lens settings block (COMMON_RW 0x70); per motor m + 4 x m.
inline constexpr std::uint32_t kMotorSelectorReg = 0x0C, kAutoSavePositionReg = 0x10,
                               kDesiredPositionReg = 0x14, kSpeedReg = 0x24, kAccelerationReg = 0x34,
                               kMoveToHomeReg = 0x44, kStopReg = 0x48, kPositionSetLoadReg = 0x4C,
                               kPositionSetSaveReg = 0x50;
inline constexpr std::uint32_t kSlots = kMotors + 1;  // "all" and the three motors

enum ReceiveStatus : std::uint32_t { kOk = 0, kMismatch = 2, kNoResponse = 4, kIncorrect = 8 };
inline constexpr std::uint32_t kMaxMoveValue = 9999999;  // seven digits
}  // namespace fw::stepper

// `readOnly` is the lens status block, `readWrite` the lens settings block; both stay the manager's.
KZ_FW_API void OEStepper_InitData(UartHandle* uart, std::uint32_t* readOnly, std::uint32_t* readWrite);
// Each returns 0, or 0x8002 on failure (the receive status and the error count say which).
KZ_FW_API std::uint32_t OEStepper_GetFirmwareVersion(void);
KZ_FW_API std::uint32_t OEStepper_GetStatus(std::uint32_t motor);
KZ_FW_API std::uint32_t OEStepper_GetCurrentPosition(std::uint32_t motor);
KZ_FW_API std::uint32_t OEStepper_GetCurrentParameters(std::uint32_t ignored);
// Non-zero: the speed maxima; 0: the acceleration maxima.
KZ_FW_API std::uint32_t OEStepper_GetMaxMotorSpeedOrAcceleration(std::uint32_t speed);
KZ_FW_API std::uint32_t OEStepper_MoveMotorStepsOrPosition(std::uint32_t motor, std::uint32_t value,
                                                           std::uint32_t absolute);
KZ_FW_API std::uint32_t OEStepper_MoveToHome(std::uint32_t motor);
KZ_FW_API std::uint32_t OEStepper_StopMotor(std::uint32_t motor);
KZ_FW_API std::uint32_t OEStepper_PositionSetLoad(std::uint32_t set);
KZ_FW_API std::uint32_t OEStepper_PositionSetSave(std::uint32_t set);
KZ_FW_API std::uint32_t OEStepper_SetAutoSavePosition(std::uint32_t on);
KZ_FW_API std::uint32_t OEStepper_SetMotorSpeedAndAcceleration(std::uint32_t motor, std::uint32_t speed,
                                                               std::uint32_t acceleration);
