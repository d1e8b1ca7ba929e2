#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorFamilies.h"

std::uint32_t GPixelCommonConfig(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "GPixelCommonConfig");
    return 0;
}

std::uint32_t GMAX3265Init(void) {
    return fw::sensor::familyPending("GMAX3265Init");
}
