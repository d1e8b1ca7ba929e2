/*
 * Carries frame rate, trigger, exposure, gain, clock and window settings from the camera's
 * registers to the image sensor. Setters record the request in the shared SensorParameter, then
 * call a slot of the current sensor's function table or write the sensor controller directly. Two
 * byte images keep the register words last applied; sensorUpdate compares registers with them, and
 * setters overwrite words there with marks to force a new comparison.
 * SENSOR_UpdateScalingAndWindow has to store the sensor's factors and output delay before the
 * functions that divide by those factors or resend that delay. Automatic exposure and gain run
 * inside one critical section, and the window element's data is written under the user-data mutex.
 */
#include "firmware/sensors/SensorSettings.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/Utilities.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SensorUserData.h"

namespace {

namespace reg = fw::reg;
namespace sc = fw::sctrl;
using fw::sensor::callSlot;
using fw::sensor::kNotImplemented;

constexpr std::uint32_t kTimerEnable = 0x20000000;  // control-word bit 29
// Equals 200,000 frames per second, so the timer period has long elapsed whenever a trigger
// arrives.
constexpr std::int32_t kTriggeredRate = 200000000;  // thousandths: the timer must never hold a trigger back
constexpr std::uint32_t kShutterModeHalfRate = 5;
constexpr std::uint32_t kAcquisitionEndModeBase = 32;
constexpr unsigned kAcquisitionEndModeShift = 16;
constexpr std::uint32_t kDefaultExposureIncrementNs = 1000;
// Equals one frame per second: automatic exposure keeps the rate this far below what the exposure
// time allows.
constexpr std::uint32_t kAutoFrameRateMargin = 100;  // hundredths of a frame per second
constexpr std::uint32_t kMicrosecondsPerSecond = 1000000;
constexpr std::uint32_t kClockHzPerKHz = 1000;
// A mark replaces the last applied value, so a later comparison with the register finds a
// difference. kMirrorChanged also goes into the mirrors of Width, TapBalancingMode and
// TriggerSource.
constexpr std::uint32_t kMirrorChanged = 0xFFFFFFFF, kMirrorExposeMode = 0xFFFFFFFE,
                        kMirrorFrameRate = 0xFFFFFFFD;  // -1, -2, -3 in the ExposureTime mirror
// All three types have their frame rates checked by the sensor's own slot; 226 and 183 also report
// the full sensor height whatever the window is.
constexpr std::uint32_t kTypeImx178 = 65, kTypeImx226 = 70, kTypeImx183 = 71;
// Gain words copied at a time; they fill words 5 to 9 of the window element from the five
// consecutive registers starting at kGain.
constexpr std::size_t kGainWords = 5;
// Words of the window element (big-endian).
constexpr std::size_t kElementSequencerSet = 0, kElementOffsetX = 1, kElementOffsetY = 2, kElementWidth = 3,
                      kElementHeight = 4, kElementGain = 5;

// Requested rate of automatic exposure, guarded by g_pAutoModeUpdateCriticalSection.
std::uint32_t requestedFrameRate = 0;
// Master mode at the last exposure-mode update. sensorUpdate sends the exposure mode again when
// this differs from the parameter's value, even if the mode register is unchanged.
std::uint32_t appliedMasterMode = 0;

SensorParameter* parameter() {
    return sensorGetSensorParameter();
}
SensorCtrlDevice* controller() {
    return __atomic_load_n(&g_pSensorCtrlDevice, __ATOMIC_ACQUIRE);
}
std::uint32_t* acRw(std::uint32_t offset) {
    return fw::sensor::segmentWord(&SensorCtrlStruct::acRw, offset);
}
std::uint32_t* ifcRw(std::uint32_t offset) {
    return fw::sensor::segmentWord(&SensorCtrlStruct::ifcRw, offset);
}
std::uint32_t* commonReadOnly(std::uint32_t offset) {
    return fw::sensor::segmentWord(&SensorCtrlStruct::commonReadOnly, offset);
}
// A null word reads as 0, so a register whose segment cannot be reached behaves like a
// switched-off mode instead of faulting.
std::uint32_t value(const std::uint32_t* word) {
    return word ? *word : 0;
}
void set(std::uint32_t* word, std::uint32_t v) {
    if (word)
        *word = v;
}
// A trigger table holds one 4-byte word per selector: selector 2 lies 8 bytes after the table's
// start.
std::uint32_t triggerWord(std::uint32_t table, std::uint32_t selector) {
    return value(acRw(table + 4 * selector));
}

// The images of the segments as last applied; their words are not aligned.
std::uint32_t mirror(std::uint8_t* image, std::uint32_t offset) {
    std::uint32_t v = 0;
    std::memcpy(&v, image + offset, 4);
    return v;
}
void setMirror(std::uint8_t* image, std::uint32_t offset, std::uint32_t v) {
    std::memcpy(image + offset, &v, 4);
}

// The window element's data, or null. Writers of its data hold fw::userDataMutex().
std::uint8_t* windowElementData() {
    void* found = nullptr;
    if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexAoiAndSequencerSet),
                                     &found) != 0 ||
        !found)
        return nullptr;
    return static_cast<SensorCtrlUserDataElement*>(found)->data;
}
// Callers must check for null, which is returned both when the lookup fails and when it succeeds
// without an element.
void* microSequencerElementData() {
    void* found = nullptr;
    if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexMicroSequencer),
                                     &found) != 0 ||
        !found)
        return nullptr;
    return static_cast<SensorCtrlUserDataElement*>(found)->data;
}
// The index counts 32-bit words, so word 3 covers bytes 12 to 15. The copy goes through memcpy
// because the data carries no alignment guarantee.
void putBe(std::uint8_t* data, std::size_t word, std::uint32_t v) {
    const std::uint32_t be = hostToBe_l(v);
    std::memcpy(data + 4 * word, &be, 4);
}
std::uint32_t getBe(const std::uint8_t* data, std::size_t word) {
    std::uint32_t be = 0;
    std::memcpy(&be, data + 4 * word, 4);
    return beToHost_l(be);
}

// In readout submode 1, mode 1 doubles the height and mode 2 the width; the two tests exclude each
// other, so at most one dimension is doubled.
bool dualHeight(const SensorParameter& p) {
    return p.imxTiming.readoutSubMode == 1 && p.imxTiming.readoutMode == 1;
}
bool dualWidth(const SensorParameter& p) {
    return p.imxTiming.readoutSubMode == 1 && p.imxTiming.readoutMode == 2;
}
// Readout-delay rows and black or blank rows are added and multiplied by the row time: 12 rows of
// 8000 ns give 96000 ns. The final cast drops any fraction of a nanosecond.
std::uint64_t outputDelayNs(const SensorParameter& p) {
    const std::uint32_t rows = callSlot(&SensorFunctions::sensorGetReadoutDelayRows, 1u) +
                               callSlot(&SensorFunctions::sensorGetBlackOrBlankRows, 1u);
    return static_cast<std::uint64_t>(static_cast<float>(rows) * p.imxTiming.rowTimeNs);
}

// Holds the automatic-mode section for a scope.
class AutoModeSection {
public:
    // The pointer is loaded once and kept, so the destructor leaves the same section that was
    // entered even if the global changes meanwhile. Before the section exists the scope runs
    // without locking.
    AutoModeSection() : section_(__atomic_load_n(&g_pAutoModeUpdateCriticalSection, __ATOMIC_ACQUIRE)) {
        if (section_)
            osCriticalSectionEnter(section_);
    }
    ~AutoModeSection() {
        if (section_)
            osCriticalSectionLeave(section_);
    }
    AutoModeSection(const AutoModeSection&) = delete;
    AutoModeSection& operator=(const AutoModeSection&) = delete;

private:
    void* section_;
};

}  // namespace

// Frame rate and timing.

std::uint32_t sensorSetFrameRate(std::uint32_t rate) {
    FW_DBG(fw::dbg::kSensor, "+%s(%d)\n", "sensorSetFrameRate", static_cast<int>(rate));
    if (SensorParameter* p = parameter()) {
        // Only a real change marks the exposure time for another update, while the slot below is
        // called even for an unchanged rate.
        if (p->frameRate != rate)
            setMirror(sensorGetActAcquisitionReg(), reg::ac::kExposureTime, kMirrorFrameRate);
        p->frameRate = rate;
        callSlot(&SensorFunctions::sensorSetExactFPS, rate);
    }
    FW_DBG(fw::dbg::kSensor, "-%s\n", "sensorSetFrameRate");
    return 0;
}

// Replaces just the stored rate: unlike sensorSetFrameRate, it neither marks the exposure time nor
// calls the sensor's slot.
void sensorSetTemporaryFrameRate(std::uint32_t rate) {
    if (SensorParameter* p = parameter())
        p->frameRate = rate;
}

// The argument is ignored; the rate comes from the parameter block, which must therefore be
// updated before the call.
std::uint32_t sensorSetExactFramerate(std::uint32_t) {
    SensorParameter* p = parameter();
    if (!p)
        return 0;
    // The whole control word is read and later written back, so that only the timer-enable bit
    // changes.
    std::uint32_t word = dualctrlmachine_read(controller(), sc::kControl);
    bool enable = true;
    if (p->exactFrameRateActive != 1) {
        // Without the exact timer the controller gets -1 as its rate, and the enable bit is still
        // set below.
        sctrl_multi_set_efrt(controller(), -1, p->ipguDestination2);
    } else {
        const auto max = static_cast<std::int32_t>(callSlot(&SensorFunctions::sensorCalculateMaxFPS));
        // Stored rates are in hundredths and the controller takes thousandths, hence the factor
        // 10: a request of 3000 (30 fps) under a maximum of 2500 is sent as 25000.
        std::int32_t rate = 10 * std::min(static_cast<std::int32_t>(p->frameRate), max);
        const std::uint32_t frameRateEnable = value(acRw(reg::ac::kFrameRateEnable));
        // A frame-start trigger overrides the requested rate. So does a disabled frame rate,
        // provided that no throughput limit was last applied or the sequencer runs; with a limit
        // applied and no sequencer, the calculated rate stays in force.
        if (triggerWord(reg::ac::kTriggerMode, reg::ac::kSelectorFrameStart) != 0) {
            rate = kTriggeredRate;
        } else if (frameRateEnable == 0 &&
                   (mirror(sensorGetActAcquisitionReg(), reg::ac::kThroughputLimitMode) == 0 ||
                    p->sequencerMode == 1)) {
            rate = kTriggeredRate;
        }
        // This mode halves whatever was chosen above, including the triggered rate: 30000 becomes
        // 15000.
        if (value(acRw(reg::ac::kShutterMode)) == kShutterModeHalfRate)
            rate /= 2;
        sctrl_multi_set_efrt(controller(), rate, p->ipguDestination2);
        enable = frameRateEnable != 0;
    }
    word = enable ? word | kTimerEnable : word & ~kTimerEnable;
    dualctrlmachine_write(controller(), sc::kControl, word);
    return 0;
}

std::uint32_t sensorCheckNewFrameRate(std::uint32_t rate, std::uint32_t fallback) {
    const SensorParameter* p = parameter();
    const std::uint32_t type = p ? p->sensorInfo.typeCode : 0;
    // Other sensor types accept the rate as given, and the fallback is then ignored.
    if (type == kTypeImx178 || type == kTypeImx226 || type == kTypeImx183)
        return callSlot(&SensorFunctions::sensorCheckNewFrameRateInternal, rate, fallback);
    return rate;
}

std::uint32_t sensorGetCurrentMaxSensorFP100S(void) {
    return callSlot(&SensorFunctions::sensorCalculateMaxFPS);
}

// The width passed on already follows the multi-area mode and the doubled readout, so the row time
// matches what the sensor currently reads out.
std::uint32_t SENSOR_CalculateRowTime(void) {
    const std::uint32_t width = SENSOR_GetCurrentWidthAtSensor();
    return callSlot(&SensorFunctions::sensorCalculateRowTime, width, width,
                    value(ifcRw(reg::ifc::kMultiAreaMode)));
}

std::uint32_t SENSOR_GetExposureTimeIncrement_ns(void) {
    const SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    // A sensor that leaves this slot at its default counts exposure in steps of 1 microsecond.
    if (!t || fw::sensor::isDefault(t->sensorGetExposureTimeIncrement))
        return kDefaultExposureIncrementNs;
    return callSlot(&SensorFunctions::sensorGetExposureTimeIncrement);
}

std::uint32_t SENSOR_GetExposureStartDelay_ns(void) {
    const SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    // The start delay is counted in exposure increments, so a sensor without its own increment
    // reports 0. Otherwise 15 steps of 20 ns give 300 ns.
    if (!t || fw::sensor::isDefault(t->sensorGetExposureTimeIncrement))
        return 0;
    return callSlot(&SensorFunctions::sensorGetSensorExposureStartDelay) *
           callSlot(&SensorFunctions::sensorGetExposureTimeIncrement);
}

std::uint64_t sensorCalculateDataOutputDelay_ns(void) {
    const SensorParameter* p = parameter();
    // A rolling shutter has no output delay here, the same rule by which
    // SENSOR_UpdateScalingAndWindow fills the stored value.
    if (!p || p->rollingShutter)
        return 0;
    return outputDelayNs(*p);
}

std::uint32_t SENSOR_GetInternalTemperature(void) {
    const SensorFunctions* t = __atomic_load_n(&g_pSensorFunction, __ATOMIC_ACQUIRE);
    // A sensor without this slot reports 0, which the caller cannot tell from a reading of 0.
    if (!t || fw::sensor::isDefault(t->sensorReadInternalTemperatureSensor))
        return 0;
    return callSlot(&SensorFunctions::sensorReadInternalTemperatureSensor);
}

// Trigger, acquisition and exposure modes.

std::uint32_t sensorSetTrigMode(std::uint32_t mode, std::uint32_t overlap, std::uint32_t frames,
                                std::uint32_t fourth) {
    FW_DBG(fw::dbg::kSensor, "+%s Mode = %i Overlap = %i NumOfFrames = %i\n", "sensorSetTrigMode",
           static_cast<int>(mode), static_cast<int>(overlap), static_cast<int>(frames));
    if (SensorParameter* p = parameter()) {
        // Mode 0 on such a sensor is turned into mode 1 with overlap 1, whatever overlap was
        // passed. The active flag is what makes sensorSetExactFramerate send a real rate instead
        // of -1.
        if (p->freeRunCapable == 1 && mode == 0) {
            // A free-running sensor is triggered by the exact frame-rate timer.
            p->triggerMode = 1;
            p->exactFrameRateActive = 1;
            p->triggerOverlap = 1;
        } else {
            p->triggerMode = mode;
            p->exactFrameRateActive = 0;
            p->triggerOverlap = overlap;
        }
        p->numberOfFrames = frames;
        p->triggerParameter4 = fourth;
        p->updateFlags = 3;
    }
    FW_DBG(fw::dbg::kSensor, "-%s \n", "sensorSetTrigMode");
    return 0;
}

std::uint32_t SENSOR_SetTriggerMode(std::uint32_t mode, std::uint32_t overlap, std::uint32_t frames,
                                    std::uint32_t fourth) {
    return callSlot(&SensorFunctions::sensorSetTriggerMode, mode, overlap, frames, fourth);
}

std::uint32_t sensorSetSequencerMode(std::uint32_t mode) {
    SensorParameter* p = parameter();
    if (!p)
        return 0;
    // Stored before the trigger mode is sent again, so that code reached through the slot already
    // sees the new sequencer mode.
    p->sequencerMode = mode;
    using namespace reg::ac;
    // The first enabled selector wins: burst start, then burst active, then frame start. Burst
    // start takes its frame count from the register, burst active uses fixed arguments, and frame
    // start reuses the count and fourth parameter already stored.
    if (triggerWord(kTriggerMode, kSelectorFrameBurstStart) == 1) {
        SENSOR_SetTriggerMode(1, triggerWord(kTriggerOverlap, kSelectorFrameBurstStart),
                              value(acRw(kBurstFrameCount)), 0);
    } else if (triggerWord(kTriggerMode, kSelectorFrameBurstActive) == 1) {
        SENSOR_SetTriggerMode(1, triggerWord(kTriggerOverlap, kSelectorFrameBurstActive), 2, 1);
    } else {
        SENSOR_SetTriggerMode(triggerWord(kTriggerMode, kSelectorFrameStart),
                              triggerWord(kTriggerOverlap, kSelectorFrameStart), p->numberOfFrames,
                              p->triggerParameter4);
    }
    p->updateFlags = 3;
    return 0;
}

std::uint32_t sensorSetAcqTrigMode(std::uint32_t mode) {
    // The controller takes the mode at the next resume.
    if (SensorParameter* p = parameter()) {
        p->acquisitionTriggerMode = mode;
        p->updateFlags = 3;
    }
    return 0;
}

std::uint32_t sensorSetAcqEndMode(std::uint32_t mode) {
    FW_DBG(fw::dbg::kSensor, "+%s Mode = %i\n", "sensorSetAcqEndMode", static_cast<int>(mode));
    if (SensorParameter* p = parameter()) {
        p->acquisitionEndMode = mode;
        // The low three bits of the mode are combined with 32 and moved to bit 16: mode 3 gives 35
        // shifted left by 16, or 0x230000. Higher mode bits are dropped here, while the parameter
        // keeps the full value.
        dualctrlmachine_write(controller(), sc::kAcquisitionEndMode,
                              ((mode & 7) | kAcquisitionEndModeBase) << kAcquisitionEndModeShift);
        p->updateFlags = 3;
    }
    return 0;
}

std::uint32_t sensorSetExposeMode(std::uint32_t mode) {
    if (SensorParameter* p = parameter()) {
        p->exposeMode = mode;
        p->updateFlags = 3;
    }
    return kNotImplemented;
}

std::uint32_t sensorSetAcquisitionTriggerMode(std::uint32_t mode) {
    return callSlot(&SensorFunctions::sensorSetAcquisitionTriggerMode, mode);
}
std::uint32_t sensorSetAcquisitionEndMode(std::uint32_t mode) {
    return callSlot(&SensorFunctions::sensorSetAcquisitionEndMode, mode);
}
std::uint32_t SENSOR_SetExpose(std::uint32_t exposureUs) {
    return callSlot(&SensorFunctions::sensorSetAutoExposeInternal, exposureUs);
}
std::uint32_t SENSOR_SetAllGains(std::uint32_t selector, const std::uint32_t* values) {
    return callSlot(&SensorFunctions::sensorSetAllGains, selector, values);
}
std::uint32_t sensorSetTestmode(std::uint32_t selector, std::uint32_t pattern) {
    return callSlot(&SensorFunctions::sensorSetTestImage, selector, pattern);
}
std::uint32_t ReadInternalSensorInfo(void) {
    return callSlot(&SensorFunctions::sensorReadInternalInfo);
}
std::uint32_t SENSOR_UpdateDynRegsInternal(void) {
    const SensorParameter* p = parameter();
    // Resends the delay stored by the last window update without recalculating it; without a
    // parameter block the delay is 0.
    callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p ? p->dataOutputDelayNs : 0);
    return 0;
}
std::uint32_t SENSOR_UpdateSensorRegister(void) {
    return callSlot(&SensorFunctions::sensorUpdateSensorRegister);
}
std::uint32_t SENSOR_UpdateSensorRegisterAndDynRegsSynchronously(void) {
    // Sensor registers go first, then the temporary frame rate, then the dynamic registers. The
    // parameter is read only after the rate update, so the delay sent is the one valid at that
    // point.
    callSlot(&SensorFunctions::sensorUpdateSensorRegister);
    SM_UpdateTemporaryFrameRate();
    const SensorParameter* p = parameter();
    return callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, p ? p->dataOutputDelayNs : 0);
}

// Automatic exposure and gain.

void SENSOR_SetRequestedFrameRateForAEC(std::uint32_t rate) {
    AutoModeSection section;
    // A rate arriving while automatic exposure is off is dropped, not kept for later.
    if (value(acRw(reg::ac::kExposureAuto)) == 1)
        requestedFrameRate = rate;
}

std::uint32_t SENSOR_SetAutoExpose(std::uint32_t exposureUs) {
    AutoModeSection section;
    SensorParameter* p = parameter();
    // Checked inside the section; when automatic exposure is no longer continuous, a late result
    // leaves both rate and exposure untouched.
    if (!p || value(acRw(reg::ac::kExposureAuto)) != 1)
        return 0;
    const auto requested = static_cast<std::int64_t>(requestedFrameRate);
    const auto chosen = static_cast<std::int64_t>(value(commonReadOnly(reg::cro::kResultingFrameRate)));
    std::int64_t rate = std::min(chosen, requested);
    // The consumer can bring the exposure to 0 through its lower limit: below 1 us it counts as 1.
    const std::uint32_t exposure = std::max<std::uint32_t>(exposureUs, 1);
    // The highest rate this exposure permits, in the unit set by the scale register: with a scale
    // of 100, an exposure of 20000 us allows 5000, or 50 fps. The 64-bit factor keeps the product
    // from overflowing.
    const std::int64_t highest =
        value(commonReadOnly(reg::cro::kFrameRateScale)) * std::uint64_t{kMicrosecondsPerSecond} / exposure;
    // With scale 100 and 3000 requested, an exposure of 40000 us allows 2500, so the rate drops to
    // 2400. When the exposure returns to 20000 us, the current 2400 is below the request and
    // min(4900, 3000) restores 3000. The lower bound of 1 covers exposures so long that the margin
    // would make the rate negative.
    if (highest - rate <= kAutoFrameRateMargin)
        rate = std::max<std::int64_t>(highest - kAutoFrameRateMargin, 1);
    else if (chosen >= requested)
        rate = requested;
    else
        rate = std::min<std::int64_t>(highest - kAutoFrameRateMargin, requested);
    const auto applied = static_cast<std::uint32_t>(rate);
    setMirror(sensorGetActAcquisitionReg(), reg::ac::kExposureTime, kMirrorFrameRate);
    // The slot is spared when the rate stays the same, but the mark above is set in either case.
    if (p->frameRate != applied) {
        p->frameRate = applied;
        callSlot(&SensorFunctions::sensorSetExactFPS, applied);
    }
    set(commonReadOnly(reg::cro::kResultingFrameRate), applied);
    return callSlot(&SensorFunctions::sensorSetAutoExposeInternal, exposureUs);
}

std::uint32_t SENSOR_SetAutoGain(std::uint32_t first, std::uint32_t gain, std::uint32_t third) {
    AutoModeSection section;
    if (value(acRw(reg::ac::kGainAuto)) != 1)
        return 0;
    set(acRw(reg::ac::kGain), gain);
    // The gain register is written before this copy, so the element receives the new gain together
    // with the four words that follow it.
    if (std::uint8_t* data = windowElementData()) {
        fw::UserDataLock lock(fw::userDataMutex());
        for (std::size_t i = 0; i < kGainWords; ++i)
            putBe(data, kElementGain + i, value(acRw(reg::ac::kGain + 4 * static_cast<std::uint32_t>(i))));
    }
    // Requested after the lock is released, once all five words are in place.
    SensorCtrlSetUpdateUserDataNecessary(1);
    const SensorCtrlStruct* ctrl = sensorGetSensorCtrlStruct();
    return callSlot(&SensorFunctions::sensorSetAutoGainInternal, first, gain, third,
                    ctrl ? ctrl->acRw : nullptr);
}

// Clock.

std::uint32_t sensorSetClock(std::uint32_t kHz) {
    FW_DBG(fw::dbg::kSensor, "+%s clock = %d\n", "sensorSetClock", static_cast<int>(kHz));
    SensorParameter* p = parameter();
    if (!p)
        return kNotImplemented;
    std::uint8_t* applied = sensorGetActImageFormatCtrl();
    // The mirror takes the register's clock, not the kHz argument, so the next sensorUpdate sees
    // no clock difference unless the register changes again.
    setMirror(applied, reg::ifc::kDeviceClockFrequency, value(ifcRw(reg::ifc::kDeviceClockFrequency)));
    setMirror(applied, reg::ifc::kDeviceClockPLLPhaseShift, 0);  // a new clock starts at phase 0
    // Keeps the value returned by the PLL setup, which need not equal the requested kHz.
    p->sensorClock = set_int_pll_var(p->pllSelect, kHz, 0, p->systemSwitches);
    set(ifcRw(reg::ifc::kDeviceClockNumberOfPLLPhaseShiftSteps), internalSensorGetMaxControlPhaseShifts());
    FW_DBG(fw::dbg::kSensor, "-%s clock = %d\n", "sensorSetClock", static_cast<int>(p->sensorClock));
    return kNotImplemented;
}

std::uint32_t set_int_pll2(std::uint32_t kHz) {
    const SensorParameter* p = parameter();
    // Passes 1 where sensorSetClock passes 0, and hands the result back without changing the
    // stored clock or the mirrors.
    return set_int_pll_var(p ? p->pllSelect : 0, kHz, 1, p ? p->systemSwitches : nullptr);
}

// Window and geometry.

std::uint32_t SENSOR_UpdateScalingAndWindow(std::uint32_t bh, std::uint32_t bv, std::uint32_t dh,
                                            std::uint32_t dv, std::uint32_t xh, std::uint32_t xv,
                                            std::uint32_t offsetX, std::uint32_t offsetY, std::uint32_t width,
                                            std::uint32_t height) {
    SensorParameter* p = parameter();
    if (!p)
        return 0;
    // The factors are stored first because the slots called below take no arguments and can learn
    // of the new window only through shared state.
    p->binningHorizontalAtSensor = bh;
    p->binningVerticalAtSensor = bv;
    p->decimationHorizontalAtSensor = dh;
    p->decimationVerticalAtSensor = dv;
    p->extraHorizontalFactor = xh;
    p->extraVerticalFactor = xv;
    // A zero factor gives a dimension of 0 instead of a division fault.
    const auto quotient = [](std::uint32_t a, std::uint32_t b) {
        return b == 0 ? std::int32_t{0} : static_cast<std::int32_t>(a) / static_cast<std::int32_t>(b);
    };
    // The window is capped by what the sensor yields after its own scaling: a 4096-pixel sensor
    // with binning 2 limits a requested width of 3000 to 2048. The height is first divided by
    // heightDivisor, then capped the same way.
    p->widthAtSensor = static_cast<std::uint32_t>(
        std::min(static_cast<std::int32_t>(width), quotient(p->sensorWidth, bh * dh * xh)));
    p->heightAtSensor = static_cast<std::uint32_t>(
        std::min(quotient(height, p->heightDivisor), quotient(p->sensorHeight, bv * dv * xv)));
    p->offsetXAtSensor = offsetX;
    p->offsetYAtSensor = offsetY;
    callSlot(&SensorFunctions::sensorUpdateScalingAndWindowInternal);
    callSlot(&SensorFunctions::sensorCalculateMaxFPS);
    // Calculated after both slots, so it uses the row time as they leave it. A rolling shutter
    // stores 0 and skips the dynamic registers.
    const std::uint64_t delay = outputDelayNs(*p);
    p->dataOutputDelayNs = p->rollingShutter ? 0 : delay;
    if (!p->rollingShutter)
        callSlot(&SensorFunctions::sensorCtrlSetDynRegistersInternal, delay);
    return 0;
}

std::uint32_t SENSOR_GetCurrentWidthAtSensor(void) {
    const SensorParameter* p = parameter();
    if (!p)
        return 0;
    std::uint32_t width = 0;
    switch (value(ifcRw(reg::ifc::kMultiAreaMode))) {
        case 0:
            width = p->widthAtSensor;
            break;
        case 1:
        case 2:
            // A sensor with fewer than two areas uses the dedicated area width; with more, the
            // normal window width applies. Modes above 2 yield 0.
            width = p->maxAreas < 2 ? p->areaWidth : p->widthAtSensor;
            break;
        default:
            break;
    }
    return dualWidth(*p) ? 2 * width : width;
}

std::uint32_t SENSOR_GetCurrentHeightAtSensor(void) {
    const SensorParameter* p = parameter();
    if (!p)
        return 0;
    // These types return the full height before the multi-area mode or the doubled readout is
    // considered.
    if (p->sensorInfo.typeCode == kTypeImx226 || p->sensorInfo.typeCode == kTypeImx183)
        return p->sensorHeight;
    std::uint32_t height = 0;
    switch (value(ifcRw(reg::ifc::kMultiAreaMode))) {
        case 0:
            height = p->heightAtSensor;
            break;
        case 1:
        case 2:
            height = p->maxAreas < 2 ? p->areaHeight : p->heightAtSensor;
            break;
        default:
            break;
    }
    return dualHeight(*p) ? 2 * height : height;
}

void internalSensorUpdateScalingData(std::uint32_t* out) {
    const SensorParameter* p = parameter();
    if (!out || !p)
        return;
    const auto divide = [](std::uint32_t a, std::uint32_t b) { return b == 0 ? 0 : a / b; };
    using namespace reg::ifc;
    // Dividing the requested factor by the sensor's share leaves what must be scaled after the
    // sensor: binning 4 with 2 at the sensor leaves 2. A sensor factor of 0 makes the quotient 0.
    const std::uint32_t h = divide(value(ifcRw(kBinningHorizontal)), p->binningHorizontalAtSensor);
    const std::uint32_t d = divide(value(ifcRw(kDecimationHorizontal)),
                                   p->extraHorizontalFactor * p->decimationHorizontalAtSensor);
    const std::uint32_t bv = divide(value(ifcRw(kBinningVertical)), p->binningVerticalAtSensor);
    const std::uint32_t v =
        divide(value(ifcRw(kDecimationVertical)), p->extraVerticalFactor * p->decimationVerticalAtSensor) *
        bv;
    // The output size is scaled back up to the size before the remaining scaling: width 1000 with
    // remaining binning 2 and decimation 2 gives 4000, and out[2] is 4. The last word holds the
    // remaining binning alone, horizontal times vertical.
    out[0] = d * h * value(ifcRw(kWidth));
    out[1] = v * value(ifcRw(kHeight));
    out[2] = d * h;
    out[3] = v;
    out[4] = bv * h;
}

void setControlPacketParameters_ImageSize(std::uint32_t width, std::uint32_t height, std::uint32_t offsetX,
                                          std::uint32_t offsetY, std::uint32_t f1, std::uint32_t f2,
                                          std::uint32_t f3, std::uint32_t f4, std::uint32_t f5,
                                          std::uint32_t f6) {
    const SensorParameter* p = parameter();
    if (!p)
        return;
    const std::uint32_t dual = dualHeight(*p) ? 2 : 1;
    // The lock ends with this block and is taken again for the micro sequencer, so the two
    // elements are not updated as one atomic step.
    if (std::uint8_t* data = windowElementData()) {
        fw::UserDataLock lock(fw::userDataMutex());
        putBe(data, kElementWidth, width);
        putBe(data, kElementHeight, height);
        putBe(data, kElementOffsetX, offsetX);
        putBe(data, kElementOffsetY, offsetY);
    }
    if (void* data = microSequencerElementData()) {
        fw::UserDataLock lock(fw::userDataMutex());
        StreamingChannelSetDynVarPacket(width, height, 0, data);
    }
    VS_SetScalingDynVarPacket(f1, f2, f3, f4, f5, f6, p->sensorInfo.colorMode, width, dual * height);
    // The pixel count tells the controller how much the sensor delivers before scaling. The cases
    // are ordered: single-area readout first, then lens calibration with the full sensor, then a
    // fixed size, then the window. A 1000 x 500 window with one factor of 2 gives 1,000,000, or
    // 2,000,000 with doubled height.
    const std::uint32_t factors = f1 * f2 * f3 * f4 * f5 * f6;
    std::uint32_t pixels = 0;
    if (value(ifcRw(reg::ifc::kMultiAreaMode)) != 0 && p->maxAreas <= 1)
        pixels = p->areaHeight * p->areaWidth * dual * factors;
    else if (value(acRw(reg::ac::kLensCalibrationEnable)) == 1)
        pixels = p->sensorWidth * p->sensorHeight;
    else if (p->fixedImageSize != kSensorUnset)
        pixels = p->fixedImageSize;
    else
        pixels = dual * width * height * factors;
    sctrl_multi_dyn_set_dimensions(controller(), width, height, pixels);
}

// The values must point to at least five words; a null pointer or a missing element leaves the old
// gains in place.
void setControlPacketParameters_Gain(const std::uint32_t* values) {
    std::uint8_t* data = windowElementData();
    if (!data || !values)
        return;
    fw::UserDataLock lock(fw::userDataMutex());
    for (std::size_t i = 0; i < kGainWords; ++i)
        putBe(data, kElementGain + i, values[i]);
}

std::uint32_t getSequencerSetActiveFromControlPacketParameters(void) {
    const std::uint8_t* data = windowElementData();
    if (!data)
        return kNotImplemented;
    // The lock keeps the read from meeting a half-written element.
    fw::UserDataLock lock(fw::userDataMutex());
    return getBe(data, kElementSequencerSet);
}

std::uint32_t adaptPixelFormatToBayerParity(std::uint32_t format, std::uint32_t parity) {
    // Each family in parity order RG, GB, GR, BG.
    static constexpr std::uint32_t kFamilies[][4] = {
        {0x1080009, 0x108000A, 0x1080008, 0x108000B}, {0x110000D, 0x110000E, 0x110000C, 0x110000F},
        {0x1100011, 0x1100012, 0x1100010, 0x1100013}, {0x110002F, 0x1100030, 0x110002E, 0x1100031},
        {0x10C002B, 0x10C002C, 0x10C002A, 0x10C002D}, {0x10C0059, 0x10C0055, 0x10C0057, 0x10C0053}};
    if (parity < 1 || parity > 4)
        return format;
    // The position within a family selects the result, since the codes do not follow parity order
    // numerically: 0x1080008 with parity 2 becomes 0x108000A. A format outside these families
    // passes through unchanged.
    for (const auto& family : kFamilies)
        if (std::find(std::begin(family), std::end(family), format) != std::end(family))
            return family[parity - 1];
    return format;
}

// Update.

std::uint32_t sensorUpdate(void) {
    SensorParameter* p = parameter();
    if (!p)
        return kNotImplemented;
    std::uint8_t* applied = sensorGetActImageFormatCtrl();
    std::uint8_t* appliedAcquisition = sensorGetActAcquisitionReg();
    const std::uint32_t clock = value(ifcRw(reg::ifc::kDeviceClockFrequency));
    // The clock comes first because a change marks exposure time, width and tap balancing as
    // outdated, and the sensor's update at the end must find those marks. The sensor is suspended
    // around the change itself.
    if (clock != mirror(applied, reg::ifc::kDeviceClockFrequency)) {
        // The suspend saves the count, stops a running controller and lifts a rolling shutter's stop request.
        sensorSendSuspend();
        callSlot(&SensorFunctions::sensorSetPixelClock, clock);
        sensorSendResume();
        setMirror(applied, reg::ifc::kDeviceClockFrequency, clock);
        setMirror(appliedAcquisition, reg::ac::kExposureTime, kMirrorChanged);
        setMirror(applied, reg::ifc::kWidth, kMirrorChanged);
        setMirror(applied, reg::ifc::kTapBalancingMode, kMirrorChanged);
    }
    callSlot(&SensorFunctions::sensorApplyCalibrationData);
    set(commonReadOnly(reg::cro::kDeviceClockFrequency), clock * kClockHzPerKHz);
    const std::uint32_t phase = value(ifcRw(reg::ifc::kDeviceClockPLLPhaseShift));
    const std::uint32_t appliedPhase = mirror(applied, reg::ifc::kDeviceClockPLLPhaseShift);
    if (phase != appliedPhase) {
        // The PLL is moved by the difference, not to an absolute phase: register 30 with 50
        // applied shifts by -20. After sensorSetClock has zeroed the mirror, the full register
        // value is applied again.
        PLL_SetClockShift(static_cast<std::int16_t>(phase - appliedPhase));
        setMirror(applied, reg::ifc::kDeviceClockPLLPhaseShift, phase);
    }
    const std::uint32_t exposureMode = value(acRw(reg::ac::kExposureMode));
    // A changed master mode also requires the exposure mode to be sent again, and both cases mark
    // exposure time and trigger source for renewal.
    if (exposureMode != mirror(appliedAcquisition, reg::ac::kExposureMode) ||
        p->masterMode != appliedMasterMode) {
        callSlot(&SensorFunctions::sensorSetExposeMode, exposureMode);
        setMirror(appliedAcquisition, reg::ac::kExposureMode, exposureMode);
        setMirror(appliedAcquisition, reg::ac::kExposureTime, kMirrorExposeMode);
        setMirror(appliedAcquisition, reg::ac::kTriggerSource, kMirrorChanged);
        appliedMasterMode = p->masterMode;
    }
    const std::uint32_t gainMode = value(acRw(reg::ac::kGainMode));
    if (gainMode != mirror(appliedAcquisition, reg::ac::kGainMode)) {
        callSlot(&SensorFunctions::sensorSetGainMode, gainMode);
        setMirror(appliedAcquisition, reg::ac::kGainMode, gainMode);
    }
    // Runs last, when clock, phase, exposure mode and gain mode are settled and the mirrors carry
    // the marks set above.
    return callSlot(&SensorFunctions::sensorUpdateSensor);
}

// The sensor manager replaces this stand-in with its update of a temporary frame rate.
__attribute__((weak)) void SM_UpdateTemporaryFrameRate(void) {}
