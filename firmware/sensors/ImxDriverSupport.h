#pragma once

// What the rolling-shutter IMX drivers share besides the common layer: their records, the register segments'
// words, the capability store and the applied copy of the acquisition registers. Thread-bound as the drivers
// are (the register road's thread).

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "firmware/core/Capabilities.h"
#include "firmware/sensors/SensorFunctions.h"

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

}  // namespace fw::imxdriver
