#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "firmware/core/FpgaCore.h"
#include "firmware/core/InterruptThread.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/StatisticDeliveries.h"
#include "platform/win32/NamedObject.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001, kBayerRG8 = 0x01080009, kMono16 = 0x01100007;
constexpr std::int32_t kFilterRG = 1;  // the sensor's PixelColorFilter for R first

// A copy with its FPGA access and cores, the statistics service up as the create brings it up (its first
// statistic requested), and a test callback registered. Frames go to the simulated core directly; its
// interrupt reaches the service through the kernel driver and the interrupt thread.
class Statistics : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, rig.open());
        fn<decltype(alt_sys_init)>("alt_sys_init")();
        fn<decltype(InitStatistics)>("InitStatistics")();
        ASSERT_EQ(0, fn<decltype(RegisterStatisticsIRHandler)>("RegisterStatisticsIRHandler")());
        // The interrupt thread hands its events to the driver one after the other: once the last exists, the
        // statistics event is the driver's.
        ASSERT_TRUE(fwtest::eventually([] { return win32::openNamedEvent("SCEvent0") != nullptr; }));
        ASSERT_NE(nullptr, fn<decltype(CreateStatisticThread)>("CreateStatisticThread")());
        ASSERT_EQ(0, fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(
                         &fwtest::StatisticDeliveries::callback, &delivered, "StatisticsTest"));
    }
    void TearDown() override {
        fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread")();
        fn<decltype(InterruptThreadDelete)>("InterruptThreadDelete")();
    }
    template <class F>
    F* fn(const char* name) {
        return rig.copy().fn<F>(name);
    }
    sim::StatisticsCore& core() { return rig.camera().statistics(); }
    std::uint32_t reg(std::uint32_t offset) {
        return static_cast<std::uint32_t>(
            rig.camera().readRegister(sim::statreg::kBase + offset, sim::AccessWidth::Bits32));
    }
    void aoi(std::uint32_t x, std::uint32_t width, std::uint32_t y, std::uint32_t height, bool colour = false,
             bool fieldA = false) {
        EXPECT_EQ(0,
                  fn<decltype(setStatisticAOI)>("setStatisticAOI")(x, width, y, height, colour, fieldA, 0));
    }
    // One frame through the core; the statistic it serves, delivered.
    StatisticResult frame(std::uint32_t width, std::uint32_t height, std::uint32_t format,
                          const std::vector<std::uint8_t>& image) {
        const std::size_t before = delivered.size();
        // The "Statistic" thread re-requests after its callbacks: the request first, then the frame.
        EXPECT_TRUE(fwtest::eventually([&] { return (reg(fw::stat::kControl) & fw::stat::kBusy) != 0; }));
        core().frame(sim::FrameFormat{width, height, format}, image);
        EXPECT_TRUE(delivered.waitFor(before + 1));
        return delivered.last();
    }
    static std::vector<std::uint8_t> bayer(std::uint32_t width, std::uint32_t height, std::uint8_t r,
                                           std::uint8_t g, std::uint8_t b) {
        std::vector<std::uint8_t> image(std::size_t{width} * height);
        for (std::uint32_t y = 0; y < height; ++y)
            for (std::uint32_t x = 0; x < width; ++x)
                image[std::size_t{y} * width + x] = y % 2 == 0 ? (x % 2 == 0 ? r : g) : (x % 2 == 0 ? g : b);
        return image;
    }

    fwtest::FirmwareRig rig;
    fwtest::StatisticDeliveries delivered;
};

TEST_F(Statistics, TheCoreRowsFollowTheModeInForceAndFieldModeAShowsAtTheSecondCall) {
    namespace r = fw::stat;
    ASSERT_EQ(0, fn<decltype(setStatisticDimension)>("setStatisticDimension")(256, 200));
    EXPECT_EQ(16u, reg(r::kPictureBeats));
    EXPECT_EQ(200u, reg(r::kPictureRows));
    struct Row {
        const char* what;
        bool fieldA;
        std::uint32_t first, last, secondFirst, secondLast;
    };
    // x 32, width 64, y 10, height 20 in a picture of 200 rows.
    const Row rows[] = {
        {"plain", false, 10, 29, 0, 0},
        {"field mode A, first call: the previous mode's rows", true, 10, 29, 0, 0},
        {"field mode A, second call: doubled rows and the second range", true, 20, 58, 342, 380},
        {"plain again, first call: still field mode A's rows", false, 20, 58, 342, 380},
        {"plain again, second call", false, 10, 29, 342, 380}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        aoi(32, 64, 10, 20, false, row.fieldA);
        EXPECT_EQ(2u, reg(r::kFirstBeat));
        EXPECT_EQ(5u, reg(r::kLastBeat));
        EXPECT_EQ(row.first, reg(r::kFirstRow));
        EXPECT_EQ(row.last, reg(r::kLastRow));
        EXPECT_EQ(row.secondFirst, reg(r::kSecondFirstRow));
        EXPECT_EQ(row.secondLast, reg(r::kSecondLastRow));
    }
}

TEST_F(Statistics, AColourAoiOf64By32CountsOneHundredAndTwentyEightSamples) {
    auto device = fn<decltype(vs_statistic_open)>("vs_statistic_open")("/dev/vs_statistic_0");
    ASSERT_NE(nullptr, device);
    EXPECT_EQ(2u, fn<decltype(vs_statistic_get_irq_nr)>("vs_statistic_get_irq_nr")(device));
    aoi(64, 64, 16, 32, true);
    EXPECT_EQ(128u, fn<decltype(vs_statistic_get_nr_of_pixels)>("vs_statistic_get_nr_of_pixels")(device));
    EXPECT_EQ(64u, fn<decltype(vs_statistic_get_length)>("vs_statistic_get_length")(device));
    EXPECT_EQ(0x2000u + 3 * 256,
              fn<decltype(vs_statistic_get_pointer)>("vs_statistic_get_pointer")(device, 3));
    frame(256, 64, kBayerRG8, bayer(256, 64, 200, 100, 50));
    std::uint64_t samples = 0;
    for (std::uint32_t bin : core().bins())
        samples += bin;
    EXPECT_EQ(128u, samples);
}

TEST_F(Statistics, ABayerImageGivesItsColourMeansAndTheGainScalesThem) {
    fn<decltype(setStatisticColorFilter)>("setStatisticColorFilter")(kFilterRG);
    fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")();
    aoi(0, 128, 0, 64, true);
    // Each colour's bin is its level's top 6 bits, whose centre stands for it.
    StatisticResult r = frame(128, 64, kBayerRG8, bayer(128, 64, 200, 100, 50));
    EXPECT_FLOAT_EQ(201.5f, r.meanR);
    EXPECT_FLOAT_EQ(101.5f, r.meanG1);
    EXPECT_FLOAT_EQ(101.5f, r.meanG2);
    EXPECT_FLOAT_EQ(49.5f, r.meanB);
    fn<decltype(setStatisticsColorGain)>("setStatisticsColorGain")(1.5f, 1.0f, 1.0f);
    r = frame(128, 64, kBayerRG8, bayer(128, 64, 200, 100, 50));
    EXPECT_FLOAT_EQ(170.0f, r.meanR);  // min(255, 1.5 x 201.5) / 1.5
    EXPECT_FLOAT_EQ(101.5f, r.meanG1);
}

// Brightness of mono frames by the two methods, with the mends: no samples give 0, bins of all ones from a
// faulty core sum without overflow.
TEST_F(Statistics, BrightnessTable) {
    struct Case {
        const char* what;
        std::uint8_t level;  // every pixel
        bool emptyAoi;
        bool faulty;
        std::int32_t method;
        std::uint32_t brightness;
    };
    const Case cases[] = {{"all in bin 255, peak: k = 256", 255, false, false, 0, 100},
                          {"all in bin 0, peak: k = 1", 0, false, false, 0, 0},
                          {"all in bin 127, average", 127, false, false, 1, 50},
                          {"empty AOI, peak", 255, true, false, 0, 0},
                          {"empty AOI, average", 255, true, false, 1, 0},
                          {"faulty bins of all ones, peak", 0, false, true, 0, 88},
                          {"faulty bins of all ones, average", 0, false, true, 1, 50}};
    fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(c.method);
        aoi(0, c.emptyAoi ? 0 : 64, 0, c.emptyAoi ? 0 : 16);
        core().setFaultyBins(c.faulty ? std::optional(std::vector<std::uint32_t>(256, 0xFFFFFFFF))
                                      : std::nullopt);
        const StatisticResult r = frame(64, 16, kMono8, std::vector<std::uint8_t>(64 * 16, c.level));
        EXPECT_EQ(c.brightness, r.brightness);
    }
}

TEST_F(Statistics, ColourChannelsWithoutSamplesHaveMeanZero) {
    struct Case {
        const char* what;
        std::uint32_t width, height;
        float gainR;
        float meanR, meanG1;
        std::uint32_t brightness;
    };
    // The greens' peak of 100 lies in bin 25 of 64: trunc(26 x 100 / 64) = 40.
    const Case cases[] = {{"empty AOI", 0, 0, 1.0f, 0.0f, 0.0f, 0},
                          {"R gain 0", 64, 16, 0.0f, 0.0f, 101.5f, 40}};
    fn<decltype(setStatisticColorFilter)>("setStatisticColorFilter")(kFilterRG);
    fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fn<decltype(setStatisticsColorGain)>("setStatisticsColorGain")(c.gainR, 1.0f, 1.0f);
        aoi(0, c.width, 0, c.height, true);
        const StatisticResult r = frame(64, 16, kBayerRG8, bayer(64, 16, 200, 100, 50));
        EXPECT_EQ(c.meanR, r.meanR);
        EXPECT_EQ(c.meanG1, r.meanG1);
        EXPECT_EQ(c.brightness, r.brightness);
    }
}

TEST_F(Statistics, WithoutUsersNoNewStatisticIsRequested) {
    aoi(0, 64, 0, 16);
    const std::vector<std::uint8_t> image(64 * 16, 255);
    const StatisticResult first = frame(64, 16, kMono8, image);  // the start-up's request
    EXPECT_EQ(0u, first.sequence);
    EXPECT_EQ(0u, reg(fw::stat::kControl) & fw::stat::kBusy);
    core().frame(sim::FrameFormat{64, 16, kMono8}, image);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(1u, core().served());
    EXPECT_EQ(1u, delivered.size());

    EXPECT_EQ(0, fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")());
    const StatisticResult second = frame(64, 16, kMono8, image);
    EXPECT_EQ(1u, second.sequence);
    // Re-requested while used, after the callbacks.
    EXPECT_TRUE(fwtest::eventually([&] { return (reg(fw::stat::kControl) & fw::stat::kBusy) != 0; }));
    fn<decltype(statisticsRevokeUsageRequest)>("statisticsRevokeUsageRequest")();
    fn<decltype(statisticsRevokeUsageRequest)>("statisticsRevokeUsageRequest")();  // not below 0
    frame(64, 16, kMono8, image);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(0u, reg(fw::stat::kControl) & fw::stat::kBusy);
    EXPECT_EQ(0, fn<decltype(statisticsUnregisterCallback)>("statisticsUnregisterCallback")(
                     &fwtest::StatisticDeliveries::callback, "StatisticsTest"));
    EXPECT_EQ(-1, fn<decltype(statisticsUnregisterCallback)>("statisticsUnregisterCallback")(
                      &fwtest::StatisticDeliveries::callback, "StatisticsTest"));
}

// The thread wakes every 1000 ms without an interrupt; such a wake takes nothing, even with a statistic done.
TEST_F(Statistics, AWakeByTimeOutDeliversNothing) {
    aoi(0, 64, 0, 16);
    ASSERT_TRUE(fwtest::eventually([&] { return (reg(fw::stat::kControl) & fw::stat::kBusy) != 0; }));
    rig.camera().setLogicRegister(sim::statreg::kBase + sim::statreg::kControl, 0);  // done, interrupt lost
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_EQ(0u, delivered.size());
}

// A request made after the interrupt's acknowledge and before the thread reads finds the core busy with it:
// the thread reads nothing (the histograms are the new statistic's to fill) and the next interrupt delivers.
TEST_F(Statistics, ARequestBetweenTheInterruptAndTheThreadWaitsForTheNextInterrupt) {
    struct Gate {
        std::mutex lock;
        std::condition_variable changed;
        bool held = true;
        static void callback(void* context, const StatisticResult*) {
            auto* self = static_cast<Gate*>(context);
            std::unique_lock guard(self->lock);
            self->changed.wait(guard, [&] { return !self->held; });
        }
        void open() {
            {
                std::lock_guard guard(lock);
                held = false;
            }
            changed.notify_all();
        }
    } gate;
    // On the way out, the gate opens, then the thread ends, then the gate goes.
    const fwtest::StatisticThreadStop stop(fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread"));
    const struct Opener {
        Gate& gate;
        ~Opener() { gate.open(); }
    } opener{gate};
    ASSERT_EQ(0, fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(&Gate::callback, &gate,
                                                                                        "StatisticsTest"));
    auto request = fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage");
    aoi(0, 64, 0, 16);
    const std::vector<std::uint8_t> image(64 * 16, 255);
    frame(64, 16, kMono8, image);  // the thread now waits in the gate, before its re-request
    ASSERT_EQ(0, request());
    const std::uint64_t acknowledged = core().acknowledged();
    core().frame(sim::FrameFormat{64, 16, kMono8}, image);
    ASSERT_TRUE(fwtest::eventually([&] { return core().acknowledged() > acknowledged; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handler's configure and event
    ASSERT_EQ(0, request());
    gate.open();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(1u, delivered.size());
    EXPECT_NE(0u, reg(fw::stat::kControl) & fw::stat::kBusy);
    core().frame(sim::FrameFormat{64, 16, kMono8}, image);
    ASSERT_TRUE(delivered.waitFor(2));
    EXPECT_EQ(1u, delivered.last().sequence);
    EXPECT_EQ(100u, delivered.last().brightness);
}

TEST_F(Statistics, SixteenBitPixelsAreBinnedByTheirTopBits) {
    aoi(0, 32, 0, 1);
    std::vector<std::uint8_t> image(32 * 2);
    image[0] = 0xFF;
    image[1] = 0xAB;  // pixel 0: 0xABFF
    image[32] = 0x00;
    image[33] = 0x12;  // pixel 16: 0x1200
    frame(32, 1, kMono16, image);
    const std::vector<std::uint32_t> bins = core().bins();
    EXPECT_EQ(1u, bins[0xAB]);
    EXPECT_EQ(1u, bins[0x12]);
}

// Statistics flow while the sensor layer's setters change AOI, highlight, gains and usage beside them: the
// one statistics lock keeps the control word and its copy whole (run under ThreadSanitizer).
TEST_F(Statistics, StatisticsFlowWhileTheSettersRunBeside) {
    fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")();
    aoi(0, 64, 0, 16);
    std::atomic<bool> stop{false};
    std::thread setters([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            aoi(16 * (i % 3), 32, i % 4, 8, i % 2 == 0);
            fn<decltype(setHighlightAOI)>("setHighlightAOI")(static_cast<std::int32_t>(i % 2));
            fn<decltype(setStatisticsColorGain)>("setStatisticsColorGain")(1.0f + float(i % 3), 1.0f, 2.0f);
            fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(
                static_cast<std::int32_t>(i % 2));
            fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")();
            fn<decltype(statisticsRevokeUsageRequest)>("statisticsRevokeUsageRequest")();
        }
    });
    const std::vector<std::uint8_t> image(64 * 16, 128);
    // The request may be in flight between the thread's delivery and its re-request: frames until served.
    auto served = [&] {
        const std::size_t before = delivered.size();
        for (int tries = 0; tries < 1000 && delivered.size() == before; ++tries) {
            core().frame(sim::FrameFormat{64, 16, kMono8}, image);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return delivered.waitFor(before + 1);
    };
    for (int n = 0; n < 20; ++n)
        ASSERT_TRUE(served()) << n;
    stop = true;
    setters.join();
    aoi(0, 64, 0, 16);
    ASSERT_TRUE(served());
    EXPECT_LE(delivered.last().brightness, 100u);
}

}  // namespace
