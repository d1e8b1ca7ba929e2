// The camera's counters, timers and logic gates as a consumer drives them: features by name through Aravis's
// evaluator on the producer's remote port, the camera's own firmware library behind it in this process, the
// simulated IO generator's counters, delays and gates under both, on machine time.

#include <arv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "PcieFirmwareFrames.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kLine4 = 0, kLine5 = 1, kLine6 = 2;     // the generator's digital inputs
constexpr std::int64_t kTimersRunningPeriodUs = 20'000;  // both timers restart on their own ends at first

class PcieCountersAravis : public PcieFirmwareFrames {
protected:
    void SetUp() override { setUpCamera(0xA2); }
    void TearDown() override {
        sim::machineCounter().setManual(false);
        PcieFirmwareFrames::TearDown();
    }

    static void advanceUs(std::int64_t us) { sim::machineCounter().advanceNs(us * 1000); }
    bool lineStatus(const char* line) {
        choose("LineSelector", line);
        return flag("LineStatus");
    }
    // `count` pulses on a digital input, 10 us high and 10 us low.
    void pulses(std::uint32_t input, int count) {
        for (int i = 0; i < count; ++i) {
            io().setInput(input, true);
            advanceUs(10);
            io().setInput(input, false);
            advanceUs(10);
        }
    }
};

TEST_F(PcieCountersAravis, Counter1CountsLine4PulsesAndItsResetLatchesTheValue) {
    sim::machineCounter().setManual(true);
    choose("CounterSelector", "Counter1");
    choose("CounterEventSource", "Line4");
    EXPECT_EQ("Off", chosen("CounterTriggerSource"));  // counting at once
    pulses(kLine4, 7);
    EXPECT_EQ(7, get("CounterValue"));
    execute("CounterReset");
    EXPECT_EQ(7, get("CounterValueAtReset"));
    EXPECT_EQ(0, get("CounterValue"));
    pulses(kLine4, 2);  // a reset keeps a counting counter counting
    EXPECT_EQ(2, get("CounterValue"));
}

// Each activation counts its edges of the line it names; Line6 is the generator's third input.
TEST_F(PcieCountersAravis, ACounterCountsTheEdgesItsActivationNames) {
    sim::machineCounter().setManual(true);
    const struct {
        const char* line;
        std::uint32_t input;
        const char* activation;
        int pulses;
        std::int64_t counted;
    } cases[] = {{"Line4", kLine4, "RisingEdge", 3, 3},
                 {"Line6", kLine6, "FallingEdge", 4, 4},
                 {"Line5", kLine5, "AnyEdge", 2, 4}};
    choose("CounterSelector", "Counter1");
    for (const auto& c : cases) {
        choose("CounterEventSource", c.line);
        choose("CounterEventActivation", c.activation);
        advanceUs(10);
        execute("CounterReset");
        pulses(c.input, c.pulses);
        EXPECT_EQ(c.counted, get("CounterValue")) << c.line << " " << c.activation;
    }
}

// A counter counts from the start on; with a trigger source, once at its duration, it waits for its trigger
// and counts anew from it.
TEST_F(PcieCountersAravis, ATriggeredCounterWaitsAtItsDurationForItsTrigger) {
    sim::machineCounter().setManual(true);
    choose("CounterSelector", "Counter2");
    set("CounterDuration", 5);
    choose("CounterEventSource", "Line4");
    choose("CounterTriggerSource", "Line5");
    choose("CounterTriggerActivation", "RisingEdge");
    pulses(kLine4, 5);
    EXPECT_EQ(5, get("CounterValue"));
    pulses(kLine4, 3);
    EXPECT_EQ(5, get("CounterValue")) << io().dumpText();  // waiting for Line5
    pulses(kLine5, 1);
    pulses(kLine4, 3);
    EXPECT_EQ(3, get("CounterValue")) << io().dumpText();
}

// Both timers start out triggered by their own ends, running every 20000 us.
TEST_F(PcieCountersAravis, BothTimersStartOutRunningOnTheirOwnEnds) {
    const struct {
        const char* timer;
        const char* end;
    } cases[] = {{"Timer1", "Timer1End"}, {"Timer2", "Timer2End"}};
    for (const auto& c : cases) {
        choose("TimerSelector", c.timer);
        EXPECT_EQ(c.end, chosen("TimerTriggerSource")) << c.timer;
        EXPECT_EQ(double(kTimersRunningPeriodUs), getFloat("TimerDuration")) << c.timer;
    }
}

// The information chunk carries Counter1's value at each frame's end.
TEST_F(PcieCountersAravis, ACounterOfFrameStartsNumbersTheFrames) {
    constexpr size_t kCounterValueAt = 32, kFrames = 10;
    choose("CounterSelector", "Counter1");
    choose("CounterEventSource", "FrameStart");
    flag("ChunkModeActive", true);
    startFrames();
    const std::vector<Taken> frames = takeFrames(kFrames);
    stopFrames();
    ASSERT_EQ(kFrames, frames.size());
    std::vector<std::uint32_t> counted;
    for (const Taken& frame : frames) {
        const auto info = std::find_if(frame.chunks.begin(), frame.chunks.end(),
                                       [](const SINGLE_CHUNK_DATA& c) { return c.ChunkID == 0x44455569; });
        ASSERT_NE(frame.chunks.end(), info) << frame.facts.frameId;
        ASSERT_LE(info->ChunkOffset + kCounterValueAt + 4, frame.data.size());
        std::uint32_t value = 0;
        std::memcpy(&value, frame.data.data() + info->ChunkOffset + kCounterValueAt, sizeof value);
        counted.push_back(value);
    }
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), counted);
}

// Timer1 started by Line5 drives Line1 for its duration, after its delay; a delay of 0 again takes the direct
// path.
TEST_F(PcieCountersAravis, Timer1DrivesLine1ForItsDurationAfterItsDelay) {
    sim::machineCounter().setManual(true);
    choose("LineSelector", "Line1");
    choose("LineSource", "Timer1Active");
    choose("TimerSelector", "Timer1");
    setFloat("TimerDuration", 1000);
    choose("TimerTriggerSource", "Line5");
    advanceUs(kTimersRunningPeriodUs);  // the running period ends
    EXPECT_FALSE(lineStatus("Line1"));
    const struct {
        double delayUs;
        std::int64_t before, high, low;  // us after the edge: still low (0: not looked at), high, low again
    } cases[] = {{0, 0, 500, 1500}, {300, 200, 400, 1500}, {100, 50, 300, 1500}, {0, 0, 500, 1500}};
    for (const auto& c : cases) {
        choose("TimerSelector", "Timer1");
        setFloat("TimerDelay", c.delayUs);
        EXPECT_EQ(c.delayUs, getFloat("TimerDelay"));
        io().setInput(kLine5, true);
        std::int64_t at = 0;
        if (c.before > 0) {
            advanceUs(c.before);
            at = c.before;
            EXPECT_FALSE(lineStatus("Line1")) << c.delayUs << "\n" << io().dumpText();
        }
        advanceUs(c.high - at);
        EXPECT_TRUE(lineStatus("Line1")) << c.delayUs << "\n" << io().dumpText();
        advanceUs(c.low - c.high);
        EXPECT_FALSE(lineStatus("Line1")) << c.delayUs;
        io().setInput(kLine5, false);
        advanceUs(1000);  // the delayed fall too
    }
}

// AND1 = Line4 AND Line5, OR1 = AND1 alone, Line2 = OR1: the AND's truth table on Line2's status.
TEST_F(PcieCountersAravis, TheLogicGatesCombineTwoLinesOnAThird) {
    choose("kzLogicGateANDSelector", "kzLogicGateAND1");
    choose("kzLogicGateANDSource1", "Line4");
    choose("kzLogicGateANDSource2", "Line5");
    choose("kzLogicGateORSelector", "kzLogicGateOR1");
    choose("kzLogicGateORSource1", "kzLogicGateAND1Output");
    for (const char* other : {"kzLogicGateORSource2", "kzLogicGateORSource3", "kzLogicGateORSource4"})
        choose(other, "Off");
    choose("LineSelector", "Line2");
    choose("LineSource", "kzLogicGateOR1Output");
    const struct {
        bool line4, line5, out;
    } rows[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& row : rows) {
        io().setInput(kLine4, row.line4);
        io().setInput(kLine5, row.line5);
        EXPECT_EQ(row.out, lineStatus("Line2")) << row.line4 << " AND " << row.line5;
    }
    io().setInput(kLine4, false);
    io().setInput(kLine5, false);
}

}  // namespace
