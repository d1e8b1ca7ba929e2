#pragma once

// What the sensor manager's files share: its segments and state. The register road's thread alone changes
// them, but for the fields the interrupt callback reads (atomics and the published parameter record).

#include <atomic>
#include <cstdint>
#include <cstring>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorFunctions.h"

namespace fw::sensor {

struct ManagerState {
    std::uint8_t* cro = nullptr;
    std::uint8_t* crw = nullptr;
    std::uint8_t* kzRw = nullptr;
    std::uint8_t* kzW = nullptr;
    std::uint8_t* ifc = nullptr;
    std::uint8_t* ac = nullptr;
    std::uint8_t* adv = nullptr;
    std::uint8_t* seqc = nullptr;
    std::atomic<SensorParameter*> parameter{nullptr};  // null until the sensor layer is up for this open
    std::atomic<std::uint32_t> lazyIrqCount{0};
    std::atomic<std::uint32_t> statusIrqCount{0};
    std::atomic<CallbackManager*> scdm{nullptr};
    std::uint8_t fpgaScalingOptOut = 0;
    std::uint32_t scalingErrorFlags = 0;  // bit 2 BinningH .. bit 5 DecimationV: last value refused
    std::uint32_t sticky[6]{};  // behind kzStateSumRegister, kzStat2SumRegister .. kzStat6SumRegister
    std::int16_t lvdsSelection = 0;
    std::uint32_t lastDebugUnlock = 0;
    bool debugUnlocked = false;
    void* systemSwitches = nullptr;
};
ManagerState& manager();

inline std::uint32_t word(const std::uint8_t* segment, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, segment + offset, 4);
    return v;
}
inline void setWord(std::uint8_t* segment, std::uint32_t offset, std::uint32_t value) {
    std::memcpy(segment + offset, &value, 4);
}
inline void setFloat(std::uint8_t* segment, std::uint32_t offset, float value) {
    std::memcpy(segment + offset, &value, 4);
}

// COMMONREADONLY 0x10000C0: set while register streaming or a user-set load is open.
inline bool registerStreamingActive() {
    return word(manager().cro, fw::reg::cro::kRegistersStreaming) != 0;
}

}  // namespace fw::sensor
