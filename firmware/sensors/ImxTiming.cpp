#include "firmware/sensors/SensorFamilies.h"

// Without an IMX driver the controller keeps its timing.
std::uint32_t IMXCommonSCDMUpdateTimingSM1(void) {
    return 0;
}
