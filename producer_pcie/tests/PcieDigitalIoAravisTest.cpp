// The camera's digital lines and user outputs as a consumer drives them: features by name through Aravis's
// evaluator on the producer's remote port, the camera's own firmware library behind it in this process, and
// the simulated IO generator under both.

#include <arv.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kLed = 0xB0000, kLedBlue = 16, kLedGreen = 20, kLedRed = 24;

class PcieDigitalIoAravis : public PcieRig {
protected:
    void SetUp() override {
        setUpIn(KZ_FIRMWARE_T_DIR);
        plug({rigCamera(4, 0xA1)});
        openInterface();
        device_ = openDevice(0, DEVICE_ACCESS_CONTROL);
        ASSERT_NE(device_, nullptr);
        aravis_ = std::make_unique<gentl::AravisPort>(api_, remotePort(device_));
    }
    void TearDown() override {
        aravis_.reset();
        if (device_)
            DevClose(device_);
        PcieRig::TearDown();
    }

    sim::QuillCamera& camera() { return *cameras_.at(0); }
    sim::IoProgGenCore& io() { return camera().ioProgGen(); }
    ArvDevice* dev() { return aravis_->device(); }

    static bool ok(GError* error, const char* name) {
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        const bool fine = error == nullptr;
        g_clear_error(&error);
        return fine;
    }
    void choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        ok(error, name);
    }
    void flag(const char* name, bool on) {
        GError* error = nullptr;
        arv_device_set_boolean_feature_value(dev(), name, on, &error);
        ok(error, name);
    }
    bool flag(const char* name) {
        GError* error = nullptr;
        const bool on = arv_device_get_boolean_feature_value(dev(), name, &error);
        ok(error, name);
        return on;
    }
    void set(const char* name, std::int64_t value) {
        GError* error = nullptr;
        arv_device_set_integer_feature_value(dev(), name, value, &error);
        ok(error, name);
    }
    std::int64_t get(const char* name) {
        GError* error = nullptr;
        const std::int64_t value = arv_device_get_integer_feature_value(dev(), name, &error);
        ok(error, name);
        return value;
    }
    bool lineStatus(const char* line) {
        choose("LineSelector", line);
        return flag("LineStatus");
    }
    std::vector<std::uint32_t> led() {
        return {static_cast<std::uint32_t>(camera().readRegister(kLed + kLedRed, sim::AccessWidth::Bits32)),
                static_cast<std::uint32_t>(camera().readRegister(kLed + kLedGreen, sim::AccessWidth::Bits32)),
                static_cast<std::uint32_t>(camera().readRegister(kLed + kLedBlue, sim::AccessWidth::Bits32))};
    }

    DEV_HANDLE device_ = nullptr;
    const gentl::GenTLFunctions api_ = linkedExports();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis_;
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
    sim::SensorControllerCore& controller = camera().sensorController();
    controller.setLogicWord(sim::sensorreg::kAcquisitionCount, sim::sensorreg::kCountUntilStopped);
    controller.setLogicWord(sim::sensorreg::kControl, sim::sensorreg::kRun);
    sim::machineCounter().advanceNs(150'000'000);
    io().sensorFrame(sim::machineNowNs());
    EXPECT_TRUE(lineStatus("Line1"));
    sim::machineCounter().advanceNs(75'000'000);  // read out
    EXPECT_FALSE(lineStatus("Line1"));
    controller.setLogicWord(sim::sensorreg::kControl, 0);
    sim::machineCounter().setManual(false);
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
    sim::SensorControllerCore& controller = camera().sensorController();
    std::uint64_t id = 1;
    EXPECT_TRUE(eventually([&] {
        controller.setFrameId(++id);
        const std::vector<std::uint32_t> now = led();
        return now[1] != 0 && now[0] == 0 && now[2] == 0 && now != owned;
    }));
    EXPECT_TRUE(eventually([&] { return led() == owned; }));  // idle again
}

}  // namespace
