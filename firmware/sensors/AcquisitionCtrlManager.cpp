/*
 * Runs automatic exposure and gain from image statistics. Initialize looks up the register
 * segments, writes defaults, prepares the shared record and registers the statistics callback.
 * Update reacts to register accesses: it programs the statistics area, keeps the paired registers
 * equal and copies changed controller settings into the record. For a statistics result the
 * callback refreshes the time-dependent controller gains and runs AcquisitionCtrlAutoStep, which
 * splits the brightness error between the two controllers and sets the sensor. Record and callback
 * share record.lock with Update, and Initialize has to come first, since the others return while
 * the segments are null.
 */
#include "firmware/sensors/AcquisitionCtrlManager.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "firmware/core/AtUnload.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/ControlManagerSupport.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"

namespace {

using namespace fw::ctl;  // word access, Section, offer
namespace acm = fw::acm;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;
constexpr const char* kName = "AcquisitionCtrlManager";
// Stands in for an integral time of 0 or less, so the division in PIDControllerConvertTnToKi keeps
// a positive divisor.
constexpr double kTnFloor = 1e-100;
constexpr double kSaturation = 100.0;  // a share that drives its quantity to a limit
// Bounds for the exposure jump of a single step, so one result changes the exposure at most
// 900-fold in either direction.
constexpr double kMinRatio = 1.0 / 900, kMaxRatio = 900;
constexpr double kMicroseconds = 1e6;

// Scales the exposure controller's integral gain; a registration with a factor of 0 or less leaves
// it unchanged.
double autoExposureFactor = 1.0;

// Pointers into the live register memory, null until the initialisation. Update tests ac and the
// callback tests cro before going on.
struct Segments {
    std::uint8_t* ac = nullptr;
    std::uint8_t* ifc = nullptr;
    std::uint8_t* cro = nullptr;
    std::uint8_t* iac = nullptr;
};
Segments seg;  // set by the initialisation on the register road

ExposureController exposureController{};
// Written by Update and worked on by the callback, both under record.lock. Its exposure pointer
// leads to the static controller above, so it stays valid as long as the module is loaded.
AutoControlRecord record{};
// What the Update compares outside AC_RW; on the register road.
std::int32_t appliedTolerance = 0;
// Whether the manager holds a statistics request for each auto function. The usage count is shared with
// white balance and the sensor layer, and the applied copies can change under the manager (the sensor
// initialisation sets them all to 0xFF): a request is taken on the way into Continuous and given back on the
// way out, never for a change between two other values.
bool exposureRequested = false, gainRequested = false;
// A request is counted once however often the same wish is repeated: wanted true, true, false
// makes one request and one revoke.
void holdRequest(bool& held, bool wanted) {
    if (held == wanted)
        return;
    if (wanted)
        statisticsRequestUsage();
    else
        statisticsRevokeUsageRequest();
    held = wanted;
}
// Starts at 0, so the first Update with a summing of 1 counts as a change and fills the record
// even if no register differs.
std::uint32_t appliedSumming = 0;

// The lock is created by the first initialisation and reused by later ones, so it is given back at
// unload and not on unregistering.
fw::AtUnload lockAtUnload{[] { osCriticalSectionDestroy(&record.lock); }};

// Limits such as the lower gain limit can be negative; reading them as unsigned would turn -10
// into a huge value.
std::int32_t signedWord(const std::uint8_t* s, std::uint32_t offset) {
    return static_cast<std::int32_t>(word(s, offset));
}

// At initialisation the implemented bits are not valid yet and refuse the change: the store then takes the
// bits alone, and the dispatcher's copy carries them into the bit field.
template <std::size_t N>
void implement(std::uint32_t group, const std::uint32_t (&bits)[N]) {
    if (CAPS_SetCapsAndImplBitsFromArray(&g_DeviceCapsStore, group, bits, N) == kCapsImplementedNotValid)
        CAPS_SetBits(&g_DeviceCapsStore, group, bits, N);
}

// min(max(x, lower), upper): a lower limit above the upper gives the upper.
double clampLimits(double x, double lower, double upper) {
    // The limits come from separate registers and can cross for a while, for which std::clamp has
    // no defined result. With x = 5, lower = 10 and upper = 8 this gives 8.
    return std::min(std::max(x, lower), upper);
}

// Loaded anew at every call because the section is created outside this manager; the acquire order
// belongs to a pointer that another thread may publish.
void* autoModeSection() {
    return __atomic_load_n(&g_pAutoModeUpdateCriticalSection, __ATOMIC_ACQUIRE);
}

// One AOI group: mode, x, y, width, height at these AC_RW offsets.
struct AoiGroup {
    std::uint32_t mode, x, y, width, height;
};
constexpr AoiGroup kExposureAoi{acm::kExposureAutoAoiMode, acm::kExposureAutoOffsetX,
                                acm::kExposureAutoOffsetY, acm::kExposureAutoWidth, acm::kExposureAutoHeight};
constexpr AoiGroup kGainAoi{acm::kGainAutoAoiMode, acm::kGainAutoOffsetX, acm::kGainAutoOffsetY,
                            acm::kGainAutoWidth, acm::kGainAutoHeight};
constexpr AoiGroup kWhiteBalanceAoi{acm::kBalanceWhiteAutoAoiMode, acm::kBalanceWhiteAutoOffsetX,
                                    acm::kBalanceWhiteAutoOffsetY, acm::kBalanceWhiteAutoWidth,
                                    acm::kBalanceWhiteAutoHeight};

// True when the access covers at least one byte of the 4-byte word, so a block write over several
// registers counts for all of them.
bool touches(std::uint32_t address, std::uint32_t length, std::uint32_t segmentBase, std::uint32_t offset) {
    return doesOverlap(segmentBase + offset, 4, address, length);
}
bool touchesGroup(std::uint32_t address, std::uint32_t length, const AoiGroup& g) {
    for (std::uint32_t o : {g.mode, g.x, g.y, g.width, g.height})
        if (touches(address, length, reg::kAcRw, o))
            return true;
    return false;
}

bool colourSensor() {
    return word(seg.cro, cro::kColorFilterA) != 0;
}
std::int32_t fourTaps() {
    return word(seg.ifc, acm::kSensorTaps) == acm::kFourTaps;
}
// Needs both the mode register and a sensor readout mode of 1; without a sensor parameter record
// the answer is 0.
std::int32_t dualAdc() {
    const SensorParameter* p = sensorGetSensorParameter();
    return word(seg.ifc, acm::kDualAdcMode) == 1 && p && p->imxTiming.readoutMode == 1;
}

// The statistics area of the scaled image for the group's values, written back into all three groups.
void programAoi(const AoiGroup& source, const DmUpdateContext* context) {
    // Read before any group is written: the source is itself one of the three groups that are
    // overwritten at the end.
    const std::uint32_t mode = word(seg.ac, source.mode), ux = word(seg.ac, source.x),
                        uy = word(seg.ac, source.y), uw = word(seg.ac, source.width),
                        uh = word(seg.ac, source.height);
    // The context supplies the image size and the horizontal and vertical factors. Without one the
    // size is 0 and the factors are 1, and the clamps below still yield defined values.
    const std::int64_t W = context ? context->values[0] : 0, H = context ? context->values[1] : 0;
    const std::int64_t fh = context ? context->values[2] : 1, fv = context ? context->values[3] : 1;
    // These 100 x 100 pixels at the origin hold for a mode outside the three known ones; they are
    // still cut to the image below.
    std::int64_t x = 0, y = 0, w = 100, h = 100;
    switch (mode) {
        case acm::kAoiFull:
            w = W;
            h = H;
            break;
        case acm::kAoiCenter:
            // A quarter of the width and height around the middle: W = 1000 gives w = 250 and x =
            // 500 - 125 = 375.
            w = W / 4;
            h = H / 4;
            x = W / 2 - w / 2;
            y = H / 2 - h / 2;
            break;
        case acm::kAoiUser:
            // User values are scaled by the factors, in 64 bits so that the product does not wrap
            // at 32. With factor 2, offset 100 and width 300 this gives x = 200 and w = 600; at W
            // = 640 the width is later cut to 440.
            x = fh * ux;
            y = fv * uy;
            w = fh * uw;
            h = fv * uh;
            break;
        default:
            break;
    }
    // A user area starting at or past the image keeps one column and row, so the size stays positive.
    x = std::clamp<std::int64_t>(x, 0, std::max<std::int64_t>(W - 1, 0));
    y = std::clamp<std::int64_t>(y, 0, std::max<std::int64_t>(H - 1, 0));
    setStatisticDimension(static_cast<std::uint32_t>(W), static_cast<std::uint32_t>(H));
    setStatisticColorFilter(static_cast<std::int32_t>(word(seg.cro, cro::kColorFilterA)));
    // The arguments go by axis, x with width and then y with height, unlike the x, y, width,
    // height order of the groups.
    setStatisticAOI(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(std::min(w, W - x)),
                    static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(std::min(h, H - y)),
                    colourSensor(), fourTaps(), dualAdc());
    // All three groups take the raw register values, not the scaled and cut ones, so the setting
    // survives a change of image size and a geometry change can use any group as its source.
    for (const AoiGroup& g : {kExposureAoi, kGainAoi, kWhiteBalanceAoi}) {
        setWord(seg.ac, g.mode, mode);
        setWord(seg.ac, g.x, ux);
        setWord(seg.ac, g.y, uy);
        setWord(seg.ac, g.width, uw);
        setWord(seg.ac, g.height, uh);
    }
}

// An area inset by a tenth on each side: 1920 x 1200 gives offsets 192 and 120 and a size of 1536
// x 960. The mode is full, so the area has no effect until the user mode is chosen.
void defaultAoi(const AoiGroup& g) {
    const std::uint32_t w = word(seg.cro, cro::kSensorWidth), h = word(seg.cro, cro::kSensorHeight);
    setWord(seg.ac, g.x, w / 10);
    setWord(seg.ac, g.y, h / 10);
    setWord(seg.ac, g.width, w * 8 / 10);
    setWord(seg.ac, g.height, h * 8 / 10);
    setWord(seg.ac, g.mode, acm::kAoiFull);
}

// Sensitivity 0 to 50 maps to a gain of 20 to 120. The default sensitivity of 50 gives the same
// 120 that is used without the capability bit.
std::int32_t gainControllerGain() {
    return CAPS_ReadBit(&g_DeviceCapsStore, acm::kCapsFeatures8, 8) == 1
               ? static_cast<std::int32_t>(2 * word(seg.ac, acm::kGainAutoSensitivity) + 20)
               : 120;
}

// The AC_RW words the Update compares with their applied copies.
constexpr std::uint32_t kCompared[] = {fw::reg::ac::kExposureAuto,    fw::reg::ac::kGainAuto,
                                       acm::kExposureAutoAverageGrey, acm::kExposureAutoLowerLimit,
                                       acm::kExposureAutoUpperLimit,  acm::kGainAutoLowerLimit,
                                       acm::kGainAutoUpperLimit,      acm::kGainAutoSensitivity,
                                       acm::kExposureAutoSensitivity, acm::kExposureAutoPrioritization};

}  // namespace

// PID controller.

std::int32_t PIDControllerInit(PIDController* pid, double Ts, double Kp, double Ki, double Kd, double max,
                               double min) {
    if (!pid)
        return -1;
    pid->integrator = 0;
    pid->lastError = 0;
    // A refusal leaves sample time, gains and limits as they were, although the integrator and the
    // last error are already cleared.
    if (Kp < 0 || Ki < 0 || Kd < 0 || Ts <= 0 || min > max)
        return -1;
    pid->Ts = Ts;
    pid->Kp = Kp;
    pid->Ki = Ki;
    pid->Kd = Kd;
    pid->max = max;
    pid->min = min;
    pid->antiWindUp = 0;
    pid->feedForward = 0;
    pid->saturated = 0;
    return 0;
}

// Crossed limits are refused and the former ones stay in force. Integrator and feedforward are not
// adjusted to new limits; the next step clips its output to them.
std::int32_t PIDControllerChangeBoundaries(PIDController* pid, double max, double min) {
    if (!pid || min > max)
        return -1;
    pid->max = max;
    pid->min = min;
    return 0;
}

// The period must be positive because PIDControllerStep divides by it.
std::int32_t PIDControllerChangeSampleTime(PIDController* pid, double Ts) {
    if (!pid || Ts <= 0)
        return -1;
    pid->Ts = Ts;
    return 0;
}

// Turns an integral time into a gain: Kp = 120 with Tn = 0.04 gives 3000.
double PIDControllerConvertTnToKi(double Kp, double Tn) {
    return Kp / (Tn <= 0 ? kTnFloor : Tn);
}

double PIDControllerConvertTvToKd(double Kp, double Tv) {
    return Kp * Tv;
}

// What the last step's limits cut off, positive above the upper and negative below the lower
// limit; 0 means the output was not clipped.
double PIDControllerGetAntiWindUpFeedback(const PIDController* pid) {
    return pid ? pid->antiWindUp : 0;
}

double PIDControllerGetFeedforward(const PIDController* pid) {
    return pid ? pid->feedForward : 0;
}

void PIDControllerResetIntegrator(PIDController* pid) {
    if (pid)
        pid->integrator = 0;
}

// Clipped to the limits in force now. A later change of the limits does not clip it again, so set
// them first.
void PIDControllerSetFeedforward(PIDController* pid, double value) {
    if (pid)
        pid->feedForward = std::min(std::max(pid->min, value), pid->max);
}

double PIDControllerStep(PIDController* pid, double e) {
    if (!pid)
        return 0;
    // The output uses the integrator as the earlier steps left it; the present error enters the
    // integral further down and counts from the next step on.
    const double u =
        pid->Kp * e + pid->integrator + pid->Kd * (e - pid->lastError) / pid->Ts + pid->feedForward;
    const double y = std::min(std::max(pid->min, u), pid->max);
    const double excess = u - y;
    pid->antiWindUp = excess;
    // While the output is clipped the integrator does not grow further, but it may still run back
    // toward 0, or it would hold the output at the limit after the error has turned. With Kp 120,
    // e = 2, an empty integrator and limits 0 to 100, u is 240, y is 100, the excess is 140 and
    // the integrator stays 0.
    const bool towardZero = (pid->integrator < 0 && e > 0) || (pid->integrator > 0 && e < 0);
    if (excess != 0 && !towardZero) {
        pid->saturated = 1;
    } else {
        pid->integrator += pid->Ki * pid->Ts * e;
        pid->saturated = 0;
    }
    pid->lastError = e;
    return y;
}

// The manager.

std::int32_t RegisterAcquisitionCtrlManager(double factor) {
    if (factor > 0)
        autoExposureFactor = factor;
    bool ok = DM_RegisterInitializeFunction(kName, AcquisitionCtrlManagerInitialize) == 0;
    // The call stands before && ok so that the second registration is tried even when the first
    // one failed; the result is -1 if either did.
    ok = DM_RegisterUpdateFunction(kName, AcquisitionCtrlManagerUpdate) == 0 && ok;
    return ok ? 0 : -1;
}

std::int32_t UnregisterAcquisitionCtrlManager(void) {
    // Names the same function and owner string as the registration in the initialisation. It goes
    // first, before the two manager functions are withdrawn.
    statisticsUnregisterCallback(AcquisitionCtrlStatisticsCallback, "AcquisitionCtrlManagerInitialize");
    bool ok = DM_UnregisterInitializeFunction(kName) == 0;
    ok = DM_UnregisterUpdateFunction(kName) == 0 && ok;
    return ok ? 0 : -1;
}

// Hands out the live record, not a copy; the callback changes it under its lock.
AutoControlRecord* ACM_GetAutoControlRecord(void) {
    return &record;
}

// The order matters: segments before the defaults that are written into them, defaults before the
// controllers that read their limits back, and the callback registration after the record is
// ready.
std::uint32_t AcquisitionCtrlManagerInitialize(void) {
    seg.ac =
        fw::ctl::segment(reg::kAcRw, "AC_RW_SEGMENT_OFFSET", "AcquisitionCtrlManagerInitialize", __LINE__);
    seg.ifc =
        fw::ctl::segment(reg::kIfcRw, "IFC_RW_SEGMENT_OFFSET", "AcquisitionCtrlManagerInitialize", __LINE__);
    seg.cro = fw::ctl::segment(reg::kCommonReadOnly, "COMMONREADONLY_SEGMENT_OFFSET",
                               "AcquisitionCtrlManagerInitialize", __LINE__);
    seg.iac =
        fw::ctl::segment(acm::kIacRw, "IAC_RW_SEGMENT_OFFSET", "AcquisitionCtrlManagerInitialize", __LINE__);
    std::uint8_t* applied = sensorGetActAcquisitionReg();

    // 2. Acquisition memory and the exposure-active shift.
    offer(acm::kCapsMemoryModeEntries, {2, 0, 1});
    setWord(seg.ac, fw::sreg::ac::kAcquisitionMemoryMode, 0);
    setWord(seg.ac, fw::sreg::ac::kBurstFrameCount, 1);
    setWord(seg.ac, acm::kExposureActiveShiftEnable, 0);
    if (word(seg.ac, reg::ac::kShutterMode) == acm::kGlobalShutter)
        offer(acm::kCapsFeatures0, {20, 21});

    // 3. Automatic exposure, unless the sensor layer has its own.
    if (CAPS_ReadBit(&g_DeviceCapsStore, acm::kCapsFeatures0, 4) != 1) {
        setWord(seg.ac, acm::kExposureAutoMode, acm::kDevice);
        implement(acm::kCapsFeatures0, {4, 5, 6, 14, 15, 16, 17, 11, 13, 12});
        offer(acm::kCapsPrioritizationEntries, {0, 1});
        offer(acm::kCapsExposureAutoEntries, {0, 1});
        offer(acm::kCapsExposureAoiModes, {0, 1, 2});
        offer(acm::kCapsFeatures0, {9});
        // Two pairs of minimum and maximum, 8 bytes apart, both opened to the sensor's full
        // exposure range.
        for (std::uint32_t k = 0; k < 2; ++k) {
            setWord(seg.cro, acm::kExposureLimitRanges + 8 * k, word(seg.cro, cro::kExposureTimeMin));
            setWord(seg.cro, acm::kExposureLimitRanges + 8 * k + 4, word(seg.cro, cro::kExposureTimeMax));
        }
        defaultAoi(kExposureAoi);
        setWord(seg.ac, acm::kExposureAutoLowerLimit, word(seg.cro, cro::kExposureTimeMin));
        setWord(seg.ac, acm::kExposureAutoUpperLimit, 20000);
        setWord(seg.ac, acm::kExposureAutoHighlightAoi, 0);
        setWord(seg.ac, acm::kExposureAutoAverageGrey, 50);
        setWord(seg.ac, acm::kExposureAutoSensitivity, 50);
        // The gain sensitivity gets its default here, in the exposure block, and not in step 4.
        setWord(seg.ac, acm::kGainAutoSensitivity, 50);
    }
    // 4. Automatic gain, likewise.
    if (CAPS_ReadBit(&g_DeviceCapsStore, acm::kCapsFeatures8, 0) != 1) {
        setWord(seg.ac, acm::kGainAutoMode, acm::kDevice);
        implement(acm::kCapsFeatures8, {0, 3, 2, 5, 9, 10, 11, 12, 7, 8});
        offer(acm::kCapsGainAutoEntries, {0, 1});
        offer(acm::kCapsGainAoiModes, {0, 1, 2});
        for (std::uint32_t k = 0; k < 2; ++k) {
            setWord(seg.cro, acm::kGainLimitRanges + 8 * k, word(seg.cro, cro::kGainMin));
            setWord(seg.cro, acm::kGainLimitRanges + 8 * k + 4, word(seg.cro, cro::kGainMax));
        }
        defaultAoi(kGainAoi);
        setWord(seg.ac, acm::kGainAutoLowerLimit, 0);
        setWord(seg.ac, acm::kGainAutoUpperLimit, word(seg.cro, cro::kGainMax));
        setWord(seg.ac, acm::kGainAutoAverageGrey, 50);
        setWord(seg.ac, acm::kGainAutoHighlightAoi, 0);
    }
    // 5. Brightness calculation, tolerance and the highlight areas.
    setWord(seg.iac, acm::kBrightnessTolerance, 2);
    setWord(seg.iac, acm::kBrightnessCalculation, 0);
    offer(acm::kCapsBrightnessFeatures, {1, 0});
    offer(acm::kCapsCalculationEntries, {1, 0});
    offer(acm::kCapsFeatures0, {10});
    offer(acm::kCapsExposureHighlightEntries, {0, 1});
    offer(acm::kCapsFeatures8, {6});
    offer(acm::kCapsGainHighlightEntries, {0, 1});

    // 6. The record and its controllers.
    if (!record.lock)
        record.lock = osCriticalSectionCreate();
    {
        // Held while the record is rebuilt, because a callback from an earlier initialisation
        // could be reading it.
        Section locked(record.lock);
        record.tolerance = 2;
        record.sensitivity = 50;
        record.exposure = &exposureController;
        // Period 0.01 and gain 120 are starting values: the callback sets Ts, Kp and Ki anew
        // before a step. Kd stays 0, so the derivative part adds nothing.
        PIDControllerInit(&record.pid, 0.01, 120.0, 0.0, 0.0, signedWord(seg.ac, acm::kGainAutoUpperLimit),
                          signedWord(seg.ac, acm::kGainAutoLowerLimit));
        PIDControllerSetFeedforward(&record.pid, word(seg.ac, reg::ac::kGainAuto));
        // The values are positional and follow the field order of ExposureController: the start
        // value is the present ExposureTime, and the upper limit comes before the lower.
        exposureController = {0.0,
                              0.5,
                              1.0,
                              0.0,
                              static_cast<double>(word(seg.ac, reg::ac::kExposureTime)),
                              0.0,
                              static_cast<double>(signedWord(seg.ac, acm::kExposureAutoUpperLimit)),
                              static_cast<double>(signedWord(seg.ac, acm::kExposureAutoLowerLimit))};
    }
    // Matches the tolerance just written to the register and the record, so the default itself
    // does not count as a change in Update.
    appliedTolerance = 2;

    // 7. The statistics core.
    setStatisticDimension(word(seg.ifc, reg::ifc::kWidth), word(seg.ifc, reg::ifc::kHeight));
    setStatisticColorFilter(static_cast<std::int32_t>(word(seg.cro, cro::kColorFilterA)));
    setStatisticBrightnessMethod(0);
    setStatisticAOI(word(seg.ifc, reg::ifc::kOffsetX), word(seg.ifc, reg::ifc::kWidth),
                    word(seg.ifc, reg::ifc::kOffsetY), word(seg.ifc, reg::ifc::kHeight), colourSensor(),
                    fourTaps(), dualAdc());
    // Registered after the segments, the record and the lock exist, since a result can arrive from
    // here on.
    statisticsRegisterCallback(AcquisitionCtrlStatisticsCallback, &record,
                               "AcquisitionCtrlManagerInitialize");
    for (std::uint32_t o : {fw::reg::ac::kExposureAuto, fw::reg::ac::kGainAuto})
        setWord(applied, o, word(seg.ac, o));
    // The request follows the mode found in the register, so a repeated initialisation neither
    // takes a second request nor keeps one that is no longer wanted.
    holdRequest(exposureRequested, word(seg.ac, fw::reg::ac::kExposureAuto) == acm::kContinuous);
    holdRequest(gainRequested, word(seg.ac, fw::reg::ac::kGainAuto) == acm::kContinuous);
    return 0;
}

// address and length describe the access that was made. Address tests decide about the areas and
// the brightness method; the controller settings are found by comparing the registers with their
// applied copies.
std::uint32_t AcquisitionCtrlManagerUpdate(std::uint32_t, std::uint32_t address, std::uint32_t length,
                                           DmUpdateContext* context) {
    FW_DBG(fw::dbg::kInfo, "%s called\n", "AcquisitionCtrlManagerUpdate");
    if (!seg.ac)
        return 0;
    std::uint8_t* applied = sensorGetActAcquisitionReg();
    // 1. The AOI source: the last group the access touches.
    const AoiGroup* source = nullptr;
    // A change of the image geometry also moves the area. The exposure group serves as the source,
    // as all groups hold the same values after programAoi.
    for (std::uint32_t o :
         {reg::ifc::kWidth, reg::ifc::kHeight, reg::ifc::kOffsetX, reg::ifc::kOffsetY, acm::kSensorTaps,
          fw::sreg::ifc::kReverseX, fw::sreg::ifc::kReverseY, reg::ifc::kBinningHorizontal,
          reg::ifc::kBinningVertical, reg::ifc::kDecimationHorizontal, reg::ifc::kDecimationVertical})
        if (touches(address, length, reg::kIfcRw, o))
            source = &kExposureAoi;
    // Later matches replace earlier ones. A block write over all three groups therefore takes the
    // exposure group's values and spreads them to the others.
    if (touchesGroup(address, length, kWhiteBalanceAoi))
        source = &kWhiteBalanceAoi;
    if (touchesGroup(address, length, kGainAoi))
        source = &kGainAoi;
    if (touchesGroup(address, length, kExposureAoi))
        source = &kExposureAoi;
    if (touches(address, length, reg::kIfcRw, acm::kDualAdcMode))
        source = &kExposureAoi;
    // 2. The highlight areas.
    std::uint32_t highlight = 0;
    bool highlightWritten = false;
    if (touches(address, length, reg::kAcRw, acm::kExposureAutoHighlightAoi)) {
        highlight = word(seg.ac, acm::kExposureAutoHighlightAoi);
        highlightWritten = true;
    } else if (touches(address, length, reg::kAcRw, acm::kGainAutoHighlightAoi)) {
        highlight = word(seg.ac, acm::kGainAutoHighlightAoi);
        highlightWritten = true;
    }
    if (highlightWritten) {
        // The exposure register wins when both were written. The value is then stored in both, so
        // they read alike.
        setHighlightAOI(static_cast<std::int32_t>(highlight));
        setWord(seg.ac, acm::kExposureAutoHighlightAoi, highlight);
        setWord(seg.ac, acm::kGainAutoHighlightAoi, highlight);
    }
    // 3. The statistics area.
    if (source)
        programAoi(*source, context);
    // 4. One grey level for both; the calculation method.
    if (word(seg.ac, acm::kGainAutoAverageGrey) != word(applied, acm::kGainAutoAverageGrey))
        setWord(seg.ac, acm::kExposureAutoAverageGrey, word(seg.ac, acm::kGainAutoAverageGrey));
    if (touches(address, length, acm::kIacRw, acm::kBrightnessCalculation))
        setStatisticBrightnessMethod(static_cast<std::int32_t>(word(seg.iac, acm::kBrightnessCalculation)));
    // 5. The statistics usage.
    const std::uint32_t exposureAuto = word(seg.ac, fw::reg::ac::kExposureAuto),
                        gainAuto = word(seg.ac, fw::reg::ac::kGainAuto);
    // Taken before step 8 brings the applied copies up to date, since steps 5 and 7 both still
    // need to know what changed.
    const bool exposureAutoChanged = exposureAuto != word(applied, fw::reg::ac::kExposureAuto);
    const bool gainAutoChanged = gainAuto != word(applied, fw::reg::ac::kGainAuto);
    if (exposureAutoChanged || gainAutoChanged) {
        Section locked(autoModeSection());
        holdRequest(exposureRequested, exposureAuto == acm::kContinuous);
        holdRequest(gainRequested, gainAuto == acm::kContinuous);
    }
    // 6. Nothing more unless a controller setting changed.
    const std::uint32_t summing = context ? context->values[4] : 1;
    const std::int32_t tolerance = signedWord(seg.iac, acm::kBrightnessTolerance);
    bool changed = summing != appliedSumming || tolerance != appliedTolerance;
    for (std::uint32_t o : kCompared)
        changed = changed || word(seg.ac, o) != word(applied, o);
    if (!changed)
        return 0;
    // 7. The record.
    const std::uint32_t prioritization = word(seg.ac, acm::kExposureAutoPrioritization);
    const bool prioritizationChanged = prioritization != word(applied, acm::kExposureAutoPrioritization);
    {
        Section locked(record.lock);
        // Runs on entering Continuous or on a new priority. With short exposure first and
        // automatic gain the exposure starts at its lower limit and leaves the work to the gain;
        // otherwise it goes on from the present ExposureTime, which avoids a visible jump.
        if ((exposureAutoChanged || prioritizationChanged) && exposureAuto == acm::kContinuous) {
            exposureController.exposure =
                prioritization == acm::kShortExposure && gainAuto == acm::kContinuous
                    ? static_cast<double>(record.exposureLower)
                    : static_cast<double>(word(seg.ac, fw::reg::ac::kExposureTime));
            exposureController.previousError = 0;
        }
        // The feedforward is the value the gain starts from: the present Gain when short exposure
        // has priority, else the lower limit. The integrator is emptied with it, or the old sum
        // would be added to the new start.
        if (gainAutoChanged || prioritizationChanged) {
            if (gainAuto == acm::kContinuous)
                PIDControllerSetFeedforward(&record.pid,
                                            prioritization == acm::kShortExposure
                                                ? static_cast<double>(word(seg.ac, reg::ac::kGain))
                                                : static_cast<double>(record.gainLower));
            PIDControllerResetIntegrator(&record.pid);
        }
        // The latch tells which quantity has reached its limit, and its sense turns round with the
        // priority, so an old one must not carry over.
        if (prioritizationChanged)
            record.limitLatch = 0;
        record.shortExposureFirst = prioritization == acm::kShortExposure;
        record.exposureAuto = exposureAuto;
        record.gainAuto = gainAuto;
        // Summed pixels divide the target: grey 50 with a summing of 2 gives 25. The lower bound
        // of 1 avoids a division by 0.
        record.target =
            static_cast<std::int32_t>(word(seg.ac, acm::kExposureAutoAverageGrey) / std::max(summing, 1u));
        record.exposureLower = signedWord(seg.ac, acm::kExposureAutoLowerLimit);
        record.exposureUpper = signedWord(seg.ac, acm::kExposureAutoUpperLimit);
        record.gainLower = signedWord(seg.ac, acm::kGainAutoLowerLimit);
        record.gainUpper = signedWord(seg.ac, acm::kGainAutoUpperLimit);
        record.tolerance = tolerance;
        record.gainControllerGain = gainControllerGain();
        record.sensitivity = signedWord(seg.ac, acm::kExposureAutoSensitivity);
    }
    // 8. The applied copies.
    for (std::uint32_t o : kCompared)
        setWord(applied, o, word(seg.ac, o));
    // The way back of the pairing in step 4. If the gain's grey goes from 50 to 60, step 4 copies
    // 60 to the exposure's register, the comparison finds it and the target follows; here a change
    // made on the exposure side reaches the gain's register and its applied copy.
    setWord(seg.ac, acm::kGainAutoAverageGrey, word(seg.ac, acm::kExposureAutoAverageGrey));
    setWord(applied, acm::kGainAutoAverageGrey, word(seg.ac, acm::kExposureAutoAverageGrey));
    appliedTolerance = tolerance;
    appliedSumming = summing;
    return 0;
}

// context is the record given at the registration. Results that arrive before the segments are
// set, or while the frame rate reads 0, are dropped.
void AcquisitionCtrlStatisticsCallback(void* context, const StatisticResult* result) {
    fw::guardedVoid("AcquisitionCtrlStatisticsCallback", [&] {
        auto* r = static_cast<AutoControlRecord*>(context);
        if (!r || !result || !seg.cro)
            return;
        // The register road may be applying the same registers and driving the sensor.
        fw::RegisterLockHold registers;
        const std::uint32_t rate = word(seg.cro, cro::kResultingFrameRate);
        if (rate == 0)
            return;
        // Converted to double before the multiplication, which would overflow 32 bits. With a
        // scale of 1000 and a rate of 25000 the period is 40000 microseconds.
        const double periodUs =
            static_cast<double>(word(seg.cro, cro::kFrameRateScale)) * kMicroseconds / rate;
        // Taken after the register lock, the same order as when Update runs under the register
        // lock; the reverse order could deadlock. Both stay held through the step and its sensor
        // calls.
        Section locked(r->lock);
        if (r->exposureAuto == 0 && r->gainAuto == 0)
            return;
        // Results that come in after the acquisition has ended are ignored, except in single frame
        // mode, where the one image may arrive when the acquisition is no longer active.
        if (!IsSensorAcquisitionActive() && word(seg.ac, fw::sreg::ac::kAcquisitionMode) != acm::kSingleFrame)
            return;
        const double Ts = periodUs / kMicroseconds;
        PIDControllerChangeSampleTime(&r->pid, Ts);
        // Ki is Kp / Ts, and the step multiplies by Ts again, so the integral grows by Kp x e per
        // result at any frame rate: 120 / 0.04 = 3000, and 3000 x 0.04 = 120.
        r->pid.Kp = r->gainControllerGain;
        r->pid.Ki = PIDControllerConvertTnToKi(r->gainControllerGain, Ts);
        // The default sensitivity of 50 gives 0.15, times the factor set at the registration.
        if (r->exposure)
            r->exposure->Ki = r->sensitivity * 0.003 * autoExposureFactor;
        AcquisitionCtrlAutoStep(r, static_cast<std::int32_t>(result->brightness), r->target);
    });
}

// One control step. It splits the error into a share for the exposure and one for the gain, moves
// the exposure by a factor and the gain through the PID controller, and keeps both results for the
// next call. It takes no lock itself; the callback holds the record's.
void AcquisitionCtrlAutoStep(AutoControlRecord* r, std::int32_t measured, std::int32_t target) {
    if (!r || !r->exposure)
        return;
    ExposureController& x = *r->exposure;
    // 1. The error, held at 0 after two exact hits until it leaves the band.
    const std::int32_t e = target - measured;
    double c = 0;
    // With a tolerance of 2, errors 0, 0 set the hold and a following 2 still counts as 0. An
    // error of 3 releases it, and a 2 after that counts in full until two exact hits occur again.
    // This keeps the image from hunting around the target.
    if (e > r->tolerance || e < -r->tolerance) {
        r->inTolerance = 0;
        c = e;
    } else if (e == 0 && r->lastError == 0) {
        r->inTolerance = 1;
    } else {
        c = r->inTolerance ? 0 : e;
    }
    r->lastError = e;
    // 2. The shares.
    double ee = 0, eg = 0;
    const double exposure = x.exposure, gain = r->currentGain;
    // With one function in Continuous and the other at 0, the first gets the whole error. For mode
    // pairs that no branch matches, both shares stay 0.
    if (r->exposureAuto == acm::kContinuous && r->gainAuto == 0) {
        ee = c;
    } else if (r->gainAuto == acm::kContinuous && r->exposureAuto == 0) {
        eg = c;
    } else if (r->exposureAuto == acm::kContinuous && r->gainAuto == acm::kContinuous) {
        if (r->shortExposureFirst) {
            // Short exposure first: a share of -100 holds the exposure at its lower limit while
            // the gain regulates. Once the gain reaches its upper limit the latch pins it there
            // and the exposure takes over, until the exposure is back at its lower limit. Without
            // the latch the roles would flip with small changes of the gain.
            if (gain >= r->gainUpper && !r->limitLatch) {
                r->limitLatch = 1;
                eg = kSaturation;
                ee = c;
            } else {
                if (exposure <= r->exposureLower)
                    r->limitLatch = 0;
                if (r->limitLatch) {
                    eg = kSaturation;
                    ee = c;
                } else {
                    ee = -kSaturation;
                    eg = c;
                }
            }
        } else {
            // The mirror case: the exposure regulates with the gain held low, and the gain takes
            // over when the exposure reaches its upper limit, until it has fallen back to its own
            // lower limit.
            if (exposure >= r->exposureUpper && !r->limitLatch) {
                r->limitLatch = 1;
                ee = kSaturation;
                eg = c;
            } else {
                if (gain <= r->gainLower)
                    r->limitLatch = 0;
                if (r->limitLatch) {
                    ee = kSaturation;
                    eg = c;
                } else {
                    eg = -kSaturation;
                    ee = c;
                }
            }
        }
    }
    // 3. The limits.
    x.upper = r->exposureUpper;
    x.lower = r->exposureLower;
    // Refreshed before the step so that a new limit takes effect at once; crossed limits are
    // refused and the controller keeps its former ones.
    PIDControllerChangeBoundaries(&r->pid, r->gainUpper, r->gainLower);
    // 4. A large error: one proportional jump.
    if (ee > 10 || ee < -10) {
        // With sensitivity 50 the weight is 85 / 200 = 0.425. Target 50 and measured 10 give ee =
        // 40, so 50 / (50 - 17) = 1.52 and 1000 becomes about 1515. The divisor is kept at 1 or
        // more, as a large share could make it 0 or negative.
        const double ratio = std::clamp(target / std::max(target - (r->sensitivity + 35) / 200.0 * ee, 1.0),
                                        kMinRatio, kMaxRatio);
        x.exposure = clampLimits(x.exposure * ratio, x.lower, x.upper);
        // The jump has used up the error. With both values at 0 the factor in step 5 is 1 and the
        // exposure is not moved a second time.
        ee = 0;
        x.previousError = 0;
    }
    // 5. The incremental step.
    const double en = ee / (measured == 0 ? 1 : measured);
    // The exposure changes by a factor, so the step is proportional to its size. While the
    // relative error stays the same the Kp parts cancel and Ki x T x en remains.
    x.exposure =
        clampLimits(x.exposure * (1 + (x.Ki * x.T + x.Kp) * en - x.Kp * x.previousError), x.lower, x.upper);
    x.previousError = en;
    // 6. The gain.
    const double g = PIDControllerStep(&r->pid, eg);
    // 7. The sensor.
    if (r->exposureAuto == acm::kContinuous)
        SENSOR_SetAutoExpose(static_cast<std::uint32_t>(static_cast<std::int32_t>(x.exposure)));
    // Through a signed integer first, because converting a negative double straight to unsigned is
    // undefined and the gain limits may be negative.
    if (r->gainAuto == acm::kContinuous)
        SENSOR_SetAutoGain(0, static_cast<std::uint32_t>(static_cast<std::int32_t>(g)), 0);
    // The record keeps whole numbers, while the controller goes on with the fraction. The stored
    // gain is what the next call compares with the gain limits.
    r->currentExposure = static_cast<std::int32_t>(x.exposure);
    r->currentGain = static_cast<std::int32_t>(g);
}

// Off without inputs; Line0 to Line3 when the first input is one of them, else Line4 (the first input of the
// default line layout).
std::uint32_t DefaultTriggerSource(const std::int8_t* fpgaInfo) {
    constexpr std::uint32_t kLine4 = 4;
    if (!fpgaInfo || fpgaInfo[fw::fpgainfo::kDigitalInputs] == 0)
        return fw::sreg::trig::kSourceOff;
    // Read as unsigned so that a negative byte does not pass as a low line number: -1 becomes 255
    // and gives Line4.
    const auto first = static_cast<std::uint8_t>(fpgaInfo[fw::fpgainfo::kLineCapabilities]);
    return first <= 3 ? first : kLine4;
}
