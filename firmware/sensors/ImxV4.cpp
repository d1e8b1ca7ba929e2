#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMXv4Init(void) {
    return fw::sensor::familyPending("IMXv4Init");
}

// The family's rows of the member table; none until its driver exists.
std::span<const ImxMember> imxV4Members() {
    return {};
}
