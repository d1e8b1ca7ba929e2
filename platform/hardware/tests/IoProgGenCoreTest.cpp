#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/hardware/Ieee1588TimerCore.h"
#include "platform/hardware/IoProgGenCore.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

using namespace kz::sim;

constexpr std::uint32_t kOut1 = 0x21B8;        // selector of digital output 0; output n lies 4n lower
constexpr std::uint32_t kInterrupt0 = 0x202C;  // interrupt i lies 4i lower
constexpr std::uint32_t kUserSignal0 = 0x200C;
constexpr std::uint32_t kAnd0 = 0x210C, kOr0 = 0x208C;  // inputs 0 and 1 of the first AND and OR terms
constexpr std::uint32_t kRising = 1u << 7, kFalling = 2u << 7, kAny = 3u << 7, kInvert = 0xFFu << 9;
constexpr std::uint32_t kStatic1 = 1, kUser1 = 3, kInput0 = 6, kInput2 = 8, kSensor1 = 12, kAnd = 41,
                        kOr = 29, kUserSignal1 = 76;

// Counter n: its trigger, count and reset selectors lie 4 lower each from the trigger of counter 0, the
// counters 12 lower each; duration, value and value at reset at 0x4000 + 12n, activation and control (the start
// bit, the status in bits 1-2) at 0x4400 + 12n.
constexpr std::uint32_t kCounterTrigger0 = 0x2174, kCounter0End = 58;

struct ManualTime {
    ManualTime() { machineCounter().setManual(true); }
    ~ManualTime() { machineCounter().setManual(false); }
};

class IoCore : public ::testing::Test {
protected:
    std::uint32_t read(std::uint32_t offset) {
        return static_cast<std::uint32_t>(core.read(offset, AccessWidth::Bits32));
    }
    void write(std::uint32_t offset, std::uint32_t value) { core.write(offset, value, AccessWidth::Bits32); }
    void counter(std::uint32_t n, std::uint32_t trigger, std::uint32_t activation, std::uint32_t count,
                 std::uint32_t duration) {
        write(kCounterTrigger0 - 12 * n, trigger);
        write(kCounterTrigger0 - 12 * n - 4, count);
        write(0x4400 + 12 * n, activation);
        write(0x4000 + 12 * n, duration);
    }
    std::uint32_t value(std::uint32_t n) { return read(0x4004 + 12 * n); }
    std::uint32_t status(std::uint32_t n) { return read(0x4404 + 12 * n) >> 1; }
    // The counter network's evaluated (or skipped) moments so far, from the dump: the work the core did.
    std::uint64_t moments() const {
        const std::string dump = core.dumpText();
        const std::size_t at = dump.find(" moments ");
        return at == std::string::npos ? 0 : std::stoull(dump.substr(at + 9));
    }
    std::vector<InterruptSource> raisedSoFar() {
        const std::lock_guard<std::mutex> lock(mutex);
        return raised;
    }

    ManualTime manual;
    Ieee1588TimerCore timer;
    std::mutex mutex;
    std::vector<InterruptSource> raised;  // the core's own thread raises too
    IoProgGenCore core{timer, [this](InterruptSource s) {
                           const std::lock_guard<std::mutex> lock(mutex);
                           raised.push_back(s);
                       }};
};

TEST_F(IoCore, OutputsFollowTheirSelectedSources) {
    const struct {
        std::uint32_t code;
        bool expected;
    } cases[] = {
        {0, false},                   // static 0
        {kStatic1, true},             // static 1
        {kStatic1 | 1u << 9, false},  // any non-zero level byte inverts
        {kUser1, true},               // user output 1 (register bit 1)
        {kInput2, true},              // IN_1 2
        {kInput2 | kInvert, false},   // level low of a high input
        {kInput0, false},
        {kSensor1, true},            // IN_2 1
        {kInput2 | kRising, false},  // an edge is a one-tick pulse
        {kAnd, false},               // AND term 0 of input 2 and input 0
        {kOr, true},                 // OR term 0 of input 2 and input 0
        {kUserSignal1, true},        // user signal 1 passes IN_1 2
    };
    write(0x8, 0x2);
    core.setInput(2, true);
    core.setSensorSignal(1, true);
    write(kAnd0, kInput2);
    write(kAnd0 - 4, kInput0);
    write(kOr0, kInput2);
    write(kOr0 - 4, kInput0);
    write(kUserSignal0 - 4, kInput2);
    for (const auto& c : cases) {
        write(kOut1 - 4, c.code);
        EXPECT_EQ(c.expected, (read(0x400) >> 1 & 1) != 0) << std::hex << c.code;
    }
    EXPECT_EQ(0x4u << 16, read(0x400) & 0xFFFF0000u);  // the inputs in bits 16-31
    EXPECT_EQ(0x22u, read(0x5000));                    // user output 1 and user signal 1
    write(0x400, 0xFFFF);                              // read-only
    EXPECT_EQ(0x4u << 16 | 0x2u, read(0x400));
}

TEST_F(IoCore, EnabledInterruptsLatchTheirEdgesWithTheCapturedTime) {
    write(kInterrupt0, kInput0 | kRising);
    write(kInterrupt0 - 4, kInput0 | kFalling);
    write(kInterrupt0 - 4 * 5, kInput0 | kAny);
    core.setInput(0, true);  // interrupts off: nothing latched
    EXPECT_EQ(0u, read(0x1000));
    EXPECT_TRUE(raisedSoFar().empty());
    core.setInput(0, false);
    write(0x0, 0x5);
    machineCounter().advanceNs(200'000'000);  // 200 ms: the capture keeps 17 bits of microseconds
    core.setInput(0, true);
    const std::uint32_t capture = static_cast<std::uint32_t>(timer.microseconds() & 0x1FFFF);
    EXPECT_EQ(0x21u, read(0x1000));
    EXPECT_EQ(0u, read(0x1000));  // read clears
    EXPECT_EQ(capture, read(0x7000));
    EXPECT_EQ(capture, read(0x7008));  // interrupt 5: capture 2
    ASSERT_EQ(1u, raisedSoFar().size());
    EXPECT_EQ(InterruptSource::Io, raisedSoFar()[0]);
    core.setInput(0, false);
    EXPECT_EQ(0x22u, read(0x1000));
    core.setInput(0, false);  // no edge
    EXPECT_EQ(0u, read(0x1000));
}

TEST_F(IoCore, ARewrittenEdgeSelectorCountsOnlyLaterEdgesAndALevelOneFiresWhileHigh) {
    write(0x0, 0x5);
    core.setInput(1, true);
    write(kInterrupt0, (kInput0 + 1) | kFalling);
    EXPECT_EQ(0u, read(0x1000));
    write(kInterrupt0 - 4, kInput0 + 1);  // level high
    EXPECT_EQ(0x2u, read(0x1000));
}

TEST_F(IoCore, TermsRoutedIntoThemselvesReadLow) {
    write(kAnd0, kAnd);
    write(kAnd0 - 4, kStatic1);
    write(kOut1, kAnd);
    EXPECT_EQ(0u, read(0x400) & 1);
    EXPECT_NE(std::string::npos, core.dumpText().find("io: out 0 <- source 41 edge 0 level 0x0"));
}

TEST_F(IoCore, DebouncersHideChangesShorterThanTheirTime) {
    const struct {
        std::uint32_t risingTicks, fallingTicks;
        std::int64_t pulseNs;
        std::uint64_t edges;
    } cases[] = {
        {0, 0, 50'000, 2},             // no debouncer: every change
        {12'500, 12'500, 50'000, 0},   // 100 us: a 50 us glitch never arrives
        {12'500, 12'500, 200'000, 2},  // a 200 us pulse does, each edge 100 us late
        {12'500, 0, 150'000, 2},       // only the rise is debounced
        {0x7FFFF, 0x7FFFF, 4'000'000, 0},  // the longest: 4.19 ms
    };
    write(0x0, 0x5);
    write(kInterrupt0, kInput0 | kAny);
    std::uint32_t n = 0;
    for (const auto& c : cases) {
        write(0x600, c.risingTicks);
        write(0x604, c.fallingTicks);
        const std::uint64_t before = core.inputEdges(0);
        read(0x1000);
        const std::uint64_t start = timer.microseconds();
        core.setInput(0, true);
        machineCounter().advanceNs(c.pulseNs);
        core.setInput(0, false);
        machineCounter().advanceNs(5'000'000);
        EXPECT_EQ(c.edges ? 1u : 0u, read(0x1000)) << n;  // a register access settles what is due
        EXPECT_EQ(c.edges, core.inputEdges(0) - before) << n;
        if (c.edges) {
            EXPECT_EQ(start + c.pulseNs / 1000 + c.fallingTicks / 125, core.lastEdgeTime(0)) << n;
        }
        ++n;
    }
}

TEST_F(IoCore, FramesExposeThenReadOutOnMachineTime) {
    write(0x0, 0x5);
    write(kInterrupt0 - 4 * 4, kSensor1 | kRising);   // interrupt 4: frame valid rises
    write(kInterrupt0 - 4 * 6, kSensor1 | kFalling);  // interrupt 6: it falls
    write(kOut1, kSensor1 + 5);                       // output 0: frame active (IN_2 6)
    write(kOut1 - 4, kSensor1 + 2);                   // output 1: exposure (IN_2 3)
    core.setExposureNs(100'000);
    core.setReadoutNs(200'000);
    const std::uint64_t start = timer.microseconds();
    // At the frame's end it is still active, the exposure long over.
    EXPECT_EQ(0x1u, core.sensorFrame(machineNowNs()));
    EXPECT_EQ(0x3u, read(0x400) & 0x3);
    machineCounter().advanceNs(150'000);
    EXPECT_EQ(0x1u, read(0x400) & 0x3);
    EXPECT_EQ(0x10u, read(0x1000));
    EXPECT_EQ((start + 100) & 0x1FFFF, read(0x7008));
    machineCounter().advanceNs(200'000);
    EXPECT_EQ(0x40u, read(0x1000));
    EXPECT_EQ((start + 300) & 0x1FFFF, read(0x7008));
    EXPECT_EQ(start + 300, core.lastEdgeTime(6));
    EXPECT_EQ(0u, read(0x400) & 0x3);
    EXPECT_NE(std::string::npos, core.dumpText().find("io: interrupt 6 <- source 12 edge 2"));
}

TEST_F(IoCore, AFramesEdgesRaiseTheirInterruptsFromTheCoresOwnThreadWithoutAnAccess) {
    write(0x0, 0x5);
    write(kInterrupt0 - 4 * 6, kSensor1 | kFalling);  // interrupt 6: frame valid falls
    core.setExposureNs(100'000);
    core.setReadoutNs(200'000);
    // Between frames the thread sleeps with nothing due: each frame's edges must reach it.
    for (int frame = 0; frame < 2; ++frame) {
        core.sensorFrame(machineNowNs());
        machineCounter().advanceNs(400'000);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (raisedSoFar().size() < static_cast<std::size_t>(frame + 1) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(static_cast<std::size_t>(frame + 1), raisedSoFar().size());
        EXPECT_EQ(InterruptSource::Io, raisedSoFar().back());
    }
}

TEST_F(IoCore, ATimerOnItsOwnEndCrossesHoursOfMachineTimeInAFewMoments) {
    counter(0, kCounter0End | kRising, 1, kStatic1, 20'000);  // restarts every 20 ms
    write(0x4404, 1);
    machineCounter().advanceNs(10LL * 3600 * 1'000'000'000 + 5'000'000);  // 10 h and 5 ms
    const std::uint64_t before = moments();
    EXPECT_EQ(5'000u, value(0)) << core.dumpText();  // the phase kept to the microsecond
    EXPECT_EQ(2u, status(0));
    // The last 100 ms step period by period; everything before them at once.
    EXPECT_LT(moments() - before, 40u);
    machineCounter().advanceNs(15'000'000);
    EXPECT_EQ(0u, value(0));
    EXPECT_EQ(2u, status(0));
}

TEST_F(IoCore, ACounterAtItsDurationEndsThereAndHasNothingDue) {
    const struct {
        std::uint32_t activation, written, expectedStatus;
    } cases[] = {
        {0, 1'000, 3},  // the value written up to the duration: completed at once
        {1, 1'000, 1},  // with a trigger: waits for it
        {0, 400, 2},    // below it: counts on
    };
    std::uint32_t n = 2;
    for (const auto& c : cases) {
        counter(n, 0, c.activation, kStatic1, 1'000);
        write(0x4404 + 12 * n, 1);
        machineCounter().advanceNs(100'000);
        write(0x4004 + 12 * n, c.written);
        EXPECT_EQ(c.expectedStatus, status(n)) << n;
        // Nothing is due at the time already handled: later accesses cost a moment or two each.
        const std::uint64_t before = moments();
        for (int i = 0; i < 10; ++i) {
            machineCounter().advanceNs(1'000);
            read(0x400);
        }
        EXPECT_LT(moments() - before, 30u) << n;
        ++n;
    }
}

TEST_F(IoCore, AnEndPulseCountsOnceHoweverManyAccessesShareItsMoment) {
    counter(0, kCounter0End | kRising, 1, kStatic1, 20'000);
    counter(3, 0, 0, kCounter0End | kRising, 100);  // counts counter 0's ends
    write(0x4404 + 36, 1);
    write(0x4404, 1);
    for (std::uint32_t end = 1; end <= 3; ++end) {
        machineCounter().advanceNs(20'000'000);  // to the end's moment exactly
        write(0x8, end & 1);
        write(0x8, 0);
        EXPECT_EQ(end, value(3));
    }
}

TEST_F(IoCore, AnEdgeSelectorPassesAPulseMadeLaterInItsMoment) {
    counter(0, kCounter0End | kRising, 1, kStatic1, 20'000);
    write(kUserSignal0, kCounter0End | kRising);  // user signal 0 pulses at counter 0's ends
    counter(3, 0, 0, (kUserSignal1 - 1) | kRising, 100);
    write(0x4404 + 36, 1);
    write(0x4404, 1);
    machineCounter().advanceNs(3 * 20'000'000 + 1'000);
    EXPECT_EQ(3u, value(3)) << core.dumpText();
}

TEST_F(IoCore, TheTimestampResetOutputResetsThe1588TimerToItsPreloadWhenEnabled) {
    constexpr std::uint32_t kPreloadLow = 16, kControl = 0, kPreloadOnReset = 0x40000000;
    constexpr std::uint64_t kPreload = 5'000'000;
    write(kOut1 - 16, kInput0);  // output 4 <- input 0
    machineCounter().advanceNs(3'000'000);
    const struct {
        std::uint32_t control;
        std::uint64_t after;  // the count 1 ms after the edge
    } cases[] = {{0, 1'000}, {kPreloadOnReset, kPreload + 1'000}};
    for (const auto& c : cases) {
        timer.write(kPreloadLow, kPreload, AccessWidth::Bits32);
        timer.write(kControl, c.control, AccessWidth::Bits32);
        core.setInput(0, true);
        machineCounter().advanceNs(1'000'000);
        EXPECT_EQ(c.after, timer.microseconds()) << c.control;
        core.setInput(0, false);  // a falling edge resets nothing
        machineCounter().advanceNs(1'000'000);
        EXPECT_EQ(c.after + 1'000, timer.microseconds()) << c.control;
    }
    EXPECT_NE(std::string::npos, core.dumpText().find("timestamp resets 2"));
}

TEST_F(IoCore, AFramesTrailerCarriesTheTimersAndCountersWithItsOwnStartCounted) {
    constexpr std::uint32_t kExposure = 14;      // IN_2 3
    counter(2, 0, 0, kExposure | kRising, 100);  // counter 2: frame starts
    write(0x4404 + 24, 1);
    counter(0, 0, 0, kStatic1, 1'000'000);  // timer 0: microseconds
    write(0x4404, 1);
    for (std::uint32_t frame = 1; frame <= 3; ++frame) {
        machineCounter().advanceNs(1'000'000);
        StreamTrailerFields trailer;
        core.sensorFrame(machineNowNs(), &trailer);
        EXPECT_EQ(frame, trailer.counters[0]);
        EXPECT_EQ(1'000 * frame, trailer.timers[0]);
        EXPECT_EQ(0u, trailer.counters[1]);
    }
}

// The trailer's line levels number the lines as the connector does: outputs 0-3 are lines 0-3, inputs 0-3
// lines 4-7, where the line register keeps the inputs in its upper half.
TEST_F(IoCore, AFramesLineLevelsNumberOutputsThenInputs) {
    write(0x0, 0x5);
    write(kOut1, kStatic1);
    core.setInput(0, true);
    core.setInput(3, true);
    EXPECT_EQ(0x90001u, read(0x400) & 0xF000F);
    EXPECT_EQ(0x91u, core.sensorFrame(machineNowNs()));
}

}  // namespace
