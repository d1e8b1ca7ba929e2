#include "firmware/core/InterruptThread.h"
#include "firmware/sensors/SensorServices.h"

namespace {
std::int32_t acquisitionActive = 0;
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
    __atomic_store_n(&acquisitionActive, 1, __ATOMIC_RELEASE);
}
void SM_SetStateAcquisitionStop(void) {
    __atomic_store_n(&acquisitionActive, 0, __ATOMIC_RELEASE);
}
std::int32_t SM_IsStateAcquisitionActive(void) {
    return __atomic_load_n(&acquisitionActive, __ATOMIC_ACQUIRE);
}
