#include "firmware/sensors/SensorServices.h"

// Registers its functions once the sensor layer exists.
std::int32_t RegisterAnalogCtrlManager(void) {
    return 0;
}
std::int32_t UnregisterAnalogCtrlManager(void) {
    return 0;
}
