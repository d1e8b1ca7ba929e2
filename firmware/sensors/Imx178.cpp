/*
 * Drives an IMX178 rolling-shutter sensor with a global-reset mode and plugs it into the shared
 * IMX family code. IMX178Init passes four hooks to IMXFamilyInit; one of them, storeSlots, fills
 * the SensorFunctions table with the functions defined here. Those functions read the user's
 * settings from the control structure and the current geometry and timing from the record behind
 * parameter(), then write sensor registers. The shutter mode decides which exposure register is
 * used, which limits apply and how many rows are reported, so a mode change must update registers,
 * limits and globalResetActive together.
 */
#include "firmware/sensors/Imx178.h"

#include <algorithm>

#include "firmware/core/I2cDevices.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/Imx178Tables.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxDriverSupport.h"
#include "firmware/sensors/ImxFamily.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxTiming.h"
#include "firmware/sensors/ImxUpdate.h"
#include "firmware/sensors/SensorFamilies.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using fw::sensor::callSlot;
using namespace fw::imxdriver;
namespace cro = fw::sreg::cro;
namespace sac = fw::sreg::ac;

constexpr std::uint32_t kWidth = 3096, kHeight = 2080, kVMaxBase = 3062;
constexpr std::uint32_t kInputClockKHz = 74250, kSlowClockKHz = 54000;
constexpr std::uint32_t kBlackRows = 19, kBlankRows = 30, kTriggerFallProhibitedRows = 23;
constexpr std::uint32_t kGainCapTenthsDb = 510, kBlackLevelFieldMax = 4095;
constexpr std::uint32_t kLowLightOn = 0, kLowLightValue = 30;
// The upper limits are the largest values their register fields hold: 0x1FFFF fills the 17 bits of
// kShs and 0xFFFFF the 20 bits of kGlobalResetRows. Change a limit and its field width together.
constexpr std::uint32_t kShsMin = 8, kShsMax = 0x1FFFF, kGlobalResetRowsMin = 8, kGlobalResetRowsMax = 0xFFFFF;
constexpr std::uint32_t kShsLead = 4;
constexpr std::uint32_t kExposureMaxUs = 20000000, kGlobalResetExposureMaxUs = 6000000;
constexpr std::uint32_t kLongExposureUs = 1000000, kFrameRateFloor = 100;
constexpr std::uint32_t kTenLaneAlignment = 20, kWindowFieldMask = 0xFFF;
constexpr std::uint32_t kDebugRegisterDefault = 0x30000003;  // the standby field, first shown
constexpr std::int32_t kSensorI2cParameter = 9;

// A descriptor gives the register address, the lowest bit and the width in bits.
// kResetControlHigh, for example, covers bits 2 and 3 of 0x305E, the upper half of kResetControl.
constexpr std::uint32_t kLaneMode = imxDesc(0x3004, 0, 4), kLaneModeToo = imxDesc(0x3059, 4, 3);
constexpr std::uint32_t kModeBits = imxDesc(0x300E, 0, 6);
constexpr std::uint32_t kDirection = imxDesc(0x300F, 0, 2), kDirectionHigh = imxDesc(0x300F, 4, 4);
constexpr std::uint32_t kClampA = imxDesc(0x31A4, 0, 1), kClampB = imxDesc(0x31A5, 0, 1);
constexpr std::uint32_t kResetControl = imxDesc(0x305E, 0, 4), kResetControlLow = imxDesc(0x305E, 0, 2),
                        kResetControlHigh = imxDesc(0x305E, 2, 2);
constexpr std::uint32_t kResetControlB = imxDesc(0x3062, 0, 2);
constexpr std::uint32_t kResetModeA = imxDesc(0x300C, 0, 2), kResetModeB = imxDesc(0x3012, 0, 2);
constexpr std::uint32_t kLowLight = imxDesc(0x301B, 0, 8);
constexpr std::uint32_t kWindowHold = imxDesc(0x3007, 0, 1);
constexpr std::uint32_t kStartX = imxDesc(0x319C, 0, 12), kWindowWidth = imxDesc(0x319E, 0, 12);
constexpr std::uint32_t kStartY = imxDesc(0x31A0, 0, 12), kWindowHeight = imxDesc(0x31A2, 0, 13);
constexpr std::uint32_t kVMax = imxDesc(0x302C, 0, 17), kShs = imxDesc(0x3034, 0, 17);
constexpr std::uint32_t kGlobalResetRows = imxDesc(0x3037, 0, 20);
constexpr std::uint32_t kGain = imxDesc(0x301E, 0, 9), kBlackLevel = imxDesc(0x3015, 0, 12);

// Shadows of the cached registers.
std::uint32_t directionShadow = 0, resetControlShadow = 0, resetControlBShadow = 0;

// Ten lanes, like any count other than 4 and 8, yields code 0. The largest code is 3, so it fits
// both the 4-bit and the 3-bit lane field.
std::uint32_t laneMode(std::uint32_t lanes) {
    return lanes == 8 ? 1 : lanes == 4 ? 3 : 0;
}
// The setting runs opposite to what one might expect: 0 selects register value 30 and any other
// value selects 0. The initial setting of 1 from setCapabilities therefore gives 0.
std::uint32_t lowLightValue() {
    return acquisition(sac::kLowLight) != kLowLightOn ? 0 : kLowLightValue;
}
std::uint32_t autoGain(std::uint32_t, std::uint32_t gain, std::uint32_t, void*) {
    return IMX178SetGain(gain);
}
// Changes only the user-visible setting. The exposureTime in the parameter record and the sensor
// register are separate, and the caller has to update them itself.
void setExposureTime(std::uint32_t us) {
    put(&SensorCtrlStruct::acRw, sac::kExposureTime, us);
}

}  // namespace

// Any ADC depth other than 10 takes the second, longer figure. A lane count without a case returns
// kNotImplemented, which must not be used as a line length.
std::uint32_t IMX178GetHMaxSetting(void) {
    const SensorParameter& p = parameter();
    const bool tenBit = p.adcBitDepth == 10;
    switch (p.lvdsLanes) {
        case 4:
            return tenBit ? 1005 : 1209;
        case 8:
            return tenBit ? 510 : 600;
        case 10: {
            // The counts follow the input clock so that the line time barely moves: 580 at 74250
            // kHz and 420 at 54000 kHz both come to about 7.8 microseconds, 684 and 495 both to
            // about 9.2.
            const bool slow = get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kDeviceClockFrequency) == kSlowClockKHz;
            return tenBit ? (slow ? 420 : 580) : (slow ? 495 : 684);
        }
        default:
            return fw::sensor::kNotImplemented;
    }
}

std::uint32_t IMX178GetVMaxSetting(void) {
    return IMXCommonCalculateVMax(IMXFamilyVMaxBase(parameter().sensorInfo.typeCode));
}

// Uses the requested shutter mode, not the applied one, and adds 2 rows for global reset. With 19
// black and 30 blank rows, kind 1 gives 19, or 21 in global reset, and kind 3 gives 30 or 32.
std::uint32_t IMX178GetBlackOrBlankRows(std::uint32_t kind) {
    const ImxTiming& t = parameter().imxTiming;
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    const std::uint32_t reset = mode == kGlobalReset ? 2 : 0;
    switch (kind) {
        case 1:
        case 4:
            return t.blackRows + reset;
        case 2:
            // Kind 2 changes its base with the mode: black rows in global reset (19 + 2 = 21),
            // blank rows in the two rolling modes (30 + 2 = 32), and 0 in any other mode.
            if (mode == kGlobalReset)
                return t.blackRows + 2;
            return mode == kRolling || mode == kRollingFlash ? t.blankRows + 2 : 0;
        case 3:
        case 5:
        case 6:
            return t.blankRows + reset;
        default:
            return reset;
    }
}

// From one second of exposure upwards the requested rate is ignored and the fallback returned as
// it is, without the lower limit of 100 that applies to shorter exposures.
std::uint32_t IMX178CheckNewFrameRate(std::uint32_t frameRate, std::uint32_t fallback) {
    if (parameter().exposureTime >= kLongExposureUs)
        return fallback;
    return std::max(frameRate, kFrameRateFloor);
}

std::uint32_t IMX178InitializeStandardRegisters(std::uint32_t bitDepth) {
    using namespace fw::imx178;
    // The tables go out first so that the field writes below land on top of them. In the opposite
    // order a table entry for the same register could undo the lane code or the mode bits.
    IMXRegisterInitializationLoop(kCommon, nullptr, k10Bit, k12Bit, bitDepth);
    const std::uint32_t lanes = laneMode(parameter().lvdsLanes);
    IMXRegisterReadModifyWriteUncached(kLaneMode, lanes);
    IMXRegisterReadModifyWriteUncached(kLaneModeToo, lanes);
    IMXRegisterReadModifyWriteUncached(kModeBits, 0);
    IMXRegisterReadModifyWriteCached(kDirectionHigh, 0, &directionShadow, 4);
    IMXRegisterReadModifyWriteUncached(kClampA, 1);
    IMXRegisterReadModifyWriteUncached(kClampB, 1);
    IMXRegisterReadModifyWriteCached(kResetControl, 0, &resetControlShadow, 1);
    IMXRegisterReadModifyWriteCached(kResetControlB, 0, &resetControlBShadow, 1);
    IMXRegisterWrite(kLowLight, lowLightValue());
    return 0;
}

// Takes one of two paths. Global reset programs the exposure length in rows, while the rolling
// modes program the row at which exposure starts, so the two registers are not interchangeable.
std::uint32_t IMX178SetExpose(std::uint32_t exposureUs) {
    SensorParameter& p = parameter();
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    if (mode == kGlobalReset) {
        setExposureTime(exposureUs);
        // The new time has to be in the record before the next steps, because exposureRows is
        // given p.exposureTime and the timing is recalculated just before the rows are counted.
        p.exposureTime = exposureUs;
        p.exposureStartDelayRows = 0;
        calculateTiming();
        const std::int64_t rows = exposureRows(p.exposureTime);
        // Clamping happens in 64 bits, before the narrowing cast, so an oversized row count
        // saturates at 0xFFFFF instead of wrapping to a short exposure.
        IMXRegisterWrite(kGlobalResetRows, static_cast<std::uint32_t>(std::clamp<std::int64_t>(
                                               rows, kGlobalResetRowsMin, kGlobalResetRowsMax)));
        return 0;
    }
    const std::optional<std::uint32_t> shs =
        rollingShutterStart(mode, exposureUs, p.heightAtSensor, {kShsLead, kShsMin, kShsMax});
    // With no start row there is nothing to program: the stored delay and the register keep their
    // previous values, and the call still returns 0.
    if (!shs)
        return 0;
    p.exposureStartDelayRows = *shs;
    IMXRegisterWrite(kShs, *shs);
    return 0;
}

// While global reset is active no register is written here. The new time is only stored, and only
// if kExposureAuto is 1; IMX178UpdateSensorRegister later programs whatever time is stored.
std::uint32_t IMX178SetAutoExpose(std::uint32_t exposureUs) {
    if (__atomic_load_n(&parameter().globalResetActive, __ATOMIC_RELAXED) == 0)
        return IMX178SetExpose(exposureUs);
    if (acquisition(sac::kExposureAuto) == 1)
        setExposureTime(exposureUs);
    return 0;
}

std::uint32_t IMX178UpdateSensorRegister(void) {
    return IMX178SetExpose(acquisition(sac::kExposureTime));
}

// Switches the sensor's reset registers and the published limits together. With a rate scale of
// 100 the minimum frame rate becomes 16 in global reset and 5 otherwise, and the longest exposure
// 6 s or 20 s.
std::uint32_t IMX178SetShutterMode(std::uint32_t mode) {
    SensorParameter& p = parameter();
    const std::uint32_t rateScale = readOnly(cro::kFrameRateScale);
    if (mode == kGlobalReset) {
        IMXRegisterWrite(kResetModeA, 3);
        IMXRegisterWrite(kResetModeB, 1);
        // Both halves belong to register 0x305E and share one shadow. Writing 3 to each leaves all
        // four bits of kResetControl set.
        IMXRegisterReadModifyWriteCached(kResetControlLow, 3, &resetControlShadow, 3);
        IMXRegisterReadModifyWriteCached(kResetControlHigh, 3, &resetControlShadow, 3);
        IMXRegisterReadModifyWriteCached(kResetControlB, 0, &resetControlBShadow, 3);
        put(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateMin, rateScale * 16 / 100);
        put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMax, kGlobalResetExposureMaxUs);
        // The lower ceiling must also hold for an exposure chosen earlier: 10 s is cut to 6 s in
        // both the setting and the record. Going back to a rolling mode does not restore the 10 s.
        if (p.exposureTime > kGlobalResetExposureMaxUs) {
            setExposureTime(kGlobalResetExposureMaxUs);
            p.exposureTime = kGlobalResetExposureMaxUs;
        }
        __atomic_store_n(&p.globalResetActive, 1, __ATOMIC_RELAXED);
        return 0;
    }
    put(&SensorCtrlStruct::commonReadOnly, cro::kFrameRateMin, rateScale * 5 / 100);
    put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMax, kExposureMaxUs);
    // The reset registers need undoing only if global reset was really in force, so this function
    // has to run before the applied mode is overwritten. kResetControlB is left out because
    // entering global reset already wrote 0 to it.
    if (applied(fw::reg::ac::kShutterMode) == kGlobalReset) {
        IMXRegisterWrite(kResetModeA, 0);
        IMXRegisterWrite(kResetModeB, 0);
        IMXRegisterReadModifyWriteCached(kResetControlLow, 0, &resetControlShadow, 3);
        IMXRegisterReadModifyWriteCached(kResetControlHigh, 0, &resetControlShadow, 3);
    }
    __atomic_store_n(&p.globalResetActive, 0, __ATOMIC_RELAXED);
    return 0;
}

// The low-light register is written only when the setting differs from the applied copy, which is
// then brought up to date so that the next call skips the write. Shutter changes are handled
// before the common update, which then runs with the new mode's limits in place.
std::uint32_t IMX178UpdateSensor(void) {
    const std::uint32_t lowLight = acquisition(sac::kLowLight);
    if (lowLight != applied(sac::kLowLight)) {
        IMXRegisterWrite(kLowLight, lowLightValue());
        setApplied(sac::kLowLight, lowLight);
    }
    applyShutterModeChange();
    return IMXCommonUpdate();
}

std::uint32_t IMX178UpdateScalingAndWindow(void) {
    SensorParameter& p = parameter();
    // A lane count of 0 is replaced by 1 so that the remainders below never divide by zero.
    const std::uint32_t lanes = p.lvdsLanes ? p.lvdsLanes : 1;
    const auto offsetX = static_cast<std::int32_t>(p.offsetXAtSensor);
    std::int32_t x0 = 0, w = 0;
    if (p.lvdsLanes == 10) {
        // Ten lanes need start and width in multiples of 20, so the window grows to contain the
        // request. Offset 50 and width 100 give x0 = 40 and w = (100 + 19 + 10) / 20 * 20 = 120,
        // covering columns 40 to 159.
        x0 = offsetX / static_cast<std::int32_t>(kTenLaneAlignment) * static_cast<std::int32_t>(kTenLaneAlignment);
        w = (static_cast<std::int32_t>(p.widthAtSensor) + 19 + (offsetX - x0)) /
            static_cast<std::int32_t>(kTenLaneAlignment) * static_cast<std::int32_t>(kTenLaneAlignment);
        p.fixedImageSize = static_cast<std::uint32_t>(w) * p.heightAtSensor;
    } else {
        // Here the window is rounded down instead. With 8 lanes, offset 50 becomes 48 and width
        // 100 becomes 96.
        x0 = offsetX - static_cast<std::int32_t>(p.offsetXAtSensor % lanes);
        w = static_cast<std::int32_t>(p.widthAtSensor - p.widthAtSensor % lanes);
    }
    const bool reverseY = get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseY) != 0;
    const bool reverseX = get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseX) != 0;
    const std::uint32_t direction = (reverseY ? 1u : 0u) | (reverseX ? 2u : 0u);
    // The mirrored start wraps in the 12-bit field, as the sensor takes it.
    const std::int32_t startY = reverseY ? 8 - static_cast<std::int32_t>(p.offsetYAtSensor)
                                         : static_cast<std::int32_t>(p.offsetYAtSensor);
    const std::int32_t readWidth = p.lvdsLanes == 10 ? w : static_cast<std::int32_t>(p.widthAtSensor);
    // Mirroring measures the start from the far edge, using the widened width for ten lanes. On
    // the 3096-column sensor the window above (x0 = 40, w = 120) starts at 3096 - 120 - 40 = 2936.
    const std::int32_t startX = reverseX ? static_cast<std::int32_t>(p.sensorWidth) - readWidth - x0 : x0;
    // rowValues[1] remembers the last direction written, so the register is touched only when a
    // mirror setting changes.
    if (direction != p.rowValues[1]) {
        p.rowValues[1] = direction;
        IMXRegisterReadModifyWriteCached(kDirection, direction, &directionShadow, 3);
    }
    // The hold bit brackets the size, start and frame-length writes. Any further register that
    // belongs to the window change should be written before the bit is cleared.
    IMXRegisterReadModifyWriteUncached(kWindowHold, 1);
    IMXRegisterWrite(kWindowWidth, static_cast<std::uint32_t>(w));
    IMXRegisterWrite(kWindowHeight, p.heightAtSensor + p.imxTiming.heightPadRows);
    IMXRegisterWrite(kStartX, startX < 0 ? 0 : static_cast<std::uint32_t>(startX) & kWindowFieldMask);
    // Mirrored with a row offset of 100, the start is 8 - 100 = -92, which the mask turns into
    // 4004. Unlike the column start, a negative value is not raised to 0.
    IMXRegisterWrite(kStartY, static_cast<std::uint32_t>(startY) & kWindowFieldMask);
    IMXRegisterWrite(kVMax, callSlot(&SensorFunctions::sensorGetVMaxSetting));
    IMXRegisterReadModifyWriteUncached(kWindowHold, 0);
    // Kind 1 asks for the black rows, which include the 2 extra rows of global reset, so the count
    // to skip follows the shutter mode at every window update.
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
    return fw::sensor::kNotImplemented;
}

// Converts the gain to tenths of a decibel by dividing by the published scale. With a scale of
// 1000, a gain of 12000 becomes 120, or 12 dB; results above 510 are capped to stay within the
// 9-bit field, and a scale of 0 gives gain 0.
std::uint32_t IMX178SetGain(std::uint32_t gain) {
    const auto scale = static_cast<std::int64_t>(readOnly(cro::kGainScale));
    // A negative gain counts as 0; the product stays in 64 bits.
    const std::int64_t tenths = scale > 0 ? std::int64_t{static_cast<std::int32_t>(gain)} * 10 / scale : 0;
    IMXRegisterWrite(kGain, static_cast<std::uint32_t>(std::clamp<std::int64_t>(tenths, 0, kGainCapTenthsDb)));
    return 0;
}

std::uint32_t IMX178SetBlackLevel(std::uint32_t level) {
    IMXRegisterWrite(kBlackLevel, blackLevelCode(level, kBlackLevelFieldMax));
    return 0;
}

std::uint32_t IMX178UpdateTriggerFallProhibitedPeriod(void) {
    parameter().imxTiming.triggerFallProhibitedRows = kTriggerFallProhibitedRows;
    return 0;
}

std::uint32_t IMX178UpdateBlankRows(std::uint32_t) {
    parameter().imxTiming.blankRows = kBlankRows;
    return 0;
}

// The blank rows are set before the controller update, which receives the window routine to call.
// The second argument is not used.
std::uint32_t IMX178UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t) {
    parameter().imxTiming.blankRows = kBlankRows;
    updateRollingController(value, IMX178UpdateScalingAndWindow);
    return 0;
}

namespace {

// The lane counts listed here must stay in step with the cases in IMX178GetHMaxSetting and the
// codes in laneMode. The minimum rate of 5 hundredths matches the rolling branch of
// IMX178SetShutterMode.
constexpr ImxMember kImx178Row = {.typeCode = 65,
                                  .sensorName = "IMX178",
                                  .familyInit = "IMX178Init",
                                  .shutter = ImxShutter::rollingGlobalReset,
                                  .accessType = kImxAccessI2c,
                                  .common = fw::imx178::kCommon,
                                  .table10Bit = fw::imx178::k10Bit,
                                  .table12Bit = fw::imx178::k12Bit,
                                  .lanesByController = {4, 8, 10, 10, 10},
                                  .vmaxBase = kVMaxBase,
                                  .sensorWidth = kWidth,
                                  .sensorHeight = kHeight,
                                  .widthMin = 376,
                                  .heightMin = 320,
                                  .heightIncrement = 4,
                                  .blackRows = kBlackRows,
                                  .blankRows = kBlankRows,
                                  .inputClockKHz = kInputClockKHz,
                                  .frameRateMinHundredths = 5,
                                  .standbyReleaseWaitMs = 16,
                                  .laneLimits = {{4, 140, 225}, {8, 70, 350}, {10, 70, 400}}};
constexpr ImxMember kMembers[] = {kImx178Row};

void setRecord(const ImxMember&, SensorParameter& p) {
    ImxTiming& t = p.imxTiming;
    t.heightPadRows = 4;
    t.globalResetTailRows = 6;
    t.globalResetSpanRows = 8;
    t.triggerFallProhibitedRows = kTriggerFallProhibitedRows;
    t.bringUpShutterMode = 0;
    p.rollingShutter = p.registerAccessForDebugging = 1;
    p.noTriggerWidthSuspend = 0;
    p.sequencerSupported = p.sequencerScalingSupported = 0;
    // Depends on the sensor revision, so sensorInfo must be filled in before this hook runs.
    // setCapabilities applies the same test to bit 1 at offset 632, and the two should change
    // together.
    p.shutterModeSupported = p.sensorInfo.revisionMajor > 1 ? 1 : 0;
    p.ipguDestination2 = 7;
    p.defaultBalanceRatios[0] = 1650;
    p.defaultBalanceRatios[1] = 2210;
    p.defaultBalanceRatios[2] = 1000;
    put(&SensorCtrlStruct::commonRw, fw::sensor::debugreg::kSensorRegister, kDebugRegisterDefault);
}

void setCapabilities(const ImxMember&) {
    const SensorInfo& info = parameter().sensorInfo;
    capsBits(0, {0}, true);
    capsBits(632, {0, 4}, true);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\tSensor Revision: %d.%d\n", "IMX178Init", __LINE__,
           static_cast<int>(info.revisionMajor), static_cast<int>(info.revisionMinor));
    if (info.revisionMajor > 1)
        capsBits(632, {1}, true);
    capsBits(0, {22}, false);
    capsBits(324, {0, 1}, false);
    // Start-up settings are rolling shutter and low-light setting 1, which lowLightValue turns
    // into register value 0.
    put(&SensorCtrlStruct::acRw, fw::reg::ac::kShutterMode, kRolling);
    put(&SensorCtrlStruct::acRw, sac::kLowLight, 1);
    capsBits(8, {15}, true);
    capsBits(32, {0, 2}, true);
    capsBits(180, {1}, true);
    capsBits(fw::sreg::caps::kImageFormat, {24, 25}, true);
    put(&SensorCtrlStruct::commonReadOnly, cro::kReverseXLock, 1);
    capsBits(384, {23}, true);
    if (GetAdditionalSystemParameter(8) != 0)
        capsBits(384, {12, 6}, true);
    capsBits(fw::sreg::caps::kImageFormat, {15}, true);
    capsBits(600, {0, 2, 3}, true);
}

void storeSlots(const ImxMember&, SensorFunctions& f) {
    // The shared rolling slots are bound first so that the assignments below win wherever both
    // fill the same slot.
    bindRollingSlots(f);
    f.sensorGetBlackOrBlankRows = IMX178GetBlackOrBlankRows;
    f.sensorGetHMaxSetting = IMX178GetHMaxSetting;
    f.sensorGetVMaxSetting = IMX178GetVMaxSetting;
    f.sensorInitializeStandardRegisters = IMX178InitializeStandardRegisters;
    f.sensorSetAutoGainInternal = autoGain;
    f.sensorSetGain = IMX178SetGain;
    f.sensorSetAutoExposeInternal = IMX178SetAutoExpose;
    f.sensorSetBlackLevel = IMX178SetBlackLevel;
    f.sensorSetExpose = IMX178SetExpose;
    f.sensorSetShutterMode = IMX178SetShutterMode;
    f.sensorUpdateScalingAndWindowInternal = IMX178UpdateScalingAndWindow;
    f.sensorUpdateDualCtrlMachine = IMX178UpdateDualCtrlMachine;
    f.sensorUpdateSensor = IMX178UpdateSensor;
    f.sensorUpdateTriggerFallProhibitedPeriod = IMX178UpdateTriggerFallProhibitedPeriod;
    f.sensorUpdateBlankRows = IMX178UpdateBlankRows;
    f.sensorCheckNewFrameRateInternal = IMX178CheckNewFrameRate;
    f.sensorUpdateSensorRegister = IMX178UpdateSensorRegister;
}

void epilogue(const ImxMember&) {
    // This board's FPGA names no sensor I2C module for the sensor (parameter 9): the sensor sits on module 0,
    // beside the board's EEPROM, which the clock set-up selects as well. Selecting the I2C road touches no bus,
    // so the module is in place before the first access.
    const std::int32_t module = GetAdditionalSystemParameter(kSensorI2cParameter);
    // Modules 0 and 1 are accepted as configured; any other answer falls back to module 0.
    if (module != 0 && module != 1)
        setSensorI2CModul(0);
    // The shadows outlive a single initialisation, so they are cleared here to keep bits from an
    // earlier run out of the next cached writes.
    directionShadow = resetControlShadow = resetControlBShadow = 0;
}

}  // namespace

std::uint32_t IMX178Init(void) {
    return IMXFamilyInit("IMX178Init", {.setRecord = setRecord,
                                        .setCapabilities = setCapabilities,
                                        .storeSlots = storeSlots,
                                        .epilogue = epilogue});
}

// The family's rows of the member table.
std::span<const ImxMember> imx178Members() {
    // The span points at a constant array with static lifetime, so callers may keep it.
    return kMembers;
}
