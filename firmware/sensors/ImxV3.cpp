#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMXv3Init(void) {
    return fw::sensor::familyPending("IMXv3Init");
}

// The family's rows of the member table; none until its driver exists.
std::span<const ImxMember> imxV3Members() {
    return {};
}
