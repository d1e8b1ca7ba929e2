#include "firmware/core/I2cInterfaceManager.h"

std::int32_t I2cCustomDeviceAddressCheck(void) { return 0; }
std::int32_t I2cSetExternalI2cEnable(void) { return 0; }

std::int32_t RegisterI2cInterfaceManager(void) {
    return 0;
}
