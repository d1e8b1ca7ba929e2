// Counters, timers, trigger lines, logic gates and the software trigger as the generator sees them: each
// selector holds level << 9 | edge << 7 | source index (edge 1 rising, 2 falling, 3 any), with this build's
// sources 0 low, 1 high, 6-9 the digital inputs, 21-28 the delays, 29-40 the OR and 41-56 the AND terms,
// 57 + 3n + k counter n's start (k 0), end (1) and active (2) with the two timers first, 75-78 the user signals.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <string>
#include <vector>

#include "firmware/core/DescriptionLayout.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/hardware/Ieee1588TimerCore.h"
#include "platform/hardware/SensorControllerCore.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace dio = fw::dio;
namespace ctr = fw::ctr;
namespace sim = kz::sim;
// Base of the generator's registers in the simulated camera; generator() adds it, so its callers
// pass plain register offsets.
constexpr std::uint32_t kIo = 0x60000;
// Base address of the capability words that capsBit() reads through the firmware.
constexpr std::uint32_t kBitField = 0x80000000;
// Combined with a source index to form a selector: kRise | kIn is 128 + 6 = 134, the rising edge
// of the first digital input, and kInverted | kIn is 512 + 6 = 518, its inverted level.
constexpr std::uint32_t kRise = 1 << 7, kFall = 2 << 7, kInverted = 1 << 9;
// First index of each source group, to which the number within the group is added. The end of the
// second counter is kCounter + 3 * 3 + kEnd = 57 + 9 + 1 = 67, as two timers and one counter come
// before it.
constexpr std::uint32_t kLow = 0, kHigh = 1, kIn = 6, kDelay = 21, kAnd = 41, kCounter = 57, kUserSignal = 75;
constexpr std::uint32_t kStart = 0, kEnd = 1;
// Counter c is generator counter kTimers + c; leaving out this shift would address a timer
// instead.
constexpr std::uint32_t kTimers = 2;

// Gives the tests two views of one setting: registers written and read through the firmware, and
// selectors and durations read back from the simulated generator. A test writes through the first
// and checks the second, so a wrong route cannot be hidden by the firmware's own copy of the
// setting.
class IoTriggers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        // Fetched only after create, and checked for null because selector() passes it on to the
        // firmware and the tests read tick length and delay depth from it.
        device = camera.fw.data<IopgDevice*>("g_pIoProgGenHandle");
        ASSERT_NE(nullptr, device);
    }
    void TearDown() override { camera.destroy(); }
    std::uint32_t generator(std::uint32_t offset) {
        return static_cast<std::uint32_t>(rig.camera().readRegister(kIo + offset, sim::AccessWidth::Bits32));
    }
    // The firmware itself works out where the selector for a destination type, number and input
    // lies, and generator() reads it there. The input matters for destinations that have several,
    // such as counters and gates.
    std::uint32_t selector(std::uint32_t type, std::uint32_t number, std::uint32_t input = 0) {
        return generator(camera.fw.fn<decltype(Iopg_GetSelectorOffset)>("Iopg_GetSelectorOffset")(device, type,
                                                                                                  number, input));
    }
    // Counter c's and timer t's generator counters.
    std::uint32_t counterInput(std::uint32_t c, std::uint32_t input) {
        // Input 0 is the trigger, 1 the event that is counted and 2 the reset; the timers use the
        // same order.
        return selector(IOPG_DST_TYPE_COUNTER, kTimers + c, input);
    }
    std::uint32_t timerInput(std::uint32_t t, std::uint32_t input) { return selector(IOPG_DST_TYPE_COUNTER, t, input); }
    // Returns the status of the write. A 0 does not prove that the value was taken: a refused
    // source number is answered with 0 as well.
    std::uint32_t cntTim(std::uint32_t offset, std::uint32_t value) { return camera.write32(dio::kCntTimRw + offset, value); }
    std::uint32_t adv(std::uint32_t offset, std::uint32_t value) { return camera.write32(fw::reg::kAdvRw + offset, value); }
    std::uint32_t ac(std::uint32_t offset, std::uint32_t value) { return camera.write32(fw::reg::kAcRw + offset, value); }
    bool capsBit(std::uint32_t group, std::uint32_t bit) {
        // The bits are packed 32 to a word, so bit 33 is bit 1 of the word four bytes after the
        // start of the group.
        return (camera.read32(kBitField + group + bit / 32 * 4) >> (bit % 32) & 1) != 0;
    }
    std::uint32_t lineStatus(std::uint32_t line) { return camera.read32(dio::kDioRo + dio::kLineStatus + 4 * line); }
    sim::IoProgGenCore& io() { return rig.camera().ioProgGen(); }
    template <typename F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    IopgDevice* device = nullptr;
};

TEST_F(IoTriggers, InitialisationSetsTheDefaultsAndRoutesBothTimersOnTheirOwnEnds) {
    for (std::uint32_t c = 0; c < ctr::kCounterRegisters; ++c) {
        EXPECT_EQ(ctr::kDefaultCounterDuration, camera.read32(dio::kCntTimRw + ctr::kCounterDuration + 4 * c));
        // The reset register reads as all ones, not as a stored value.
        EXPECT_EQ(0xFFFFFFFFu, camera.read32(dio::kCntTimRw + ctr::kCounterReset + 4 * c));
    }
    for (std::uint32_t t = 0; t < kTimers; ++t) {
        // 38 and 39 select the timers' own ends, so each restarts when it finishes. In the
        // generator that is source 57 + 1 = 58 for the first timer and 57 + 3 + 1 = 61 for the
        // second.
        EXPECT_EQ(38u + t, camera.read32(dio::kCntTimRw + ctr::kTimerTriggerSource + 4 * t));
        EXPECT_EQ(ctr::kDefaultTimerDuration, camera.read32(dio::kCntTimRw + ctr::kTimerDuration + 4 * t));
        EXPECT_EQ(kRise | (kCounter + 3 * t + kEnd), timerInput(t, 0)) << t;
        EXPECT_EQ(kHigh, timerInput(t, 1)) << t;  // microseconds
        EXPECT_EQ(kLow, timerInput(t, 2)) << t;
        // The generator holds ticks, so the duration in microseconds is divided by the tick
        // length. The registers of neighbouring counters are 12 bytes apart.
        EXPECT_EQ(ctr::kDefaultTimerDuration / device->microsecondsPerTick, generator(0x4000 + 12 * t)) << t;
    }
    for (std::uint32_t c = 0; c < 4; ++c) {
        // The counters follow the two timers, so the first is at 0x4000 + 24. Their duration is a
        // number of events and is not divided by the tick length.
        EXPECT_EQ(ctr::kDefaultCounterDuration, generator(0x4000 + 12 * (kTimers + c))) << c;
        EXPECT_EQ(kLow, counterInput(c, 1)) << c;  // Off
    }
    // The logic gates: ANDs of Off (neutral high), OR g = AND g.
    for (std::uint32_t g = 0; g < ctr::kGates; ++g) {
        EXPECT_EQ(0u, camera.read32(fw::reg::kAdvRw + ctr::kAndSource1 + 4 * g));
        EXPECT_EQ(g, camera.read32(fw::reg::kAdvRw + ctr::kOrSource1 + 4 * g));
        // 4 comes after the AND gate numbers 0 to 3 and stands for Off in an OR source; 0x30 leads
        // to the fourth source of the gate.
        EXPECT_EQ(4u, camera.read32(fw::reg::kAdvRw + ctr::kOrSource1 + 0x30 + 4 * g));
        EXPECT_EQ(kHigh, selector(IOPG_DST_TYPE_AND, g, 0));
        // OR gate g of the feature is OR g + 4 in the generator, so reading number g here would
        // show a different gate.
        EXPECT_EQ(kAnd + g, selector(IOPG_DST_TYPE_OR, g + 4, 0));
    }
}

TEST_F(IoTriggers, ChunkLayoutsFollowTheCountersAndTimers) {
    // The valid kinds lie end to end: one byte at 0, one at 1, two values of four bytes from 2,
    // and four values of four bytes from 10, because 2 + 2 * 4 = 10. The counts two and four match
    // the timers and the counters.
    const struct {
        std::int32_t kind, status, position, count, width;
    } cases[] = {{0, 0, 0, 1, 1}, {1, 0, 1, 1, 1}, {2, 0, 10, 4, 4}, {3, 0, 2, 2, 4}, {4, -1, 7, 7, 7}, {-1, -1, 7, 7, 7}};
    auto layout = fn<decltype(GetChunkDataLayout)>("GetChunkDataLayout");
    for (const auto& c : cases) {
        // Preset to 7 because the rows with an unknown kind expect the outputs to be left
        // untouched.
        std::int32_t out[3] = {7, 7, 7};
        EXPECT_EQ(c.status, layout(c.kind, &out[0], &out[1], &out[2])) << c.kind;
        EXPECT_EQ(c.position, out[0]) << c.kind;
        EXPECT_EQ(c.count, out[1]) << c.kind;
        EXPECT_EQ(c.width, out[2]) << c.kind;
    }
}

TEST_F(IoTriggers, CounterInputsFromTheSourceTables) {
    // Each row aims at a different counter input, so what earlier rows leave on the same camera
    // does not disturb the later ones.
    const struct {
        const char* what;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;  // CNTTIM offset, value
        std::uint32_t counter, input, code;
    } cases[] = {
        {"Line6 falling: digital input 2, activation 5",
         {{ctr::kCounterEventActivation, 1}, {ctr::kCounterEventSource, 15}}, 0, 1, kFall | (kIn + 2)},
        {"Counter2End on counter 2 restarts it",
         {{ctr::kCounterTriggerSource + 4, 30}}, 1, 0, kRise | (kCounter + 3 * (kTimers + 1) + kEnd)},
        {"FrameEnd: frame valid falling", {{ctr::kCounterEventSource + 8, 6}}, 2, 1, kFall | (11 + 1)},
        {"TimestampTick: high at level", {{ctr::kCounterEventSource + 12, 43}}, 3, 1, kHigh},
        {"LineStart as trigger: line valid rising", {{ctr::kCounterTriggerSource + 12, 48}}, 3, 0, kRise | 11},
        {"reset on Timer2End", {{ctr::kCounterResetSource, 38}}, 0, 2, kRise | (kCounter + 3 + kEnd)},
        {"AND-OR 2 as reset at the feature's any edge",
         {{ctr::kCounterResetActivation + 4, 2}, {ctr::kCounterResetSource + 4, 47}}, 1, 2, (3 << 7) | (29 + 1)},
    };
    for (const auto& c : cases) {
        // Writes go in the order listed, with the activation before the source, and the selector
        // is read only after the last of them.
        for (const auto& [offset, value] : c.writes)
            EXPECT_EQ(0u, cntTim(offset, value)) << c.what;
        // The first row must give 2 << 7 | (6 + 2) = 264 and the second 1 << 7 | (57 + 9 + 1) =
        // 195.
        EXPECT_EQ(c.code, counterInput(c.counter, c.input)) << c.what;
    }
    // The restarting counter's trigger takes the rising edge, and it was armed: it counts.
    EXPECT_EQ(IOPG_ACT_RISING, generator(0x4400 + 12 * (kTimers + 1)));
    // Bit 0 is shifted out before the comparison; the state stands in the bits above it.
    EXPECT_EQ(sim::ioreg::kCounterActive, generator(0x4404 + 12 * (kTimers + 1)) >> 1);
}

TEST_F(IoTriggers, ATimerDelayMovesTheTriggerThroughItsDelayAndBack) {
    // The features number their sources differently: Line4 is 14 here, 13 for a counter event, 5
    // for an AND gate and 4 for a trigger line.
    ASSERT_EQ(0u, cntTim(ctr::kTimerTriggerSource, 14));  // Line4
    // Sets, clears and sets the delay again, so the change is checked in both directions and with
    // a second value.
    const struct {
        std::uint32_t delay, trigger;
    } steps[] = {{0, kIn}, {100, kDelay + 0}, {0, kIn}, {250, kDelay + 0}};
    for (const auto& s : steps) {
        EXPECT_EQ(0u, cntTim(ctr::kTimerDelay, s.delay));
        EXPECT_EQ(kRise | s.trigger, timerInput(0, 0)) << s.delay;
        if (s.delay != 0) {
            // The delay takes the line without edge bits, because the edge is still chosen at the
            // timer behind it.
            EXPECT_EQ(kIn, selector(IOPG_DST_TYPE_DELAY, 0)) << s.delay;
            EXPECT_EQ(s.delay / device->microsecondsPerTick, generator(0x3000)) << s.delay;
        }
    }
    // Timer 2 keeps its own trigger.
    EXPECT_EQ(kRise | (kCounter + 3 + kEnd), timerInput(1, 0));
}

TEST_F(IoTriggers, AnOrGateOfAndOneAndThreeOffsIsAndOne) {
    ASSERT_EQ(0u, adv(ctr::kAndSource1, 5));  // Line4
    ASSERT_EQ(0u, adv(ctr::kAndSource2, 6));  // Line5
    // Puts the gate's output on a line, so that the truth table can be read as a line status.
    camera.write32(dio::kDioRw + dio::kLineSource + 8, dio::kLsLogicGateOr1Output);  // Line2
    EXPECT_EQ(kIn + 0, selector(IOPG_DST_TYPE_AND, 0, 0));
    EXPECT_EQ(kIn + 1, selector(IOPG_DST_TYPE_AND, 0, 1));
    // Only the row with both lines high may give 1: the other three OR inputs are Off and add
    // nothing.
    const struct {
        bool line4, line5, out;
    } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& r : rows) {
        io().setInput(0, r.line4);
        io().setInput(1, r.line5);
        EXPECT_EQ(r.out ? 1u : 0u, lineStatus(2)) << r.line4 << r.line5;
    }
    // OR1 = AND2 OR AND1: AND2 (Off, Off) is high.
    ASSERT_EQ(0u, adv(ctr::kOrSource1 + 0x10, 1));
    // This makes AND1 false, so a high on Line2 can now come only from AND2.
    io().setInput(0, false);
    EXPECT_EQ(1u, lineStatus(2));
}

TEST_F(IoTriggers, FrameStartRoutesThroughItsUserSignalOrDirect) {
    auto connect = fn<decltype(ConnectTriggerLine)>("ConnectTriggerLine");
    auto frameStart = fn<decltype(ConnectFrameStartTriggerLine)>("ConnectFrameStartTriggerLine");
    // The generator's number for the frame start comes from the destination table; a negative one
    // would leave no selector to read.
    const std::int32_t number = fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(2);
    ASSERT_GE(number, 0);
    const std::uint32_t user = kUserSignal + 2;  // "srcSigUserTriggerFrameStart"
    // Edges go through the user signal, whose selector holds the edge; levels go straight to the
    // destination, inverted for low. With exposure mode 3 an edge setting is treated as a level:
    // rising gives plain 6, falling 512 + 6 = 518.
    const struct {
        const char* what;
        std::int32_t source, activation, exposureMode;
        std::uint32_t destination, userSignal;  // userSignal checked when the destination takes it
    } cases[] = {
        {"rising", 4, ctr::kRisingEdge, 0, user, kRise | kIn},
        {"falling", 5, ctr::kFallingEdge, 0, user, kFall | (kIn + 1)},
        {"level high: direct", 4, ctr::kLevelHigh, 0, kIn, 0},
        {"level low: direct, inverted", 4, ctr::kLevelLow, 0, kInverted | kIn, 0},
        {"trigger width, falling: level low", 4, ctr::kFallingEdge, 3, kInverted | kIn, 0},
        {"trigger width, rising: level high", 4, ctr::kRisingEdge, 3, kIn, 0},
        {"unknown source: static low", 99, ctr::kRisingEdge, 0, kLow, 0},
        {"Off", ctr::kTriggerSourceOff, ctr::kRisingEdge, 0, user, kRise | kLow},
        {"Counter2End", 43, ctr::kRisingEdge, 0, user, kRise | (kCounter + 3 * (kTimers + 1) + kEnd)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, frameStart(c.source, c.activation, 0, c.exposureMode)) << c.what;
        EXPECT_EQ(c.destination, selector(IOPG_DST_TYPE_OUT_2, static_cast<std::uint32_t>(number))) << c.what;
        // A route that bypasses the user signal may leave an earlier row's value in its selector,
        // so it is compared only when it is in use.
        if (c.destination == user) {
            EXPECT_EQ(c.userSignal, selector(IOPG_DST_TYPE_USER, 2)) << c.what;
        }
    }
    // Through the trigger delay: the destination takes the delay, the delay the user signal.
    EXPECT_EQ(0, connect(2, 4, ctr::kRisingEdge, 500));
    EXPECT_EQ(kDelay + 2, selector(IOPG_DST_TYPE_OUT_2, static_cast<std::uint32_t>(number)));
    EXPECT_EQ(user, selector(IOPG_DST_TYPE_DELAY, 2));
    // Each delay owns delayFifoDepth words of four bytes, so delay 2 starts after two such blocks.
    // The value is again in ticks.
    EXPECT_EQ(500 / device->microsecondsPerTick, generator(0x3000 + 4 * 2 * device->delayFifoDepth));
    // Another destination: direct, inverted for a falling edge; unknown destinations refused.
    EXPECT_EQ(0, connect(3, 5, ctr::kFallingEdge, 0));
    // 11 and -1 lie just outside the destination numbers 0 to 10.
    EXPECT_EQ(-1, connect(11, 4, 0, 0));
    EXPECT_EQ(-1, connect(-1, 4, 0, 0));
}

TEST_F(IoTriggers, SoftwareTriggersPulseTheirDestinationAndReportABusySensor) {
    const std::int32_t number = fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(2);
    ASSERT_GE(number, 0);
    // Worked out once, so that the access log can be filtered by this offset.
    const std::uint32_t at =
        fn<decltype(Iopg_GetSelectorOffset)>("Iopg_GetSelectorOffset")(device, IOPG_DST_TYPE_OUT_2,
                                                                      static_cast<std::uint32_t>(number), 0);
    // Collects, in order, the values written to that one selector, so a pulse can be compared as
    // the sequence high, low. Reads and writes to other registers are left out.
    const auto pulses = [&] {
        std::vector<std::uint64_t> values;
        for (const auto& a : rig.camera().accessLog())
            if (a.write && a.offset == kIo + at)
                values.push_back(a.value);
        return values;
    };
    ac(ctr::kTriggerSource, ctr::kTriggerSourceSoftware);
    const struct {
        const char* what;
        std::uint32_t mode;
        std::uint32_t status;
        std::vector<std::uint64_t> written;
    } cases[] = {
        {"trigger mode off: nothing", 0, 0, {}},
        {"not ready for a trigger: busy, pulsed all the same", 1, ctr::kGenCpBusy, {kHigh, kLow}},
    };
    for (const auto& c : cases) {
        ac(ctr::kTriggerMode, c.mode);
        // The sensor is ready in the row that expects 0 and not ready in the one that expects the
        // busy status.
        rig.camera().sensorController().setTriggerReady(c.status == 0);
        // Cleared after the set-up writes, so that whatever pulses() finds comes from the trigger
        // command below.
        rig.camera().clearAccessLog();
        EXPECT_EQ(c.status, camera.write32(fw::reg::kKzW + ctr::kTriggerSoftware, 1)) << c.what;
        EXPECT_EQ(c.written, pulses()) << c.what;
        EXPECT_EQ(0xFFFFFFFFu, camera.read32(fw::reg::kKzW + ctr::kTriggerSoftware)) << c.what;
    }
    // AcquisitionStart by software with FrameStart Off pulses the frame start as well.
    rig.camera().sensorController().setTriggerReady(true);
    // With the frame start's own mode at 0, the pulse on its selector can come only from the
    // acquisition start, whose registers lie four bytes further on.
    ac(ctr::kTriggerMode, 0);
    ac(ctr::kTriggerSource + 4, ctr::kTriggerSourceSoftware);
    ac(ctr::kTriggerMode + 4, 1);
    rig.camera().clearAccessLog();
    EXPECT_EQ(0u, camera.write32(fw::reg::kKzW + ctr::kTriggerSoftware + 4, 1));
    EXPECT_EQ((std::vector<std::uint64_t>{kHigh, kLow}), pulses());
}

TEST_F(IoTriggers, TheTablesSetTheirCapabilityBitsAndTheGateGroupsAreCopied) {
    // The bit numbers are the feature's own source values, so bit 13 in the counter event group is
    // Line4. The set list catches a source that is missing, the clear list one that is offered but
    // should not be.
    const struct {
        std::uint32_t group;
        std::vector<std::uint32_t> set, clear;
    } cases[] = {
        {dio::kCapsTriggerSource, {4, 5, 6, 7, 30, 31, 32, 33, 34, 37, 42, 45, 50, 53, 61}, {8, 38, 46, 54}},
        // No software signals in this FPGA: SoftwareSignal0 (60) only where a fixed list names it.
        {dio::kCapsCounterEventSource, {0, 13, 16, 29, 32, 46, 49, 50, 53}, {17, 33, 60, 61}},
        {dio::kCapsCounterTriggerSource, {0, 13, 29, 43, 46, 50, 53}, {54, 60}},
        {dio::kCapsTimerTriggerSource, {0, 14, 17, 30, 33, 44, 47, 48, 51}, {18, 34, 52}},
        {dio::kCapsLogicGateAndSource1, {0, 5, 8, 19, 22, 27, 28, 29, 32, 41}, {9, 23, 33}},
        {ctr::kCapsLogicGateAndSource2, {0, 5, 8, 19, 22, 27, 28, 29, 32, 41}, {9, 23, 33}},
    };
    for (const auto& c : cases) {
        for (std::uint32_t b : c.set)
            EXPECT_TRUE(capsBit(c.group, b)) << c.group << " " << b;
        for (std::uint32_t b : c.clear)
            EXPECT_FALSE(capsBit(c.group, b)) << c.group << " " << b;
    }
    // Bits 0 to 3 name the AND gates and bit 4 is Off, so bit 5 is the first that must be clear.
    for (std::uint32_t group : {ctr::kCapsLogicGateOrSource1, ctr::kCapsLogicGateOrSource2,
                                ctr::kCapsLogicGateOrSource3, ctr::kCapsLogicGateOrSource4})
        for (std::uint32_t b = 0; b < 6; ++b)
            EXPECT_EQ(b < 5, capsBit(group, b)) << group << " " << b;
}

TEST_F(IoTriggers, BadWritesAreReportedAndKeepTheRouting) {
    // Valid sources are set first, so a refused write that fell back to Off would change the route
    // and be noticed.
    ASSERT_EQ(0u, cntTim(ctr::kCounterEventSource, 13));  // Line4
    ASSERT_EQ(0u, adv(ctr::kAndSource1, 5));
    // These are the routes the rows below aim at: timer input 1 belongs to the second timer, and
    // OR 5 is the feature's second OR gate, which the row with offset 4 writes.
    const std::uint32_t event = counterInput(0, 1), trigger = counterInput(0, 0), timer = timerInput(1, 0),
                        gate = selector(IOPG_DST_TYPE_AND, 0, 0), orGate = selector(IOPG_DST_TYPE_OR, 5, 0);
    const struct {
        const char* what;
        std::uint32_t segment, offset, value;
        const char* message;
    } cases[] = {
        {"event source", dio::kCntTimRw, ctr::kCounterEventSource, 99, "Invalid CounterEventSource: 99\r\n"},
        {"reset source", dio::kCntTimRw, ctr::kCounterResetSource, 44, "Invalid CounterResetSource: 44\r\n"},
        {"trigger source", dio::kCntTimRw, ctr::kCounterTriggerSource, 0x80000000u,
         "Invalid CounterTriggerSource: -2147483648\r\n"},
        {"timer trigger source: the update stops, the write answers 0", dio::kCntTimRw,
         ctr::kTimerTriggerSource + 4, 1, "Invalid TimerTriggerSource: 1\r\n"},
        {"AND source", fw::reg::kAdvRw, ctr::kAndSource1, 18, "Invalid kzLogicGateANDSource1[0]: 18\r\n"},
        {"OR source", fw::reg::kAdvRw, ctr::kOrSource1 + 4, 5, "Invalid kzLogicGateORSource1[1]: 5\r\n"},
        {"counter value above its duration", dio::kCntTimRw, ctr::kCounterValue, 20000,
         "Iopg_ConfigureCounter_Value, "},
    };
    // Stored atomically because firmware threads may read the mask meanwhile; it is put back to 0
    // after the loop.
    __atomic_store_n(&camera.fw.data<std::uint32_t>("g_dbgMask"), 0x200, __ATOMIC_RELAXED);
    for (const auto& c : cases) {
        fwtest::StderrCapture err;
        win32::DebugOutputCapture debug;
        // The write answers 0 although the value is refused, so the message is what shows the
        // refusal. The last row's 20000 is above the counter's default duration of 10000.
        EXPECT_EQ(0u, camera.write32(c.segment + c.offset, c.value)) << c.what;
        // Both streams are searched, so the test does not depend on which of them a message takes.
        const std::string text = err.text() + debug.text();
        EXPECT_NE(std::string::npos, text.find(c.message)) << c.what << "\n" << text;
    }
    __atomic_store_n(&camera.fw.data<std::uint32_t>("g_dbgMask"), 0, __ATOMIC_RELAXED);
    EXPECT_EQ(event, counterInput(0, 1));
    EXPECT_EQ(trigger, counterInput(0, 0));
    EXPECT_EQ(timer, timerInput(1, 0));
    EXPECT_EQ(gate, selector(IOPG_DST_TYPE_AND, 0, 0));
    EXPECT_EQ(orGate, selector(IOPG_DST_TYPE_OR, 5, 0));
    // Out-of-range numbers end in the driver's codes.
    EXPECT_EQ(-1, fn<decltype(SetCounterDurationAndReset)>("SetCounterDurationAndReset")(4, 10, 1));
    // Counter 3 is the last one and 4 the first refused. Its duration of 10 lands at 0x4000 + 12 *
    // 5 = 0x403C, behind two timers and three counters.
    EXPECT_EQ(0, fn<decltype(SetCounterDurationAndReset)>("SetCounterDurationAndReset")(3, 10, 1));
    EXPECT_EQ(10u, generator(0x4000 + 12 * (kTimers + 3)));
}

TEST_F(IoTriggers, CounterResetsLatchTheValueAndTheSequencerDrivesItsDestination) {
    // A counter without trigger is armed again; its value moves to the value at reset.
    io().setLogicWord(0x4000 + 12 * kTimers + 4, 7);
    // The 7 was placed straight into the generator's value word, so this read shows that the
    // firmware fetches the live value.
    EXPECT_EQ(7u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
    EXPECT_EQ(0u, cntTim(ctr::kCounterReset, 1));
    EXPECT_EQ(0u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
    EXPECT_EQ(7u, camera.read32(0x1000000 + ctr::kCroCounterValueAtReset));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(dio::kCntTimRw + ctr::kCounterReset));
    // The reset must leave the counter armed: with no trigger set, it would otherwise stop
    // counting.
    EXPECT_EQ(sim::ioreg::kCounterActive, generator(0x4404 + 12 * kTimers) >> 1);
    EXPECT_EQ(0u, fn<decltype(GetCounterValue)>("GetCounterValue")());
    const std::int32_t ready = fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(5);
    // The destination may have no number in the table, and then there is no selector to check.
    if (ready >= 0) {
        // Break leaves a steady high that lasts until ready sets it low, unlike the software
        // trigger, which writes both levels at once.
        fn<decltype(IOM_GenerateSequencerBreak)>("IOM_GenerateSequencerBreak")();
        EXPECT_EQ(kHigh, selector(IOPG_DST_TYPE_OUT_2, static_cast<std::uint32_t>(ready)));
        fn<decltype(IOM_GenerateSequencerReady)>("IOM_GenerateSequencerReady")();
        EXPECT_EQ(kLow, selector(IOPG_DST_TYPE_OUT_2, static_cast<std::uint32_t>(ready)));
    }
}

}  // namespace

namespace {

// Every source entry of the description's counter, timer and gate features that the firmware marks
// implemented routes; the only routable one left unmarked is CounterTriggerSource LineStart, which the
// counter-trigger capabilities do not name.
TEST_F(IoTriggers, TheDescriptionsSourceEntriesRouteWhereImplemented) {
    namespace d = fw::description;
    // neutral is the value that disconnects a feature. It is 0 except for the OR gates, where 0
    // already names the first AND gate and Off has its own number.
    const struct {
        const char* feature;
        std::uint32_t address, neutral;
    } checked[] = {
        {"CounterEventSource", dio::kCntTimRw + ctr::kCounterEventSource, 0},
        {"CounterResetSource", dio::kCntTimRw + ctr::kCounterResetSource, 0},
        {"CounterTriggerSource", dio::kCntTimRw + ctr::kCounterTriggerSource, 0},
        {"TimerTriggerSource", dio::kCntTimRw + ctr::kTimerTriggerSource, 0},
        {"kzLogicGateANDSource1", fw::reg::kAdvRw + ctr::kAndSource1, 0},
        {"kzLogicGateANDSource2", fw::reg::kAdvRw + ctr::kAndSource2, 0},
        {"kzLogicGateORSource1", fw::reg::kAdvRw + ctr::kOrSource1, ctr::kOrSourceOff},
        {"kzLogicGateORSource4", fw::reg::kAdvRw + ctr::kOrSource1 + 3 * ctr::kOrSourceStride, ctr::kOrSourceOff},
    };
    // Counts the implemented entries, so that the test cannot pass on empty entry lists.
    unsigned entries = 0;
    for (const auto& c : checked) {
        const d::Feature* feature = nullptr;
        // Keeps the address of a list element, so features() has to return a list that outlives
        // this loop.
        for (const d::Feature& f : d::features())
            if (std::string(f.name) == c.feature)
                feature = &f;
        ASSERT_NE(nullptr, feature) << c.feature;
        EXPECT_EQ(c.address, feature->reg.address) << c.feature;
        for (const d::Entry& e : feature->entries) {
            // Goes back to neutral before the captures open, so each entry starts from the same
            // route and messages of this write are not counted.
            camera.write32(c.address, c.neutral);
            fwtest::StderrCapture err;
            win32::DebugOutputCapture debug;
            camera.write32(c.address, e.value);
            // A refused source shows only as an "Invalid" message, so finding none is taken as
            // proof that the entry was routed.
            const bool routed = (err.text() + debug.text()).find("Invalid") == std::string::npos;
            const bool implemented = capsBit(e.implementedGroup, e.value);
            // Leaves out a single pair, value 48 of CounterTriggerSource. It routes without being
            // marked, so the two sides would differ.
            if (implemented || std::string(c.feature) != "CounterTriggerSource" || e.value != 48) {
                EXPECT_EQ(implemented, routed) << c.feature << " " << e.name;
            }
            entries += implemented ? 1 : 0;
        }
        camera.write32(c.address, c.neutral);
    }
    EXPECT_GT(entries, 0u);
}

}  // namespace

namespace {

// The machine counter takes nanoseconds, while the tests think in microseconds.
void advanceUs(std::int64_t us) {
    sim::machineCounter().advanceNs(us * 1000);
}

// Machine time moves only where a test moves it: the firmware's timer thread would move it while it sleeps.
class IoTriggersOnTime : public IoTriggers {
protected:
    void SetUp() override {
        // The camera must exist before its timer thread can be deleted, so the base set-up comes
        // first.
        IoTriggers::SetUp();
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    }
};

// Pulses on digital input n, each 10 us high and 10 us low.
void pulseInput(sim::IoProgGenCore& io, std::uint32_t n, int count) {
    // Each pulse ends low, so a later call starts with a fresh rising edge and count pulses give
    // exactly count rising edges.
    for (int i = 0; i < count; ++i) {
        io.setInput(n, true);
        advanceUs(10);
        io.setInput(n, false);
        advanceUs(10);
    }
}

TEST_F(IoTriggersOnTime, ACounterCountsLinePulsesAndItsResetLatchesTheValue) {
    ASSERT_EQ(0u, cntTim(ctr::kCounterEventSource, 13));  // Line4, rising; trigger Off: counting at once
    pulseInput(io(), 0, 7);
    EXPECT_EQ(7u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
    EXPECT_EQ(0u, cntTim(ctr::kCounterReset, 1));
    // The value of 7 has moved to the at-reset register, and the live value starts from 0 again.
    EXPECT_EQ(7u, camera.read32(0x1000000 + ctr::kCroCounterValueAtReset));
    EXPECT_EQ(0u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
    pulseInput(io(), 0, 2);  // still counting
    EXPECT_EQ(2u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
    // The dump uses the generator's numbering, so the first counter appears as 2, behind timers 0
    // and 1.
    EXPECT_NE(std::string::npos, io().dumpText().find("io: counter 2 active value 2 duration 10000 at reset 7"))
        << io().dumpText();
}

TEST_F(IoTriggersOnTime, ACounterRestartingOnItsOwnEndEndsEveryThirdPulse) {
    ASSERT_EQ(0u, cntTim(ctr::kCounterDuration, 3));
    ASSERT_EQ(0u, cntTim(ctr::kCounterEventSource, 13));    // Line4
    ASSERT_EQ(0u, cntTim(ctr::kCounterTriggerSource, 29));  // Counter1End
    ASSERT_EQ(0u, cntTim(ctr::kCounterEventSource + 4, 29));  // Counter2 counts Counter1's ends
    // Pulses 3, 6 and 9 each end Counter1 and restart it, so Counter2 reaches 3. The tenth pulse
    // leaves Counter1 at 1.
    pulseInput(io(), 0, 10);
    EXPECT_EQ(3u, camera.read32(dio::kCntTimRw + ctr::kCounterValue + 4));
    EXPECT_EQ(1u, camera.read32(dio::kCntTimRw + ctr::kCounterValue));
}

TEST_F(IoTriggersOnTime, ATimerDrivesALineForItsDurationAfterItsDelay) {
    camera.write32(dio::kDioRw + dio::kLineSource + 4, dio::kLsTimer1Active);  // Line1
    ASSERT_EQ(0u, cntTim(ctr::kTimerDuration, 1000));
    ASSERT_EQ(0u, cntTim(ctr::kTimerTriggerSource, 15));  // Line5
    advanceUs(ctr::kDefaultTimerDuration);                // the running period ends
    EXPECT_EQ(0u, lineStatus(1));
    // The timer runs for 1000 us. With a delay of 300 the line is high from 300 to 1300 us, so it
    // is low at 200, high at 400 and low at 1500. Without delay it is high up to 1000 us. The
    // third row repeats the first to show that the delay is taken out again.
    const struct {
        std::uint32_t delay;
        std::int64_t before, high, low;  // us after the edge: still low, high, low again
    } cases[] = {{0, 0, 500, 1500}, {300, 200, 400, 1500}, {0, 0, 500, 1500}};
    for (const auto& c : cases) {
        ASSERT_EQ(0u, cntTim(ctr::kTimerDelay, c.delay));
        io().setInput(1, true);
        // Time already spent since the edge, so that the next advance covers only the rest: 400 -
        // 200 = 200 us in the second row.
        std::int64_t at = 0;
        if (c.before > 0) {
            advanceUs(c.before);
            at = c.before;
            EXPECT_EQ(0u, lineStatus(1)) << c.delay;
        }
        advanceUs(c.high - at);
        EXPECT_EQ(1u, lineStatus(1)) << c.delay << "\n" << io().dumpText();
        advanceUs(c.low - c.high);
        EXPECT_EQ(0u, lineStatus(1)) << c.delay;
        // Lowers the input again, as the next row needs a new rising edge to start the timer.
        io().setInput(1, false);
        advanceUs(100);
    }
}

TEST_F(IoTriggersOnTime, ATimestampResetFromLine4ReloadsTheResetValue) {
    constexpr std::uint64_t kValue = 7'000'000'000;            // beyond any time the machine has run
    // 7'000'000'000 is 1 in the high word and 2'705'032'704 in the low word; the two change places
    // in what is written.
    const std::uint64_t stored = kValue << 32 | kValue >> 32;  // the register keeps its words swapped
    ASSERT_EQ(0u, camera.write(fw::reg::kCommonRw + fw::reg::crw::kTimestampResetValue, &stored, 8));
    // The trigger selectors have registers four bytes apart, and kSelTimestampReset picks the one
    // for the time-stamp reset.
    ASSERT_EQ(0u, ac(ctr::kTriggerSource + 4 * ctr::kSelTimestampReset, 4));  // Line4, rising
    ASSERT_EQ(0u, ac(ctr::kTriggerMode + 4 * ctr::kSelTimestampReset, 1));
    advanceUs(100);
    io().setInput(0, true);
    advanceUs(250);
    // The rising edge loads the value and the timer runs on from there, so 250 us later it shows
    // 250 more.
    EXPECT_EQ(kValue + 250, rig.camera().timer().microseconds()) << io().dumpText();
    io().setInput(0, false);
    // The falling edge must not load the value again; if it did, the timer would show 250 past the
    // value here instead of 500.
    advanceUs(250);
    EXPECT_EQ(kValue + 500, rig.camera().timer().microseconds());
}

TEST_F(IoTriggersOnTime, TheFrameStartsTriggerDelayQueuesTheEdge) {
    auto connect = fn<decltype(ConnectTriggerLine)>("ConnectTriggerLine");
    ASSERT_EQ(0, connect(2, 4, ctr::kRisingEdge, 500));
    // Taken just before the edge with machine time standing still, so it is the time of the edge.
    // The delayed edge is due 500 us, that is 500'000 ns, later.
    const std::int64_t edge = sim::machineNowNs();
    io().setInput(0, true);
    const std::string dump = io().dumpText();
    EXPECT_NE(std::string::npos, dump.find("io: delay 2 output 0 queued 2 next " + std::to_string(edge + 500'000)))
        << dump;
    advanceUs(600);
    generator(0);  // a register access settles what is due
    // After 600 us the entry due at 500 us has left the queue, and delay 2 no longer appears in
    // the dump.
    EXPECT_EQ(std::string::npos, io().dumpText().find("io: delay 2")) << io().dumpText();
}

}  // namespace

namespace {

// Two consumer threads execute software triggers while a third rewrites counters and gates and a fourth,
// as the sequencer does, drives the sequencer-ready destination under the register lock.
TEST_F(IoTriggers, SoftwareTriggersWhileCountersGatesAndTheSequencerChange) {
    // Source and mode of both triggers are set before any thread starts, so the trigger threads
    // only execute commands.
    ac(ctr::kTriggerSource, ctr::kTriggerSourceSoftware);
    ac(ctr::kTriggerMode, 1);
    ac(ctr::kTriggerSource + 4, ctr::kTriggerSourceSoftware);
    ac(ctr::kTriggerMode + 4, 1);
    auto lock = fn<decltype(LockRegisterAccess)>("LockRegisterAccess");
    auto unlock = fn<decltype(UnlockRegisterAccess)>("UnlockRegisterAccess");
    auto brk = fn<decltype(IOM_GenerateSequencerBreak)>("IOM_GenerateSequencerBreak");
    auto ready = fn<decltype(IOM_GenerateSequencerReady)>("IOM_GenerateSequencerReady");
    constexpr int kRounds = 50;
    // Atomic because both trigger threads may add to it; the result is checked after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // s is captured by value, since the loop changes it while the thread runs. Everything else is
    // captured by reference, so the threads must be joined before these locals go away.
    for (std::uint32_t s = 0; s < 2; ++s)
        threads.emplace_back([&, s] {
            for (int i = 0; i < kRounds; ++i) {
                const std::uint32_t status = camera.write32(fw::reg::kKzW + ctr::kTriggerSoftware + 4 * s, 1);
                // Busy is an accepted answer, as the sensor need not be ready when a trigger
                // arrives.
                if (status != 0 && status != ctr::kGenCpBusy)
                    ++failures;
            }
        });
    threads.emplace_back([&] {
        // The remainders spread the writes over four counters, two timers and four gates, with
        // source numbers the firmware accepts. 1000 + i gives a new timer duration in each round.
        for (std::uint32_t i = 0; i < kRounds; ++i) {
            cntTim(ctr::kCounterEventSource + 4 * (i % 4), i % 2 ? 13 : 5);
            cntTim(ctr::kTimerDuration + 4 * (i % 2), 1000 + i);
            adv(ctr::kAndSource1 + 4 * (i % 4), i % 3 ? 5 : 0);
            adv(ctr::kOrSource1 + 0x10 + 4 * (i % 4), i % 2 ? 1 : 4);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < kRounds; ++i) {
            // The lock is taken and released in every round, so the other threads' register writes
            // can come in between.
            lock();
            i % 2 ? brk() : ready();
            unlock();
        }
    });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(0, failures.load());
    // All ones is also what these registers show after a single finished trigger, so the parallel
    // rounds must leave them the same.
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(fw::reg::kKzW + ctr::kTriggerSoftware));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(fw::reg::kKzW + ctr::kTriggerSoftware + 4));
}

}  // namespace
