#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX178Init(void) {
    return fw::sensor::familyPending("IMX178Init");
}
