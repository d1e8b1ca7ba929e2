#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX253Init(void) {
    return fw::sensor::familyPending("IMX253Init");
}
