#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX178Init(void) {
    return fw::sensor::familyPending("IMX178Init");
}

// The family's rows of the member table; none until its driver exists.
std::span<const ImxMember> imx178Members() {
    return {};
}
