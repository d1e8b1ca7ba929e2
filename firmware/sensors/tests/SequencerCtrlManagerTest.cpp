// The sequencer on a created camera: sets and paths written through the register road, one frame callback
// per frame as the sensor controller's interrupt would run it, and the sensor's exposure slot recorded.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/IoManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "firmware/sensors/tests/SensorTestSupport.h"

namespace {

namespace seq = fw::seq;
namespace reg = fw::reg;
namespace cro = fw::sreg::cro;
// Values for the trigger activation register of a path; path() uses kRising unless told otherwise.
constexpr std::uint32_t kRising = 0, kFalling = 1, kAnyEdge = 2, kLevelHigh = 3, kLevelLow = 4;
// What the save and load command registers read while no command is pending. A pending save of set
// 5 reads 0 instead.
constexpr std::uint32_t kIdle = 0xFFFFFFFF;

// Global because the sensor's slot is a plain function pointer and recordExposure can carry no
// state. It outlives a test, so SetUp and reset() both clear it.
std::vector<std::uint32_t> g_exposures;
std::uint32_t recordExposure(std::uint32_t us) {
    g_exposures.push_back(us);
    return 0;
}

// Drives the sequencer the way its callers do: registers for the configuration, direct calls for
// the start, the frames and the values of a set. The camera is shared by all cases within a test,
// so cases that need a fresh state call reset().
class Sequencer : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        g_exposures.clear();
        // Installed after the base has created the camera. From here each exposure meant for the
        // sensor lands in g_exposures, in the order sent.
        table().sensorSetAutoExposeInternal = recordExposure;
    }
    std::uint32_t write(std::uint32_t offset, std::uint32_t value) {
        return camera.write32(reg::kSeqcRw + offset, value);
    }
    std::uint32_t read(std::uint32_t offset) { return camera.read32(reg::kSeqcRw + offset); }
    void path(std::uint32_t set, std::uint32_t p, std::uint32_t next, std::uint32_t source,
              std::uint32_t activation = kRising) {
        // Every set has two paths, stored next to each other as 32-bit words: set 2, path 1 is
        // word 5, so its offset is 20 in each of the three tables.
        const std::uint32_t at = 4 * (2 * set + p);
        // A failed ASSERT leaves just this helper and not the test that called it; the test is
        // marked as failed and runs on.
        ASSERT_EQ(0u, write(seq::kSetNext + at, next));
        ASSERT_EQ(0u, write(seq::kTriggerSource + at, source));
        ASSERT_EQ(0u, write(seq::kTriggerActivation + at, activation));
    }
    // The sets, paths and run state of a fresh initialisation, with the user outputs low.
    void reset() {
        ASSERT_EQ(0u, fn<decltype(SequencerCtrlManagerInitialize)>("SequencerCtrlManagerInitialize")());
        // Low outputs give the user output cases a known level to start from, so that a first
        // output(1) is a rising edge.
        output(0);
        g_exposures.clear();
    }
    void enable(std::uint32_t feature) { ASSERT_EQ(0u, write(seq::kFeatureEnable + 4 * feature, 1)); }
    void setValue(std::uint32_t set, std::int32_t kind, std::int32_t index, std::uint32_t value) {
        // Writes into the stored set without the register road. Kinds that have no index of their
        // own, such as width and height, are called with -1.
        fn<decltype(SEQM_UpdateValueInSequencerSet)>("SEQM_UpdateValueInSequencerSet")(set, kind, index,
                                                                                       value);
    }
    // The tables hold one 32-bit word per set, so set 5 is at table + 20.
    std::uint32_t stored(std::uint32_t table, std::uint32_t set) { return read(table + 4 * set); }
    SeqmRunState state() {
        SeqmRunState s{};
        fn<decltype(SEQM_GetRunState)>("SEQM_GetRunState")(&s);
        return s;
    }
    void start() {
        // Mode On comes first, then the start set is applied. state().applied therefore already
        // shows the start set before any frame has run.
        ASSERT_EQ(0u, write(seq::kMode, 1));
        fn<decltype(SEQM_SetStartSet)>("SEQM_SetStartSet")();
    }
    void frame() { fn<decltype(SEQM_FrameCallback)>("SEQM_FrameCallback")(nullptr, 0); }
    // The applied set after the start and after each of `frames` frames.
    std::vector<std::int32_t> run(std::uint32_t frames) {
        // The first entry is the state before any frame, so the result has frames + 1 entries:
        // run(3) returns four.
        std::vector<std::int32_t> applied{state().applied};
        for (std::uint32_t f = 0; f < frames; ++f) {
            frame();
            applied.push_back(state().applied);
        }
        return applied;
    }
    // The set number held in the control packet parameters, which follows state().applied one
    // frame later.
    std::uint32_t activeSet() {
        return fn<decltype(getSequencerSetActiveFromControlPacketParameters)>(
            "getSequencerSetActiveFromControlPacketParameters")();
    }
    void output(std::uint32_t value) {
        // One write carries the value of all user outputs; 1 raises UserOutput0 and leaves the
        // others low.
        ASSERT_EQ(0u, camera.write32(fw::dio::kDioRw + fw::dio::kUserOutputValue, value));
    }
    std::uint32_t validate(std::uint32_t set, std::int32_t kind, std::int32_t index, std::uint32_t value) {
        // The result is cast to unsigned so that it compares directly with status values such as
        // seq::kInvalidParameter.
        return static_cast<std::uint32_t>(fn<decltype(SEQM_ValidateValueForSequencerSet)>(
            "SEQM_ValidateValueForSequencerSet")(set, kind, index, value));
    }
    std::uint32_t& cr(std::uint32_t offset) {
        // Returns a reference into the live common read-only segment, so it shows the current
        // limit of this camera and not a copy.
        return segmentWord(fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(reg::kCommonReadOnly),
                           offset);
    }
};

TEST_F(Sequencer, TheDefaultSetsCycleOnePerFrameWithTheExposureOneFrameAhead) {
    // Nothing is offered on this build, and every feature starts disabled.
    for (std::uint32_t f = 0; f < seq::kFeatures; ++f)
        EXPECT_EQ(0u, read(seq::kFeatureEnable + 4 * f)) << f;
    EXPECT_EQ(kIdle, read(seq::kSetSave));
    EXPECT_EQ(kIdle, read(seq::kSetLoad));
    enable(seq::kExposureTimeFeature);
    start();
    std::vector<std::uint32_t> active{activeSet()};
    // Both lists start with the state before the first frame, so eight frames give nine entries in
    // each.
    std::vector<std::int32_t> applied{state().applied};
    for (int f = 0; f < 8; ++f) {
        frame();
        applied.push_back(state().applied);
        active.push_back(activeSet());
    }
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3, 0, 1, 2, 3, 0}), applied);
    // The controller learns the set a frame after its exposure went to the sensor.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1, 2, 3, 0, 1, 2, 3}), active);
    // The default exposure of set n is (n + 1) * 1000, and the start already sends that of set 0.
    // The list is therefore the applied sets in the same order, not the delayed active ones.
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2000, 3000, 4000, 1000, 2000, 3000, 4000, 1000}),
              g_exposures);
    // The start counts as one frame and the eight callbacks as the rest.
    EXPECT_EQ(9u, state().frame);

    // Stopped, the registers keep the set the controller last showed.
    fn<decltype(SEQM_SetStopped)>("SEQM_SetStopped")();
    fn<decltype(SEQM_LoadLastSet)>("SEQM_LoadLastSet")();
    // The last active set is 3, whose exposure is 4000, while the set last applied is 0 with 1000.
    // The registers follow the active one.
    EXPECT_EQ(4000u, camera.read32(reg::kAcRw + reg::ac::kExposureTime));
    frame();
    // A frame that arrives after the stop does not advance the count.
    EXPECT_EQ(9u, state().frame);
}

TEST_F(Sequencer, PathsByTimeOffAndCounter) {
    struct Case {
        const char* what;
        std::uint32_t set, p, next, source, duration;
        std::vector<std::int32_t> applied;
    };
    // By default set 0 leads to 1, and sets such as 5 and 9 lead to the next number. Off on path 0
    // of set 1 therefore stops the run at 1. With Counter1End and a duration of 5, set 0 is left
    // on the fifth frame. With both paths of set 0 on ExposureEnd, path 0 wins and the run goes to
    // 5; with path 0 Off it goes to 9. Next set 40 does not exist, so set 0 stays.
    const Case cases[] = {
        {"an Off path keeps its set", 1, 0, 2, seq::kSourceOff, 1, {0, 1, 1, 1, 1, 1}},
        {"Counter1End after five frames", 0, 0, 1, seq::kCounter1End, 5, {0, 0, 0, 0, 0, 1, 2, 3}},
        {"the higher source goes first", 0, 1, 9, seq::kExposureEnd, 1, {0, 9, 10, 11}},
        {"equal sources keep path 0 first", 0, 1, 9, seq::kExposureEnd, 1, {0, 5, 6, 7}},
        {"a next set outside the store keeps the set", 0, 0, 40, seq::kExposureEnd, 1, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        enable(seq::kExposureTimeFeature);
        // Words in the case's name choose how path 0 of set 0 is prepared, so renaming a case can
        // change what it tests.
        if (std::string(c.what).find("equal") != std::string::npos)
            path(0, 0, 5, seq::kExposureEnd);
        else if (std::string(c.what).find("higher") != std::string::npos)
            path(0, 0, 5, seq::kSourceOff);
        path(c.set, c.p, c.next, c.source);
        // Written for every case, but only the Counter1End case gives it a value other than 1.
        setValue(c.set, seq::kCounterDurationFeature, 0, c.duration);
        start();
        // One frame fewer than there are expected entries, as run() puts the start set in front.
        const std::vector<std::int32_t> applied = run(static_cast<std::uint32_t>(c.applied.size() - 1));
        EXPECT_EQ(c.applied, applied);
        // The frames advance whether or not the set changes.
        EXPECT_EQ(c.applied.size(), state().frame);
    }
}

TEST_F(Sequencer, UserOutputEdgesAndLevelsSelectTheirPaths) {
    struct Case {
        const char* what;
        std::uint32_t activation;
        std::vector<std::int32_t> applied;  // after the output values 0, 1, 1, 0, 0, 1, one frame each
    };
    // Sets 0 and 1 point at each other, so each accepted trigger swaps them. The outputs rise in
    // frames 2 and 6 and fall in frame 4, and the edge cases swap just there. Level high swaps in
    // every high frame: to 1 in frame 2, back to 0 in frame 3, to 1 in frame 6. Level low swaps in
    // frames 4 and 5, but is not expected to act in the first frame, although the output is low
    // there.
    const Case cases[] = {{"rising edge", kRising, {0, 1, 1, 1, 1, 0}},
                          {"falling edge", kFalling, {0, 0, 0, 1, 1, 1}},
                          {"any edge", kAnyEdge, {0, 1, 1, 0, 0, 1}},
                          {"level high", kLevelHigh, {0, 1, 0, 0, 0, 1}},
                          {"level low", kLevelLow, {0, 0, 0, 1, 0, 0}}};
    const std::uint32_t outputs[] = {0, 1, 1, 0, 0, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        enable(seq::kExposureTimeFeature);
        path(0, 0, 1, seq::kUserOutput0, c.activation);
        path(1, 0, 0, seq::kUserOutput0, c.activation);
        start();
        std::vector<std::int32_t> applied;
        for (std::uint32_t v : outputs) {
            // The output has to be set before the frame callback, because the path is evaluated in
            // the callback.
            output(v);
            frame();
            applied.push_back(state().applied);
        }
        EXPECT_EQ(c.applied, applied);
    }
}

TEST_F(Sequencer, ARisingUserOutputMovesTheSetOnTheNextFrame) {
    enable(seq::kExposureTimeFeature);
    path(0, 0, 1, seq::kUserOutput0, kRising);
    start();
    EXPECT_EQ((std::vector<std::int32_t>{0, 0, 0, 0}), run(3));
    // Staying in the same set sends no further exposure; the single entry comes from the start.
    EXPECT_EQ((std::vector<std::uint32_t>{1000}), g_exposures);
    output(1);
    // The write alone does not move the set; the change waits for the next frame.
    EXPECT_EQ(0, state().applied);
    // The edge takes set 0 to 1, the default paths lead on through 2 and 3 to 0, and there the run
    // stays. The output is still high, but a rising path needs a new edge.
    EXPECT_EQ((std::vector<std::int32_t>{0, 1, 2, 3, 0, 0}), run(5));
    // Back in set 0 the edge is spent.
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2000, 3000, 4000, 1000}), g_exposures);
}

TEST_F(Sequencer, ASaveWaitsForConfigurationModeAndSetNumbersStayInTheStore) {
    // Saving needs valid device registers, and status 1 shows that they are valid before the first
    // save.
    ASSERT_EQ(1, fn<decltype(DCM_GetDeviceRegistersStatus)>("DCM_GetDeviceRegistersStatus")());
    // A save copies the current registers into the selected set, so 7777 is the mark that shows
    // whether and when it took place.
    ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureTime, 7777));
    ASSERT_EQ(0u, write(seq::kSetSelector, 5));
    EXPECT_EQ(0u, write(seq::kSetSave, 0));
    EXPECT_EQ(0u, read(seq::kSetSave));  // pending
    // Still the default of set 5, (5 + 1) * 1000, because the save is waiting for configuration
    // mode.
    EXPECT_EQ(6000u, stored(seq::kExposureTime, 5));
    // Switching configuration mode on carries out the pending save at once, and the command
    // register returns to idle.
    EXPECT_EQ(0u, write(seq::kConfigurationMode, 1));
    EXPECT_EQ(kIdle, read(seq::kSetSave));
    EXPECT_EQ(7777u, stored(seq::kExposureTime, 5));

    // Loading set 2 brings its exposure back when the feature is enabled.
    enable(seq::kExposureTimeFeature);
    ASSERT_EQ(0u, write(seq::kSetSelector, 2));
    EXPECT_EQ(0u, write(seq::kSetLoad, 0));
    // Configuration mode is still on from the save above, so the load is finished as soon as the
    // write returns.
    EXPECT_EQ(kIdle, read(seq::kSetLoad));
    EXPECT_EQ(3000u, camera.read32(reg::kAcRw + reg::ac::kExposureTime));

    struct Case {
        const char* what;
        std::uint32_t selector, command, status;
        bool registersInvalid;
    };
    // Set 0x100 is refused although its low byte would be the valid set 0: save and load check the
    // whole selector, unlike the start set further down.
    const Case cases[] = {{"save without valid registers", 5, seq::kSetSave, seq::kWrongConfiguration, true},
                          {"save of set 32", 32, seq::kSetSave, seq::kInvalidParameter, false},
                          {"load of set 32", 32, seq::kSetLoad, seq::kInvalidParameter, false},
                          {"save of set 0x100", 0x100, seq::kSetSave, seq::kInvalidParameter, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 1234 differs from the 7777 stored in set 5 and from the default exposures, so a save or
        // load that went through by mistake would show in the checks below.
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureTime, 1234));
        if (c.registersInvalid)
            fn<decltype(DCM_SetDeviceRegistersStatus)>("DCM_SetDeviceRegistersStatus")(2);
        ASSERT_EQ(0u, write(seq::kSetSelector, c.selector));
        EXPECT_EQ(c.status, write(c.command, 0));
        // A refused command must not stay pending, or it could be carried out later.
        EXPECT_EQ(kIdle, read(c.command));
        EXPECT_EQ(7777u, stored(seq::kExposureTime, 5));
        EXPECT_EQ(1234u, camera.read32(reg::kAcRw + reg::ac::kExposureTime));
        // Takes back the invalid status, so that the next case is refused for its own reason.
        fn<decltype(DCM_UnsetDeviceRegistersStatus)>("DCM_UnsetDeviceRegistersStatus")(2);
    }

    // A start set outside the store is never applied.
    ASSERT_EQ(0u, write(seq::kSetStart, 40));
    win32::DebugOutputCapture capture;
    start();
    EXPECT_NE(std::string::npos, capture.text().find("Error * ")) << capture.text();
    EXPECT_NE(std::string::npos, capture.text().find("SequencerSetStart")) << capture.text();
    // -1 means no set has been applied, and frames do not change that.
    EXPECT_EQ((std::vector<std::int32_t>{-1, -1, -1}), run(2));
    // Only the low byte counts.
    ASSERT_EQ(0u, write(seq::kSetStart, 0x102));
    start();
    // The low byte of 0x102 is 2, so the run starts in set 2 and goes on by the default paths.
    EXPECT_EQ((std::vector<std::int32_t>{2, 3, 0}), run(2));
}

TEST_F(Sequencer, ValuesAreValidatedPerKind) {
    const std::uint32_t width = camera.read32(reg::kIfcRw + reg::ifc::kWidth);
    // Kept at 1 or more, so that width + increment below is a width beyond the largest window even
    // if the camera reports no step.
    const std::uint32_t increment = std::max(cr(cro::kWidthIncrement), 1u);
    // The limits come from the camera's own registers, so the cases on either side of them hold
    // for whichever sensor it was created with.
    const std::uint32_t exposureMax = cr(cro::kExposureTimeMax), gainMax = cr(cro::kGainMax);
    const std::uint32_t offsetSpan = cr(cro::kWidthMax) - cr(cro::kWidthMin);
    // With a width of 0, width - 1 below would wrap round to the largest unsigned value.
    ASSERT_GT(width, 0u);
    constexpr std::uint32_t ok = 0, refused = seq::kInvalidParameter;
    struct Case {
        const char* what;
        std::uint32_t set;
        std::int32_t kind, index;
        std::uint32_t value, result;
    };
    // Exposure and gain accept their maximum, while an offset equal to the span is already
    // refused. Binning takes 4 but not 3 or 0, and decimation takes 128 but not 256. The set 32
    // case uses an exposure that passes for set 0, so only the set number can be the reason for
    // its refusal.
    const Case cases[] = {
        {"binning 3", 3, seq::kBinningHorizontalFeature, 0, 3, refused},
        {"binning 4", 3, seq::kBinningHorizontalFeature, 0, 4, ok},
        {"decimation 128", 3, seq::kDecimationVerticalFeature, 0, 128, ok},
        {"decimation 256", 3, seq::kDecimationVerticalFeature, 0, 256, refused},
        {"binning 0", 3, seq::kBinningVerticalFeature, 0, 0, refused},
        {"exposure at its maximum", 0, seq::kExposureTimeFeature, 0, exposureMax, ok},
        {"exposure past its maximum", 0, seq::kExposureTimeFeature, 0, exposureMax + 1, refused},
        {"counter 1", 0, seq::kCounterDurationFeature, 0, 5, ok},
        {"another counter", 0, seq::kCounterDurationFeature, 1, 5, refused},
        {"gain at its maximum", 0, seq::kGainFeature, 0, gainMax, ok},
        {"gain past its maximum", 0, seq::kGainFeature, 0, gainMax + 1, refused},
        {"offset x 0", 0, seq::kOffsetXFeature, -1, 0, ok},
        {"offset x at the span", 0, seq::kOffsetXFeature, -1, offsetSpan, refused},
        {"image position and size", 0, seq::kImagePositionAndSizeFeature, 0, 1, refused},
        {"user outputs", 0, seq::kUserOutputValueAllFeature, 0, 1, refused},
        {"user output mask", 0, seq::kUserOutputValueAllMaskFeature, 0, 1, refused},
        {"kzUserOutput", 0, seq::kUserOutputFeature, 0, 1, refused},
        {"kind 15", 0, 15, 0, 1, refused},
        {"set 32", 32, seq::kExposureTimeFeature, 0, exposureMax, refused},
        {"width before the sequencer ran", 0, seq::kWidthFeature, -1, width, refused}};
    // Must run before the mode is switched on: the last case expects the current width to be
    // refused, and the same width passes afterwards.
    for (const Case& c : cases)
        EXPECT_EQ(c.result, validate(c.set, c.kind, c.index, c.value)) << c.what;
    // SequencerMode On measures the largest window; widths up to it pass.
    ASSERT_EQ(0u, write(seq::kMode, 1));
    EXPECT_EQ(ok, validate(0, seq::kWidthFeature, -1, width));
    EXPECT_EQ(refused, validate(0, seq::kWidthFeature, -1, width + increment));
    // With an increment of 1 every width lies on the step and width - 1 would be valid, so there
    // is nothing to refuse.
    if (increment > 1) {
        EXPECT_EQ(refused, validate(0, seq::kWidthFeature, -1, width - 1));
    }
}

TEST_F(Sequencer, TheLargestWindowOverTheReachableSets) {
    enable(seq::kImagePositionAndSizeFeature);
    EXPECT_EQ(1u, read(seq::kFeatureEnable + 4 * seq::kWidthFeature));  // follows its group
    ASSERT_EQ(0u, write(seq::kMode, 1));
    // Returns the height of the chosen window and fills in the width through its first pointer, so
    // a result of 200 with w = 100 identifies set 0.
    const auto biggest = fn<decltype(SEQM_CalculateBiggestDimensions)>("SEQM_CalculateBiggestDimensions");
    // Stores the size directly, without the validation, so the windows may be larger than the
    // sensor allows.
    const auto window = [&](std::uint32_t set, std::uint32_t w, std::uint32_t h) {
        setValue(set, seq::kWidthFeature, -1, w);
        setValue(set, seq::kHeightFeature, -1, h);
    };
    // Gives each set a small known window, so that only those changed below can be the largest.
    for (std::uint32_t s = 0; s < seq::kSets; ++s)
        window(s, 8, 8);
    // 100 * 200 and 200 * 100 are both 20000. A result with w = 100 shows that a later set of
    // equal area does not replace the first.
    window(0, 100, 200);
    window(1, 200, 100);  // the same area: the first wins
    window(2, 50, 50);
    window(5, 1000, 1000);  // not reached from 0 while set 2's path 1 is Off
    std::uint32_t w = 0, h = 0;
    EXPECT_EQ(200u, biggest(&w, &h));
    EXPECT_EQ(100u, w);
    path(2, 1, 5, seq::kSourceOff);
    EXPECT_EQ(200u, biggest(&w, &h));
    EXPECT_EQ(100u, w);
    // Path 1 of set 2 now has a source, so the search gets from 0 through 1 and 2 to set 5 and
    // finds 1000 by 1000.
    path(2, 1, 5, seq::kExposureEnd);
    EXPECT_EQ(1000u, biggest(&w, &h));
    EXPECT_EQ(1000u, w);
    // A next set outside the store is skipped.
    path(2, 1, 40, seq::kExposureEnd);
    EXPECT_EQ(200u, biggest(&w, &h));
    // Every set with two live paths fills the list: the last set is still reached.
    for (std::uint32_t s = 0; s < seq::kSets; ++s) {
        // Both paths lead to the following set and the last leads back to 0. The search thus meets
        // each set twice and has to end despite the ring.
        path(s, 0, (s + 1) % seq::kSets, seq::kExposureEnd);
        path(s, 1, (s + 1) % seq::kSets, seq::kExposureEnd);
    }
    // Set 5 is part of the ring too, and its 1000 by 1000 would otherwise hide the window of set
    // 31.
    window(5, 8, 8);
    window(31, 300, 300);
    EXPECT_EQ(300u, biggest(&w, &h));
    EXPECT_EQ(300u, w);
    // Without the geometry feature: the registers.
    ASSERT_EQ(0u, write(seq::kFeatureEnable + 4 * seq::kImagePositionAndSizeFeature, 0));
    // With the feature disabled the stored windows no longer count, and the size comes from the
    // current width and height registers.
    EXPECT_EQ(camera.read32(reg::kIfcRw + reg::ifc::kHeight), biggest(&w, &h));
    EXPECT_EQ(camera.read32(reg::kIfcRw + reg::ifc::kWidth), w);
}

// Custom command 2 through the command buffer, as a consumer writes it: set 3's exposure, only while the
// sequencer is offered.
TEST_F(Sequencer, TheCustomCommandSetsAValueOnlyWhileTheSequencerIsOffered) {
    namespace ccm = fw::ccm;
    const std::vector<std::uint8_t> buffer = sensortest::sequencerSetValueCommand(3, 8, 5000.0);  // ExposureTime
    // The whole buffer goes out in one write, and its status is the answer to the command.
    // Refused, it must leave set 3 at its default of 4000.
    EXPECT_EQ(seq::kInvalidParameter,
              camera.write(reg::kCommonRw + ccm::kBuffer, buffer.data(), ccm::kBufferBytes));
    EXPECT_EQ(4000u, stored(seq::kExposureTime, 3));
    // This is the number of the capability bit to set in the group, not a value for it; the 1 in
    // the call is how many bit numbers follow.
    const std::uint32_t offered = 0;
    fn<decltype(CAPS_SetBits)>("CAPS_SetBits")(&camera.fw.data<CapsStore>("g_DeviceCapsStore"),
                                               ccm::kSequencerCapsGroup, &offered, 1);
    // The same bytes as before. Only the capability has changed, so it alone decides between
    // refusal and success.
    EXPECT_EQ(0u, camera.write(reg::kCommonRw + ccm::kBuffer, buffer.data(), ccm::kBufferBytes));
    EXPECT_EQ(5000u, stored(seq::kExposureTime, 3));
}

// Where the family offers the sequencer, the initialisation offers it with its enabled features.
TEST_F(Sequencer, AnOfferingFamilyGetsTheFeaturesAndTheirDefaultEnables) {
    const auto offered = [&](std::uint32_t group, std::uint32_t bit) {
        return fn<decltype(CAPS_ReadBit)>("CAPS_ReadBit")(&camera.fw.data<CapsStore>("g_DeviceCapsStore"),
                                                          group, bit) == 1;
    };
    // Checked before the parameters change, to show that the offers below come from the
    // initialisation in the loop.
    EXPECT_FALSE(offered(seq::kCapsFeatures, 0));
    struct Case {
        const char* what;
        std::uint32_t scaling;
    };
    for (const Case& c : {Case{"without sequenced scaling", 0}, Case{"with sequenced scaling", 1}}) {
        SCOPED_TRACE(c.what);
        // Both parameters have to be in place before reset(), as the initialisation it runs turns
        // them into capabilities and default enables.
        parameter().sequencerSupported = 1;
        parameter().sequencerScalingSupported = c.scaling;
        reset();
        for (std::uint32_t bit : {0u, 1u, 4u, 5u, 11u})
            EXPECT_TRUE(offered(seq::kCapsFeatures, bit)) << bit;
        for (std::uint32_t source : {0u, 1u, 2u, 3u})
            EXPECT_TRUE(offered(seq::kCapsSourceEntries, source)) << source;
        EXPECT_FALSE(offered(seq::kCapsSourceEntries, 4));  // UserOutput1 waits for the debug unlock
        EXPECT_TRUE(offered(seq::kCapsChunkEntries, seq::kChunkSequencerSetActive));
        EXPECT_EQ(1u, camera.read32(reg::kChdRw + 0x38));  // ChunkEnable[SequencerSetActive]
        struct Enable {
            std::uint32_t feature, value;
        };
        // Exposure, counter duration and gain start enabled in both cases, the user output
        // features in neither. The image geometry and decimation features follow the scaling
        // parameter.
        const Enable enables[] = {
            {seq::kExposureTimeFeature, 1},  {seq::kCounterDurationFeature, 1},
            {seq::kGainFeature, 1},          {seq::kUserOutputValueAllFeature, 0},
            {seq::kUserOutputFeature, 0},    {seq::kImagePositionAndSizeFeature, c.scaling},
            {seq::kWidthFeature, c.scaling}, {seq::kDecimationVerticalFeature, c.scaling}};
        for (const Enable& e : enables)
            EXPECT_EQ(e.value, read(seq::kFeatureEnable + 4 * e.feature)) << e.feature;
        // This entry is offered just when scaling can be sequenced, in step with the geometry
        // enables above.
        EXPECT_EQ(c.scaling == 1, offered(seq::kCapsFeatureEntries, 2));
    }
}

}  // namespace
