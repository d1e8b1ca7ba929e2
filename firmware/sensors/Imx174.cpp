#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX174Init(void) {
    return fw::sensor::familyPending("IMX174Init");
}
