#pragma once

// Bringing the generic sensor layer up for an opened camera.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/SensorFunctions.h"

// Serialises the automatic exposure, gain and white-balance updates with the sensor's update.
KZ_FW_API void* g_pAutoModeUpdateCriticalSection;

// 0, or 0xFFFFFFFF when `ctrl` or its capability store is missing. The records keep the pointers of `ctrl`.
KZ_FW_API std::uint32_t sensorInit(const SensorCtrlStruct* ctrl, void* systemSwitches,
                                   SensorCtrlDevice* sensorController);
