#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t IMX253Init(void) {
    return fw::sensor::familyPending("IMX253Init");
}

// The family's rows of the member table; none until its driver exists.
std::span<const ImxMember> imx253Members() {
    return {};
}
