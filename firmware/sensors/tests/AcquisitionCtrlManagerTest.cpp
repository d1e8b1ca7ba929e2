// The gain PID, the exposure law and the shared statistics area of automatic exposure and gain, on a
// created camera's copy of the firmware.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "firmware/core/Statistics.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

namespace acm = fw::acm;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;

// Runs the automatic exposure and gain code on a created camera, either on a record built by the
// test or on the camera's own live state. The control-law tests fill an Auto through prepare,
// override single members, run autoStep with a measured and a target grey level, and read the
// results back from the same record. The callback, area and grey-level tests use register writes
// or the segment memory instead, then look at the live record or the statistics device. Functions
// are fetched by name, so the string and the type inside decltype must name the same function.
class AcquisitionControl : public sensortest::CreatedCamera {
protected:
    // The upper limit comes before the lower one here, as in PIDControllerInit and
    // PIDControllerChangeBoundaries. Both are doubles, so swapping them compiles and shows up only
    // as a refusal.
    PIDController pid(double Ts, double Kp, double Ki, double Kd, double max, double min) {
        PIDController p{};
        EXPECT_EQ(0, fn<decltype(PIDControllerInit)>("PIDControllerInit")(&p, Ts, Kp, Ki, Kd, max, min));
        return p;
    }
    double step(PIDController& p, double e) {
        return fn<decltype(PIDControllerStep)>("PIDControllerStep")(&p, e);
    }
    // A record with one exposure controller, as the initialisation leaves it, for exposure alone.
    struct Auto {
        // The start exposure is 1000, which the expected values below build on. 0.15 is the
        // integral gain of sensitivity 50 (50 x 0.003), and with the 0.5 it makes the 0.65 by
        // which a first incremental step weighs its error.
        ExposureController x{0.15, 0.5, 1.0, 0.0, 1000.0, 0.0, 100000.0, 10.0};
        AutoControlRecord r{};
    };
    // Fills the caller's object in place because the record keeps a pointer to the controller
    // beside it. A copy of a prepared Auto would still point at the controller of the first one.
    void prepare(Auto& a) {
        a.r.exposureAuto = acm::kContinuous;
        a.r.gainAuto = acm::kOff;
        a.r.exposureLower = 10;
        a.r.exposureUpper = 100000;
        a.r.sensitivity = 50;
        a.r.tolerance = 2;
        a.r.gainLower = 0;
        a.r.gainUpper = 2400;
        a.r.exposure = &a.x;
        // Only the proportional gain is set, so the integrator adds nothing and a step without
        // error yields the feed-forward alone. The output limits repeat the record's gain range of
        // 0 to 2400.
        a.r.pid = pid(0.01, 120, 0, 0, 2400, 0);
    }
    void autoStep(Auto& a, std::int32_t measured, std::int32_t target) {
        fn<decltype(AcquisitionCtrlAutoStep)>("AcquisitionCtrlAutoStep")(&a.r, measured, target);
    }
    std::uint8_t* seg(std::uint32_t address) {
        return static_cast<std::uint8_t*>(
            fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(address));
    }
    // Gives a reference into the segment memory. A plain store through it runs no update handler,
    // so a test that needs the firmware to react calls the update itself or goes through
    // camera.write32.
    std::uint32_t& ac(std::uint32_t offset) { return segmentWord(seg(reg::kAcRw), offset); }
};

TEST_F(AcquisitionControl, PidStepFreezesTheIntegratorWhileSaturatedUnlessTheErrorPullsItBack) {
    struct Case {
        const char* what;
        double integrator, e;
        double output, integratorAfter;
        std::uint32_t saturated;
    };
    // Kp 1, Ki 1, Ts 1, limits -10 and 10.
    const Case cases[] = {{"at max, positive integrator, positive error", 30, 5, 10, 30, 1},
                          {"at max, positive integrator, negative error", 30, -5, 10, 25, 0},
                          {"at min, negative integrator, positive error", -30, 5, -10, -25, 0},
                          {"at min, negative integrator, negative error", -30, -5, -10, -30, 1},
                          {"integrator 0 at max stays frozen", 0, 20, 10, 0, 1},
                          {"integrator 0 at min stays frozen", 0, -20, -10, 0, 1},
                          {"inside the limits integrates", 0, 2, 2, 2, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PIDController p = pid(1, 1, 1, 0, 10, -10);
        p.integrator = c.integrator;
        EXPECT_DOUBLE_EQ(c.output, step(p, c.e));
        EXPECT_DOUBLE_EQ(c.integratorAfter, p.integrator);
        EXPECT_EQ(c.saturated, p.saturated);
        // The feedback is the part the limits cut off, raw sum minus output. Integrator 30 and
        // error 5 give 35 - 10 = 25; inside the limits it is 0.
        EXPECT_DOUBLE_EQ(c.integrator + c.e - c.output, fn<decltype(PIDControllerGetAntiWindUpFeedback)>(
                                                            "PIDControllerGetAntiWindUpFeedback")(&p));
        EXPECT_DOUBLE_EQ(c.e, p.lastError);
    }
    // The derivative over the sample time, and the feed-forward on top.
    PIDController d = pid(0.5, 0, 0, 1, 100, -100);
    d.feedForward = 3;
    EXPECT_DOUBLE_EQ(3 + 4 / 0.5, step(d, 4));
    // The second step relies on the error 4 stored by the first: 3 + 2 / 0.5 = 7, where the first
    // gave 3 + 4 / 0.5 = 11.
    EXPECT_DOUBLE_EQ(3 + (6 - 4) / 0.5, step(d, 6));
}

TEST_F(AcquisitionControl, PidRefusalsKeepTheOldSettings) {
    const auto init = fn<decltype(PIDControllerInit)>("PIDControllerInit");
    struct Case {
        const char* what;
        double Ts, Kp, Ki, Kd, max, min;
    };
    const Case refused[] = {{"Kp negative", 1, -1, 0, 0, 1, 0}, {"Ki negative", 1, 1, -1, 0, 1, 0},
                            {"Kd negative", 1, 1, 0, -1, 1, 0}, {"Ts 0", 0, 1, 0, 0, 1, 0},
                            {"Ts negative", -1, 1, 0, 0, 1, 0}, {"min above max", 1, 1, 0, 0, 1, 2}};
    // A refused init is not free of effects: it clears the integrator and the last error, while
    // the sample time, gains, limits and feed-forward stay. All of these start at non-zero values,
    // so a reset and a kept value can be told apart.
    for (const Case& c : refused) {
        SCOPED_TRACE(c.what);
        PIDController p = pid(0.25, 7, 8, 9, 50, -50);
        p.integrator = 4;
        p.lastError = 5;
        p.feedForward = 6;
        EXPECT_EQ(-1, init(&p, c.Ts, c.Kp, c.Ki, c.Kd, c.max, c.min));
        EXPECT_EQ(0, p.integrator);
        EXPECT_EQ(0, p.lastError);
        EXPECT_EQ(0.25, p.Ts);
        EXPECT_EQ(7, p.Kp);
        EXPECT_EQ(50, p.max);
        EXPECT_EQ(6, p.feedForward);
    }
    PIDController p = pid(0.25, 7, 8, 9, 50, -50);
    const auto bounds = fn<decltype(PIDControllerChangeBoundaries)>("PIDControllerChangeBoundaries");
    EXPECT_EQ(-1, bounds(&p, 1, 2));
    EXPECT_EQ(50, p.max);
    EXPECT_EQ(-50, p.min);
    // Equal limits are accepted; only a minimum above the maximum is refused.
    EXPECT_EQ(0, bounds(&p, 3, 3));
    EXPECT_EQ(3, p.max);
    const auto sample = fn<decltype(PIDControllerChangeSampleTime)>("PIDControllerChangeSampleTime");
    EXPECT_EQ(-1, sample(&p, 0));
    EXPECT_EQ(-1, sample(&p, -2));
    EXPECT_EQ(0.25, p.Ts);
    EXPECT_EQ(0, sample(&p, 0.5));
    EXPECT_EQ(0.5, p.Ts);

    const auto tn = fn<decltype(PIDControllerConvertTnToKi)>("PIDControllerConvertTnToKi");
    // The integral gain is Kp / Tn, 2 / 4 = 0.5. A Tn of 0 or below divides nothing and yields Kp
    // x 1e100 instead, so no infinity or negative gain arises.
    EXPECT_DOUBLE_EQ(0.5, tn(2, 4));
    EXPECT_DOUBLE_EQ(2e100, tn(2, 0));
    EXPECT_DOUBLE_EQ(2e100, tn(2, -1));
    EXPECT_DOUBLE_EQ(6, fn<decltype(PIDControllerConvertTvToKd)>("PIDControllerConvertTvToKd")(2, 3));

    const auto feed = fn<decltype(PIDControllerSetFeedforward)>("PIDControllerSetFeedforward");
    PIDController f = pid(1, 1, 0, 0, 10, -10);
    // The feed-forward is clamped to the output limits when it is set, so 100 is kept as 10 and
    // the getter returns the clamped value.
    for (const auto& [value, kept] : {std::pair{100.0, 10.0}, {-100.0, -10.0}, {3.0, 3.0}}) {
        feed(&f, value);
        EXPECT_EQ(kept, fn<decltype(PIDControllerGetFeedforward)>("PIDControllerGetFeedforward")(&f))
            << value;
    }
}

TEST_F(AcquisitionControl, ALargeErrorJumpsByTheTargetRatioAndTheIncrementalStepFollows) {
    Auto a;
    prepare(a);
    // 50 / (50 - 0.425 x 25): the jump, and the incremental step of the same frame adds nothing.
    a.x.previousError = 0.3;
    autoStep(a, 25, 50);
    EXPECT_NEAR(1000 * 50 / 39.375, a.x.exposure, 1e-9);
    EXPECT_NEAR(1.27, a.x.exposure / 1000, 0.005);
    EXPECT_EQ(0, a.x.previousError);
    // The record holds whole units, and the fraction is dropped rather than rounded: 1269.84
    // becomes 1269.
    EXPECT_EQ(1269, a.r.currentExposure);

    struct Case {
        const char* what;
        std::int32_t target, measured, sensitivity;
        double exposure, lower, upper, after;
    };
    // In the third case the measurement 0 is replaced by 1 as divisor, so the error 5 stays 5 and
    // the incremental step gives 1000 x (1 + 0.65 x 5) = 4250. In the fourth, 90000 x 1.27 would
    // be about 114286 and is cut to 100000. The last one has no error at all, yet the limits still
    // apply, and the upper one wins over a contradicting lower one.
    const Case cases[] = {
        {"ratio clamped to 900", 1000, 0, 365, 10, 1, 1e6, 9000},
        {"ratio clamped to 1/900", 1, 1000, 365, 900000, 1, 1e6, 1000},
        {"measured 0 counts as 1", 5, 0, 50, 1000, 1, 1e6, 1000 * (1 + 0.65 * 5)},
        {"clamped to the upper limit", 50, 25, 50, 90000, 1, 100000, 100000},
        {"a lower limit above the upper gives the upper", 50, 50, 50, 1000, 5000, 3000, 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Auto b;
        prepare(b);
        b.r.sensitivity = c.sensitivity;
        b.r.exposureLower = static_cast<std::int32_t>(c.lower);
        b.r.exposureUpper = static_cast<std::int32_t>(c.upper);
        b.x.exposure = c.exposure;
        autoStep(b, c.measured, c.target);
        EXPECT_NEAR(c.after, b.x.exposure, 1e-6 * c.after);
        EXPECT_TRUE(std::isfinite(b.x.exposure));
    }
}

TEST_F(AcquisitionControl, TheErrorIsHeldAtZeroAfterTwoExactHitsUntilItLeavesTheBand) {
    Auto a;
    prepare(a);
    a.r.lastError = 5;
    struct Frame {
        std::int32_t measured;
        bool corrects;
        std::uint32_t inTolerance;
    };
    // Tolerance 2 around 50.
    const Frame frames[] = {{47, true, 0},  {49, true, 0},  {50, false, 0}, {50, false, 1}, {49, false, 1},
                            {52, false, 1}, {48, false, 1}, {53, true, 0},  {51, true, 0}};
    int n = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE(n++);
        autoStep(a, f.measured, 50);
        // The normalised error the exposure law keeps is the correction over the measurement.
        EXPECT_EQ(f.corrects, a.x.previousError != 0) << f.measured;
        EXPECT_EQ(f.inTolerance, a.r.inTolerance);
    }
}

TEST_F(AcquisitionControl, BothAutosLatchThePreferredQuantityAtItsLimitThenRegulateTheOther) {
    struct Case {
        const char* what;
        std::uint32_t shortExposureFirst, latch;
        double exposure;
        std::int32_t gain;
        std::int32_t measured;
        std::uint32_t latchAfter;
        double exposureAfter;    // < 0: above the start value
        std::int32_t gainAfter;  // -1: above the lower limit
    };
    // Exposure 10 to 20000 µs, gain 0 to 2400, target 50.
    const Case cases[] = {
        {"low gain: gain held low, exposure regulates", 0, 0, 1000, 0, 25, 0, -1, 0},
        {"low gain: exposure at its limit latches, gain regulates", 0, 0, 20000, 0, 25, 1, 20000, -1},
        {"low gain: latched, gain falls", 0, 1, 20000, 500, 53, 1, 20000, -1},
        {"low gain: gain at its lower limit releases", 0, 1, 20000, 0, 75, 0, 20000 * 50 / (50 + 0.425 * 25),
         0},
        {"short exposure: exposure pushed short, gain regulates", 1, 0, 1000, 0, 25, 0,
         1000 * 50 / (50 + 42.5), -1},
        {"short exposure: gain at its limit latches, exposure regulates", 1, 0, 1000, 2400, 25, 1, -1, 2400},
        {"short exposure: exposure at its lower limit releases", 1, 1, 10, 2400, 53, 0, 10, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Auto a;
        prepare(a);
        a.r.gainAuto = acm::kContinuous;
        a.r.exposureUpper = 20000;
        a.r.shortExposureFirst = c.shortExposureFirst;
        a.r.limitLatch = c.latch;
        a.x.exposure = c.exposure;
        a.r.currentGain = c.gain;
        // The gain step starts from the feed-forward, so it has to agree with currentGain for the
        // case to begin at the stated gain.
        a.r.pid.feedForward = c.gain;
        autoStep(a, c.measured, 50);
        EXPECT_EQ(c.latchAfter, a.r.limitLatch);
        if (c.exposureAfter < 0) {
            EXPECT_GT(a.x.exposure, c.exposure);
        } else {
            EXPECT_NEAR(c.exposureAfter, a.x.exposure, 1e-6 * c.exposureAfter);
        }
        if (c.gainAfter < 0) {
            EXPECT_GT(a.r.currentGain, 0);
            // For a latched case with too bright an image, being above 0 is too weak a check; the
            // gain must also have fallen from its start value.
            if (c.latch && c.measured > 50) {
                EXPECT_LT(a.r.currentGain, c.gain);
            }
        } else {
            EXPECT_EQ(c.gainAfter, a.r.currentGain);
        }
    }
}

TEST_F(AcquisitionControl, SequencedExposureCorrectsNothing) {
    Auto a;
    prepare(a);
    a.r.exposureAuto = acm::kSequenced;
    a.r.gainAuto = acm::kContinuous;
    // currentGain starts at 0, so the 300 expected below can only come from the feed-forward, with
    // no correction added for the dark measurement of 10 against 50.
    a.r.pid.feedForward = 300;
    autoStep(a, 10, 50);
    EXPECT_EQ(1000, a.x.exposure);
    EXPECT_EQ(1000, a.r.currentExposure);
    EXPECT_EQ(300, a.r.currentGain);
}

TEST_F(AcquisitionControl, TheStatisticIsSkippedAtFrameRate0AndWhileNotAcquiring) {
    // This is the camera's live record, not a local Auto, so the loop resets the exposure and the
    // last error before each case.
    AutoControlRecord& r = *fn<decltype(ACM_GetAutoControlRecord)>("ACM_GetAutoControlRecord")();
    ASSERT_NE(nullptr, r.exposure);
    std::uint8_t* cr = seg(reg::kCommonReadOnly);
    const auto callback =
        fn<decltype(AcquisitionCtrlStatisticsCallback)>("AcquisitionCtrlStatisticsCallback");
    // Goes through the register write so that the live record takes over the mode, which the next
    // line checks before the callback is used.
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureAuto, acm::kContinuous));
    ASSERT_EQ(acm::kContinuous, r.exposureAuto);
    StatisticResult result{};
    result.brightness = 10;
    struct Case {
        const char* what;
        std::uint32_t rate, acquisitionMode;
        bool steps;
    };
    const Case cases[] = {{"frame rate 0", 0, acm::kSingleFrame, false},
                          {"continuous, not acquiring", 3000, 1, false},
                          {"single frame", 3000, acm::kSingleFrame, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rate and acquisition mode are stored straight into the segments, so the callback has to
        // read them from there when it runs.
        segmentWord(cr, cro::kResultingFrameRate) = c.rate;
        ac(fw::sreg::ac::kAcquisitionMode) = c.acquisitionMode;
        r.exposure->exposure = 1000;
        r.lastError = 0;
        callback(&r, &result);
        // The last error doubles as a trace of the step: it becomes target minus brightness when
        // the callback regulates and stays at the 0 set above when it skips.
        EXPECT_EQ(c.steps, r.lastError == r.target - 10) << r.lastError;
        EXPECT_EQ(c.steps, r.exposure->exposure > 1000);
        if (c.steps) {
            // The frame period and the sensitivity's integral gain.
            EXPECT_NEAR(segmentWord(cr, cro::kFrameRateScale) / 3000.0, r.pid.Ts, 1e-9);
            EXPECT_NEAR(50 * 0.003, r.exposure->Ki, 1e-12);
        }
    }
}

TEST_F(AcquisitionControl, TheStatisticsAreaFollowsTheModeAndTheThreeAreaGroupsStayEqual) {
    const auto update = fn<decltype(AcquisitionCtrlManagerUpdate)>("AcquisitionCtrlManagerUpdate");
    VsStatisticDevice* core = fn<decltype(vs_statistic_open)>("vs_statistic_open")("/dev/vs_statistic_0");
    ASSERT_NE(nullptr, core);
    // Image width and height, a horizontal and a vertical factor of 2, and a summing factor of 1.
    // User areas are written in scaled-down pixels, while the device gets them multiplied by the
    // two factors.
    DmUpdateContext scaled{{640, 480, 2, 2, 1}};
    struct Group {
        const char* name;
        std::uint32_t mode, x, y, width, height;
    };
    const Group groups[] = {
        {"exposure", acm::kExposureAutoAoiMode, acm::kExposureAutoOffsetX, acm::kExposureAutoOffsetY,
         acm::kExposureAutoWidth, acm::kExposureAutoHeight},
        {"gain", acm::kGainAutoAoiMode, acm::kGainAutoOffsetX, acm::kGainAutoOffsetY, acm::kGainAutoWidth,
         acm::kGainAutoHeight},
        {"white balance", acm::kBalanceWhiteAutoAoiMode, acm::kBalanceWhiteAutoOffsetX,
         acm::kBalanceWhiteAutoOffsetY, acm::kBalanceWhiteAutoWidth, acm::kBalanceWhiteAutoHeight}};
    struct Case {
        const char* what;
        std::uint32_t mode, x, y, width, height;
        std::uint32_t ax, ay, aw, ah;
    };
    // The centre area is a quarter of each dimension: 640 / 4 = 160 wide, starting at (640 - 160)
    // / 2 = 240. In the cut case, 300 x 2 = 600 leaves 640 - 600 = 40 of the 200 wanted columns.
    // Past the image, 800 and 600 are pulled back to the last pixel, 639 and 479, with size 1 x 1.
    // An unlisted mode gives 100 x 100 at the origin, whatever size was written.
    const Case cases[] = {
        {"full", acm::kAoiFull, 10, 20, 100, 50, 0, 0, 640, 480},
        {"centre", acm::kAoiCenter, 10, 20, 100, 50, 240, 180, 160, 120},
        {"user, times the factors", acm::kAoiUser, 10, 20, 100, 50, 20, 40, 200, 100},
        {"user, cut at the image", acm::kAoiUser, 300, 200, 100, 50, 600, 400, 40, 80},
        {"user past the image keeps one pixel", acm::kAoiUser, 400, 300, 100, 50, 639, 479, 1, 1},
        {"another mode", 7, 10, 20, 100, 50, 0, 0, 100, 100}};
    for (const Group& source : groups)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(source.name) + ": " + c.what);
            ac(source.mode) = c.mode;
            ac(source.x) = c.x;
            ac(source.y) = c.y;
            ac(source.width) = c.width;
            ac(source.height) = c.height;
            // The address tells the update which group was changed. Only that group was stored
            // above, so the other two match it afterwards only if the update copied its values
            // into them.
            EXPECT_EQ(0u, update(1, reg::kAcRw + source.mode, 4, &scaled));
            EXPECT_EQ(c.ax, core->aoiX);
            EXPECT_EQ(c.ay, core->aoiY);
            EXPECT_EQ(c.aw, core->aoiWidth);
            EXPECT_EQ(c.ah, core->aoiHeight);
            for (const Group& g : groups) {
                EXPECT_EQ(c.mode, ac(g.mode)) << g.name;
                EXPECT_EQ(c.x, ac(g.x)) << g.name;
                EXPECT_EQ(c.y, ac(g.y)) << g.name;
                EXPECT_EQ(c.width, ac(g.width)) << g.name;
                EXPECT_EQ(c.height, ac(g.height)) << g.name;
            }
        }
}

TEST_F(AcquisitionControl, OneGreyLevelForBothAutosAndTheTargetScaledBySumming) {
    AutoControlRecord& r = *fn<decltype(ACM_GetAutoControlRecord)>("ACM_GetAutoControlRecord")();
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + acm::kGainAutoAverageGrey, 70));
    EXPECT_EQ(70u, camera.read32(reg::kAcRw + acm::kExposureAutoAverageGrey));
    EXPECT_EQ(70, r.target);
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + acm::kExposureAutoAverageGrey, 40));
    EXPECT_EQ(40u, camera.read32(reg::kAcRw + acm::kGainAutoAverageGrey));
    EXPECT_EQ(40, r.target);
    // The record follows the limits and the tolerance.
    ASSERT_EQ(0u, camera.write32(acm::kIacRw + acm::kBrightnessTolerance, 5));
    EXPECT_EQ(5, r.tolerance);
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + acm::kExposureAutoUpperLimit, 15000));
    EXPECT_EQ(15000, r.exposureUpper);
    const auto update = fn<decltype(AcquisitionCtrlManagerUpdate)>("AcquisitionCtrlManagerUpdate");
    // Same layout as in the area test, here with a summing factor of 2: the grey level 40 becomes
    // the target 40 / 2 = 20.
    DmUpdateContext summed{{640, 480, 1, 1, 2}};
    EXPECT_EQ(0u, update(1, reg::kAcRw + acm::kExposureAutoAverageGrey, 4, &summed));
    EXPECT_EQ(20, r.target);
}

}  // namespace
