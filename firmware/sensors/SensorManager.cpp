#include "firmware/core/InterruptThread.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorStartStop.h"

namespace {
void sensorControllerInterrupt(void*, std::int32_t) {}
}  // namespace

// The sensor manager registers its functions once the sensor layer exists.
std::int32_t RegisterSensorManager(std::uint8_t) {
    return 0;
}
std::int32_t UnregisterSensorManager(void) {
    return 0;
}

std::int32_t RegisterSensCtrlIRHandler(void) {
    return osRegisterIRQCallBack(3, nullptr, sensorControllerInterrupt, 0, 0, 0);
}

std::int32_t SensorManagerResetFrameID(void) {
    return 0;
}
std::uint64_t SensorManagerGetCurrentFrameId(void) {
    return 0;
}
std::int32_t sensorManagerFinishBlockScan(void) {
    return 0;
}

void SM_SetStateAcquisitionStart(void) {
    SENSOR_SetStateAcquisitionStart();
}
void SM_SetStateAcquisitionStop(void) {
    SENSOR_SetStateAcquisitionStop();
}
std::int32_t SM_IsStateAcquisitionActive(void) {
    return static_cast<std::int32_t>(SENSOR_IsStateAcquisitionActive());
}
