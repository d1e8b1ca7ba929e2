// The camera's digital lines and user outputs as a consumer drives them: features by name through Aravis's
// evaluator on the producer's remote port, the camera's own firmware library behind it in this process, and
// the simulated IO generator under both.

#include <arv.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "PcieFirmwareFrames.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kLed = 0xB0000, kLedBlue = 16, kLedGreen = 20, kLedRed = 24;

class PcieDigitalIoAravis : public PcieFirmwareFrames {
protected:
    void SetUp() override { setUpCamera(0xA1); }

    bool lineStatus(const char* line) {
        choose("LineSelector", line);
        return flag("LineStatus");
    }
    std::vector<std::uint32_t> led() {
        return {static_cast<std::uint32_t>(camera().readRegister(kLed + kLedRed, sim::AccessWidth::Bits32)),
                static_cast<std::uint32_t>(camera().readRegister(kLed + kLedGreen, sim::AccessWidth::Bits32)),
                static_cast<std::uint32_t>(camera().readRegister(kLed + kLedBlue, sim::AccessWidth::Bits32))};
    }
};

TEST_F(PcieDigitalIoAravis, LinesFollowUserOutputsAndInputs) {
    choose("LineSelector", "Line0");
    choose("LineSource", "UserOutput0");
    choose("UserOutputSelector", "UserOutput0");
    flag("UserOutputValue", true);
    EXPECT_EQ(1u, io().lineLevels() & 1);  // the generator's output 0
    EXPECT_TRUE(lineStatus("Line0"));
    io().setInput(0, true);
    EXPECT_TRUE(lineStatus("Line4"));
    EXPECT_EQ(0x11, get("LineStatusAll"));
    io().setInput(0, false);
    flag("UserOutputValue", false);
    EXPECT_EQ(0, get("LineStatusAll"));
}

TEST_F(PcieDigitalIoAravis, ExposureActiveFollowsTheExposureOnlyWhileAcquiring) {
    choose("LineSelector", "Line1");
    choose("LineSource", "ExposureActive");
    sim::machineCounter().setManual(true);
    io().setExposureNs(50'000'000);  // long beside anything that moves machine time meanwhile
    io().setReadoutNs(50'000'000);
    io().sensorFrame(sim::machineNowNs());
    EXPECT_FALSE(lineStatus("Line1"));  // exposing, but not acquiring
    sim::machineCounter().setManual(false);

    // The sensor's own frames while the camera acquires: exposed for 6 of every 10 ms, the line high then.
    io().setExposureNs(6'000'000);
    io().setReadoutNs(2'000'000);
    startFrames();
    bool seenHigh = false, seenLow = false;
    EXPECT_TRUE(eventually([&] {
        (lineStatus("Line1") ? seenHigh : seenLow) = true;
        return seenHigh && seenLow;
    })) << "high " << seenHigh << ", low " << seenLow;
    const std::vector<Taken> frames = takeFrames(2);
    EXPECT_EQ(2u, frames.size());
    stopFrames();
    // The last frame's exposure is over one period after the stop, and no frame starts after it.
    EXPECT_TRUE(eventually([&] { return !lineStatus("Line1"); }));
    const auto until = std::chrono::steady_clock::now() + std::chrono::nanoseconds(3 * kFramePeriodNs);
    while (std::chrono::steady_clock::now() < until)
        ASSERT_FALSE(lineStatus("Line1"));
}

TEST_F(PcieDigitalIoAravis, ADebounceTimeHidesShorterGlitches) {
    choose("LineSelector", "Line4");
    set("kzLineDebounceTimeRising", 100);
    set("kzLineDebounceTimeFalling", 100);
    // The feature's maximum is the longest time the debouncer's field holds; a longer one written past it
    // gets that longest time, not a wrapped short one.
    GError* error = nullptr;
    std::int64_t min = -1, max = -1;
    arv_device_get_integer_feature_bounds(dev(), "kzLineDebounceTimeRising", &min, &max, &error);
    ok(error, "kzLineDebounceTimeRising");
    EXPECT_EQ(0, min);
    EXPECT_EQ(4194, max);
    auto ticks = [&] { return camera().readRegister(0x60000 + 0x600, sim::AccessWidth::Bits32); };
    EXPECT_EQ(12500u, ticks());
    set("kzLineDebounceTimeRising", 10000);
    EXPECT_EQ(0x7FFFFu, ticks());
    set("kzLineDebounceTimeRising", 100);
    sim::machineCounter().setManual(true);
    const std::uint64_t before = io().inputEdges(0);
    io().setInput(0, true);
    sim::machineCounter().advanceNs(50'000);
    io().setInput(0, false);
    sim::machineCounter().advanceNs(1'000'000);
    EXPECT_FALSE(lineStatus("Line4"));
    EXPECT_EQ(before, io().inputEdges(0));
    io().setInput(0, true);
    sim::machineCounter().advanceNs(200'000);
    EXPECT_TRUE(lineStatus("Line4"));
    io().setInput(0, false);
    sim::machineCounter().advanceNs(1'000'000);
    EXPECT_FALSE(lineStatus("Line4"));
    EXPECT_EQ(before + 2, io().inputEdges(0));
    sim::machineCounter().setManual(false);
}

TEST_F(PcieDigitalIoAravis, TheLedIsGreenWhileFramesFlow) {
    std::vector<std::uint32_t> owned;
    ASSERT_TRUE(eventually([&] {
        owned = led();
        return owned[0] + owned[1] + owned[2] != 0;
    }));
    startFrames();
    EXPECT_TRUE(eventually([&] {
        const std::vector<std::uint32_t> now = led();
        return now[1] != 0 && now[0] == 0 && now[2] == 0 && now != owned;
    }));
    EXPECT_EQ(2u, takeFrames(2).size());
    stopFrames();
    EXPECT_TRUE(eventually([&] { return led() == owned; }));  // idle again
}

}  // namespace
