/*
 * Drives two closely related rolling-shutter sensors that share one register layout, telling them
 * apart at run time by the type code in the sensor record. The init function hands a set of
 * callbacks to the shared family initialisation; one of them puts the functions here into the
 * sensor function table, through which the rest of the firmware reaches them. They read settings
 * from the shared parameter record and control structure, write sensor registers, and leave
 * derived row counts, delays and image size in the record for the timing code. A change of binning
 * or direction therefore has to pass through the scaling and window update before row counts are
 * asked for again.
 */
#include "firmware/sensors/Imx183.h"

#include <algorithm>
#include <cmath>

#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/sensors/Imx183Tables.h"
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
#include "platform/win32/Clock.h"

namespace {

using fw::sensor::callSlot;
using namespace fw::imxdriver;
namespace cro = fw::sreg::cro;
namespace sac = fw::sreg::ac;

constexpr std::uint16_t kImx226 = 70, kImx183 = 71;
constexpr std::uint32_t kInputClockKHz = 72000;
constexpr std::uint32_t kBlackRows = 18, kFullBlankRows = 34, kImx226BlankRows = 35, kBinnedBlankRows = 24;
// The shutter start row is kept within 8 to 0xFFFC. The lead of 6 rows is added to it to give the
// exposure start delay, and stands alone as the delay in global-reset mode.
constexpr std::uint32_t kShrMin = 8, kShrMax = 0xFFFC, kExposureStartLeadRows = 6;
constexpr std::uint32_t kRollingExposureMinUs = 490, kGlobalResetExposureMinUs = 560;
constexpr std::uint32_t kLongExposureUs = 1000000, kMediumExposureUs = 500000;
// The cap is the code of the 27 dB gain limit in the member table: 2048 * 10^(-27/20) is 91.5,
// truncated to 91, and 2048 - 91 = 1957. A change of that limit needs a new cap.
constexpr std::uint32_t kGainCodeCap = 1957, kGainCodeFull = 2048;
constexpr std::uint32_t kBlackLevelFieldMax = 255;  // the field is 8 bits wide
constexpr std::uint32_t kDebugRegisterDefault = 2;  // the 2-bit field at address 0x0000
constexpr std::uint32_t kStatus = 0x80, kStatusMachineRunning = 1u << 16;
constexpr std::uint32_t kStartUpWaitMs = 10;
constexpr std::int64_t kStartWaitMarginMs = 1000, kNsPerMs = 1000000;
constexpr std::uint32_t kUnboundedRate = 123456;
constexpr std::uint32_t kFactor2 = 2;

// The descriptor arguments are the register address, the first bit and the width in bits.
constexpr std::uint32_t kStartUp = imxDesc(0x0001, 0, 8), kStartUpTwo = imxDesc(0x0002, 0, 8);
constexpr std::uint32_t kLanes = imxDesc(0x0003, 0, 8);
constexpr std::uint32_t kReadoutMode[4] = {imxDesc(0x0004, 0, 8), imxDesc(0x0005, 0, 8), imxDesc(0x0006, 0, 8),
                                           imxDesc(0x0007, 0, 8)};
// These two fields share address 0x0008, so they are changed by read-modify-write; a plain write
// of one could disturb the other.
constexpr std::uint32_t kGlobalResetStart = imxDesc(0x0008, 0, 1), kModeHigh = imxDesc(0x0008, 4, 4);
constexpr std::uint32_t kGain = imxDesc(0x0009, 0, 11), kShr = imxDesc(0x000B, 0, 16);
constexpr std::uint32_t kZeroD = imxDesc(0x000D, 0, 16), kZeroF = imxDesc(0x000F, 0, 16);
constexpr std::uint32_t kBinning = imxDesc(0x0011, 0, 3), kDirection = imxDesc(0x001A, 0, 1);
constexpr std::uint32_t kBlackLevel = imxDesc(0x0045, 0, 8);
constexpr std::uint32_t kZero6F = imxDesc(0x006F, 0, 12), kZero71 = imxDesc(0x0071, 0, 12);
constexpr std::uint32_t kAnalog = imxDesc(0x0352, 0, 9), kAnalogLess = imxDesc(0x0356, 0, 9);
constexpr std::uint32_t kBlackLevelAtStart = 50, kShrAtStart = 8;

// Last known content of the direction register, handed by address to the cached read-modify-write.
// It has to agree with the sensor, which is why epilogue clears it just before writing the field.
std::uint32_t directionShadow = 0;

std::uint16_t type() {
    return parameter().sensorInfo.typeCode;
}
// True for 2 x 2 summing as well as 2 x 2 decimation, since both use the same read-out mode and
// line lengths. Both axes must be reduced by the same method: horizontal binning by 2 with
// vertical decimation by 2 does not count.
bool binned2x2() {
    const SensorParameter& p = parameter();
    return (p.binningHorizontalAtSensor == 2 && p.binningVerticalAtSensor == 2) ||
           (p.decimationHorizontalAtSensor == 2 && p.decimationVerticalAtSensor == 2);
}
// Picks the four mode bytes from type, reduction and depth. A depth other than 12 gets the 10-bit
// values, and the IMX226 ignores the binned flag. For an unbinned IMX183 the second and third
// bytes are 3 and 16 at 12 bits, 1 and 0 at 10 bits, the same as in its depth tables; the two
// places must stay in step.
void writeReadoutMode(bool binned, std::uint32_t bitDepth) {
    const bool twelve = bitDepth == 12;
    std::uint32_t values[4] = {0, 1, 0, 0};
    if (type() == kImx226) {
        values[1] = twelve ? 7 : 1;
    } else if (binned) {
        values[0] = 25;
        values[1] = 17;
        values[2] = twelve ? 80 : 64;
    } else {
        values[1] = twelve ? 3 : 1;
        values[2] = twelve ? 16 : 0;
    }
    for (int i = 0; i < 4; ++i)
        IMXRegisterWrite(kReadoutMode[i], values[i]);
}
// Turns a scaled decibel setting into the sensor's gain code, 2048 * (1 - 10^(-dB/20)). If the
// gain scale reads as 0, the gain is taken as 0 dB, which avoids a division by zero and yields
// code 0.
std::uint32_t gainCode(std::uint32_t gain) {
    const double scale = readOnly(cro::kGainScale);
    // A negative gain counts as 0.
    const double db = scale > 0 ? std::max(0.0, static_cast<double>(static_cast<std::int32_t>(gain)) / scale) : 0.0;
    // At 6 dB the power term is 0.5012, the product 1026.4 is truncated to 1026, and the code is
    // 1022.
    const auto code = kGainCodeFull - static_cast<std::uint32_t>(std::trunc(kGainCodeFull * std::pow(10.0, -db / 20.0)));
    // The gain field is 11 bits wide, so an uncapped code of 2048 would no longer fit.
    return std::min(code, kGainCodeCap);
}
// Adapts the four-argument auto-gain slot to the one-argument setter; the second argument is the
// gain and the others are ignored. The IMX226 needs its own adapter because its setter also writes
// analog registers.
std::uint32_t autoGain183(std::uint32_t, std::uint32_t gain, std::uint32_t, void*) {
    return IMX183SetGain(gain);
}
std::uint32_t autoGain226(std::uint32_t, std::uint32_t gain, std::uint32_t, void*) {
    return IMX226SetGain(gain);
}

}  // namespace

// Looks up the line length by type, lane count, depth and 2 x 2 reduction. Values exist for 4 and
// 10 lanes; another lane count or type yields kNotImplemented, which a caller must not take for a
// length. An unbinned IMX183 on 10 lanes at 12 bits gives 876.
std::uint32_t IMX183GetHMaxSetting(void) {
    const SensorParameter& p = parameter();
    const bool tenBit = p.adcBitDepth == 10;
    if (type() == kImx226) {
        if (p.lvdsLanes == 4)
            return tenBit ? 1465 : 1650;
        if (p.lvdsLanes == 10)
            return tenBit ? 585 : 660;
        return fw::sensor::kNotImplemented;
    }
    if (type() != kImx183)
        return fw::sensor::kNotImplemented;
    const bool binned = binned2x2();
    // With 4 lanes the binned length is 915 at either depth, so the depth is not tested in that
    // case.
    if (p.lvdsLanes == 4)
        return binned ? 915 : tenBit ? 1820 : 2190;
    if (p.lvdsLanes == 10)
        return binned ? (tenBit ? 365 : 366) : tenBit ? 730 : 876;
    return fw::sensor::kNotImplemented;
}

// Answers row-count queries by number. Queries 2, 3 and 6 return the blanking rows, which the
// window update changes with binning, so their answers are current only after that update has run.
// Unknown numbers give 0.
std::uint32_t IMX183GetBlackOrBlankRows(std::uint32_t kind) {
    const SensorParameter& p = parameter();
    const ImxTiming& t = p.imxTiming;
    switch (kind) {
        case 1:
            // Query 1 gives the rows the window update passes on to be skipped. From 18 black rows
            // this makes 4 when reduced 2 x 2, 16 on 4 lanes with vertical reversal, and 18
            // otherwise. The order matters: reduction wins over reversal.
            if (binned2x2())
                return t.blackRows - 14;
            if (p.lvdsLanes == 4 && get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseY) != 0)
                return t.blackRows - 2;
            return t.blackRows;
        case 2:
        case 3:
        case 6:
            return t.blankRows;
        case 4:
            return t.blackRows;
        case 5: {
            // The answer depends on the requested shutter mode. With 34 blanking and 18 black
            // rows, both rolling modes give 35 and global reset gives 18 + 17 = 35; a mode outside
            // these three gives 0.
            const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
            if (mode == kRolling || mode == kRollingFlash)
                return t.blankRows + 1;
            return mode == kGlobalReset ? t.blackRows + 17 : 0;
        }
        default:
            return 0;
    }
}

// Raises a requested rate to a floor that depends on the exposure in microseconds. On the IMX183 a
// request of 50 becomes 130 at 10 ms exposure and 100 at 600 ms. From one second upwards the
// request is ignored and the fallback is returned.
std::uint32_t IMX183CheckNewFrameRate(std::uint32_t frameRate, std::uint32_t fallback) {
    const std::uint32_t exposure = parameter().exposureTime;
    if (exposure >= kLongExposureUs)
        return fallback;
    std::uint32_t floor = 100;
    if (exposure < kMediumExposureUs)
        floor = type() == kImx226 ? 170 : type() == kImx183 ? 130 : 100;
    return std::max(frameRate, floor);
}

std::uint32_t IMX183InitializeStandardRegisters(std::uint32_t bitDepth) {
    const std::uint16_t t = type();
    if (t != kImx226 && t != kImx183)
        return 0;
    // The number selects the table: 0 is the common one, 1 to 3 are those for 8, 10 and 12 bits.
    // The loop is given all four together with the depth.
    const auto table = [t](std::uint32_t kind) { return static_cast<const ImxInitEntry*>(SensorLoadInitValue(t, kind)); };
    IMXRegisterInitializationLoop(table(0), table(1), table(2), table(3), bitDepth);
    return 0;
}

// Takes the sensor through its start-up writes and then puts the operating registers into a known
// state: full-frame read-out, zero gain, no binning and normal direction. The two start-up writes
// are each followed by a 10 ms pause, so their order and the waits must be kept.
std::uint32_t IMX183InitializeAdditionalRegisters(std::uint32_t bitDepth) {
    IMXRegisterWrite(kStartUp, 0x11);
    osSleep(kStartUpWaitMs);
    IMXRegisterWrite(kStartUp, 0x10);
    osSleep(kStartUpWaitMs);
    IMXRegisterWrite(kStartUpTwo, 0);
    // Lane counts other than 4 and 10 leave the lane register as it was.
    const std::uint32_t lanes = parameter().lvdsLanes;
    if (lanes == 4)
        IMXRegisterWrite(kLanes, 51);
    else if (lanes == 10)
        IMXRegisterWrite(kLanes, 0);
    // Start-up uses the unbinned mode whatever the record says; the window update writes the
    // binned mode later if it is needed.
    writeReadoutMode(false, bitDepth);
    IMXRegisterReadModifyWriteUncached(kGlobalResetStart, 0);
    IMXRegisterReadModifyWriteUncached(kModeHigh, 0);
    IMXRegisterWrite(kGain, 0);
    IMXRegisterWrite(kShr, kShrAtStart);
    IMXRegisterWrite(kZeroD, 0);
    IMXRegisterWrite(kZeroF, 0);
    IMXRegisterWrite(kBinning, 0);
    IMXRegisterReadModifyWriteCached(kDirection, 0, &directionShadow, 3);
    IMXRegisterWrite(kBlackLevel, kBlackLevelAtStart);
    IMXRegisterWrite(kZero6F, 0);
    IMXRegisterWrite(kZero71, 0);
    return 0;
}

// Programs the exposure by one of two methods. In global-reset mode the exposure goes into the
// record and the timing calculation, and the shutter start register is set to 0. In the rolling
// modes the exposure is turned into a start row, which is written to the sensor.
std::uint32_t IMX183SetExpose(std::uint32_t exposureUs) {
    SensorParameter& p = parameter();
    const std::uint32_t mode = acquisition(fw::reg::ac::kShutterMode);
    const std::int64_t k = type() == kImx226 ? 2 : 1;
    if (mode == kGlobalReset) {
        put(&SensorCtrlStruct::acRw, sac::kExposureTime, exposureUs);
        p.exposureTime = exposureUs;
        p.exposureStartDelayRows = kExposureStartLeadRows;
        // The calculation takes no arguments, so the exposure and the delay are stored before it
        // is called.
        calculateTiming();
        IMXRegisterWrite(kShr, 0);
        return 0;
    }
    const std::optional<std::uint32_t> shr =
        rollingShutterStart(mode, exposureUs, p.sensorHeight, {k, kShrMin, kShrMax});
    // No start row means there is nothing to program; the register and the start delay keep their
    // former values.
    if (!shr)
        return 0;
    // The delay follows the start row: a start at row 100 gives a delay of 106 rows.
    p.exposureStartDelayRows = *shr + kExposureStartLeadRows;
    IMXRegisterWrite(kShr, *shr);
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t+++ exp1=%ld exp2=%d exp3=%ld shr=%d +++\n", "IMX183SetExpose", __LINE__,
           static_cast<long>(p.exposureTime), static_cast<int>(acquisition(sac::kExposureTime)),
           static_cast<long>(exposureUs), static_cast<int>(*shr));
    FW_DBG(fw::dbg::kFlow, "%s[%d]\t+++ noLfE %d rNoLpP %ld+++\n", "IMX183SetExpose", __LINE__,
           static_cast<int>(exposureRows(p.exposureTime)), static_cast<long>(p.imxTiming.frameLengthRows));
    return 0;
}

std::uint32_t IMX183SetGain(std::uint32_t gain) {
    IMXRegisterWrite(kGain, gainCode(gain));
    return 0;
}

// Besides the gain code, this sensor needs two analog registers that depend on it. They are
// written as a pair, the second one lower than the first, so they have to change together.
std::uint32_t IMX226SetGain(std::uint32_t gain) {
    const std::uint32_t code = gainCode(gain);
    IMXRegisterWrite(kGain, code);
    std::uint32_t analog = 60;
    // At 12 bits the setting stays at 60. Otherwise it rises in steps with the gain code rather
    // than with decibels: 6 dB gives code 1022, which falls in the step up to 1024, so the
    // registers receive 32 and 31.
    if (parameter().adcBitDepth != 12)
        analog = code <= 326 ? 30 : code <= 1024 ? 32 : code <= 1324 ? 37 : code <= 1686 ? 39 : code <= 1867 ? 43 : 47;
    IMXRegisterWrite(kAnalog, analog);
    IMXRegisterWrite(kAnalogLess, analog - 1);
    return 0;
}

std::uint32_t IMX183SetBlackLevel(std::uint32_t level) {
    // Clamped to the 8-bit field, so that a larger level never writes a smaller value.
    const std::uint32_t reg = blackLevelCode(level, kBlackLevelFieldMax);
    IMXRegisterWrite(kBlackLevel, reg);
    FW_DBG(fw::dbg::kSensor, "-%s iBlacklevel = %i ,iBlackLevelReg = %x\n", "IMX183SetBlackLevel",
           static_cast<int>(level), static_cast<unsigned>(reg));
    return 0;
}

// Prepares the record for the new mode and moves the exposure minimum, but does not start global
// reset; the start bit is set in IMX183ForceGlobalResetToStart. For the IMX226 the call has no
// effect.
std::uint32_t IMX183SetShutterMode(std::uint32_t mode) {
    if (type() == kImx226)
        return 0;
    SensorParameter& p = parameter();
    if (mode == kGlobalReset) {
        p.globalResetStartSequence = 1;
        p.needsUpdateForTriggerSelectionChanges = 1;
        put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMin, kGlobalResetExposureMinUs);
        // A stored exposure below the new minimum is lifted to it, for example from 500 to 560
        // microseconds. Going back to rolling lowers the minimum to 490 but leaves the stored
        // exposure alone.
        if (acquisition(sac::kExposureTime) < kGlobalResetExposureMinUs)
            put(&SensorCtrlStruct::acRw, sac::kExposureTime, kGlobalResetExposureMinUs);
        return 0;
    }
    // The mode applied so far decides here, not the new one: the start bit needs clearing only
    // when the sensor is leaving global reset.
    if (applied(fw::reg::ac::kShutterMode) == kGlobalReset)
        IMXRegisterReadModifyWriteUncached(kGlobalResetStart, 0);
    p.globalResetStartSequence = 0;
    p.needsUpdateForTriggerSelectionChanges = 0;
    put(&SensorCtrlStruct::commonReadOnly, cro::kExposureTimeMin, kRollingExposureMinUs);
    return 0;
}

// Polls the controller's running flag with 1 ms sleeps, then sets the start bit and signals the
// sequencer as ready. The ready signal comes last, after the sensor has been switched.
std::uint32_t IMX183ForceGlobalResetToStart(void) {
    const SensorParameter& p = parameter();
    // A controller whose machine never reports running must not hang the start: the wait is bounded by the
    // frame time-out and the exposure, on the machine's clock.
    const std::int64_t limitMs = std::int64_t{p.frameTimeoutMs} + p.exposureTime / 1000 + kStartWaitMarginMs;
    // With a frame time-out of 500 ms and an exposure of 2.5 s the limit is 500 + 2500 + 1000 =
    // 4000 ms.
    const std::int64_t deadline = win32::queryPerformanceCounter() + limitMs * kNsPerMs;
    std::uint32_t status = fw::imx::controllerRead(kStatus);
    while ((status & kStatusMachineRunning) == 0 && win32::queryPerformanceCounter() < deadline) {
        osSleep(1);
        status = fw::imx::controllerRead(kStatus);
    }
    // Running out of time is logged but does not stop the sequence; the start bit is still set and
    // the ready signal still sent.
    if ((status & kStatusMachineRunning) == 0)
        fw::dbgError("%s: the sensor controller did not start (status 0x%08x)\n", "IMX183ForceGlobalResetToStart",
                     static_cast<unsigned>(status));
    IMXRegisterReadModifyWriteUncached(kGlobalResetStart, 1);
    IOM_GenerateSequencerReady();
    return 0;
}

// Counterpart of the forced start: the start bit is cleared first, then the sequencer is sent a
// break.
std::uint32_t IMX183ForceRollingShutterBeforeStart(void) {
    IMXRegisterReadModifyWriteUncached(kGlobalResetStart, 0);
    IOM_GenerateSequencerBreak();
    return 0;
}

std::uint32_t IMX183UpdateSensor(void) {
    // The mode change comes first, so that the common update works with the record as the new mode
    // leaves it.
    applyShutterModeChange();
    return IMXCommonUpdate();
}

// Brings read-out mode, blanking rows, image size, direction and skipped rows into line with the
// current reduction and reversal. The result is kNotImplemented even though the work has been
// done, so a caller cannot use it to tell whether the update ran.
std::uint32_t IMX183UpdateScalingAndWindow(void) {
    SensorParameter& p = parameter();
    std::uint32_t rows = p.sensorHeight, line = 0;
    if (type() == kImx226) {
        line = p.lvdsLanes == 10 ? 4160 : 4168;
    } else if (type() == kImx183) {
        const bool binned = binned2x2();
        writeReadoutMode(binned, p.adcBitDepth);
        if (binned) {
            line = 2820;
            // For 3692 sensor rows this gives 1842 rows of 2820, a fixed image size of 5,194,440;
            // unbinned it is 3692 * 5640 = 20,822,880.
            rows = p.sensorHeight / 2 - 4;
            p.imxTiming.blankRows = kBinnedBlankRows;
        } else {
            line = 5640;
            p.imxTiming.blankRows = kFullBlankRows;
        }
        // Averaging reads out as binning does but leaves the sum off.
        const bool summed = p.binningHorizontalAtSensor == 2 && p.binningVerticalAtSensor == 2;
        IMXRegisterWrite(kBinning, summed ? 2 : 0);
    }
    p.fixedImageSize = rows * line;
    const std::uint32_t direction = get(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kReverseY) != 0 ? 1 : 0;
    // The last direction is kept in rowValues[1], which saves a register access when the reversal
    // has not changed.
    if (direction != p.rowValues[1]) {
        p.rowValues[1] = direction;
        IMXRegisterReadModifyWriteCached(kDirection, direction, &directionShadow, 3);
    }
    // Asked through the function table after the binning and direction steps, since the answer
    // depends on both settings.
    IMXCommonSetBlackRowsToSkip(callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u));
    return fw::sensor::kNotImplemented;
}

std::uint32_t IMX183UpdateDualCtrlMachine(std::uint32_t value, std::uint32_t) {
    // The window update is passed along as a function, leaving the moment of its call to the
    // shared rolling-shutter code.
    updateRollingController(value, IMX183UpdateScalingAndWindow);
    return 0;
}

namespace {

// This row is also the base of the IMX183's: a field changed here changes there too, unless
// imx183Row overwrites it.
constexpr ImxMember kImx226Row = {.typeCode = kImx226,
                                  .sensorName = "IMX226",
                                  .familyInit = "IMX183Init",
                                  .shutter = ImxShutter::rollingGlobalReset,
                                  .accessType = kImxAccessWide,
                                  .common = initCommonValuesIMX226,
                                  .table10Bit = init10BitValuesIMX226,
                                  .table12Bit = init12BitValuesIMX226,
                                  .lanesByController = {4, 8, 10, 8, 8},
                                  .sensorWidth = 4072,
                                  .sensorHeight = 3044,
                                  .widthMin = 256,
                                  .heightMin = 256,
                                  .heightIncrement = 4,
                                  .blackRows = kBlackRows,
                                  .blankRows = kImx226BlankRows,
                                  .adcBitDepth = 12,
                                  .inputClockKHz = kInputClockKHz,
                                  .gainMaxDb = 27,
                                  .frameRateMinHundredths = 5,
                                  .standbyReleaseWaitMs = 16,
                                  // The family has no line length for 8 lanes: the rate stays unbounded there.
                                  .laneLimits = {{4, 150, 16}, {8, 110, kUnboundedRate}, {10, 110, 37}}};

constexpr ImxMember imx183Row() {
    ImxMember m = kImx226Row;
    m.typeCode = kImx183;
    m.sensorName = "IMX183";
    m.common = initCommonValuesIMX183;
    m.table10Bit = init10BitValuesIMX183;
    m.table12Bit = init12BitValuesIMX183;
    m.sensorWidth = 5544;
    m.sensorHeight = 3692;
    m.blankRows = kFullBlankRows;
    // A lane limit holds the lane count, the shortest exposure in microseconds and the highest
    // rate. The entries are replaced by position, so their order must match the base row's.
    m.laneLimits[0] = {4, kRollingExposureMinUs, 22};
    m.laneLimits[1] = {8, kRollingExposureMinUs, kUnboundedRate};
    m.laneLimits[2] = {10, kRollingExposureMinUs, 54};
    return m;
}

constexpr ImxMember kMembers[] = {kImx226Row, imx183Row()};

// Fills in what the member row does not carry. The scaling masks are extended with OR, so bits
// already present survive, and only the IMX183 receives the factor-2 entries, as it alone can bin.
void setRecord(const ImxMember& m, SensorParameter& p) {
    ImxTiming& timing = p.imxTiming;
    timing.heightPadRows = 0;
    timing.globalResetLeadRows = 6;
    timing.globalResetSpanRows = 18;
    timing.triggerFallProhibitedRows = 23;
    timing.bringUpShutterMode = 0;
    p.rollingShutter = p.shutterModeSupported = p.noTriggerWidthSuspend = p.registerAccessForDebugging = 1;
    p.globalResetStartSequence = p.needsUpdateForTriggerSelectionChanges = 0;
    p.sequencerSupported = p.sequencerScalingSupported = 0;
    p.ipguDestination2 = 7;
    const bool imx183 = m.typeCode == kImx183;
    if (imx183) {
        p.scaledHeightMax = 1840;
        p.scalingCapabilityMasks[2] |= kFactor2;
        p.scalingCapabilityMasks[5] |= kFactor2;
    }
    p.defaultBalanceRatios[0] = imx183 ? 1670 : 1800;
    p.defaultBalanceRatios[1] = imx183 ? 2290 : 2190;
    p.defaultBalanceRatios[2] = 1000;
    put(&SensorCtrlStruct::commonRw, fw::sensor::debugreg::kSensorRegister, kDebugRegisterDefault);
}

// Sets or clears capability bits, the last argument giving the direction, and makes rolling the
// initial shutter mode.
void setCapabilities(const ImxMember& m) {
    capsBits(0, {0}, true);
    capsBits(632, {0, 4}, true);
    if (m.typeCode == kImx183)
        capsBits(632, {1}, true);
    capsBits(0, {22}, false);
    capsBits(324, {0, 1}, false);
    put(&SensorCtrlStruct::acRw, fw::reg::ac::kShutterMode, kRolling);
    capsBits(180, {1}, true);
    capsBits(fw::sreg::caps::kImageFormat, {25}, true);
    capsBits(fw::sreg::caps::kImageFormat, {15}, true);
    capsBits(384, {22}, true);
    if (GetAdditionalSystemParameter(8) != 0)
        capsBits(384, {17}, true);
}

// Ten lanes read out at 12 bits only.
void adjustForLanes(const ImxMember&, SensorParameter& p) {
    const bool tenLanes = p.lvdsLanes == 10;
    if (tenLanes)
        capsBits(600, {3, 2}, true);
    else
        capsBits(600, {0, 3, 2}, true);
    // The preset depth has to be among the bits offered above: 3 is offered in both cases, 0 only
    // when there are not ten lanes.
    put(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kSensorDigitizationBitDepth, tenLanes ? 3 : 0);
}

void storeSlots(const ImxMember& m, SensorFunctions& f) {
    // The shared rolling-shutter slots are bound first, so that the assignments below take
    // precedence where both set the same slot.
    bindRollingSlots(f);
    const bool imx183 = m.typeCode == kImx183;
    f.sensorForceGlobalResetToStart = IMX183ForceGlobalResetToStart;
    f.sensorForceRollingShutterBeforeStart = IMX183ForceRollingShutterBeforeStart;
    f.sensorGetBlackOrBlankRows = IMX183GetBlackOrBlankRows;
    f.sensorGetHMaxSetting = IMX183GetHMaxSetting;
    f.sensorInitializeStandardRegisters = IMX183InitializeStandardRegisters;
    f.sensorInitializeAdditionalRegisters = IMX183InitializeAdditionalRegisters;
    f.sensorSetAutoGainInternal = imx183 ? autoGain183 : autoGain226;
    f.sensorSetGain = imx183 ? IMX183SetGain : IMX226SetGain;
    // Automatic and manual exposure use the same function, so both obey the same row limits.
    f.sensorSetAutoExposeInternal = IMX183SetExpose;
    f.sensorSetBlackLevel = IMX183SetBlackLevel;
    f.sensorSetExpose = IMX183SetExpose;
    f.sensorSetShutterMode = IMX183SetShutterMode;
    f.sensorUpdateScalingAndWindowInternal = IMX183UpdateScalingAndWindow;
    f.sensorUpdateDualCtrlMachine = IMX183UpdateDualCtrlMachine;
    f.sensorUpdateSensor = IMX183UpdateSensor;
    f.sensorCheckNewFrameRateInternal = IMX183CheckNewFrameRate;
}

void epilogue(const ImxMember&) {
    // The shadow is cleared before the write, so that the cached access starts from 0 and not from
    // a value left by an earlier initialisation.
    directionShadow = 0;
    IMXRegisterReadModifyWriteCached(kDirection, 0, &directionShadow, 1);
}

}  // namespace

// Both types start here; the member row found for the type code decides which values the callbacks
// use.
std::uint32_t IMX183Init(void) {
    return IMXFamilyInit("IMX183Init", {.setRecord = setRecord,
                                        .setCapabilities = setCapabilities,
                                        .adjustForLanes = adjustForLanes,
                                        .storeSlots = storeSlots,
                                        .epilogue = epilogue});
}

// The family's rows of the member table.
std::span<const ImxMember> imx183Members() {
    return kMembers;
}
