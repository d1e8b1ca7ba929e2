#pragma once

// The sensor manager: the device-manager manager that owns the image sensor. Its manager functions run on the
// register road's thread (no lock of their own: register accesses do not overlap); the sensor controller's
// interrupt callback runs on the interrupt thread and shares only the two counters, the published parameter
// record and the SCDM callback slots (thread-safe) with them.

#include <cstdint>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FirmwareExport.h"

// Device-register status codes the sensor side raises.
namespace fw::sensor::status {
inline constexpr std::int32_t kBinningHorizontal = 2, kBinningVertical = 3, kDecimationHorizontal = 4,
                              kDecimationVertical = 5, kScalingNotRealisable = 6, kTooWideForFpgaScaling = 7,
                              kShutterTriggerCombination = 8;
}  // namespace fw::sensor::status

// RegisterSensorManager, UnregisterSensorManager, RegisterSensCtrlIRHandler, SensorManagerResetFrameID,
// SensorManagerGetCurrentFrameId, sensorManagerFinishBlockScan and the acquisition-state pass-throughs:
// SensorServices.h.
KZ_FW_API std::uint32_t SensorManagerInitialize(void);
KZ_FW_API std::uint32_t SensorManagerPostInitialize(void);
// Non-zero vetoes the write: a refused binning or decimation value, also a pending one.
KZ_FW_API std::uint32_t SensorManagerPreWrite(std::uint32_t address, const void* data, std::uint32_t length);
KZ_FW_API std::uint32_t SensorManagerPostUpdate(std::uint32_t reason, std::uint32_t address,
                                                std::uint32_t length, DmUpdateContext* context);
KZ_FW_API std::uint32_t SensorManagerUninitialize(void);
KZ_FW_API void SensorManagerUpdateUserData(void);

// -1 without the callback manager.
KZ_FW_API std::int32_t SM_RegisterSCDMCallback(CbmFunction function, void* context);
KZ_FW_API std::int32_t SM_UnregisterSCDMCallback(CbmFunction function);
KZ_FW_API std::uint32_t GetSensCtrlLazyIRQCount(void);
KZ_FW_API std::uint32_t GetSensCtrlStatusIRQCount(void);
KZ_FW_API std::int32_t sensorManagerIsPixelFormatYUV(void);
KZ_FW_API std::int32_t SensorManagerRecalcFrameRateForAverage(std::int32_t mode, std::int32_t frameRate);
KZ_FW_API void* SM_sensorGetSensorParameter(void);
