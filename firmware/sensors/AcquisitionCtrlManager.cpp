#include "firmware/core/FpgaInfo.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorServices.h"

// Registers its functions once the sensor layer exists.
std::int32_t RegisterAcquisitionCtrlManager(double) {
    return 0;
}
std::int32_t UnregisterAcquisitionCtrlManager(void) {
    return 0;
}

// Off without inputs; Line0 to Line3 when the first input is one of them, else Line4 (the first input of the
// default line layout).
std::uint32_t DefaultTriggerSource(const std::int8_t* fpgaInfo) {
    constexpr std::uint32_t kLine4 = 4;
    if (!fpgaInfo || fpgaInfo[fw::fpgainfo::kDigitalInputs] == 0)
        return fw::sreg::trig::kSourceOff;
    const auto first = static_cast<std::uint8_t>(fpgaInfo[fw::fpgainfo::kLineCapabilities]);
    return first <= 3 ? first : kLine4;
}
