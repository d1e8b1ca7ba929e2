#include "firmware/sensors/ImxCommon.h"

// No IMX driver yet: no sensor-specific bits.
std::uint32_t IMXCommonGetSensorSpecificReg(void) {
    return 0;
}
