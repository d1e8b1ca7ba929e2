#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX183Init(void) {
    return fw::sensor::familyPending("IMX183Init");
}
