/*
 * Brings an IMX sensor from reset to working order and aligns its LVDS clock phase, choosing
 * per-type details by the sensor type code. The functions share the pin word, its extra bits and a
 * copy of the last interface word; the settings live in the SensorParameter record.
 * IMXCommonConfig prepares controller and pins, and IMXCommonInit sets the record's defaults and
 * two function slots. IMXCommonSetClock stores the clock and runs IMXCommonSetHardwareClock, which
 * resets the sensor, reloads its registers, makes a short trial run and restores the previous
 * settings. Family-specific steps go through callSlot.
 */
#include "firmware/sensors/ImxCommon.h"

#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SensorUserData.h"

// Software copy of the pin word. Change it first and then call writePins, because the pins are
// never read back here.
std::uint32_t cfg_pin_state = fw::imx::kPinInReset;
std::uint32_t g_IMXPinExtraBits = 0;

namespace {

using namespace fw::imx;
using fw::sensor::callSlot;

constexpr std::uint32_t kDefaultPinExtraBits = 4;
constexpr std::uint32_t kInterfaceAfterConfig = 2, kBlackRowsAfterConfig = 11, kConfigPulseValue = 0x2000;
constexpr std::uint32_t kInterfaceLatch = 0x80000000;
constexpr std::uint32_t kResetWaitMs = 10, kStandbyWaitMs = 1, kTrialRunMs = 20, kTrialTailMs = 5;
constexpr std::uint32_t kTrialExposureUs = 1000, kTrialFrameRate = 100000;

constexpr std::uint16_t kImx178 = 65, kImx183Two = 71, kImx183Three = 70;

// Last settled word written to kInterface, without the latch bit, kept so that it can be reported
// without reading the controller.
std::uint32_t sensorSpecificReg = 0;

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
std::uint16_t sensorType() {
    return parameter().sensorInfo.typeCode;
}
template <std::size_t N>
bool among(std::uint16_t type, const std::uint16_t (&types)[N]) {
    for (std::uint16_t t : types)
        if (t == type)
            return true;
    return false;
}
// Picks the extra pin bits by type, and for five types by major revision too: type 63 gives 6 at
// revision 2 and 7 from revision 3 on. A type in none of the lists, such as 56, gets 4.
std::uint32_t pinExtraBitsFor(const SensorInfo& info) {
    static constexpr std::uint16_t kByRevision[] = {63, 64, 66, 67, 72};
    static constexpr std::uint16_t kFive[] = {70, 71};
    static constexpr std::uint16_t kSeven[] = {74, 77, 78, 79, 80, 81, 84, 85, 86, 87, 88, 89, 90, 97, 98};
    if (among(info.typeCode, kByRevision))
        return info.revisionMajor < 3 ? 6 : 7;
    if (among(info.typeCode, kFive))
        return 5;
    if (among(info.typeCode, kSeven))
        return 7;
    return kDefaultPinExtraBits;
}
void writePins() {
    controllerWrite(kPinState, cfg_pin_state | g_IMXPinExtraBits);
}
std::uint32_t* acWord(std::uint32_t offset) {
    return fw::sensor::segmentWord(&SensorCtrlStruct::acRw, offset);
}
std::uint32_t acValue(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::acRw, offset);
}

// The standby field by sensor type: its descriptor, and whether it is merged into its byte.
struct StandbyField {
    // The low byte of the descriptor is the field's width in bits; standby() derives its all-ones
    // value from it.
    std::uint32_t desc;
    bool merged;
};
// Merged fields share their byte with other bits, which a plain write would overwrite. The two
// IMX183 types are written whole instead.
StandbyField standbyField(std::uint16_t type) {
    switch (type) {
        case kImx178:
            return {imxDesc(0x3000, 0, 3), true};
        case kImx183Two:
            return {imxDesc(0x0000, 0, 2), false};
        case kImx183Three:
            return {imxDesc(0x0000, 0, 3), false};
        default:
            return {imxDesc(0x0200, 0, 1), true};
    }
}
// Merged types get one read-modify-write, with 7 for the three-bit field of type 65 and 1 for the
// others. The IMX183 types get all ones to enter standby.
std::uint32_t standby(bool on) {
    const std::uint16_t type = sensorType();
    const StandbyField field = standbyField(type);
    if (field.merged)
        return IMXRegisterReadModifyWriteUncached(field.desc, on ? (type == kImx178 ? 7 : 1) : 0);
    // Leaving standby writes 2 then 0 for the two-bit field, and 6 then 4 for the three-bit one:
    // bit 0 is cleared first, bit 1 after the wait.
    const std::uint32_t all = (1u << (field.desc & 0xFF)) - 1;  // 3 or 7
    if (on)
        return IMXRegisterWrite(field.desc, all);
    // The IMX183 leaves standby in two steps.
    IMXRegisterWrite(field.desc, all - 1);
    osSleep(kStandbyWaitMs);
    return IMXRegisterWrite(field.desc, all - 3);
}

}  // namespace

namespace fw::imx {
std::uint32_t controllerRead(std::uint32_t offset) {
    return dualctrlmachine_read(parameter().sensorController, offset);
}
void controllerWrite(std::uint32_t offset, std::uint32_t value) {
    dualctrlmachine_write(parameter().sensorController, offset, value);
}
}  // namespace fw::imx

std::uint32_t IMXCommonGetSensorSpecificReg(void) {
    return sensorSpecificReg;
}

// Builds the interface word from depth, type and lane count without writing it. Type 77 at 12 bits
// with 16 lanes and no interfaceFlag gives 2 | 8 | 0x400 = 0x40A; type 70 at 10 bits with 10 lanes
// gives 0x24 | 0x40 = 0x64. A depth of 10 adds no bits.
std::uint32_t IMXCommonInterfaceConfigWord(void) {
    static constexpr std::uint16_t kEightBitTypes[] = {63, 64, 66, 67, 69, 72, 74, 75, 76, 77, 78, 79,
                                                        80, 81, 84, 85, 86, 87, 88, 89, 90, 95, 97, 98};
    const SensorParameter& p = parameter();
    const std::uint16_t type = p.sensorInfo.typeCode;
    std::uint32_t word = p.adcBitDepth == 12 ? 2 : p.adcBitDepth == 8 ? 16 : 0;
    if (among(type, kEightBitTypes))
        word |= 8;
    else if (type == kImx178)
        word |= 4;
    else if (type == kImx183Three)
        word |= 0x24 | (p.lvdsLanes == 10 ? 0x40 : 0);
    else if (type == kImx183Two)
        word |= 0x24;
    if (p.interfaceFlag)
        word |= 0x200;
    if (p.lvdsLanes > 10)
        word |= 0x400;
    return word;
}

// Returns kNotImplemented even after running to the end, so callers must not take that value as a
// sign that nothing was done.
std::uint32_t IMXCommonConfig(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "IMXCommonConfig");
    cfg_pin_state |= kPinMaster;
    g_IMXPinExtraBits = pinExtraBitsFor(parameter().sensorInfo);
    writePins();
    // The configure bit is held low while the pulse register is written and raised afterwards; the
    // other control bits keep their values.
    const std::uint32_t control = controllerRead(kControl) & ~kControlConfigure;
    controllerWrite(kControl, control);
    controllerWrite(kConfigPulse, kConfigPulseValue);
    controllerWrite(kControl, control | kControlConfigure);
    controllerWrite(kInterface, kInterfaceAfterConfig);
    sensorSpecificReg = kInterfaceAfterConfig;
    controllerWrite(kBlackRowsToSkip, kBlackRowsAfterConfig);
    controllerWrite(kDataMask, 0);
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMXCommonInit(void) {
    if (!DM_GetSegmentAddress(fw::reg::kCommonReadOnly)) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "IMXCommonInit",
                     __LINE__, "COMMONREADONLYSEGMENT_OFFSET", static_cast<unsigned>(fw::reg::kCommonReadOnly));
        osFatalError("IMXCommonInit", __LINE__);
    }
    SensorParameter& p = parameter();
    // familyWords0[0] has to outlive the reset of the timing block, so it is saved before and put
    // back after.
    const std::uint32_t keptWord = p.imxTiming.familyWords0[0];
    p.imxTiming = ImxTiming{};
    p.imxTiming.familyWords0[0] = keptWord;
    p.imxTiming.familyWords1[0] = 1;
    p.imxTiming.forcedEndHeight = 16;
    p.imxTiming.forcedEndExtraWaitMs = 1;
    p.imxTiming.bringUpShutterMode = 2;
    p.doubleStandbyCycle = 0;
    p.masterMode = 0;
    p.columnStartOffset = 0;
    // The shutter register is set to the same mode 2 as bringUpShutterMode; a null pointer just
    // skips the write.
    if (std::uint32_t* shutter = acWord(fw::reg::ac::kShutterMode))
        *shutter = 2;
    SensorFunctions& t = *fw::sensor::allocateRecords().table;
    t.sensorGetBlackOrBlankRows = IMXCommonGetBlackOrBlankRows;
    t.sensorGetExposureTimeIncrement = [] { return static_cast<std::uint32_t>(IMXCommonGetExposureTimeIncrement_ns()); };
    p.freeRunCapable = 0;
    const std::uint16_t type = p.sensorInfo.typeCode;
    // Types 65, 70 and 71 keep freeRunCapable at 0, which later makes the trial run use trigger
    // mode 0 instead of 1. The block-scan capabilities are also withheld from them.
    if (type != kImx178 && type != kImx183Two && type != kImx183Three) {
        p.freeRunCapable = 1;
        if (SensorCtrlStruct* c = sensorGetSensorCtrlStruct(); c && c->capabilityStore) {
            auto* store = static_cast<CapsStore*>(c->capabilityStore);
            namespace caps = fw::sreg::caps;
            const std::uint32_t blockScan[] = {1}, perBlock[] = {caps::kBlockscanLinesBit, caps::kBlockscanCountBit};
            CAPS_SetBits(store, caps::kDeviceScanType, blockScan, 1);
            CAPS_SetBits(store, fw::sreg::caps::kImageFormat, perBlock, 2);
        }
    }
    fw::imx::ShiftState& shift = fw::imx::shiftState();
    shift.previous = shift.current;
    // Copies the two exposure shift registers into the applied copy. That copy is addressed in
    // bytes, hence memcpy rather than a 32-bit store.
    if (std::uint8_t* applied = sensorGetActAcquisitionReg())
        for (std::uint32_t offset : {fw::sreg::ac::kExposureActiveShiftEnable, fw::sreg::ac::kExposureActiveShift}) {
            const std::uint32_t value = acValue(offset);
            std::memcpy(applied + offset, &value, sizeof value);
        }
    return 0;
}

std::uint32_t IMXCommonDoPowerSequence(void) {
    FW_DBG(fw::dbg::kSensor, "+%s\n", "IMXCommonDoPowerSequence");
    return callSlot(&SensorFunctions::sensorDoPowerSequence, cfg_pin_state, g_IMXPinExtraBits);
}

// Takes the sensor through reset with XHS off. The master bit is chosen while reset is still held,
// and the post-reset registers are written only after the second 10 ms wait.
std::uint32_t IMXCommonSensorResetAndDisableXHS(void) {
    cfg_pin_state = (cfg_pin_state & ~(kPinXhs | kPinResetReleased)) | kPinInReset;
    writePins();
    callSlot(&SensorFunctions::sensorSetMasterbit, cfg_pin_state, g_IMXPinExtraBits,
             parameter().masterMode != 1 ? 1u : 0u);
    osSleep(kResetWaitMs);
    cfg_pin_state |= kPinResetReleased;
    writePins();
    osSleep(kResetWaitMs);
    return callSlot(&SensorFunctions::sensorSetPostResetRegisters, 1u);
}

std::uint32_t IMXCommonResetSensorAndSetStandbyMode(void) {
    // The controller is stopped before the sensor's pins change.
    controllerWrite(kControl, controllerRead(kControl) & ~(kControlRun | kControlReset));
    IMXCommonSensorResetAndDisableXHS();
    osSleep(kStandbyWaitMs);
    return standby(true);
}

// Only 1 enters standby; any other value, 2 included, leaves it.
std::uint32_t IMXCommonSetSensorStandbyMode(std::uint32_t on) {
    return standby(on == 1);
}

std::uint32_t IMXCommonSetClock(std::uint32_t clockKHz) {
    FW_DBG(fw::dbg::kSensor, "+%s clock = %d\n", "IMXCommonSetClock", static_cast<int>(clockKHz));
    SensorParameter& p = parameter();
    // The clock must be stored first, since IMXCommonSetHardwareClock takes it from the record and
    // not as an argument.
    p.sensorClock = clockKHz;
    IMXCommonSetHardwareClock();
    p.updateFlags = 3;
    FW_DBG(fw::dbg::kSensor, "-%s \n", "IMXCommonSetClock");
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMXCommonSetHardwareClock(void) {
    SensorParameter& p = parameter();
    // The trial run overwrites these settings, so they are captured before anything is touched. An
    // early return added below would leave the trial values in the record.
    struct Saved {
        std::uint32_t clock, frameRate, factors[6], width, height, triggerMode, exact, exposure, shutter;
    } saved{p.sensorClock,
            p.frameRate,
            {p.binningHorizontalAtSensor, p.binningVerticalAtSensor, p.decimationHorizontalAtSensor,
             p.decimationVerticalAtSensor, p.extraHorizontalFactor, p.extraVerticalFactor},
            p.widthAtSensor,
            p.heightAtSensor,
            p.triggerMode,
            p.exactFrameRateActive,
            acValue(fw::reg::ac::kExposureTime),
            acValue(fw::reg::ac::kShutterMode)};
    std::uint32_t* factors[6] = {&p.binningHorizontalAtSensor,    &p.binningVerticalAtSensor,
                                 &p.decimationHorizontalAtSensor, &p.decimationVerticalAtSensor,
                                 &p.extraHorizontalFactor,        &p.extraVerticalFactor};

    controllerWrite(kControl, controllerRead(kControl) & ~(kControlRun | kControlReset));
    IMXCommonSensorResetAndDisableXHS();
    osSleep(kStandbyWaitMs);
    standby(true);
    // Any other depth leaves pllSelect as it was. The choice is made before the clock is set.
    if (p.adcBitDepth == 8)
        p.pllSelect = 6;
    else if (p.adcBitDepth == 10)
        p.pllSelect = 4;
    else if (p.adcBitDepth == 12)
        p.pllSelect = 5;
    sensorSetClock(p.sensorClock);

    // The register writes of the initialisation slot are bracketed by burst mode and flushed
    // before it is switched off.
    IMXRegisterBurst(1);
    callSlot(&SensorFunctions::sensorInitializeStandardRegisters, p.adcBitDepth);
    IMXRegisterFlush();
    IMXRegisterBurst(0);

    const std::uint32_t word = IMXCommonInterfaceConfigWord();
    // The same word goes out twice, first with bit 31 set and then without it.
    controllerWrite(kInterface, word | kInterfaceLatch);
    controllerWrite(kInterface, word);
    sensorSpecificReg = word;
    controllerWrite(kBlackRowsToSkip, callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 4u));
    // Sets the bits of the unused lanes: 16 lanes give 0xFFFF0000. From 32 lanes on the mask is 0,
    // as shifting a 32-bit value by 32 is undefined.
    controllerWrite(kDataMask, p.lvdsLanes >= 32 ? 0 : ~0u << p.lvdsLanes);
    controllerWrite(kTrialDone, 0);

    // The trial uses the full width but the minimum height.
    p.widthAtSensor = p.sensorWidth;
    p.heightAtSensor = p.heightMin;
    callSlot(&SensorFunctions::sensorUpdateScalingAndWindowInternal);
    if (p.masterMode == 1)
        callSlot(&SensorFunctions::sensorSetMasterMode, 1u);
    standby(false);
    osSleep(p.standbyReleaseWait);
    if (p.doubleStandbyCycle == 1) {
        standby(true);
        standby(false);
    }
    callSlot(&SensorFunctions::sensorInitializeAdditionalRegisters, p.adcBitDepth);

    // The pointer order matches saved.factors, which the restoring loop depends on.
    for (std::uint32_t* f : factors)
        *f = 1;
    callSlot(&SensorFunctions::sensorSetExpose, kTrialExposureUs);
    p.frameRate = kTrialFrameRate;
    if (p.freeRunCapable == 1) {
        p.triggerMode = 1;
        p.exactFrameRateActive = 1;
        sensorSetExactFramerate(0);
    } else {
        p.triggerMode = 0;
    }
    if (p.shutterModeSupported == 1)
        callSlot(&SensorFunctions::sensorSetShutterMode, p.imxTiming.bringUpShutterMode);
    callSlot(&SensorFunctions::sensorUpdateDualCtrlMachine, 0u, 0u);

    // Controller, XHS pin and internal start come up in this order. After 20 ms the internal start
    // is withdrawn, and the controller runs 5 ms more before it stops. XHS stays enabled.
    sensorStartDualCtrlMachine();
    cfg_pin_state |= kPinXhs;
    writePins();
    sensorInternalStart(1);
    osSleep(kTrialRunMs);
    sensorInternalStart(0);
    osSleep(kTrialTailMs);
    sensorStopDualCtrlMachine();

    p.widthAtSensor = saved.width;
    p.heightAtSensor = saved.height;
    for (int i = 0; i < 6; ++i)
        *factors[i] = saved.factors[i];
    p.frameRate = saved.frameRate;
    // Index 1 is the vertical binning, so the blank rows follow the restored value and not the
    // trial's 1.
    callSlot(&SensorFunctions::sensorUpdateBlankRows, saved.factors[1]);
    p.triggerMode = saved.triggerMode;
    p.exactFrameRateActive = saved.exact;
    callSlot(&SensorFunctions::sensorSetExpose, saved.exposure);
    callSlot(&SensorFunctions::sensorUpdateDualCtrlMachine, 0u, 0u);
    if (p.shutterModeSupported == 1) {
        callSlot(&SensorFunctions::sensorSetShutterMode, saved.shutter);
        callSlot(&SensorFunctions::sensorUpdateDualCtrlMachine, 0u, 1u);
    }
    // In master mode the fast trigger setting is changed only while the sensor is in standby.
    if (p.masterMode == 1) {
        standby(true);
        callSlot(&SensorFunctions::sensorSetFastTriggerMode, 1u);
        standby(false);
    }
    // Black level and gain are sent again from the acquisition registers, since the sensor has
    // been reset and reloaded.
    callSlot(&SensorFunctions::sensorSetBlackLevel, acValue(fw::sreg::ac::kBlackLevel));
    callSlot(&SensorFunctions::sensorSetGain, acValue(fw::reg::ac::kGain));
    callSlot(&SensorFunctions::sensorSetDualAdcMode, 0u);
    p.rowValues[1] = kSensorUnset;
    FW_DBG(fw::dbg::kSensor, "-%s \n", "IMXCommonSetHardwareClock");
    return 0;
}

namespace {

// True when bit 0 and every lane bit from 16 up are set while bits 1 to 15 are clear. With 4 lanes
// the mask is 0xFFFFF and the match 0xF0001. From 16 lanes on the full word is compared, which
// also avoids an oversized shift.
bool outOfLock(std::uint32_t status, std::uint32_t lanes) {
    if (lanes >= 16)
        return status == 0xFFFF0001u;
    const std::uint32_t mask = (1u << (lanes + 16)) - 1;
    return (status & mask) == (mask & 0xFFFF0001u);
}

// Drops one read, then ORs up to five reads 1 ms apart, so a single bad moment shows in the
// result. It stops early once the out-of-lock pattern is complete.
std::uint32_t sampleLock(std::uint32_t lanes) {
    controllerRead(kLineTiming);
    std::uint32_t status = 0;
    for (int i = 0; i < 5; ++i) {
        osSleep(1);
        status |= controllerRead(kLineTiming);
        if (outOfLock(status, lanes))
            break;
    }
    return status;
}

}  // namespace

// Steps the clock phase by 3 until it has crossed a clean window between two out-of-lock zones,
// then goes back to its middle. A maxShift of 48 gives maxRuns 256 and minGood 10.
std::int32_t IMXCommonSetLVDSPhase(std::uint32_t maxShift, std::uint32_t controlShiftRange,
                                   std::uint32_t searchTriggerPhase) {
    const std::uint32_t lanes = parameter().lvdsLanes;
    const std::int32_t maxRuns = static_cast<std::int32_t>(16 * maxShift / 3);
    const std::int32_t minGood = static_cast<std::int32_t>(5 * maxShift / 24);
    constexpr std::int16_t kStep = 3;
    std::uint32_t previous = sampleLock(lanes);
    osSleep(5);
    int state = 0;
    // Despite its name, locked counts consecutive out-of-lock runs; clean counts consecutive
    // all-zero ones. Starting good at -2 makes a search without a window fail.
    std::int32_t runs = 0, clean = 0, locked = 0, good = -2;
    std::uint32_t bitLogger = 0;
    while (state != 3 && runs <= maxRuns) {
        const std::uint32_t current = sampleLock(lanes);
        // Both samples were taken at the same phase, so a run is clean only if neither showed an
        // error.
        const std::uint32_t combined = previous | current;
        if ((previous ^ current) & 1)
            __atomic_store_n(&g_IMXLVDSFoundOtherResultsAtLongerWaitTimes, 1, __ATOMIC_RELAXED);
        bitLogger = bitLogger << 1 | (combined & 1);
        const bool out = outOfLock(combined, lanes);
        // The counters are updated after these tests, so a change of state needs three equal runs
        // in a row. A window that proves too short returns to state 1, still out of lock, to look
        // for the next one.
        if (state == 0 && out && locked >= 2) {
            state = 1;
        } else if (state == 1 && combined == 0 && clean >= 2) {
            state = 2;
            good = clean;
        } else if (state == 2 && out && locked >= 2) {
            state = good >= minGood ? 3 : 1;
        }
        clean = combined == 0 ? clean + 1 : 0;
        // Also counts the run that opened the window: good is set to 2 and becomes 3 at once.
        if (state == 2)
            ++good;
        ++runs;
        locked = out ? locked + 1 : 0;
        if (state != 3) {
            PLL_SetClockShift(kStep);
            previous = sampleLock(lanes);
        }
    }
    if (good < minGood) {
        g_LastLvdsPhaseSearchWasSuccessful = 0;
        fw::dbgError("%s Error!!! LVDS did not lock correctly.( bitLogger = 0x%x)\n", "IMXCommonSetLVDSPhase",
                     static_cast<unsigned>(bitLogger));
        PLL_SetClockShift(static_cast<std::int16_t>(-(good / 2) * kStep));
        return -1;
    }
    g_LastLvdsPhaseSearchWasSuccessful = 1;
    // Twelve clean runs followed by three out-of-lock ones give good = 14, the last run not being
    // counted. Going back 8 steps, a shift of -24, lands on the seventh clean run.
    const std::int32_t best = -(good / 2 + 1) * kStep;
    FW_DBG(fw::dbg::kSensor, "countGoodPhaseShifts = %d countNumberOfRuns = %d bestPhaseShift = %d maxShift = %d\n",
           static_cast<int>(good), static_cast<int>(runs), static_cast<int>(best), static_cast<int>(maxShift));
    PLL_SetClockShift(static_cast<std::int16_t>(best));
    // The first sample after the shift is discarded; the second decides the result.
    sampleLock(lanes);
    std::int32_t result = sampleLock(lanes) != 0 ? -1 : 0;
    if (!searchTriggerPhase)
        return result;
    osSleep(20);
    sensorSetClockShift4Output(-50);
    controllerRead(kLineTiming);
    char pattern[12] = {};
    bool hop = false;
    // Samples eleven output clock positions, 10 apart, and marks each out-of-lock one with X. The
    // twelfth character stays zero and ends the string.
    for (int i = 0; i < 11; ++i) {
        const bool x = outOfLock(controllerRead(kLineTiming), lanes);
        pattern[i] = x ? 'X' : '.';
        hop |= x;
        sensorSetClockShift4Output(10);
        osSleep(30);
    }
    sensorSetClockShift4Output(-51);
    if (hop) {
        FW_DBG(fw::dbg::kSensor, "SearchTrgPhase: %s => hop %d\n", pattern,
               static_cast<int>((static_cast<std::int32_t>(controlShiftRange) - 5) / 2));
        return -1;
    }
    FW_DBG(fw::dbg::kSensor, "SearchTrgPhase: %s => back %d\n", pattern, -6);
    return 0;
}
