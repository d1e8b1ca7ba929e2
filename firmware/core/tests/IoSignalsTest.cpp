/*
 * Calls firmware functions by name on a simulated camera and compares their answers with the
 * simulated generator registers, interrupts, frame ids and LED. Table tests use the lookup
 * functions and search their debug text, while routing tests read selectors straight from the
 * simulated hardware. Several tests first delete the firmware's timer thread, which would
 * otherwise move machine time or use up a change of frame id. Interrupt counts and masks are read
 * with atomic loads, as firmware threads may write them meanwhile.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <cstdint>
#include <string>

#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/TimeSync.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorServices.h"
#include "platform/hardware/SensorControllerCore.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"
#include "tests/support/Eventually.h"

namespace {

// Added to the generator register offsets used below, so selector(0x2008) reads address 0x62008 of
// the simulated camera.
constexpr std::uint32_t kBase = 0x60000;

// A created camera: the signal tables are built from its FPGA info record.
class IoSignals : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body but still run TearDown.
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
    }
    void TearDown() override { camera.destroy(); }
    // F is the function's own type, taken with decltype from its header, so calls through the
    // pointer are checked against the declared signature.
    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }
    // Reads the simulated register directly rather than through a firmware function, so a test
    // sees what was really written.
    std::uint32_t selector(std::uint32_t offset) {
        return static_cast<std::uint32_t>(
            rig.camera().readRegister(kBase + offset, kz::sim::AccessWidth::Bits32));
    }

    // Members are built in this order and destroyed in reverse; the camera is constructed from the
    // rig, so the rig must be declared before it.
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
};

TEST_F(IoSignals, SourceSignalsResolveToGeneratorSources) {
    // In rows with status -1 the last three fields are fillers; the loop skips their comparison.
    const struct {
        std::uint32_t signal, index;
        std::int32_t status;
        std::uint32_t type, number, sub;
    } cases[] = {
        {15, 3, 0, IOPG_SRC_TYPE_IN_1, 3, 0},     // the last digital input
        {15, 4, -1, 0, 0, 0},                     // only four
        {17, 0, 0, IOPG_SRC_TYPE_IN_1, 4, 0},     // temperature out of range
        {22, 1, 0, IOPG_SRC_TYPE_COUNTER, 3, 2},  // counter 1 active: after the two timers
        {25, 1, 0, IOPG_SRC_TYPE_COUNTER, 1, 2},  // timer 1 active
        {19, 1, 0, IOPG_SRC_TYPE_DELAY, 1, 0},
        {20, 0, 0, IOPG_SRC_TYPE_DELAY, 2, 0},
        {4, 0, 0, IOPG_SRC_TYPE_USER, 5, 0},   // the user-signal ready for trigger
        {14, 0, 0, IOPG_SRC_TYPE_USER, 5, 0},  // in use: the same
        {30, 0, 0, IOPG_SRC_TYPE_USER, 4, 0},
        {13, 0, 0, IOPG_SRC_TYPE_IN_2, 9, 0},
        {18, 0, -1, 0, 0, 0},  // no time-stamp tick in this build
        {33, 0, -1, 0, 0, 0},  // uninitialised
        {34, 0, -1, 0, 0, 0},  // out of range
    };
    auto def = fn<decltype(ipguGetSrcDef)>("ipguGetSrcDef");
    for (const auto& c : cases) {
        IopgSource s{};
        // Preset to a nonzero value, so the check for 0 below proves that the lookup writes the
        // field.
        s.activation = 7;
        // The last argument is the level asked for, and it comes back in s.level.
        ASSERT_EQ(c.status, def(&s, c.signal, c.index, 1)) << c.signal << " " << c.index;
        if (c.status != 0)
            continue;
        EXPECT_EQ(c.type, s.type) << c.signal;
        EXPECT_EQ(c.number, s.number) << c.signal;
        EXPECT_EQ(c.sub, s.subNumber) << c.signal;
        EXPECT_EQ(1, s.level);
        EXPECT_EQ(0u, s.activation);
    }
    // The capture starts only after the table loop, so three failing lookups are repeated under it
    // for their messages.
    win32::DebugOutputCapture debug;
    IopgSource s{};
    def(&s, 15, 4, 0);
    def(&s, 34, 0, 0);
    def(&s, 33, 0, 0);
    EXPECT_NE(std::string::npos, debug.text().find("ipguGetSrcDef, srcSigDigIn * index(4) >= Count(4)\r\n"));
    EXPECT_NE(std::string::npos,
              debug.text().find("Error * ipguGetSrcDef, sig = 34 out of range (34) * Error..."));
    EXPECT_NE(std::string::npos,
              debug.text().find("ipguGetSrcDef(33) * Error... SigDesc uninitialized.\r\n"));
    // Agrees with the rows above: index 3 is the last accepted and index 4 fails.
    EXPECT_EQ(4u, fn<decltype(ipguGetSrcCount)>("ipguGetSrcCount")(15));
    EXPECT_EQ(0xFFFFFFFFu, fn<decltype(ipguGetSrcNr)>("ipguGetSrcNr")(34));
    EXPECT_STREQ("srcSigFrameAndAcquisiton", fn<decltype(ipguGetSrcSigName)>("ipguGetSrcSigName")(29));
    EXPECT_STREQ("unknown TSrcSig", fn<decltype(ipguGetSrcSigName)>("ipguGetSrcSigName")(34));
}

TEST_F(IoSignals, GenICamValuesMapThroughTheirTableEntries) {
    // Line4 (13) .. starts the digital inputs; 20 the first timer's end.
    const GenICamSourceMapEntry table[] = {{13, 13, 15, -1}, {20, 20, 26, 1}};
    auto map = fn<decltype(ipguGetSrcSigNr)>("ipguGetSrcSigNr");
    const struct {
        std::int32_t value, status;
        std::size_t entry;
        std::uint32_t sub;
    } cases[] = {{9, -1, 0, 0},  {13, 0, 0, 0}, {15, 0, 0, 2}, {16, 0, 0, 3},
                 {17, -1, 0, 0}, {20, 0, 1, 0}, {21, 0, 1, 1}, {-1, -1, 0, 0}};
    for (const auto& c : cases) {
        const GenICamSourceMapEntry* entry = nullptr;
        // Preset to 99, which no row expects, so an output left unwritten would show.
        std::uint32_t sub = 99;
        ASSERT_EQ(c.status, map(c.value, table, 2, &entry, &sub)) << c.value;
        if (c.status == 0) {
            EXPECT_EQ(&table[c.entry], entry) << c.value;
            EXPECT_EQ(c.sub, sub) << c.value;
        }
    }
    // 13 would match the first entry, so it is the length 0 that makes this fail; the null outputs
    // are not needed on that path.
    EXPECT_EQ(-1, map(13, table, 0, nullptr, nullptr));
}

TEST_F(IoSignals, DestinationsAndTheirNumbers) {
    auto def = fn<decltype(ipguGetDstDef)>("ipguGetDstDef");
    auto setNr = fn<decltype(ipguSetDstNr)>("ipguSetDstNr");
    std::uint32_t type = 99, number = 99;
    ASSERT_EQ(0, def(&type, &number, 0, 3));
    EXPECT_EQ(IOPG_DST_TYPE_OUT_1, type);
    EXPECT_EQ(3u, number);
    // Destination 0 takes the indices 0 to 3; 4 is the first one refused.
    EXPECT_EQ(-1, def(&type, &number, 0, 4));
    EXPECT_EQ(4, fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(1));  // the time-stamp reset output
    ASSERT_EQ(0, def(&type, &number, 7, 0));
    EXPECT_EQ(IOPG_DST_TYPE_OUT_3, type);
    EXPECT_EQ(1u, number);

    // Saved because the next step blanks the entry with -1; it is put back once the blank state
    // has been checked.
    const std::int32_t frameStart = fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(2);
    ASSERT_EQ(0, setNr(2, -1));
    win32::DebugOutputCapture debug;
    // Both calls answer -1 for different reasons: destination 2 exists but has no number, 11 is
    // past the table. Only the messages tell them apart.
    EXPECT_EQ(-1, def(&type, &number, 2, 0));
    EXPECT_EQ(-1, def(&type, &number, 11, 0));
    EXPECT_NE(std::string::npos,
              debug.text().find("ipguGetDstDef, dstSigTriggerFrameStart * not initialized (nr=-1)\r\n"));
    EXPECT_NE(std::string::npos, debug.text().find("ipguGetDstDef, sig = 11(11) * Error...\r\n"));
    ASSERT_EQ(0, setNr(2, frameStart));
    EXPECT_EQ(-1, setNr(11, 0));
    EXPECT_EQ(-1, fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(-1));
    EXPECT_STREQ("unknown TDstSig", fn<decltype(ipguGetDstSigName)>("ipguGetDstSigName")(11));
}

TEST_F(IoSignals, CreateRoutesReadyForTriggerAndTheAcquisitionTerms) {
    EXPECT_EQ(16u, selector(0x2008));  // user output 5 (user signal 1) <- sensor ready for trigger
    EXPECT_EQ(17u, selector(0x20E4));  // AND 5: frame active
    EXPECT_EQ(20u, selector(0x20E0));  //        and acquisition active
    EXPECT_EQ(14u, selector(0x20EC));  // AND 4: exposure
    EXPECT_EQ(20u, selector(0x20E8));  //        and acquisition active
    // With 0 the second input of AND 4 becomes 14 as well. A signal ANDed with itself is that
    // signal, so the acquisition term drops out.
    fn<decltype(ipguConfExpActSig)>("ipguConfExpActSig")(0);
    EXPECT_EQ(14u, selector(0x20E8));  // the exposure alone
    fn<decltype(ipguConfExpActSig)>("ipguConfExpActSig")(1);
    EXPECT_EQ(20u, selector(0x20E8));
}

TEST_F(IoSignals, InterruptsRouteInputsAndFrameValidUnderTheirMask) {
    auto configure = fn<decltype(ipguConfigInterrupt)>("ipguConfigInterrupt");
    // The three calls leave bits 2, 5 and 6 in the event mask, 0x64, from which the messages
    // expected further down are derived.
    configure(2, 1, 1, 0);  // input 2, rising by default
    configure(6, 1, 1, 9);  // frame valid's fall whatever the activation
    configure(5, 1, 1, 0);  // a mask bit only
    // 0x88 is 1 << 7 | 8, the rising edge of source 8, digital input 2. 0x10C on the next line is
    // 2 << 7 | 12, the falling edge of source 12.
    EXPECT_EQ(0x88u, selector(0x2024));
    EXPECT_EQ(0x10Cu, selector(0x2014));
    EXPECT_EQ(0u, selector(0x2018));
    // Only bits 0 and 2 are compared; whatever else the register holds is ignored.
    EXPECT_EQ(5u, selector(0x0) & 5u);
    // The atomic or and the later atomic and touch bit 0 alone, so the other debug bits survive.
    __atomic_fetch_or(&camera.fw.data<std::uint32_t>("g_dbgMask"), 1, __ATOMIC_RELAXED);
    win32::DebugOutputCapture debug;
    // Disabling source 2 takes 0x4 away: 0x64 becomes 0x60. Source 9 then adds 0x200 to the event
    // mask, giving 0x260, while the second mask stays at 0x60.
    configure(2, 0, 0, 0);
    configure(9, 1, 1, 0);  // beyond the sources: the event mask alone
    __atomic_fetch_and(&camera.fw.data<std::uint32_t>("g_dbgMask"), ~1u, __ATOMIC_RELAXED);
    EXPECT_EQ(0u, selector(0x2024));
    EXPECT_EQ(0x10Cu, selector(0x2014));
    const std::string text = debug.text();  // other threads may speak in between
    EXPECT_NE(std::string::npos, text.find("s_EventMask = 0x60, curMask = = 0x60\r\n"));
    EXPECT_NE(std::string::npos, text.find("s_EventMask = 0x260, curMask = = 0x60\r\n"));
}

using kztest::eventually;

TEST_F(IoSignals, LineInterruptStampsAreTheEdgesOn1588Time) {
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // time sync would set the timer
    fn<decltype(ipguConfigInterrupt)>("ipguConfigInterrupt")(0, 1, 1, IOPG_ACT_RISING);
    // The raw timestamp is taken anew on each call, so a later call passes a larger time and must
    // still arrive at the same edge.
    auto stamp = [&] {
        IopgDevice* device = camera.fw.data<IopgDevice*>("g_pIoProgGenHandle");
        const std::uint64_t now = fn<decltype(UTILS_IEEEGetTimestamp64_raw)>("UTILS_IEEEGetTimestamp64_raw")(0);
        return fn<decltype(Iopg_GetAccurateTime4Irq)>("Iopg_GetAccurateTime4Irq")(device, now, 0);
    };
    kz::sim::IoProgGenCore& io = rig.camera().ioProgGen();
    for (const std::int64_t before : {3'000'000'000LL, 700'000'000LL, 1'000LL}) {
        kz::sim::machineCounter().advanceNs(before);
        // Both edges come without moving the time; only the rising one is enabled, and the input
        // is low again for the next round.
        io.setInput(0, true);
        io.setInput(0, false);
        EXPECT_EQ(io.lastEdgeTime(0), stamp()) << before;
        kz::sim::machineCounter().advanceNs(100'000'000);  // later, within one wrap of the 17 bits
        EXPECT_EQ(io.lastEdgeTime(0), stamp()) << before;
    }
}

TEST_F(IoSignals, InterruptsWithNoneEnabledOnlyCount) {
    const std::uint32_t& count = camera.fw.data<std::uint32_t>("g_IRQCnt");
    const std::uint32_t before = __atomic_load_n(&count, __ATOMIC_RELAXED);
    for (int i = 0; i < 3; ++i)
        rig.camera().raise(kz::sim::InterruptSource::Io);
    // Asks for one more count although three interrupts are raised, because interrupts close
    // together may be served by one run.
    EXPECT_TRUE(eventually([&] { return __atomic_load_n(&count, __ATOMIC_RELAXED) >= before + 1; }));
    EXPECT_EQ(0u, __atomic_load_n(&camera.fw.data<std::uint32_t>("g_IRQMask"), __ATOMIC_RELAXED));
}

TEST_F(IoSignals, ASharedCaptureSeenAgainDropsTheBitsAlreadyHandled) {
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // machine time stands still
    auto configure = fn<decltype(ipguConfigInterrupt)>("ipguConfigInterrupt");
    configure(2, 1, 1, IOPG_ACT_RISING);
    configure(3, 1, 1, IOPG_ACT_RISING);
    auto handler = fn<decltype(ipguInterruptHandler)>("ipguInterruptHandler");
    IopgDevice* device = camera.fw.data<IopgDevice*>("g_pIoProgGenHandle");
    const std::uint32_t& mask = camera.fw.data<std::uint32_t>("g_IRQMask");
    // The rows form a sequence, each depending on the one before. In the fourth the capture is
    // still 1235, but bit 3 counts as new because the third handled only bit 2.
    const struct {
        std::uint32_t pending, capture, handled;
    } cases[] = {
        {0xC, 1234, 0xC},
        {0x4, 1234, 0x0},  // the same capture: bit 2 was handled
        {0x4, 1235, 0x4},
        {0x8, 1235, 0x8},  // only the bits of the call before are dropped
        {0x0, 1236, 0x0},
    };
    for (const auto& c : cases) {
        // Both registers are set before the test calls the handler itself, so it finds exactly the
        // pending bits and capture of the row.
        rig.camera().setLogicRegister(kBase + 0x7008, c.capture);
        rig.camera().setLogicRegister(kBase + 0x1000, c.pending);
        handler(device, 0);
        EXPECT_EQ(c.handled, __atomic_load_n(&mask, __ATOMIC_RELAXED)) << c.pending << " " << c.capture;
    }
}

TEST_F(IoSignals, StreamingStateIsAnAdvancedFrameId) {
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // the LED poll asks too
    auto streaming = fn<decltype(ipguGetStreamingState)>("ipguGetStreamingState");
    kz::sim::SensorControllerCore& controller = rig.camera().sensorController();
    controller.setFrameId(5);
    // The answer is dropped, since it depends on the id seen by an earlier call; this one only
    // makes 5 the id to compare with.
    streaming();
    EXPECT_EQ(0, streaming());
    controller.setFrameId(6);
    EXPECT_EQ(1, streaming());
    EXPECT_EQ(0, streaming());
}

// A callback of the timer thread beside the LED's poll: it advances the frame id on its first `driven` ticks
// and records the LED's status on every tick.
struct LedTicks {
    // Six driven ticks and three idle ones leave ticks 9 to 15 to show that the LED stays back.
    static constexpr int kTicks = 16;
    fwtest::Camera* camera = nullptr;
    kz::sim::SensorControllerCore* controller = nullptr;
    // Must stay below kTicks - 3, as the test reads seen[driven + 3].
    int driven = 0;
    std::uint64_t id = 1;
    std::atomic<int> count{0};
    std::uint32_t seen[kTicks] = {};

    static void tick(void* context, std::int32_t) {
        auto& t = *static_cast<LedTicks*>(context);
        const int n = t.count.load(std::memory_order_relaxed);
        // The callback goes on being called until it is removed, so later ticks must not write
        // past the end of seen.
        if (n >= kTicks)
            return;
        // Read before the id moves, so seen[n] cannot reflect the id set in tick n.
        t.seen[n] = t.camera->led();
        if (n < t.driven)
            t.controller->setFrameId(++t.id);
        // The release store pairs with the test's acquire load: once it sees the count, the
        // entries below it are visible too.
        t.count.store(n + 1, std::memory_order_release);
    }
};

TEST_F(IoSignals, TheLedTurnsGreenWhileFramesFlowAndBackOnTheThirdIdlePoll) {
    constexpr std::uint32_t kOwned = 9, kStreaming = 10;
    // Waits for the idle status first, so that a later 10 comes from the driven frames.
    ASSERT_TRUE(eventually([&] { return camera.led() == kOwned; }));
    LedTicks ticks;
    ticks.camera = &camera;
    ticks.controller = &rig.camera().sensorController();
    ticks.driven = 6;
    ASSERT_EQ(0, fn<decltype(TimerThreadAddCallback)>("TimerThreadAddCallback")(&ticks, LedTicks::tick));
    ASSERT_TRUE(eventually([&] { return ticks.count.load(std::memory_order_acquire) == LedTicks::kTicks; }));
    fn<decltype(TimerThreadRemoveCallback)>("TimerThreadRemoveCallback")(LedTicks::tick);
    // Either order of this callback and the LED's poll within a tick gives the same record: the three ticks
    // after the last new id still show 10 (the first poll to see that id, then two idle ones), the next one
    // the 9 that the third idle poll restored.
    EXPECT_EQ(kStreaming, ticks.seen[ticks.driven - 1]);
    // With six driven ticks this covers seen[6] to seen[8]; seen[9] is the first to show 9 again.
    for (int t = ticks.driven; t < ticks.driven + 3; ++t)
        EXPECT_EQ(kStreaming, ticks.seen[t]) << "idle poll " << t - ticks.driven + 1;
    EXPECT_EQ(kOwned, ticks.seen[ticks.driven + 3]);
    for (int t = ticks.driven + 3; t < LedTicks::kTicks; ++t)
        EXPECT_EQ(kOwned, ticks.seen[t]) << t;
}

TEST_F(IoSignals, TheTriggerReadyWaitReadsTheUserSignal) {
    auto wait = fn<decltype(ipguWaitForTriggerReadySignal)>("ipguWaitForTriggerReadySignal");
    kz::sim::SensorControllerCore& controller = rig.camera().sensorController();
    EXPECT_EQ(0, wait(0));
    controller.setTriggerReady(false);
    {
        win32::DebugOutputCapture debug;
        fwtest::StderrCapture err;
        EXPECT_EQ(-1, wait(0));
        EXPECT_EQ(std::string::npos, (debug.text() + err.text()).find("TriggerReady not detected"));
    }
    win32::DebugOutputCapture debug;
    fwtest::StderrCapture err;
    // With 0 the wait fails silently; with 3 the same failure is reported and the message carries
    // the argument.
    EXPECT_EQ(-1, wait(3));
    EXPECT_NE(std::string::npos, (debug.text() + err.text()).find("TriggerReady not detected *****!!! 3 "));
    controller.setTriggerReady(true);
}

// The frame id a sensor shows counts the next frame from the read-out on, so that the frame valid's edges
// of frame f see f + 1.
TEST_F(IoSignals, TheFrameIdCountsOnWhileAFrameIsReadOut) {
    camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // machine time stands still
    auto frameId = fn<decltype(SensorManagerGetCurrentFrameId)>("SensorManagerGetCurrentFrameId");
    kz::sim::IoProgGenCore& io = rig.camera().ioProgGen();
    rig.camera().sensorController().setFrameId(7);
    // Exposure lasts 100 us and read-out the next 200 us. 150 us after the start falls in the
    // read-out, so the id is 8; 350 us is past the end at 300 us, so it is 7 again.
    io.setExposureNs(100'000);
    io.setReadoutNs(200'000);
    io.sensorFrame(kz::sim::machineNowNs());
    EXPECT_EQ(7u, frameId());
    kz::sim::machineCounter().advanceNs(150'000);
    // The returned levels are not used; the call comes between moving the time and reading the id
    // so that the model handles what has fallen due.
    io.lineLevels();
    EXPECT_EQ(8u, frameId());
    kz::sim::machineCounter().advanceNs(200'000);
    io.lineLevels();
    EXPECT_EQ(7u, frameId());
}

}  // namespace
