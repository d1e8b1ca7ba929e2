/*
 * Turns the white balance ratios, digital gain and digital black level held in registers into
 * values the pipeline uses. Initialisation finds the segments, offers features by sensor type,
 * writes defaults and registers the statistics callback. From then on ratios arrive by a register
 * write, handled in the Update, or from the callback, which computes them from the channel means;
 * both paths end in RGBGainUpdate, which fills the white balance user data element. The applied
 * acquisition copy shows the Update what has changed. Locks nest as register lock, auto-mode
 * section, user data mutex.
 */
#include "firmware/sensors/AnalogCtrlManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/Utilities.h"
#include "firmware/core/VideoStream.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/ControlManagerSupport.h"
#include "firmware/sensors/SensorFunctions.h"
#include "firmware/sensors/SensorInit.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorServices.h"

namespace {

using namespace fw::ctl;  // word access, Section, offer
namespace ana = fw::ana;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;
constexpr const char* kName = "AnalogCtrlManager";
constexpr const char* kWhiteBalanceCore = "/dev/video_stream_whitebalance_0";
constexpr float kUnit = 10000.0f;  // multipliers are in 1/10000
constexpr std::uint32_t kWhiteAutoMask = 0x10000;

// Segment base pointers. A null ac also serves as the sign that initialisation has not run, and
// the Update, the callback and the gain functions return early on it.
struct Segments {
    std::uint8_t* cro = nullptr;
    std::uint8_t* ac = nullptr;
    std::uint8_t* ifc = nullptr;
    std::uint8_t* adv = nullptr;
    std::uint8_t* kz = nullptr;
};
Segments seg;  // set by the initialisation on the register road

// The ratios are consecutive 4-byte floats, so selector 2 lies 8 bytes past the base. The 12-byte
// window tested in the Update covers exactly selectors 0 to 2 and must grow with any further
// selector.
std::uint32_t ratioAddress(std::uint32_t selector) {
    return ana::kBalanceRatio + 4 * selector;
}

// Acquire ordering makes whatever was written before a release store of the pointer visible to the
// thread that loads it here.
void* autoModeSection() {
    return __atomic_load_n(&g_pAutoModeUpdateCriticalSection, __ATOMIC_ACQUIRE);
}

// Whether the manager holds a statistics request: taken on the way into an active BalanceWhiteAuto and
// given back on the way out, never for a change between two other values (the usage count is shared, and
// the applied copy can change under the manager).
bool whiteRequested = false;
void holdRequest(bool wanted) {
    if (whiteRequested == wanted)
        return;
    if (wanted)
        statisticsRequestUsage();
    else
        statisticsRevokeUsageRequest();
    whiteRequested = wanted;
}

// Zero stands for a sensor without a colour filter. The register is read on every call, so a
// changed colour order is picked up without a cached copy going stale.
std::uint32_t parity() {
    return word(seg.cro, cro::kColorFilterA);
}
bool greenRatioOffered() {
    return CAPS_ReadBit(&g_DeviceCapsStore, ana::kCapsRatioSelectorEntries, 2) == 1;
}
// Relies on the active modes forming one unbroken range of values; a new active mode has to lie
// between these two ends.
bool whiteAutoActive(std::uint32_t v) {
    return v >= ana::kOnce && v <= ana::kOnceAndSave;
}

// A raw float of the consumer's limited to the range, NaN as the minimum: the multipliers stay finite.
float limitedRatio(float v) {
    const float lower = real(seg.cro, ana::kBalanceRatioMin), upper = real(seg.cro, ana::kBalanceRatioMax);
    // The clamp below would let NaN through, because every comparison with NaN is false and
    // std::max and std::min then return their first argument.
    if (std::isnan(v))
        return lower;
    return std::min(std::max(v, lower), upper);
}

}  // namespace

std::int32_t RegisterAnalogCtrlManager(void) {
    bool ok = DM_RegisterInitializeFunction(kName, AnalogCtrlManagerInitialize) == 0;
    // The call stands before "&& ok" so that short-circuiting cannot skip the second registration
    // when the first has failed.
    ok = DM_RegisterUpdateFunction(kName, AnalogCtrlManagerUpdate) == 0 && ok;
    return ok ? 0 : -1;
}

std::int32_t UnregisterAnalogCtrlManager(void) {
    // Withdrawn before the manager functions, under the same name that initialisation used to
    // register it.
    statisticsUnregisterCallback(AutoWhiteBalance, "AnalogCtrlManagerInitialize");
    bool ok = DM_UnregisterInitializeFunction(kName) == 0;
    ok = DM_UnregisterUpdateFunction(kName) == 0 && ok;
    return ok ? 0 : -1;
}

std::uint32_t AnalogCtrlManagerInitialize(void) {
    seg.cro = fw::ctl::segment(reg::kCommonReadOnly, "COMMONREADONLY_SEGMENT_OFFSET",
                               "AnalogCtrlManagerInitialize", __LINE__);
    seg.ac = fw::ctl::segment(reg::kAcRw, "AC_RW_SEGMENT_OFFSET", "AnalogCtrlManagerInitialize", __LINE__);
    seg.ifc = fw::ctl::segment(reg::kIfcRw, "IFC_RW_SEGMENT_OFFSET", "AnalogCtrlManagerInitialize", __LINE__);
    seg.adv = fw::ctl::segment(reg::kAdvRw, "ADV_RW_SEGMENT_OFFSET", "AnalogCtrlManagerInitialize", __LINE__);
    seg.kz = fw::ctl::segment(reg::kKzRw, "KZ_RW_SEGMENT_OFFSET", "AnalogCtrlManagerInitialize", __LINE__);
    std::uint8_t* applied = sensorGetActAcquisitionReg();
    const SensorParameter* p = sensorGetSensorParameter();

    // 2. White balance on a colour sensor.
    if (parity() != 0 && p) {
        FpgaCoreDevice* core = video_stream_whitebalance_open(kWhiteBalanceCore);
        offer(ana::kCapsFeatures8, {26, 27});
        offer(ana::kCapsRatioSelectorEntries, {0, 1});
        if (p->whiteBalanceFilterMode == 0) {
            offer(ana::kCapsFeatures8, {28, 29, 30, 31, 32, 33});
            offer(ana::kCapsWhiteAutoEntries, {0, 1, 2});
            offer(ana::kCapsWhiteAoiModes, {0, 1, 2});
        }
        // Has to precede RGBGainUpdate, which asks greenRatioOffered whether to use the green
        // ratio or a fixed 1.0.
        if (p->sensorInfo.colorMode == 0)
            offer(ana::kCapsRatioSelectorEntries, {2});
        video_stream_whitebalance_config(core, parity());
        if (p->whiteBalanceFilterMode == 1)
            video_stream_whitebalance_use_polfilter(core, 1);
        const auto maximum =
            static_cast<float>(video_stream_whitebalance_get_maximum_multiplication_value(core));
        // The limits are reciprocal: a core maximum of 40000 gives 4.0 here and 0.25 below. Both
        // must be in place before RGBGainUpdate, as limitedRatio reads them from the registers.
        setReal(seg.cro, ana::kBalanceRatioMax, maximum / kUnit);
        setReal(seg.cro, ana::kBalanceRatioMin, kUnit / maximum);
        // The sensor's defaults are in thousandths, so 1500 becomes a ratio of 1.5.
        for (std::uint32_t s : {ana::kRatioR, ana::kRatioB, ana::kRatioG})
            setReal(seg.ac, ratioAddress(s), static_cast<float>(p->defaultBalanceRatios[s] / 1000.0));
        setWord(seg.ac, ana::kBalanceWhiteAuto, p->defaultBalanceWhiteAuto);
        setWord(applied, ana::kBalanceWhiteAuto, p->defaultBalanceWhiteAuto);
        // The register and the applied copy were just set equal, so the Update will see no change
        // for a default that is already active; the statistics request must be taken here.
        holdRequest(whiteAutoActive(p->defaultBalanceWhiteAuto));
        setWord(seg.ac, fw::acm::kBalanceWhiteAutoAoiMode, 0);
        setWord(seg.ac, fw::acm::kBalanceWhiteAutoOffsetX, 0);
        setWord(seg.ac, fw::acm::kBalanceWhiteAutoOffsetY, 0);
        // With both offsets at zero, the white balance area starts out as the whole sensor.
        setWord(seg.ac, fw::acm::kBalanceWhiteAutoWidth, word(seg.cro, cro::kSensorWidth));
        setWord(seg.ac, fw::acm::kBalanceWhiteAutoHeight, word(seg.cro, cro::kSensorHeight));
    }
    // 3. The multipliers.
    RGBGainUpdate();
    // 4. Gamma, unless the sensor is a Bayer one without a colour filter.
    if (!(word(seg.cro, cro::kSensorColorMode) == 1 && parity() == 0)) {
        offer(ana::kCapsGammaSelector, {0, 1});
        offer(ana::kCapsFeatures8, {25, 23, 24});
    }
    // 5. The digital ranges.
    const auto gainScale = static_cast<std::int32_t>(word(seg.cro, cro::kGainScale));
    const auto blackScale = static_cast<std::int32_t>(word(seg.cro, cro::kBlackLevelScale));
    // The range is symmetric around zero, which is the default written below. The product is
    // formed as a signed number and its bit pattern stored in the unsigned word.
    setWord(seg.cro, ana::kGainDigitalMin,
            static_cast<std::uint32_t>(-static_cast<std::int32_t>(ana::kGainScale) * gainScale));
    setWord(seg.cro, ana::kGainDigitalMax,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(ana::kGainScale) * gainScale));
    setWord(seg.cro, ana::kBlackLevelDigitalMin,
            static_cast<std::uint32_t>(-static_cast<std::int32_t>(ana::kBlackLevelScale) * blackScale));
    setWord(seg.cro, ana::kBlackLevelDigitalMax,
            static_cast<std::uint32_t>(static_cast<std::int32_t>(ana::kBlackLevelScale) * blackScale));
    setWord(seg.ac, ana::kGainDigitalAll, 0);
    offer(ana::kCapsBlackLevelSelector, {1});
    setWord(seg.ac, ana::kBlackLevelDigitalAll, 0);
    // 6. The statistics.
    statisticsRegisterCallback(AutoWhiteBalance, nullptr, "AnalogCtrlManagerInitialize");
    // The statistics side starts from the same red and blue defaults as the ratio registers, with
    // green as the reference at 1.0.
    if (p)
        setStatisticsColorGain(static_cast<float>(p->defaultBalanceRatios[ana::kRatioR] / 1000.0), 1.0f,
                               static_cast<float>(p->defaultBalanceRatios[ana::kRatioB] / 1000.0));
    return 0;
}

std::uint32_t AnalogCtrlManagerUpdate(std::uint32_t, std::uint32_t address, std::uint32_t length,
                                      DmUpdateContext*) {
    if (!seg.ac)
        return 0;
    std::uint8_t* applied = sensorGetActAcquisitionReg();
    // 1. The ratios, or the mirror that swaps the colour order.
    if (doesOverlap(reg::kAcRw + ana::kBalanceRatio, 12, address, length) ||
        doesOverlap(reg::kIfcRw + fw::sreg::ifc::kReverseX, 4, address, length)) {
        // Keeps the statistics callback from replacing the ratios while the multipliers are being
        // derived from them.
        Section locked(autoModeSection());
        RGBGainUpdate();
    }
    // 2. The statistics usage of automatic white balance.
    const std::uint32_t whiteAuto = word(seg.ac, ana::kBalanceWhiteAuto);
    // The difference may also come from the callback, which switches a finished once mode off in
    // the register alone. The request is then given back here, on the next Update.
    if (whiteAuto != word(applied, ana::kBalanceWhiteAuto)) {
        Section locked(autoModeSection());
        holdRequest(whiteAutoActive(whiteAuto));
        setWord(applied, ana::kBalanceWhiteAuto, whiteAuto);
    }
    // 3, 4. The digital gains and black level.
    ANA_UpdateActGains();
    if (word(seg.ac, ana::kBlackLevelDigitalAll) != word(applied, ana::kBlackLevelDigitalAll))
        setWord(applied, ana::kBlackLevelDigitalAll, word(seg.ac, ana::kBlackLevelDigitalAll));
    return 0;
}

void AutoWhiteBalance(void*, const StatisticResult* result) {
    fw::guardedVoid("AutoWhiteBalance", [&] {
        if (!result || !seg.ac)
            return;
        // The register road may be writing the ratios or BalanceWhiteAuto.
        fw::RegisterLockHold registers;
        const std::uint32_t mode = word(seg.ac, ana::kBalanceWhiteAuto);
        if (!whiteAutoActive(mode))
            return;
        const float r = result->meanR, g1 = result->meanG1, g2 = result->meanG2, b = result->meanB;
        FW_DBG(kWhiteAutoMask, "%s r = %f  g1 = %f  g2 = %f  b = %f\n", "AutoWhiteBalance", r, g1, g2, b);
        float rg = 0, gg = 0, bg = 0;
        if (greenRatioOffered()) {
            // Brings the other channels to the level of g2, which keeps a factor of 1. Means of r
            // 60, g1 100, g2 120 and b 80 give rg 2.0, gg 1.2 and bg 1.5.
            rg = g2 / r;
            gg = g2 / g1;
            bg = g2 / b;
        } else {
            // Without a separate green ratio the reference is the average of both greens. With g1
            // 100, g2 120 and r 55, rg is 220 / 110 = 2.0, which lifts red to the average of 110.
            const float s = g1 + g2;
            rg = s / (2 * r);
            bg = s / (2 * b);
            gg = 1.0f;
        }
        // A zero mean has made the quotient infinite or NaN by now; the limit turns these into the
        // maximum or the minimum.
        rg = limitedRatio(rg);
        bg = limitedRatio(bg);
        gg = limitedRatio(gg);
        FW_DBG(kWhiteAutoMask, "%s rg = %f  bg = %f gg = %f\n", "AutoWhiteBalance", rg, bg, gg);
        // A channel at or below the threshold carries too little signal for a useful quotient, so
        // the previous ratios stay in force.
        if (g1 > ana::kDarkChannel && r > ana::kDarkChannel && b > ana::kDarkChannel) {
            Section locked(autoModeSection());
            // The mode is read again under the auto-mode section, so ratios computed from this
            // result are dropped if automatic white balance has been switched off in the meantime.
            if (whiteAutoActive(word(seg.ac, ana::kBalanceWhiteAuto))) {
                setReal(seg.ac, ratioAddress(ana::kRatioR), rg);
                setReal(seg.ac, ratioAddress(ana::kRatioB), bg);
                setReal(seg.ac, ratioAddress(ana::kRatioG), gg);
                RGBGainUpdate();
            }
        }
        // One processed result ends either once mode. The applied copy is left alone on purpose of
        // the comparison in the Update, which needs the difference to release the statistics
        // request.
        if (mode == ana::kOnce || mode == ana::kOnceAndSave)
            setWord(seg.ac, ana::kBalanceWhiteAuto, ana::kOff);
    });
}

// Needs the segments to be set, since they are not checked here. The auto-mode section is the
// caller's to take; the Update and the callback both hold it. Without a white balance element
// nothing is programmed and no user data update is flagged.
void RGBGainUpdate(void) {
    void* found = nullptr;
    if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexWhiteBalance), &found) !=
            0 ||
        !found)
        return;
    auto* element = static_cast<SensorCtrlUserDataElement*>(found);
    FpgaCoreDevice* core = video_stream_whitebalance_open(kWhiteBalanceCore);
    if (parity() != 0) {
        video_stream_whitebalance_config(core, parity());
        // The registers can hold any bit pattern a consumer wrote. Limiting again here keeps NaN
        // and out-of-range values away from the division and the integer conversions below.
        const float rg = limitedRatio(real(seg.ac, ratioAddress(ana::kRatioR)));
        const float bg = limitedRatio(real(seg.ac, ratioAddress(ana::kRatioB)));
        const float gg = greenRatioOffered() ? limitedRatio(real(seg.ac, ratioAddress(ana::kRatioG))) : 1.0f;
        // Dividing by the smallest factor keeps every multiplier at 10000 or above. With rg 0.5,
        // gg 1.0 and bg 1.5, m is 0.5 and the result is r 10000, g0 and g1 20000, b 30000. The 1.0
        // in the list stands for g0.
        const float m = std::min({rg, bg, gg, 1.0f});
        FW_DBG(kWhiteAutoMask, "%s rg = %f  bg = %f gg0 = %f gg1 = %f min_gain = %f\n", "RGBGainUpdate", rg,
               bg, 1.0, gg, m);
        // In single precision and in this order, so that the smallest channel gets exactly 10000.
        const auto r = static_cast<std::uint32_t>(rg * kUnit / m), g0 = static_cast<std::uint32_t>(kUnit / m),
                   g1 = static_cast<std::uint32_t>(gg * kUnit / m),
                   b = static_cast<std::uint32_t>(bg * kUnit / m);
        // The image pointer is aimed at the element's buffer and the multipliers are set under one
        // hold of the mutex. The pointer is renewed on each call because the element is looked up
        // afresh each time.
        fw::UserDataLock lock(fw::userDataMutex());
        if (core)
            reinterpret_cast<VsWhiteBalanceDevice*>(core)->registerImage =
                reinterpret_cast<std::uint16_t*>(element->data);
        video_stream_whitebalance_set(core, r, g0, g1, b);
    } else {
        fw::UserDataLock lock(fw::userDataMutex());
        if (core)
            reinterpret_cast<VsWhiteBalanceDevice*>(core)->registerImage =
                reinterpret_cast<std::uint16_t*>(element->data);
        video_stream_whitebalance_set(core, 0, 0, 0, 0);
    }
    // Raised after the new values are in place and the mutex has been released.
    SensorCtrlSetUpdateUserDataNecessary(1);
}

// Reads the second entry of the array, so the caller must pass at least two. A null array also
// returns 0 and changes nothing.
std::int32_t ANA_UpdateAllDigitalGains(const std::uint32_t* gains) {
    if (!gains || !seg.ac)
        return 0;
    setWord(seg.ac, ana::kGainDigitalAll, gains[1]);
    return ANA_UpdateActGains();
}

std::int32_t ANA_UpdateActGains(void) {
    std::uint8_t* applied = sensorGetActAcquisitionReg();
    if (!seg.ac || !applied)
        return 0;
    // Either difference copies both values, which keeps the applied digital gain and pre-gain a
    // matching pair.
    if (word(seg.ac, ana::kGainDigitalAll) != word(applied, ana::kGainDigitalAll) ||
        word(seg.ac, fw::sreg::ac::kPreGain) != word(applied, fw::sreg::ac::kPreGain)) {
        setWord(applied, ana::kGainDigitalAll, word(seg.ac, ana::kGainDigitalAll));
        setWord(applied, fw::sreg::ac::kPreGain, word(seg.ac, fw::sreg::ac::kPreGain));
    }
    return 0;
}
