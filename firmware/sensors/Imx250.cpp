#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX250Init(void) {
    return fw::sensor::familyPending("IMX250Init");
}

// The family's rows of the member table; none until its driver exists.
std::span<const ImxMember> imx250Members() {
    return {};
}
