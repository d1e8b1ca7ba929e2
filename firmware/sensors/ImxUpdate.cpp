/*
 * Brings an image sensor into line with the register space: a requested word is compared with its
 * applied copy, a difference is sent on through the sensor's function slots, and the copy is then
 * brought up to date. IMXCommonUpdate runs these comparisons in a fixed order, bit depth first,
 * because later steps read the depth and master mode it stores in the shared parameter record.
 * File-level variables remember the depth, master mode and exposure last acted upon. The second
 * half holds slot operations that turn levels, gains and modes into register fields, partly
 * through shadow words filled at start-up.
 */
#include "firmware/sensors/ImxUpdate.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/PllWatch.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorManagerState.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorStartStop.h"

namespace {

using fw::sensor::callSlot;
namespace cro = fw::sreg::cro;
namespace ifc = fw::sreg::ifc;
namespace ac = fw::sreg::ac;
namespace dbgreg = fw::sensor::debugreg;

constexpr std::uint32_t kBlockScan = 2;
constexpr std::uint32_t kLowLatency = 2;
constexpr std::uint32_t kExposeTwoTimes = 4;
// The gain cap is in tenths of a decibel, so 480 is 48 dB. The black level maximum is the largest
// value the 12-bit field of k25xBlackLevel can hold, 4095.
constexpr std::uint32_t kGainCapTenthsDb = 480, kBlackLevelFieldMax = 4095;
constexpr std::uint32_t kMono8 = 0x01080001, kMono10 = 0x01100003;
constexpr std::uint32_t kBayer8First = 0x01080008, kBayer8Last = 0x0108000B;
constexpr std::uint32_t kBayer10First = 0x0110000C, kBayer10Last = 0x0110000F;
constexpr std::uint32_t kCapsBitDepthEntries = 600, kCapsBpp8 = 1;

constexpr std::uint32_t kMasterModeBit = imxDesc(0x020A, 0, 1), kFastTriggerBit = imxDesc(0x02AE, 0, 1);
constexpr std::uint32_t kStandardBit = imxDesc(0x020B, 0, 1);
constexpr std::uint32_t k25xGain = imxDesc(0x0404, 0, 9), k25xBlackLevel = imxDesc(0x0454, 0, 12),
                        k25xBlackLevelAuto = imxDesc(0x0222, 0, 8), kTestPattern = imxDesc(0x0438, 0, 8);
constexpr std::uint32_t kTestPatternOff = 6;

// Negative until the first pass, which makes updateBitDepth run even if no register differs. No
// real depth equals -1, so the pixel clock slot is also called on that pass.
std::int32_t appliedBitDepth = -1;
std::uint32_t appliedMasterMode = 0;
// What the exposure active shift check last saw.
struct ShiftMemory {
    // These starting values count as an earlier observation. A first pass with exposure 10, depth
    // 10, master mode 0, no binning and unchanged shift registers therefore returns early.
    std::uint32_t exposure = 10, depth = 10, masterMode = 0;
    bool binning = false;
} shiftMemory;
constexpr std::uint32_t kShutterGlobal = 2;
constexpr std::uint32_t kControlShiftOff = 0x100;
// Both words are filled by IMX25xInitializeStandardRegisters and reused by the later mode changes,
// so start-up has to come before IMX25xSetMasterMode and IMX25xSetFastTriggerMode.
std::uint32_t masterModeShadow = 0, fastTriggerShadow = 0;

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}

// A word of a requested segment beside the same word of its applied copy.
struct Pair {
    // This points into the live segment and is not a snapshot. want() reads it again on each call,
    // so a value stored through it is what a following copy() records.
    std::uint32_t* requested;
    std::uint8_t* applied;
    std::uint32_t offset;
    std::uint32_t want() const { return requested ? *requested : 0; }
    // The applied copy is a byte array, so the word is moved with memcpy, which needs no
    // alignment. A missing copy reads as 0.
    std::uint32_t have() const {
        std::uint32_t v = 0;
        if (applied)
            std::memcpy(&v, applied + offset, 4);
        return v;
    }
    // If either side is absent the answer is false, so a segment that does not exist yet triggers
    // no update.
    bool changed() const { return requested && applied && want() != have(); }
    void copy() const {
        if (applied)
            set(want());
    }
    void set(std::uint32_t v) const {
        if (applied)
            std::memcpy(applied + offset, &v, 4);
    }
};
Pair ifcPair(std::uint32_t offset) {
    return {fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, offset), sensorGetActImageFormatCtrl(), offset};
}
Pair acPair(std::uint32_t offset) {
    return {fw::sensor::segmentWord(&SensorCtrlStruct::acRw, offset), sensorGetActAcquisitionReg(), offset};
}
Pair commonPair(std::uint32_t offset) {
    return {fw::sensor::segmentWord(&SensorCtrlStruct::commonRw, offset), sensorGetActCommonRWReg(), offset};
}
std::uint32_t readOnly(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly, offset);
}

// Holds the auto mode critical section for the length of a scope, and does nothing when that
// section has not been created. Copying is deleted because a second object would leave the section
// twice for one entry.
class AutoModeLock {
public:
    AutoModeLock() {
        if (g_pAutoModeUpdateCriticalSection)
            osCriticalSectionEnter(g_pAutoModeUpdateCriticalSection);
    }
    ~AutoModeLock() {
        if (g_pAutoModeUpdateCriticalSection)
            osCriticalSectionLeave(g_pAutoModeUpdateCriticalSection);
    }
    AutoModeLock(const AutoModeLock&) = delete;
    AutoModeLock& operator=(const AutoModeLock&) = delete;
};

// Works out the converter depth and master mode from the requested registers and sets the pixel
// clock again only when one of the two results differs from the remembered one. A switch from
// Mono10 to a 10-bit Bayer format changes a register but not the depth, so the copies are taken
// and the clock stays as it is.
void updateBitDepth() {
    const Pair depth = ifcPair(ifc::kSensorDigitizationBitDepth), format = ifcPair(fw::reg::ifc::kPixelFormat),
               trigger = acPair(fw::reg::ac::kTriggerMode), recall = acPair(ac::kSmartFrameRecallEnable),
               dualAdc = ifcPair(ifc::kDualAdcMode);
    // A family that leaves the dual-ADC copy to this update has its depth redone for the change.
    if (!(depth.changed() || format.changed() || trigger.changed() || recall.changed() || dualAdc.changed()) &&
        appliedBitDepth >= 0)
        return;
    SensorParameter& p = parameter();
    p.adcBitDepth = IMXCommonRequestedBitDepth();
    CheckSensorPLLUnlocked();
    // Master mode follows the trigger mode alone: a requested value of 2 gives 1, other values
    // give 0. It is stored before the clock slot is called, as is the depth, so that the slot
    // finds the new values in the record.
    p.masterMode = trigger.want() == kLowLatency ? 1 : 0;
    if (static_cast<std::int32_t>(p.adcBitDepth) != appliedBitDepth || p.masterMode != appliedMasterMode) {
        callSlot(&SensorFunctions::sensorSetPixelClock,
                 fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kDeviceClockFrequency));
        appliedBitDepth = static_cast<std::int32_t>(p.adcBitDepth);
        appliedMasterMode = p.masterMode;
    }
    // The copies come last, because taking them ends the difference that brought the code here.
    depth.copy();
    format.copy();
    trigger.copy();
    recall.copy();
    dualAdc.copy();
}

void updateBlockScan() {
    const Pair scan = ifcPair(fw::reg::ifc::kDeviceScanType), lines = ifcPair(fw::reg::ifc::kBlockscanLinesPerBlock),
               blocks = ifcPair(fw::reg::ifc::kBlockscanBlockCount), height = ifcPair(fw::reg::ifc::kHeight);
    if (!(scan.changed() || lines.changed() || blocks.changed()))
        return;
    SensorParameter& p = parameter();
    const std::uint32_t width = p.blockScanWidth == kSensorUnset ? p.sensorWidth : p.blockScanWidth;
    // The sensor width is divided over the data lanes, for example 3216 / 8 = 402. With no lanes
    // configured the result is 0 instead of a division by zero.
    const std::uint32_t lineToCut = p.lvdsLanes ? width / p.lvdsLanes : 0;
    sensorSendSuspend();
    if (scan.want() == kBlockScan) {
        p.controlBit5 = 1;
        sctrl_multi_set_BlockscanAndLineToCut(p.sensorController, blocks.want(), lineToCut);
        p.heightDivisor = blocks.want();
        // In block scan the image height is a product and not a free setting: 4 blocks of 16 lines
        // give 64. It goes into the requested word while the applied height is left alone, so the
        // difference stays visible to the code that handles the height.
        if (height.requested)
            *height.requested = blocks.want() * lines.want();
        p.blockCount = blocks.want();
        IMXCommonSCDMUpdateTiming();
    } else {
        p.controlBit5 = 0;
        sctrl_multi_set_BlockscanAndLineToCut(p.sensorController, 0, lineToCut);
        p.heightDivisor = 1;
        // The height falls back to one block's lines only on the way out of block scan.
        // scan.have() still gives the old type here because the copies are taken further down;
        // copying earlier would lose this case.
        if (scan.have() == kBlockScan && height.requested)
            *height.requested = lines.want();
        p.blockCount = 1;
        IMXCommonSCDMUpdateTiming();
        callSlot(&SensorFunctions::sensorUpdateScalingAndWindowInternal);
    }
    sensorSendResume();
    scan.copy();
    lines.copy();
    blocks.copy();
}

// The debug road to a sensor register: only while the debug unlock is in effect does it reach the sensor;
// otherwise the applied copies take both words, so that nothing stored while locked is applied later.
void updateSensorRegister() {
    const Pair desc = commonPair(dbgreg::kSensorRegister), value = commonPair(dbgreg::kSensorRegisterValue);
    const bool unlocked = fw::sensor::manager().debugUnlocked;
    // A new descriptor means a read. The result goes into the requested value word and is copied
    // at once, so the value test below sees no change and does not write the result back. To write
    // a register, the descriptor has to be applied in one pass and the value changed in a later
    // one.
    if (desc.changed()) {
        if (unlocked) {
            // All ones is what the value word shows if the read stores nothing.
            std::uint32_t read = 0xFFFFFFFF;
            IMXRegisterRead(desc.want(), &read);
            if (value.requested)
                *value.requested = read;
        }
        desc.copy();
        value.copy();
    }
    if (value.changed()) {
        if (unlocked)
            IMXRegisterReadModifyWriteUncached(desc.want(), value.want());
        value.copy();
    }
}

// Decides from the shift and the exposure where the exposure-active signal lies against the exposure, and
// reloads the program when that changes its structure.
void updateExposureActiveShift() {
    SensorParameter& p = parameter();
    const Pair enable = acPair(ac::kExposureActiveShiftEnable), amount = acPair(ac::kExposureActiveShift);
    // A factor of 2 in either vertical setting counts as binning; here it serves only to notice
    // that the geometry has changed since the last check.
    const bool binning = p.binningVerticalAtSensor == 2 || p.extraVerticalFactor == 2;
    if (p.exposureTime == shiftMemory.exposure && binning == shiftMemory.binning &&
        p.adcBitDepth == shiftMemory.depth && p.masterMode == shiftMemory.masterMode && !enable.changed() &&
        !amount.changed())
        return;
    fw::imx::ShiftState& state = fw::imx::shiftState();
    fw::imx::ShiftFlags& f = state.current;
    fw::imx::ShiftFlags& previous = state.previous;
    const fw::imx::ShiftTerms x = fw::imx::shiftTerms();
    const bool on = enable.want() == 1;
    const std::int64_t sd = x.S + x.D;
    // This is the test S + D >= 0. With S = 4 and D = -6 the sum is -2, so the flag is false and
    // an enabled shift takes the negative branch.
    f.notBeforeStart = x.D >= -x.S;
    // The positive case also applies with the shift disabled when dynamicRegisterMode is 1. With
    // the shift disabled and another mode neither branch runs, and the flags belonging to them
    // keep their previous values.
    const bool positive = (on && f.notBeforeStart) || (!on && p.dynamicRegisterMode == 1);
    const bool negative = on && !f.notBeforeStart;
    bool changed = p.masterMode != shiftMemory.masterMode || enable.changed() ||
                   (on && f.notBeforeStart != previous.notBeforeStart);
    // A product of zero or less means the amount changed sign or that one side is zero. Going from
    // 5 to -3 gives -15 and forces a reload, while 5 to 8 gives 40 and does not by itself. The
    // factors are widened to 64 bits so that the product cannot overflow.
    const std::int64_t product = std::int64_t{static_cast<std::int32_t>(amount.want())} *
                                 static_cast<std::int32_t>(amount.have());
    if (on && product <= 0)
        changed = true;
    if (positive) {
        // With E = 20 and T = 3, a sum of 21 sets only the start flag and 23 sets both. Only a
        // flag that flips asks for a reload; movement between the thresholds does not.
        f.afterExposureEnd = sd >= x.E + x.T;
        f.afterExposureStart = sd >= x.E;
        changed = changed || f.afterExposureEnd != previous.afterExposureEnd ||
                  f.afterExposureStart != previous.afterExposureStart;
        previous.afterExposureEnd = f.afterExposureEnd;
        previous.afterExposureStart = f.afterExposureStart;
    }
    if (negative) {
        // The mirrored case compares the negated sum. With E = 20 and T = 3, a sum of -21 covers
        // the delay but not the exposure, and -23 covers both.
        f.coversExposure = -sd >= x.E + x.T;
        f.coversDelay = -sd >= x.T;
        changed = changed || f.coversExposure != previous.coversExposure || f.coversDelay != previous.coversDelay;
        previous.coversExposure = f.coversExposure;
        previous.coversDelay = f.coversDelay;
    }
    previous.notBeforeStart = f.notBeforeStart;
    if (changed) {
        // The dynamic registers are computed before the sensor is suspended, and the timing
        // program is rewritten between suspend and resume.
        callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p.dataOutputDelayNs);
        if (p.controlBit8 == 1) {
            const std::uint32_t control = fw::imx::controllerRead(fw::imx::kControl);
            fw::imx::controllerWrite(fw::imx::kControl, on ? control & ~kControlShiftOff : control | kControlShiftOff);
        }
        sensorSendSuspend();
        IMXCommonSCDMUpdateTiming();
        sensorSendResume();
        if (amount.changed())
            amount.copy();
    } else if (on && amount.changed()) {
        // A new amount inside the same structure needs new register values but no program reload.
        // With the shift off and no structural change the amount stays uncopied, so it still
        // counts as changed when the shift is enabled.
        callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p.dataOutputDelayNs);
        amount.copy();
    }
    shiftMemory = {p.exposureTime, p.adcBitDepth, p.masterMode, binning};
    enable.copy();
    // The argument is inverted: 1 is passed when the shift is disabled and 0 when it is enabled.
    ipguConfExpActSig(enable.want() == 0 ? 1 : 0);
}

}  // namespace

// The first rule that applies decides: the special readout mode, then an explicit digitization
// setting, then smart frame recall, then the pixel format. A format not recognised below gets 12
// bits.
std::uint32_t IMXCommonRequestedBitDepth(void) {
    const SensorParameter& p = parameter();
    if (p.imxTiming.readoutMode == 2 && p.imxTiming.readoutSubMode == 1)
        return 12;
    switch (fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, ifc::kSensorDigitizationBitDepth)) {
        case 1:
            return 8;
        case 2:
            return 10;
        case 3:
            return 12;
        default:
            break;
    }
    if (CCM_IsSmartFrameRecallEnabled())
        return 12;
    const std::uint32_t format = fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, fw::reg::ifc::kPixelFormat);
    if (format == kMono10 || (format >= kBayer10First && format <= kBayer10Last))
        return 10;
    if (format == kMono8 || (format >= kBayer8First && format <= kBayer8Last)) {
        SensorCtrlStruct* c = sensorGetSensorCtrlStruct();
        auto* store = c ? static_cast<CapsStore*>(c->capabilityStore) : nullptr;
        // An 8-bit pixel format is converted at 8 bits only if the capability bit is set. Without
        // it, or without a capability store, the sensor runs at 10 bits.
        return store && CAPS_ReadBit(store, kCapsBitDepthEntries, kCapsBpp8) == 1 ? 8 : 10;
    }
    return 12;
}

// The result is kNotImplemented on every call, even after all steps have run, so it says nothing
// about whether something was applied.
std::uint32_t IMXCommonUpdate(void) {
    FW_DBG(fw::dbg::kSensor, "+%s", "IMXCommonUpdate");
    updateBitDepth();
    updateBlockScan();
    const Pair reverseX = ifcPair(ifc::kReverseX), reverseY = ifcPair(ifc::kReverseY);
    if (reverseX.changed() || reverseY.changed()) {
        sensorSendSuspend();
        callSlot(&SensorFunctions::sensorUpdateScalingAndWindowInternal);
        sensorSendResume();
        reverseX.copy();
        reverseY.copy();
    }
    const Pair target = acPair(ac::kGainAutoAverageGrey);
    if (target.changed()) {
        // One brightness target for both controllers.
        if (std::uint32_t* exposureTarget = fw::sensor::segmentWord(&SensorCtrlStruct::acRw, ac::kExposureAutoAverageGrey))
            *exposureTarget = target.want();
        target.copy();
    }
    const Pair black = acPair(ac::kBlackLevel), blackAuto = acPair(ac::kBlackLevelAuto);
    if (black.changed() || blackAuto.changed()) {
        // The slot receives just the level, yet a change of the automatic flag also leads here. A
        // driver that needs the flag reads it from the register space itself, as blackLevelSlot of
        // the IMXv3 driver does.
        callSlot(&SensorFunctions::sensorSetBlackLevel, black.want());
        black.copy();
        blackAuto.copy();
    }
    const Pair exposure[3] = {acPair(ac::kExposureTime), acPair(ac::kExposureTime + 4), acPair(ac::kExposureTime + 8)};
    if (exposure[0].changed() || exposure[1].changed() || exposure[2].changed()) {
        AutoModeLock lock;
        // The first test is made without the lock to keep the usual unchanged pass cheap. It is
        // repeated inside because another holder of the lock may have applied the exposure in the
        // meantime.
        if (exposure[0].changed() || exposure[1].changed() || exposure[2].changed()) {
            // While a global reset is active the sensor is not written, but the three copies are
            // still taken, so this exposure is not sent again when the reset ends.
            if (parameter().globalResetActive == 0)
                callSlot(&SensorFunctions::sensorSetExpose, exposure[0].want());
            for (const Pair& e : exposure)
                e.copy();
        }
    }
    const Pair gain = acPair(fw::reg::ac::kGain);
    if (gain.changed()) {
        AutoModeLock lock;
        if (gain.changed()) {
            callSlot(&SensorFunctions::sensorSetGain, gain.want());
            gain.copy();
        }
    }
    const Pair offset = acPair(ac::kDigitalGainOffset);
    if (offset.changed()) {
        // Puts -100 into the applied copy of the second gain word, so that this word compares as
        // changed unless -100 is also requested. The first gain word, handled just above, is not
        // touched.
        acPair(fw::reg::ac::kGain + 4).set(static_cast<std::uint32_t>(-100));
        offset.copy();
    }
    updateSensorRegister();
    if (fw::sensor::segmentValue(&SensorCtrlStruct::acRw, fw::reg::ac::kShutterMode) == kShutterGlobal)
        updateExposureActiveShift();
    FW_DBG(fw::dbg::kSensor, "-%s", "IMXCommonUpdate");
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMXCommonSetExpose(std::uint32_t exposureUs) {
    SensorParameter& p = parameter();
    std::uint32_t exposure = exposureUs;
    // In this mode the argument is ignored and the longer of the two zone exposures counts: 500
    // and 800 give 800. The requested exposure word is not rewritten in this case.
    if (p.exposeMode == kExposeTwoTimes) {
        exposure = std::max(fw::sensor::segmentValue(&SensorCtrlStruct::acRw, ac::kExposureTime + 4),
                            fw::sensor::segmentValue(&SensorCtrlStruct::acRw, ac::kExposureTime + 8));
    } else if (std::uint32_t* w = fw::sensor::segmentWord(&SensorCtrlStruct::acRw, ac::kExposureTime)) {
        *w = exposureUs;
    }
    // The time is stored before the two slots run, since the frame rate limit and the dynamic
    // registers depend on the exposure.
    p.exposureTime = exposure;
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p.dataOutputDelayNs);
    return 0;
}

// Uses the first value of the array. The gain goes into both the requested and the applied word,
// so the next IMXCommonUpdate finds no difference and does not send it a second time.
std::uint32_t IMXCommonSetAllGains(std::uint32_t, const std::uint32_t* values) {
    if (!values)
        return fw::sensor::kNotImplemented;
    const Pair gain = acPair(fw::reg::ac::kGain);
    if (gain.requested)
        *gain.requested = values[0];
    gain.set(values[0]);
    return callSlot(&SensorFunctions::sensorSetGain, values[0]);
}

std::uint32_t IMX25xGetSensorExposureStartDelay(void) {
    SensorParameter& p = parameter();
    p.exposureStartDelayRows = p.masterMode != 0 ? 0 : 2;
    return p.exposureStartDelayRows;
}

std::uint32_t IMX25xInitializeStandardRegisters(void) {
    IMXRegisterReadModifyWriteUncached(kStandardBit, 1);
    IMXRegisterReadModifyWriteCached(kMasterModeBit, 0, &masterModeShadow, 1);
    IMXRegisterReadModifyWriteCached(kFastTriggerBit, 0, &fastTriggerShadow, 1);
    return 0;
}

void IMX25xReadIdRegisters(std::uint32_t* idOne, std::uint32_t* idTwo) {
    std::uint32_t r4e = 0, r4f = 0, r51 = 0, r52 = 0;
    IMXRegisterRead(imxDesc(0x034E, 0, 8), &r4e);
    IMXRegisterRead(imxDesc(0x034F, 0, 8), &r4f);
    IMXRegisterRead(imxDesc(0x0351, 0, 8), &r51);
    IMXRegisterRead(imxDesc(0x0352, 0, 8), &r52);
    // The number is split over two registers: the upper six bits of the first form bits 0 to 5,
    // the lowest two of the second form bits 6 and 7. 0x8D and 2 give 35 + 128 = 163.
    const std::uint32_t one = ((r4e >> 2) & 63) | ((r4f & 3) << 6);
    const std::uint32_t two = ((r52 & 63) << 6) | ((r51 >> 2) & 63);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t2nd generation GS-CIS: ID_ONE:   %x\n", "IMX25xReadIdRegisters", __LINE__,
           static_cast<unsigned>(one));
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t2nd generation GS-CIS: ID_TWO:   %x\n", "IMX25xReadIdRegisters", __LINE__,
           static_cast<unsigned>(two));
    if (idOne)
        *idOne = one;
    if (idTwo)
        *idTwo = two;
}

std::uint32_t IMX25xSetBlackLevel(std::uint32_t, std::uint32_t level, std::uint32_t autoFlag) {
    const auto maximum = static_cast<std::int64_t>(static_cast<std::int32_t>(readOnly(cro::kBlackLevelMax)));
    const std::int64_t l = static_cast<std::int32_t>(level);
    // In 64 bits: a raw level beyond its maximum would wrap the shifted product.
    const std::int64_t value = maximum != 0 ? ((l << std::min<std::uint32_t>(parameter().adcBitDepth, 16)) - l) / maximum : 0;
    const auto reg = static_cast<std::uint32_t>(std::clamp<std::int64_t>(value, 0, kBlackLevelFieldMax));
    IMXRegisterWrite(k25xBlackLevel, reg);
    IMXRegisterWrite(k25xBlackLevelAuto, autoFlag ? 1 : 240);
    FW_DBG(fw::dbg::kSensor, "-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX25xSetBlackLevel",
           static_cast<int>(level), static_cast<unsigned>(reg));
    return 0;
}

std::uint32_t IMX25xSetGain(std::uint32_t, std::uint32_t gain) {
    const auto scale = static_cast<std::int64_t>(static_cast<std::int32_t>(readOnly(cro::kGainScale)));
    // Converts register units to tenths of a decibel: a gain of 1250 at a scale of 100 gives 125,
    // which is 12.5 dB. A scale of 0 gives gain 0 instead of a division by zero.
    const std::int64_t tenths = scale != 0 ? std::int64_t{static_cast<std::int32_t>(gain)} * 10 / scale : 0;
    IMXRegisterWrite(k25xGain, static_cast<std::uint32_t>(std::clamp<std::int64_t>(tenths, 0, kGainCapTenthsDb)));
    return 0;
}

std::uint32_t IMX25xSetFastTriggerMode(std::uint32_t mode) {
    if (mode <= 1)
        IMXRegisterReadModifyWriteCached(kFastTriggerBit, mode, &fastTriggerShadow, 3);
    return 0;
}

std::uint32_t IMX25xSetMasterMode(std::uint32_t on) {
    // The register bit is the inverse of the argument: 1 clears it, any other value sets it.
    return IMXRegisterReadModifyWriteCached(kMasterModeBit, on == 1 ? 0 : 1, &masterModeShadow, 3);
}

std::uint32_t IMX25xSetMasterbit(std::uint32_t* pinState, std::uint32_t* pinExtra, std::uint32_t flag) {
    if (!pinState || !pinExtra)
        return fw::sensor::kNotImplemented;
    *pinState |= fw::imx::kPinMaster;
    if (flag == 0)
        *pinState &= ~fw::imx::kPinMaster;
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tIMX25xSetMasterbit: set cfg_pin_state to: 0x%x\n", "IMX25xSetMasterbit", __LINE__,
           static_cast<unsigned>(*pinState));
    // The extra bits are merged for the output only. They are not stored in pinState, so the
    // caller's word keeps just its own pins.
    fw::imx::controllerWrite(fw::imx::kPinState, *pinState | *pinExtra);
    return 0;
}

std::uint32_t IMX25xSetTestImage(std::uint32_t mode) {
    FW_DBG(fw::dbg::kSensor, "+%s Mode = %i\n", "IMX25xSetTestImage", static_cast<int>(mode));
    std::uint32_t code = 0;
    switch (mode) {
        case 1:
            code = 53;
            break;
        case 2:
            code = 93;
            break;
        case 4:
            code = 29;
            break;
        case 5:
            code = 85;
            break;
        default:
            break;
    }
    std::uint32_t result = 0;
    // The pattern's registers are written first and its code last, so the pattern is selected with
    // its settings in place.
    if (code) {
        IMXRegisterReadModifyWriteUncached(imxDesc(0x0439, 0, 13), 300);
        IMXRegisterReadModifyWriteUncached(imxDesc(0x043C, 0, 12), 400);
        for (std::uint32_t a = 0x3E; a <= 0x41; ++a)
            IMXRegisterReadModifyWriteUncached(imxDesc(0x0400 + a, 0, 8), 1);
        IMXRegisterReadModifyWriteUncached(imxDesc(0x0444, 0, 13), 512);
        IMXRegisterReadModifyWriteUncached(imxDesc(0x0446, 0, 13), 256);
        IMXRegisterReadModifyWriteUncached(kTestPattern, code);
    } else {
        IMXRegisterWrite(kTestPattern, kTestPatternOff);
        // Unknown modes, such as 3, also switch the pattern off but report kNotImplemented; mode 0
        // is the regular way to switch it off and succeeds.
        result = mode == 0 ? 0 : fw::sensor::kNotImplemented;
    }
    FW_DBG(fw::dbg::kSensor, "-%s \n", "IMX25xSetTestImage");
    return result;
}
