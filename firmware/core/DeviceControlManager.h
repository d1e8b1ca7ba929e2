#pragma once

// The device control manager: LED enable, device reset, the persistence and register-streaming brackets, the
// timestamp reset value, the debug capability word, and the device-register status with its factory tests.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::dcm {
inline constexpr std::int32_t kValid = 0, kInvalid = 1, kLastCode = 8;
}  // namespace fw::dcm

KZ_FW_API std::int32_t RegisterDeviceControlManager(void);
KZ_FW_API std::int32_t DCM_GetDeviceRegistersStatus(void);
KZ_FW_API std::int32_t DCM_SetDeviceRegistersStatus(std::int32_t code);
KZ_FW_API void DCM_UnsetDeviceRegistersStatus(std::int32_t code);
