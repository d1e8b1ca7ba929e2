/*
 * Turns exposure, frame-rate and delay settings in microseconds into row counts or controller
 * clock ticks and writes them as dynamic registers. IMXCommonCalculateMaxFPS derives row time,
 * blanking overhead and readout time from HMAX and the sensor clock and leaves them in the shared
 * SensorParameter record. IMXCommonSCDMSetDynamicRegisters, shiftTerms and
 * IMXCommonUpdateSensorController work from those stored values, so the rate calculation has to
 * run again after a change of HMAX or clock and before them. Sensor-specific numbers come through
 * the slots of the sensor function table. Rolling and global-reset shutters are programmed in
 * rows, the global shutter in ticks, where shiftSplit may divide the exposure further.
 */
#include "firmware/sensors/ImxTiming.h"

#include <algorithm>
#include <cmath>

#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/ImxCommon.h"
#include "firmware/sensors/ImxPrograms.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"

namespace {

using fw::sensor::callSlot;
constexpr std::uint32_t kLineTimingLow = 24, kHmaxOffset = 26;
constexpr std::uint32_t kDynamicRegisters = 8;
constexpr std::uint32_t kShutterRolling = 0, kShutterGlobalReset = 1, kShutterGlobal = 2, kShutterRollingFlash = 4;
constexpr std::uint32_t kExposeTriggerWidth = 3, kExposeTwoTimes = 4;
constexpr std::uint16_t kImx178 = 65, kImx183Three = 70, kImx183Two = 71;
// The floor is cut plus minimum, so the subtraction cannot fall below the minimum: 11025 ticks
// become 1025, and 11024 or fewer become 1024.
constexpr std::uint64_t kSequencerTicksFloor = 11024, kSequencerTicksCut = 10000, kSequencerTicksMin = 1024;

SensorParameter& parameter() {
    return *fw::sensor::allocateRecords().parameter;
}
std::uint32_t acValue(std::uint32_t offset) {
    return fw::sensor::segmentValue(&SensorCtrlStruct::acRw, offset);
}
std::uint32_t rows(std::uint32_t query) {
    return callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, query);
}
std::uint32_t hmax() {
    return callSlot(&SensorFunctions::sensorGetHMaxSetting);
}
// Ticks of the controller clock in 64 bits: a long exposure times the clock passes 2^32.
std::uint64_t ticks(std::uint64_t us, std::uint32_t clockKHz) {
    // Microseconds times kHz are thousandths of a tick; dividing last keeps the precision, and the
    // rest is dropped: 10 us at 74250 kHz give 742 ticks.
    return us * clockKHz / 1000;
}
// The sets of 2 and 7 values pass clearRest because they cover fewer than kDynamicRegisters; the
// full set of eight leaves no rest.
void writeDynamic(const std::uint32_t* values, std::uint32_t count, bool clearRest) {
    SensorCtrlDevice* device = parameter().sensorController;
    sctrl_multi_set_dyn_regs(device, count, values);
    if (clearRest)
        SCW_WriteRemainingDynRegistersAndActivateAll(device, count);
}

// One load of the table pointer serves both the test and the call, so an exchange of the table in
// between cannot mix two tables. No table or an empty slot counts as no delay.
std::uint32_t exposureStartDelay() {
    SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    return t && t->sensorGetSensorExposureStartDelay ? t->sensorGetSensorExposureStartDelay() : 0;
}

// Splits the exposure ticks e around the shifted exposure-active signal: register 1 and registers 4 to 7.
void shiftSplit(std::uint64_t e64, std::int64_t delayUs, std::uint32_t* values) {
    const SensorParameter& p = parameter();
    const fw::imx::ShiftFlags& f = fw::imx::shiftState().current;
    const fw::imx::ShiftTerms x = fw::imx::shiftTerms();
    // A clock of 0 becomes 1 because the limits below divide by it.
    const std::int64_t clk = p.sensorClock ? p.sensorClock : 1;
    const auto e = static_cast<std::int64_t>(e64);
    // The terms carry 1000 units per tick, so each division by 1000 here yields ticks.
    const std::int64_t t = x.T / 1000;
    std::int64_t w[5] = {e, 0, 0, 0, 0};
    std::int64_t limit = 0;
    const bool on = acValue(fw::sreg::ac::kExposureActiveShiftEnable) == 1;
    // Without an enabled shift S is 0, and s below is the exposure start delay alone.
    if ((on && f.notBeforeStart) || (!on && p.dynamicRegisterMode == 1)) {
        const std::int64_t s = (x.S + x.D) / 1000;
        // Below zero the unsigned division of the original form leaves the whole delay to the shift.
        limit = t + s < 0 ? delayUs : (t + s) * 1000 / clk;
        w[3] = t;
        if (f.afterExposureEnd) {
            // The shift is split at the end of the exposure: with e = 1000, t = 50, s = 1200, w[1]
            // is 150 and w[4] is 1050, together s.
            w[1] = s - (t + e);
            w[4] = t + e;
        } else if (f.afterExposureStart) {
            // Here w[1] and w[3] share t: with e = 1000, t = 50, s = 1020 they are 20 and 30.
            w[1] = s - e;
            w[3] = t - s + e;
            w[4] = s;
        } else {
            // The exposure itself is divided, and w[0] + w[1] stays e: e = 1000 and s = 200 give
            // 800 and 200.
            w[0] = e - s;
            w[1] = s;
            w[4] = s;
        }
    } else if (on) {
        // The lead of the signal, positive when a negative shift outweighs the start delay.
        std::int64_t N = -(x.S + x.D);
        // Half a microsecond in these units is the shortest pulse used below; R falls back to 1
        // because it is a divisor.
        const std::int64_t half = clk / 2, R = x.R ? x.R : 1;
        std::int64_t q = 0;
        if (f.coversExposure) {
            const std::int64_t expMin = fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly,
                                                                 fw::sreg::cro::kExposureTimeMin);
            // Outside master mode 0 the exposure gets the same minimum-exposure correction as adj
            // in IMXCommonSCDMSetDynamicRegisters, so both describe the same length.
            const std::int64_t E = p.masterMode != 0 ? clk * (std::int64_t{p.exposureTime} - expMin + 1) : x.E;
            N = std::max(N - (E + x.T), half);
            // The whole rows are counted before the remainder is added to N below; swapping the
            // two steps could change the count.
            q = N / R;
            if (p.masterMode == 0)
                N += (E + x.T) % R;
        } else {
            q = N / R;
        }
        std::int64_t pulse = N;
        if (p.masterMode == 0) {
            // In master mode 0 the lead is rounded to rows. With R = 1000000, half = 37125 and N =
            // 2300000, q is 2, r is 300000, w[1] becomes 700 ticks and w[2] 1962. A remainder
            // under half is treated as half; a remainder of 0 gives no pulse.
            const std::int64_t r = N % R;
            const std::int64_t a = R - r < R - half ? r : half;
            pulse = r != 0 ? std::max(R - a, half) : 0;
            w[2] = q != 0 ? (q * R - half) / 1000 : 0;
        }
        const std::int64_t n = N / 1000;
        w[1] = pulse / 1000;
        w[3] = t;
        if (f.coversExposure) {
            w[4] = t + e;
        } else {
            // The lead either reaches into the exposure or stays within t. For e = 1000 and t =
            // 50, n = 200 with coversDelay gives w[0] = 150 and w[4] = 850, together e; n = 20
            // without it gives w[3] = 20 and w[4] = 30, together t.
            w[4] = t - n;
            if (f.coversDelay) {
                w[4] += e;
                w[0] = n - t;
            } else {
                w[3] = n;
            }
        }
        limit = t * 1000 / clk;
    }
    // The outer maximum comes last, so a negative limit or delay ends as 0 before the unsigned
    // cast.
    fw::imx::shiftState().limitUs = static_cast<std::uint64_t>(std::max<std::int64_t>(std::min(limit, delayUs), 0));
    // w[0] goes to register 1 and w[1] to w[4] go to registers 4 to 7; registers 0, 2 and 3 keep
    // what the caller filled in.
    values[1] = static_cast<std::uint32_t>(w[0]);
    for (int k = 1; k < 5; ++k)
        values[3 + k] = static_cast<std::uint32_t>(w[k]);
}

}  // namespace

fw::imx::ShiftTerms fw::imx::shiftTerms() {
    const SensorParameter& p = parameter();
    const std::int64_t clk = p.sensorClock;
    ShiftTerms x;
    // kHz times nanoseconds, divided by 1000, is clock x microseconds. The product passes through
    // 32 bits and must stay below 2^32: 75000 kHz and 10000 ns give R = 750000, or 750 ticks.
    x.R = static_cast<std::int64_t>(static_cast<std::uint32_t>(static_cast<float>(clk) * p.imxTiming.rowTimeNs)) / 1000;
    x.D = std::int64_t{exposureStartDelay()} * x.R;
    // The register is read as signed, since a negative shift puts the signal ahead of the
    // exposure.
    x.S = acValue(fw::sreg::ac::kExposureActiveShiftEnable) == 1
              ? clk * static_cast<std::int32_t>(acValue(fw::sreg::ac::kExposureActiveShift))
              : 0;
    x.E = clk * std::int64_t{p.exposureTime};
    // Pads the exposure to a row boundary. An exposure already on a boundary gets a whole extra
    // row: with R = 1000000, E = 2300000 is padded by 700000 and E = 2000000 by 1000000.
    const std::int64_t pad = p.masterMode == 0 && x.R != 0 ? x.R - x.E % x.R : 0;
    x.T = clk * std::int64_t{p.exposureTimeErrorNs} / 1000 + pad;
    return x;
}

// HMAX must be at least kHmaxOffset, or the unsigned difference wraps; 1100 gives 1074 in the
// upper half, the word 0x04320018.
std::uint32_t IMXCommonLineTimingWord(std::uint32_t hmax) {
    return (hmax - kHmaxOffset) << 16 | kLineTimingLow;
}

// Queries 0 to 3 include the Bayer shift, scaled by the height increment; 4 to 6 return the plain
// counts. An unknown query yields 0.
std::uint32_t IMXCommonGetBlackOrBlankRows(std::uint32_t query) {
    const ImxTiming& t = parameter().imxTiming;
    const std::uint32_t inc = fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kHeightIncrement);
    switch (query) {
        case 0:
            return inc * t.bayerRowShift;
        case 1:
            // A Bayer shift replaces one black row: 10 black rows, shift 1 and increment 2 give
            // 11.
            return t.bayerRowShift > 0 ? t.blackRows - 1 + t.bayerRowShift * inc : t.blackRows;
        case 2:
        case 3:
            return inc * t.bayerRowShift + t.blankRows;
        case 4:
            return t.blackRows;
        case 5:
        case 6:
            return t.blankRows;
        default:
            return 0;
    }
}

std::int64_t IMXCommonGetExposureTimeIncrement_ns(void) {
    return static_cast<std::int64_t>(parameter().imxTiming.rowTimeNs);
}

std::uint32_t IMXCommonGetSensorExposureStartDelay(void) {
    return parameter().exposureStartDelayRows;
}

// Returns the highest rate in hundredths of a hertz, the unit of frameRate, and refreshes the
// stored times on the way.
std::uint32_t IMXCommonCalculateMaxFPS(void) {
    SensorParameter& p = parameter();
    ImxTiming& t = p.imxTiming;
    const float tMin = 100000000.0f / static_cast<float>(p.frameRate);
    const auto blank = static_cast<float>(rows(2));
    const std::uint32_t h = hmax();
    // HMAX is the row length in clock ticks: 1100 at 74250 kHz is about 14815 ns. It must be set
    // before the times below, which all multiply by it. The integer product fits 32 bits up to
    // HMAX 4294.
    t.rowTimeNs = static_cast<float>(h * 1000000u) / static_cast<float>(p.sensorClock);
    p.readoutDelayUs = static_cast<std::uint64_t>(
        static_cast<float>(callSlot(&SensorFunctions::sensorGetReadoutDelayRows, 0u)) * t.rowTimeNs / 1000.0f);
    p.frameOverheadTimeNs = blank * t.rowTimeNs;
    p.readOutTimeNs = static_cast<float>(SENSOR_GetCurrentHeightAtSensor()) * t.rowTimeNs;
    const float rowUs = t.rowTimeNs / 1000.0f, readUs = p.readOutTimeNs / 1000.0f;
    float frameUs = (p.readOutTimeNs + p.frameOverheadTimeNs) / 1000.0f;
    const auto exposure = static_cast<float>(p.exposureTime);
    float maximum = 0;
    if (acValue(fw::reg::ac::kShutterMode) == kShutterGlobalReset) {
        const std::uint16_t type = p.sensorInfo.typeCode;
        if (type == kImx178) {
            // An exposure shorter than the reset span does not speed up the frame, hence the
            // maximum.
            const float tt = std::max(exposure, static_cast<float>(t.globalResetSpanRows) * rowUs) + frameUs +
                             static_cast<float>(t.globalResetTailRows) * rowUs;
            maximum = 100000000.0f / tt;
        } else if (type == kImx183Two) {
            const float span = static_cast<float>(t.globalResetSpanRows) - static_cast<float>(t.globalResetLeadRows) -
                               1 + static_cast<float>(rows(5));
            // The blank rows are already part of span, so only the readout is added, not frameUs.
            const float tt = std::max(exposure, span * rowUs) + readUs +
                             static_cast<float>(t.globalResetLeadRows) * rowUs;
            maximum = 100000000.0f / tt;
        } else {
            // The returned rate stays 0, yet framePeriod below is still updated.
            fw::dbgError("%s[%d]\tMAXFPS(!!!SensorInfo.type=%d=unknown!!!)=0\r\n", "IMXCommonCalculateMaxFPS",
                         __LINE__, static_cast<int>(type));
        }
    } else {
        const float expRow = exposure + blank * rowUs;
        // Exposure and readout overlap only in master mode 0 with the flag set. With 20000 us of
        // readout and blanking and 5000 us of exposure, the frame takes 20000 us overlapped and
        // 25000 us otherwise.
        if (!(p.masterMode == 0 && p.exposureOverlapsReadout != 0))
            frameUs += exposure;
        frameUs = std::max(frameUs, expRow);
        // The two extra rows lower the reported rate only; framePeriod is built from frameUs
        // without them.
        const float tt = frameUs + (p.freeRunCapable == 1 ? 2 * rowUs : 0.0f);
        maximum = 100000000.0f / tt;
    }
    p.framePeriod = std::max(tMin, frameUs) + exposure;
    return static_cast<std::uint32_t>(maximum);
}

// The error code kNotImplemented shares the return value with row counts, so callers must test for
// it.
std::uint32_t IMXCommonCalculateVMax(std::uint32_t defaultRows) {
    const SensorParameter& p = parameter();
    const std::uint32_t mode = fw::sensor::segmentValue(&SensorCtrlStruct::ifcRw, fw::sreg::ifc::kMultiAreaMode);
    if (mode == 0)
        return defaultRows;
    if (mode != 1 && mode != 2)
        return fw::sensor::kNotImplemented;
    if (p.maxAreas <= 1)
        return p.areaHeight;
    std::uint32_t total = rows(3);
    // Area bounds are inclusive: rows 0 to 99 and 200 to 249 with 20 blank rows give 170. At most
    // eight areas are visited, whatever maxAreas says.
    for (std::uint32_t i = 0; i < std::min<std::uint32_t>(p.maxAreas, 8); ++i)
        if (p.verticalAreas[i].inUse)
            total += 1 + (p.verticalAreas[i].last - p.verticalAreas[i].first);
    return total;
}

// First finds tExtra, the time that follows the exposure, then writes exposure and extra time as
// two row counts or as a set of tick registers, depending on the shutter mode.
std::uint32_t IMXCommonSCDMSetDynamicRegisters(void) {
    SensorParameter& p = parameter();
    ImxTiming& t = p.imxTiming;
    const std::uint32_t shutter = acValue(fw::reg::ac::kShutterMode);
    const auto exposure = static_cast<std::int64_t>(p.exposureTime);
    // An integer division, so frameRate must not be 0; 3000 gives 33333 us.
    const std::int64_t tFrame = 100000000 / static_cast<std::int64_t>(p.frameRate);
    std::int64_t tRead = static_cast<std::int64_t>(p.frameOverheadTimeNs + p.readOutTimeNs) / 1000;
    std::int64_t tExtra = 0;
    if (p.exposeMode == kExposeTriggerWidth && p.triggerMode != 0) {
        tExtra = 0;
    } else if (shutter == kShutterGlobalReset) {
        tExtra = tFrame - static_cast<std::int64_t>(static_cast<float>(t.globalResetLeadRows) * t.rowTimeNs / 1000.0f) -
                 exposure;
    } else {
        tRead = std::max(tRead, exposure);
        // Slack stretches the frame to the requested rate, but not for a single triggered frame.
        // With a frame of 33333, readout of 20000 and exposure of 5000 us, tExtra is 28333, or
        // 15000 without slack.
        const std::int64_t slack = tFrame >= tRead ? tFrame - tRead : 0;
        tExtra = tRead - exposure + (p.triggerMode == 0 || p.numberOfFrames > 1 ? slack : 0);
    }
    // Called before triggerFallProhibitedRows is read, so that a value it updates takes effect in
    // this pass. The floor that follows also lifts a negative tExtra.
    callSlot(&SensorFunctions::sensorUpdateTriggerFallProhibitedPeriod);
    tExtra = std::max<std::int64_t>(
        tExtra, static_cast<std::int64_t>(static_cast<float>(t.triggerFallProhibitedRows + 1) * t.rowTimeNs) / 1000);

    const std::uint32_t clock = p.sensorClock;
    if (shutter == kShutterRolling || shutter == kShutterGlobalReset || shutter == kShutterRollingFlash) {
        const std::uint16_t type = p.sensorInfo.typeCode;
        auto rowsExposure = static_cast<std::int64_t>(static_cast<float>(exposure) * 1000.0f / t.rowTimeNs);
        auto rowsExtra = static_cast<std::int64_t>(static_cast<float>(tExtra) * 1000.0f / t.rowTimeNs);
        // Stored before the corrections below, which shift rows between the two counts or drop
        // some.
        t.frameLengthRows = static_cast<std::uint32_t>(rowsExposure + rowsExtra);
        std::int64_t rowsNegative = 0;
        if (shutter == kShutterGlobalReset) {
            if (type == kImx178) {
                // The exposure is held at no less than the span, and rowsNegative takes the
                // difference from the extra rows. For a span of 20, exposures of 5, 20 and 30 rows
                // give 20, 20 and 29, with 16, 1 and 1 rows taken off.
                const std::int64_t span = t.globalResetSpanRows;
                if (rowsExposure < span) {
                    rowsNegative = span - rowsExposure + 1;
                    rowsExposure = span;
                } else {
                    rowsNegative = 1;
                    if (rowsExposure > span)
                        rowsExposure -= 1;
                }
            } else if (type == kImx183Two) {
                // With 10 blank rows and a span of 50, an exposure of 40 rows gives r = 30, writes
                // 49 and takes 20 from the extra rows; 90 rows write 79 and take none.
                const std::int64_t r = rowsExposure - rows(5);
                const std::int64_t span = std::int64_t{t.globalResetSpanRows} - t.globalResetLeadRows - 1;
                if (r < span) {
                    rowsNegative = span - r;
                    rowsExposure = span - 1;
                } else {
                    rowsExposure = r - 1;
                }
            }
        } else {
            if (shutter == kShutterRollingFlash) {
                const std::int64_t h = type == kImx178 ? p.heightAtSensor
                                       : (type == kImx183Three || type == kImx183Two) ? p.sensorHeight
                                                                                      : 0;
                // Moves the height from exposure to extra time, leaving their sum unchanged. The
                // exposure may go negative here; the blank-row step below turns that into a
                // deduction.
                rowsExtra += h;
                rowsExposure -= h;
            }
            // Blank rows count towards the exposure: with b = 20, 100 rows become 79, while 12
            // rows become 0 and cost the extra time 8.
            const std::int64_t b = rows(6);
            if (rowsExposure > b) {
                rowsExposure -= b;
            } else {
                rowsNegative = b - rowsExposure;
                rowsExposure = 0;
            }
            if (rowsExposure > 0)
                rowsExposure -= 1;
            if (p.triggerMode != 0 && (type == kImx178 || type == kImx183Three || type == kImx183Two))
                rowsExposure = std::max<std::int64_t>(rowsExposure, 5);
        }
        rowsExtra -= rowsNegative;
        if (fw::dbgEnabled(fw::dbg::kFlow)) {
            const char* f = "IMXCommonSCDMSetDynamicRegisters";
            dbgOutput("%s[%d]\t====================================================\n", f, __LINE__);
            dbgOutput("%s[%d]\trowsExposure=%d from Expose=%ld\n", f, __LINE__, static_cast<int>(rowsExposure),
                      static_cast<long>(exposure));
            dbgOutput("%s[%d]\trowsExtra=%d rowsExposureNegative=%d\n", f, __LINE__, static_cast<int>(rowsExtra),
                      static_cast<int>(rowsNegative));
            dbgOutput("%s[%d]\t----------------------------------------------------\n", f, __LINE__);
            dbgOutput("%s[%d]\tFrameOverheadTime_ns=%lld ReadOutTime_ns=%lld\n", f, __LINE__,
                      static_cast<long long>(p.frameOverheadTimeNs), static_cast<long long>(p.readOutTimeNs));
            dbgOutput("%s[%d]\ttFrameRate=%ld tExtra=%ld rowTime_ns=%ld\n", f, __LINE__, static_cast<long>(tFrame),
                      static_cast<long>(tExtra), static_cast<long>(t.rowTimeNs));
            dbgOutput("%s[%d]\tframeRateIn100Hz=%d\n", f, __LINE__, static_cast<int>(p.frameRate));
            dbgOutput("%s[%d]\t====================================================\n", f, __LINE__);
        }
        const std::uint32_t values[2] = {static_cast<std::uint32_t>(rowsExposure),
                                         static_cast<std::uint32_t>(rowsExtra)};
        writeDynamic(values, 2, true);
        return 0;
    }
    // Other shutter modes write no register and also return 0.
    if (shutter != kShutterGlobal)
        return 0;
    const std::uint32_t h = hmax();
    const auto delayUs = static_cast<std::int64_t>(
        static_cast<float>(callSlot(&SensorFunctions::sensorGetReadoutDelayRows, 0u)) * t.rowTimeNs) / 1000;
    // The readout delay and 2 us come off the extra time, which stops at 0 rather than wrapping in
    // the unsigned cast.
    const std::int64_t e = tExtra - 2;
    std::uint64_t extraTicks = ticks(static_cast<std::uint64_t>(e > delayUs ? e - delayUs : 0), clock);
    if (p.sequencerMode != 0)
        extraTicks = extraTicks > kSequencerTicksFloor ? extraTicks - kSequencerTicksCut : kSequencerTicksMin;
    // Whole lines and the leftover ticks go to separate registers: 250000 ticks at HMAX 1100 are
    // 227 lines and 300 ticks.
    const auto extraRows = static_cast<std::uint32_t>(extraTicks / h);
    const auto extraRest = static_cast<std::uint32_t>(extraTicks % h);
    const std::int64_t adj =
        1 - static_cast<std::int64_t>(fw::sensor::segmentValue(&SensorCtrlStruct::commonReadOnly, fw::sreg::cro::kExposureTimeMin));
    if (p.exposeMode == kExposeTwoTimes) {
        std::int64_t a = acValue(fw::reg::ac::kExposureTime + 4), b = acValue(fw::reg::ac::kExposureTime + 8);
        if (p.masterMode != 0) {
            a += adj;
            b += adj;
        }
        // The shorter exposure is written whole, the longer one only as the difference, and the
        // last value tells which is which. 3000 and 1000 us give 2000, 1000 and 0; 1000 and 3000
        // us give 1000, 2000 and 1. Equal times give the full time, 0 and 1.
        const std::uint32_t values[7] = {0,
                                         static_cast<std::uint32_t>(ticks(static_cast<std::uint64_t>(a > b ? a - b : a), clock)),
                                         extraRows,
                                         extraRest,
                                         0,
                                         static_cast<std::uint32_t>(ticks(static_cast<std::uint64_t>(a <= b ? b - a : b), clock)),
                                         a <= b ? 1u : 0u};
        writeDynamic(values, 7, true);
        return 0;
    }
    const std::uint64_t expTicks = ticks(static_cast<std::uint64_t>(exposure + (p.masterMode != 0 ? adj : 0)), clock);
    std::uint32_t values[kDynamicRegisters] = {0, static_cast<std::uint32_t>(expTicks), extraRows, extraRest, 0, 0, 0, 0};
    // When this is skipped, registers 4 to 7 are written as 0, which also clears an earlier split.
    if (p.sequencerMode == 0 && !(p.triggerMode != 0 && p.exposeMode == kExposeTriggerWidth) &&
        (acValue(fw::sreg::ac::kExposureActiveShiftEnable) == 1 || p.dynamicRegisterMode == 1))
        shiftSplit(expTicks, delayUs, values);
    writeDynamic(values, kDynamicRegisters, false);
    return 0;
}

std::uint32_t IMXCommonSCDMRewriteTiming(void) {
    fw::imx::controllerWrite(fw::imx::kLineTiming, IMXCommonLineTimingWord(hmax()));
    return 0;
}

std::uint32_t IMXCommonSCDMUpdateTimingSM1(void) {
    IMXCommonSCDMRewriteTiming();
    return 0;
}

void IMXCommonSetBlackRowsToSkip(std::uint32_t rowsToSkip) {
    fw::imx::controllerWrite(fw::imx::kBlackRowsToSkip, rowsToSkip);
}

// An enable of 0 replaces bits 24 and 25 with the run setting; other values leave them as read.
// The configure bits are set either way.
void IMXCommonUpdateSensorController(std::uint32_t enable) {
    SensorParameter& p = parameter();
    std::uint32_t control = fw::imx::controllerRead(fw::imx::kControl);
    if (enable == 0)
        control = (control & ~(3u << 24)) | fw::imx::kControlRun;
    control |= fw::imx::kControlConfigure;
    fw::imx::controllerWrite(fw::imx::kControl, control);
    const auto rowsNs = static_cast<std::uint64_t>(static_cast<float>(p.sensorHeight) * p.imxTiming.rowTimeNs +
                                                   p.frameOverheadTimeNs);
    // Twice the time of a full-height frame, plus 1 so that the timeout is not 0: 40000 us give 81
    // ms.
    p.frameTimeoutMs = static_cast<std::uint32_t>(2 * (rowsNs / 1000) / 1000 + 1);
    FW_DBG(fw::dbg::kSensor, "-%s\n", "IMXCommonUpdateSensorController");
}
