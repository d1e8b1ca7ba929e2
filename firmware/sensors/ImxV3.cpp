#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMXv3Init(void) {
    return fw::sensor::familyPending("IMXv3Init");
}
