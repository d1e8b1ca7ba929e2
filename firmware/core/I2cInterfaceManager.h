#pragma once

// The I2C interface manager.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t I2cCustomDeviceAddressCheck(void);
KZ_FW_API std::int32_t I2cSetExternalI2cEnable(void);

// Registered with the serial interface managers; until then nothing is registered.
KZ_FW_API std::int32_t RegisterI2cInterfaceManager(void);
