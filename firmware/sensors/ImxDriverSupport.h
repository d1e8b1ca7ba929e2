#pragma once

// What the rolling-shutter IMX drivers share besides the common layer: their records, the register segments'
// words, the capability store and the applied copy of the acquisition registers. Thread-bound as the drivers
// are (the register road's thread).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "firmware/core/Capabilities.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorRegisters.h"

namespace fw::imxdriver {

inline SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
inline void put(void* SensorCtrlStruct::*segment, std::uint32_t offset, std::uint32_t value) {
    if (std::uint32_t* w = fw::sensor::segmentWord(segment, offset))
        *w = value;
}
inline std::uint32_t get(void* SensorCtrlStruct::*segment, std::uint32_t offset) {
    return fw::sensor::segmentValue(segment, offset);
}
inline std::uint32_t acquisition(std::uint32_t offset) {
    return get(&SensorCtrlStruct::acRw, offset);
}
inline std::uint32_t readOnly(std::uint32_t offset) {
    return get(&SensorCtrlStruct::commonReadOnly, offset);
}
// The acquisition register as last applied to the sensor.
inline std::uint32_t applied(std::uint32_t offset) {
    std::uint32_t v = 0;
    if (const std::uint8_t* a = sensorGetActAcquisitionReg())
        std::memcpy(&v, a + offset, 4);
    return v;
}
inline void setApplied(std::uint32_t offset, std::uint32_t value) {
    if (std::uint8_t* a = sensorGetActAcquisitionReg())
        std::memcpy(a + offset, &value, 4);
}
inline void capsBits(std::uint32_t group, std::initializer_list<std::uint32_t> bits, bool set) {
    SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
    auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
    if (!store)
        return;
    const auto count = static_cast<std::uint32_t>(bits.size());
    if (set)
        CAPS_SetBits(store, group, bits.begin(), count);
    else
        CAPS_ResetBits(store, group, bits.begin(), count);
}

// The controller's data-width register, rewritten after a controller update on ten lanes.
inline constexpr std::uint32_t kControllerDataWidth = 320, kDataWidthTenLanes = 0x200;

// The frame rate and the dynamic registers for the record as it stands.
inline void calculateTiming() {
    fw::sensor::callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    fw::sensor::callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, parameter().dataOutputDelayNs);
}
// Slot sensorCtrlSetDynRegistersInternal: the common dynamic registers (the delay is not used).
inline std::uint32_t dynamicRegisters(std::uint64_t) {
    return IMXCommonSCDMSetDynamicRegisters();
}
// The rows an exposure lasts at the record's row time (truncated).
inline std::int64_t exposureRows(std::uint64_t exposureUs) {
    const float row = parameter().imxTiming.rowTimeNs;
    return row > 0 ? static_cast<std::int64_t>(static_cast<float>(exposureUs * 1000) / row) : 0;
}
// The black-level register: the level's share of the ADC's full scale (signed), clamped to 0..fieldMax.
inline std::uint32_t blackLevelCode(std::uint32_t level, std::int64_t fieldMax) {
    const auto maximum = static_cast<std::int64_t>(readOnly(fw::sreg::cro::kBlackLevelMax));
    const std::int64_t full = (std::int64_t{1} << std::min<std::uint32_t>(parameter().adcBitDepth, 16)) - 1;
    const std::int64_t value = maximum > 0 ? std::int64_t{static_cast<std::int32_t>(level)} * full / maximum : 0;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, fieldMax));
}
// The controller update of the rolling-shutter drivers, with their window update.
inline void updateRollingController(std::uint32_t value, std::uint32_t (*window)()) {
    SensorParameter& p = parameter();
    fw::sensor::callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    window();
    IMXCommonSCDMUpdateTiming();
    IMXCommonUpdateSensorController(value);
    if (p.lvdsLanes == 10) {
        fw::imx::controllerWrite(kControllerDataWidth, 0);
        fw::imx::controllerWrite(kControllerDataWidth, kDataWidthTenLanes);
    }
    p.updateFlags = 0;
}

// A shutter mode the user changed goes to the sensor before the common update; the exposure register is marked
// stale so that the next update rewrites it for the new mode, and the whole record is updated.
inline void applyShutterModeChange() {
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    if (mode == applied(fw::reg::ac::kShutterMode))
        return;
    fw::sensor::callSlot(&SensorFunctions::sensorSetShutterMode, mode);
    setApplied(fw::sreg::ac::kExposureTime, fw::sensor::kNotImplemented);
    parameter().updateFlags = 3;
    setApplied(fw::reg::ac::kShutterMode, mode);
}

}  // namespace fw::imxdriver
