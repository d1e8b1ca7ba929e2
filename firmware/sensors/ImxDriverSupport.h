#pragma once

// What the rolling-shutter IMX drivers share besides the common layer: their records, the register segments'
// words, the capability store and the applied copy of the acquisition registers. Thread-bound as the drivers
// are (the register road's thread).

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>

#include "firmware/core/Capabilities.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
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

// The kzShutterMode values of the rolling-shutter sensors.
inline constexpr std::uint32_t kRolling = 0, kGlobalReset = 1, kRollingFlash = 4;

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
// Where a rolling shutter starts: the frame length less the exposure's rows plus `lead`, within [min, max];
// under trigger mode 1 at `min`.
struct ShutterStartRows {
    std::int64_t lead, min, max;
};
// A rolling exposure of `exposureUs` in shutter `mode`: the exposure register and the record's exposure (with
// flash lengthened by a read-out of `readoutRows`), the timing, then the shutter start row. In another mode
// only the timing is calculated, and there is no row.
inline std::optional<std::uint32_t> rollingShutterStart(std::uint32_t mode, std::uint32_t exposureUs,
                                                        std::uint32_t readoutRows,
                                                        const ShutterStartRows& rows) {
    SensorParameter& p = parameter();
    if (mode != kRolling && mode != kRollingFlash) {
        calculateTiming();
        return std::nullopt;
    }
    put(&SensorCtrlStruct::acRw, fw::sreg::ac::kExposureTime, exposureUs);
    p.exposureTime = exposureUs;
    if (mode == kRollingFlash)
        p.exposureTime +=
            static_cast<std::uint32_t>(static_cast<float>(readoutRows) * p.imxTiming.rowTimeNs / 1000.0f);
    calculateTiming();
    if (p.triggerMode == 1)
        return static_cast<std::uint32_t>(rows.min);
    const std::int64_t start =
        std::int64_t{p.imxTiming.frameLengthRows} - exposureRows(p.exposureTime) + rows.lead;
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(start, rows.min, rows.max));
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

// The slots both rolling-shutter drivers bind alike; their read-out has no delay rows.
inline void bindRollingSlots(SensorFunctions& f) {
    f.sensorCalculateMaxFPS = IMXCommonCalculateMaxFPS;
    f.sensorCtrlSetDynRegistersInternal = dynamicRegisters;
    f.sensorGetReadoutDelayRows = [](std::uint32_t) { return 0u; };
    f.sensorGetSensorExposureStartDelay = IMXCommonGetSensorExposureStartDelay;
    f.sensorRewriteDualCtrlMachineTiming = IMXCommonSCDMRewriteTiming;
    f.sensorSetAllGains = IMXCommonSetAllGains;
    f.sensorSetPixelClock = IMXCommonSetClock;
    f.sensorUpdateTimingSM2 = IMXCommonUpdateRollingShutterTimingSM2;
}
// A shutter mode the user changed goes to the sensor before the common update; the exposure register is
// marked stale so that the next update rewrites it for the new mode, and the whole record is updated.
inline void applyShutterModeChange() {
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    if (mode == applied(fw::reg::ac::kShutterMode))
        return;
    fw::sensor::callSlot(&SensorFunctions::sensorSetShutterMode, mode);
    setApplied(fw::sreg::ac::kExposureTime, fw::sensor::kNotImplemented);
    parameter().updateFlags = 3;
    setApplied(fw::reg::ac::kShutterMode, mode);
}

// The two identification words of the third- and fourth-generation global shutter sensors from their ID bytes
// at 0x0A0C, 0x0A0D, 0x0A0F and 0x0A10 (a failed read counts as 0), logged under the caller's name.
inline std::uint32_t readGlobalShutterIds(const char* function, int line) {
    static constexpr std::uint32_t kIdBytes[] = {imxDesc(0x0A0C, 0, 8), imxDesc(0x0A0D, 0, 8),
                                                 imxDesc(0x0A0F, 0, 8), imxDesc(0x0A10, 0, 8)};
    std::uint32_t bytes[4] = {};
    for (std::size_t i = 0; i < 4; ++i)
        if (IMXRegisterRead(kIdBytes[i], &bytes[i]) != 0)
            bytes[i] = 0;
    const std::uint32_t idOne = (bytes[0] >> 2 & 63) | (bytes[1] & 3) << 6;
    const std::uint32_t idTwo = (bytes[3] & 63) << 6 | (bytes[2] >> 2 & 63);
    put(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kImxSensorIdOne, idOne);
    put(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kImxSensorIdTwo, idTwo);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t3rd generation GS-CIS: ID_ONE:   %x\n", function, line,
           static_cast<unsigned>(idOne));
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t3rd generation GS-CIS: ID_TWO:   %x\n", function, line,
           static_cast<unsigned>(idTwo));
    return 0;
}
}  // namespace fw::imxdriver
