#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX250Init(void) {
    return fw::sensor::familyPending("IMX250Init");
}
