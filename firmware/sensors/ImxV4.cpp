#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMXv4Init(void) {
    return fw::sensor::familyPending("IMXv4Init");
}
