// The camera's triggers as a consumer drives them: TriggerSelector and its features by name through Aravis's
// evaluator on the producer's remote port, the camera's own firmware library behind it in this process, and
// frames through the consumer harness. The simulated sensor controller runs in its triggered mode, standing in
// for a sensor's trigger program: one frame per rising edge of the frame-start input the IO generator drives,
// so that only the edges the camera routes there start frames. Times are machine time.

#include <arv.h>
#include <dlfcn.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "PcieFirmwareFrames.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kLine4 = 0;            // the generator's digital input
constexpr std::int32_t kFrameStartOutput = 2;  // the frame-start trigger's destination
constexpr std::uint64_t kNoFrameMs = 300;

class PcieTriggersAravis : public PcieFirmwareFrames {
protected:
    void SetUp() override {
        setUpCamera(0xA3);
        if (HasFatalFailure())
            return;
        // Which of the controller's inputs the frame start drives, as the camera's library numbers it.
        void* copy = loadedCopy(copyPath("kzOrbaQUILL.T0"));
        ASSERT_NE(nullptr, copy);
        auto number = reinterpret_cast<std::int32_t (*)(std::int32_t)>(dlsym(copy, "ipguGetDstNr"));
        ASSERT_NE(nullptr, number);
        const std::int32_t input = number(kFrameStartOutput);
        dlclose(copy);
        ASSERT_GE(input, 0);
        frameStartInput_ = static_cast<std::uint32_t>(input);
        camera().sensorController().setFrameTriggerInput(frameStartInput_);
    }
    void TearDown() override {
        sim::machineCounter().setManual(false);
        PcieFirmwareFrames::TearDown();
    }

    static void advanceUs(std::int64_t us) { sim::machineCounter().advanceNs(us * 1000); }
    // What the generator's dump says routes into one of its selectors ("sensor input 3"): the source, the
    // edge that pulses and the inversion; empty when nothing does.
    std::string route(const std::string& selector) {
        std::istringstream dump(io().dumpText());
        const std::string prefix = "io: " + selector + " <- ";
        for (std::string line; std::getline(dump, line);)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        return "";
    }
    void trigger(const char* selector, const char* source, const char* activation = nullptr) {
        choose("TriggerSelector", selector);
        choose("TriggerSource", source);
        if (activation)
            choose("TriggerActivation", activation);
        choose("TriggerMode", "On");
    }
    // Streaming, then machine time held: the frames come only as the test moves it.
    void startTriggered() {
        startFrames();
        sim::machineCounter().setManual(true);
    }
    // Pulses on Line4, `highUs` high and 1 ms apart; the machine times of their rising and falling edges.
    struct Edges {
        std::vector<std::int64_t> rising, falling;
    };
    Edges pulses(int count, std::int64_t highUs = 10) {
        Edges edges;
        for (int i = 0; i < count; ++i) {
            edges.rising.push_back(sim::machineNowNs());
            io().setInput(kLine4, true);
            advanceUs(highUs);
            edges.falling.push_back(sim::machineNowNs());
            io().setInput(kLine4, false);
            advanceUs(1000 - highUs);
        }
        return edges;
    }
    // The frames delivered from here on: `count` of them with consecutive ids, and none after them.
    std::vector<Taken> frames(size_t count) {
        advanceUs(kFramePeriodNs / 1000);  // their read-out
        std::vector<Taken> got = takeFrames(count);
        EXPECT_EQ(count, got.size());
        for (size_t i = 1; i < got.size(); ++i)
            EXPECT_EQ(got[i - 1].facts.frameId + 1, got[i].facts.frameId);
        EXPECT_ANY_THROW(harness_->next(kNoFrameMs)) << "a frame more than " << count;
        return got;
    }
    // The machine times the controller started its last `count` frames at.
    std::vector<std::int64_t> starts(size_t count) {
        const std::vector<sim::SensorFrameStart> last = camera().sensorController().lastFrames();
        std::vector<std::int64_t> times;
        for (size_t i = last.size() > count ? last.size() - count : 0; i < last.size(); ++i)
            times.push_back(last[i].machineNs);
        return times;
    }
    // A raw write of `value` into the register under a feature, as the selectors chosen now place it.
    GC_ERROR writeRaw(const char* feature, std::uint32_t value) {
        ArvGcNode* reg = arv_gc_get_node(genicam(), (std::string(feature) + "Reg").c_str());
        EXPECT_TRUE(reg && ARV_IS_GC_REGISTER(reg)) << feature;
        if (!reg || !ARV_IS_GC_REGISTER(reg))
            return GC_ERR_ERROR;
        GError* error = nullptr;
        const std::uint64_t address = arv_gc_register_get_address(ARV_GC_REGISTER(reg), &error);
        if (!ok(error, feature))
            return GC_ERR_ERROR;
        size_t size = sizeof value;
        return GCWritePort(harness_->remotePort(), address, &value, &size);
    }
    std::uint32_t frameStartInput_ = 0;
};

TEST_F(PcieTriggersAravis, FrameStartFromLine4GivesOneFramePerPulseAtTheEdgeOrItsDelayLater) {
    trigger("FrameStart", "Line4", "RisingEdge");
    startTriggered();
    advanceUs(3 * kFramePeriodNs / 1000);
    EXPECT_ANY_THROW(harness_->next(kNoFrameMs)) << "no period of its own";
    const struct {
        double delayUs;
        int pulses;
    } cases[] = {{0, 3}, {500, 2}, {0, 1}};
    for (const auto& c : cases) {
        choose("TriggerSelector", "FrameStart");
        setFloat("TriggerDelay", c.delayUs);
        Edges edges = pulses(c.pulses);
        ASSERT_EQ(edges.rising.size(), frames(edges.rising.size()).size()) << c.delayUs;
        for (std::int64_t& e : edges.rising)
            e += static_cast<std::int64_t>(c.delayUs) * 1000;
        EXPECT_EQ(edges.rising, starts(edges.rising.size())) << c.delayUs;
    }
    stopFrames();
}

// Edges start frames at their own edge, levels at the edge that enters the level.
TEST_F(PcieTriggersAravis, EachActivationStartsFramesAtItsEdgeOfTheLine) {
    trigger("FrameStart", "Line4", "RisingEdge");
    startTriggered();
    // Edges pass the frame start's own user signal (source 77), which pulses on the edge of Line4 (source 6);
    // levels take Line4 straight to the controller's input, LevelLow inverted.
    const std::string viaUserSignal = "source 77 edge 0 level 0x0";
    const struct {
        const char* activation;
        bool atRise;
        std::string input, userSignal;  // the routes into the controller's input and the user signal
    } cases[] = {{"RisingEdge", true, viaUserSignal, "source 6 edge 1 level 0x0"},
                 {"FallingEdge", false, viaUserSignal, "source 6 edge 2 level 0x0"},
                 {"LevelHigh", true, "source 6 edge 0 level 0x0", ""},
                 {"LevelLow", false, "source 6 edge 0 level 0x1", ""}};
    for (const auto& c : cases) {
        choose("TriggerSelector", "FrameStart");
        choose("TriggerActivation", c.activation);
        EXPECT_EQ(c.input, route("sensor input " + std::to_string(frameStartInput_))) << c.activation;
        if (!c.userSignal.empty()) {
            EXPECT_EQ(c.userSignal, route("user signal 2")) << c.activation;
        }
        advanceUs(kFramePeriodNs / 1000);  // whatever the switch itself started
        while (true) {
            try {
                requeue(harness_->next(kNoFrameMs));
            } catch (...) {
                break;
            }
        }
        const Edges edges = pulses(2, 100);
        ASSERT_EQ(2u, frames(2).size()) << c.activation;
        EXPECT_EQ(c.atRise ? edges.rising : edges.falling, starts(2)) << c.activation;
    }
    stopFrames();
}

TEST_F(PcieTriggersAravis, TriggerSoftwareGivesOneFramePerExecuteAlsoWhenNotReady) {
    trigger("FrameStart", "Software");
    startTriggered();
    const struct {
        bool ready;
    } cases[] = {{true}, {true}, {false}, {true}};
    std::vector<std::int64_t> executed;
    for (const auto& c : cases) {
        camera().sensorController().setTriggerReady(c.ready);
        executed.push_back(sim::machineNowNs());
        GError* error = nullptr;
        arv_device_execute_command(dev(), "TriggerSoftware", &error);
        if (c.ready) {
            ok(error, "TriggerSoftware");
        } else {
            // The camera is busy, and says so, but the frame starts all the same.
            ASSERT_NE(nullptr, error);
            EXPECT_NE(std::string::npos, std::string(error->message).find(std::to_string(GC_ERR_BUSY)))
                << error->message;
            g_clear_error(&error);
        }
        advanceUs(1000);
    }
    camera().sensorController().setTriggerReady(true);
    ASSERT_EQ(executed.size(), frames(executed.size()).size());
    EXPECT_EQ(executed, starts(executed.size()));
    stopFrames();
}

// Counter1 of duration 3 counts Line4 and restarts on its own end, which starts the frames.
TEST_F(PcieTriggersAravis, ACounterRestartingOnItsEndStartsOneFramePerThreePulses) {
    choose("CounterSelector", "Counter1");
    set("CounterDuration", 3);
    choose("CounterEventSource", "Line4");
    choose("CounterTriggerSource", "Counter1End");
    trigger("FrameStart", "Counter1End");
    startTriggered();
    const Edges edges = pulses(10);
    ASSERT_EQ(3u, frames(3).size());
    EXPECT_EQ((std::vector<std::int64_t>{edges.rising[2], edges.rising[5], edges.rising[8]}), starts(3));
    stopFrames();
}

TEST_F(PcieTriggersAravis, ASoftwareAcquisitionStartWithFrameStartOffStartsAFrame) {
    choose("TriggerSelector", "FrameStart");
    choose("TriggerMode", "Off");
    trigger("AcquisitionStart", "Software");
    startTriggered();
    const std::int64_t executed = sim::machineNowNs();
    choose("TriggerSelector", "AcquisitionStart");
    execute("TriggerSoftware");
    ASSERT_EQ(1u, frames(1).size());
    EXPECT_EQ((std::vector<std::int64_t>{executed}), starts(1));
    stopFrames();
}

// Values no entry offers, written on the remote port: the write answers success, and what was routed stays
// routed, except an unknown trigger source, which connects the trigger to a static low.
TEST_F(PcieTriggersAravis, UnknownSourcesKeepTheRoutingOrConnectStaticLow) {
    sim::machineCounter().setManual(true);
    choose("CounterSelector", "Counter1");
    choose("CounterEventSource", "Line4");
    choose("TimerSelector", "Timer1");
    choose("TimerTriggerSource", "Line5");
    const struct {
        const char* feature;
        std::uint32_t value;
    } cases[] = {{"CounterEventSource", 99},
                 {"CounterResetSource", 44},
                 {"CounterTriggerSource", 0x80000000u},
                 {"TimerTriggerSource", 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(GC_ERR_SUCCESS, writeRaw(c.feature, c.value)) << c.feature;
        execute("CounterReset");
        pulses(2);
        EXPECT_EQ(2, get("CounterValue")) << c.feature << ": Counter1 still counts Line4";
    }
    trigger("FrameStart", "Line4", "LevelHigh");
    EXPECT_EQ("source 6 edge 0 level 0x0", route("sensor input " + std::to_string(frameStartInput_)));
    EXPECT_EQ(GC_ERR_SUCCESS, writeRaw("TriggerSource", 99));
    EXPECT_EQ("", route("sensor input " + std::to_string(frameStartInput_))) << io().dumpText();
}

TEST_F(PcieTriggersAravis, ATimestampResetFromLine4ReloadsTheResetValue) {
    // Beyond any time the machine has run, both halves set. Aravis carries a converter's register value as a
    // double, so the low half stays below 2^21 for the register to come out exact.
    constexpr std::uint64_t kValue = 8'590'000'000;
    set("kzTimestampResetValue", kValue);
    EXPECT_EQ(static_cast<std::int64_t>(kValue), get("kzTimestampResetValue"));
    trigger("kzTimestampReset", "Line4", "RisingEdge");
    sim::machineCounter().setManual(true);
    advanceUs(100);
    io().setInput(kLine4, true);
    advanceUs(250);
    EXPECT_EQ(kValue + 250, camera().timer().microseconds());
    io().setInput(kLine4, false);
    advanceUs(250);
    EXPECT_EQ(kValue + 500, camera().timer().microseconds());

    // A low half past Aravis's doubles, put on the remote port in the register's order, reads back whole.
    constexpr std::uint64_t kWide = 7'000'000'000;
    ArvGcNode* reg = arv_gc_get_node(genicam(), "kzTimestampResetValueReg");
    ASSERT_TRUE(reg && ARV_IS_GC_REGISTER(reg));
    GError* error = nullptr;
    const std::uint64_t address = arv_gc_register_get_address(ARV_GC_REGISTER(reg), &error);
    ASSERT_TRUE(ok(error, "kzTimestampResetValueReg"));
    const std::uint64_t stored = kWide << 32 | kWide >> 32;
    size_t size = sizeof stored;
    ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(harness_->remotePort(), address, &stored, &size));
    EXPECT_EQ(static_cast<std::int64_t>(kWide), get("kzTimestampResetValue"));
}

}  // namespace
