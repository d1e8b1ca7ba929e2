#pragma once

// The family initialisations sensorInit dispatches to, and the family steps the sensor manager calls. Until a
// family's driver exists its initialisation logs its name and sets the sensor up as an unknown one.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/sensors/Gmax3265.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxTiming.h"

// Gmax3265.h: GPixelCommonConfig, GMAX3265Init.
// Imx174.cpp .. ImxV4.cpp
std::uint32_t IMX174Init(void);
std::uint32_t IMX178Init(void);
std::uint32_t IMX183Init(void);
KZ_FW_API std::uint32_t IMX250Init(void);
KZ_FW_API std::uint32_t IMX253Init(void);
std::uint32_t IMXv3Init(void);
std::uint32_t IMXv4Init(void);

namespace fw::sensor {
// A family without its driver: logged as called, then the unknown sensor.
std::uint32_t familyPending(const char* name);
}  // namespace fw::sensor
