#include "firmware/sensors/ImxCommon.h"

#include "firmware/core/OsLayer.h"
#include "firmware/sensors/SensorFamilies.h"

// No IMX driver yet: no sensor-specific bits.
std::uint32_t IMXCommonGetSensorSpecificReg(void) {
    return 0;
}

// The common bring-up comes with the IMX drivers; the call is logged so that the dispatch can be followed.
std::uint32_t IMXCommonConfig(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "IMXCommonConfig");
    return 0;
}
std::uint32_t IMXCommonDoPowerSequence(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "IMXCommonDoPowerSequence");
    return 0;
}
