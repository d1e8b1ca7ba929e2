#include "firmware/sensors/SensorServices.h"

// Registers its functions once the sensor layer exists.
std::int32_t RegisterAcquisitionCtrlManager(double) {
    return 0;
}
std::int32_t UnregisterAcquisitionCtrlManager(void) {
    return 0;
}
