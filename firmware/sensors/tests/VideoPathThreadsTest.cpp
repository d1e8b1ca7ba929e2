// The video path's settings changed on other threads while frames are delivered and statistics flow: a
// consumer's thread writes Gamma and the colour gains through the register road, the sensor layer's thread
// changes the statistics' settings, and every frame and statistic is still one of the settings' own results
// (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "firmware/core/ColorTransCtrlManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/LutManager.h"
#include "firmware/core/Statistics.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/StatisticDeliveries.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/support/Eventually.h"

namespace {

namespace reg = fw::reg;
namespace lut = fw::lut;
namespace color = fw::color;
namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001;
constexpr std::uint32_t kSize = 256, kLevels = 256;
constexpr std::uint32_t kFlowing = 6;  // statistics while the other threads write; more after them
constexpr std::int64_t kPeriodNs = 33'333'300;
constexpr std::uint32_t kSettleFrames = 4;
constexpr const char* kSensorManager = "SensorManager";
constexpr std::uint32_t kGammas[] = {1000, 2200};  // x 1000
constexpr float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, kSwapRB[9] = {0, 0, 1, 0, 1, 0, 1, 0, 0};
// The unknown sensor's ramp has every level once in each of the 16 columns the core samples, whatever the
// frame: peak and average brightness as derived for it by hand (12 % passed at bin 226; mean bin 128.5).
constexpr std::uint32_t kPeakBrightness = 88, kAverageBrightness = 50;

// The LUT's 9-bit value for an 8-bit level (index 8p), delivered as its top 8 bits.
std::uint8_t gammaOf(std::uint32_t p, std::uint32_t gamma) {
    return static_cast<std::uint8_t>(
        static_cast<std::uint32_t>(std::pow(8.0 * p / 2047, gamma / 1000.0) * 511 + 0.5) >> 1);
}

std::uint32_t frameIdOf(const std::uint8_t* image, std::uint32_t rawSize) {
    std::uint64_t id = 0;
    const std::uint8_t* trailer = image + rawSize - 4096 + 0x10;
    for (int k = 0; k < 8; ++k)
        id = id << 8 | trailer[k];
    return static_cast<std::uint32_t>(id);
}

// How a frame of the ramp came through the LUT: levels that map to more than one value, and levels whose
// value is none of the gammas' (each a count of levels).
struct LutCheck {
    std::uint32_t split = 0, foreign = 0;
};
LutCheck checkLevels(const std::uint8_t* image, std::uint32_t frameId, const std::vector<std::uint32_t>& gammas) {
    std::array<int, kLevels> seen;
    seen.fill(-1);
    LutCheck check;
    std::array<bool, kLevels> split{};
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const std::uint32_t p = (x + y + frameId) % kLevels;
            const int v = image[y * kSize + x];
            if (seen[p] < 0)
                seen[p] = v;
            else if (seen[p] != v)
                split[p] = true;
        }
    for (std::uint32_t p = 0; p < kLevels; ++p) {
        check.split += split[p];
        bool known = false;
        for (std::uint32_t g : gammas)
            known |= seen[p] == gammaOf(p, g);
        check.foreign += seen[p] >= 0 && !known;
    }
    return check;
}

std::vector<double> rowOf(const float* gains, unsigned r) {
    std::vector<double> row;
    for (unsigned c = 0; c < 3; ++c)
        row.push_back(std::trunc(static_cast<double>(gains[3 * r + c]) * 4096) / 4096);
    row.push_back(0);
    return row;
}

using VideoPathThreads = sensortest::CreatedCamera;

TEST_F(VideoPathThreads, GammaAndColourGainsWrittenBesideFramesAndStatistics) {
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
    ASSERT_EQ(0u, camera.write32(lut::kGammaSelector, lut::kSelectorUser));
    ASSERT_EQ(0u, camera.write32(lut::kGamma, kGammas[0]));
    ASSERT_EQ(0u, camera.write32(lut::kGammaEnable, 1));
    // The mono sensor leaves the colour transformation's limits 0: a colour sensor's, set here, let the gains
    // through; the transformation on, the converter's rows are the gains.
    const float gainMax = 4095.0f / 64, gainMin = -gainMax;
    std::memcpy(&segmentWord(ctrl.commonReadOnly, color::kGainMax), &gainMax, 4);
    std::memcpy(&segmentWord(ctrl.commonReadOnly, color::kGainMin), &gainMin, 4);
    ASSERT_EQ(0u, camera.write32(reg::kAdvRw + color::kEnable, 1));

    ASSERT_EQ(0u, sensorInit());
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize, kSize * kSize);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(kSize, kSize, 0, 0,
                                                                                               1, 1, 1, 1, 1, 1);
    fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
    fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();

    fwtest::StatisticDeliveries delivered;
    const fwtest::StatisticThreadStop stopStatistics(fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread"));
    ASSERT_EQ(0, fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(
                     &fwtest::StatisticDeliveries::callback, &delivered, "test"));
    ASSERT_EQ(0, fn<decltype(setStatisticDimension)>("setStatisticDimension")(kSize, kSize));
    ASSERT_EQ(0, fn<decltype(setStatisticAOI)>("setStatisticAOI")(0, kSize, 0, kSize, 0, 0, 0));
    ASSERT_EQ(0, fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")());

    // A frame for each statistic, and room for frames that came before their request (on a loaded machine the
    // other threads' bus waits move machine time on before the statistics thread has asked: up to three in
    // four); a few more to see the last settings alone. Buffers for all, so that none is dropped.
    constexpr std::uint32_t kFlowingFrames = 4 * kFlowing, kFrames = kFlowingFrames + kSettleFrames;
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(kFrames, 1));
    EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
    // Every write of Gamma's segment also runs the sensor manager's image-format path, which sets the frame
    // rate timer by the sensor's parameters: the unknown sensor's leave it off, and its simulation makes no
    // frames without it. The manager is left out of the writes while the frames flow.
    auto unregisterUpdate = fn<decltype(DM_UnregisterUpdateFunction)>("DM_UnregisterUpdateFunction");
    auto registerUpdate = fn<decltype(DM_RegisterUpdateFunction)>("DM_RegisterUpdateFunction");
    ASSERT_EQ(0, unregisterUpdate(kSensorManager));
    win32::DeviceFile file = openDeviceFile();
    ASSERT_TRUE(file.valid());
    const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
        ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
    }

    std::atomic<bool> stop{false};
    // A consumer: Gamma and the nine gains, each write through the dispatcher to its manager.
    std::thread consumer([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            EXPECT_EQ(0u, camera.write32(lut::kGamma, kGammas[i % 2]));
            EXPECT_EQ(0u, camera.write(reg::kAdvRw + color::kGains, i % 2 ? kSwapRB : kIdentity, 36));
        }
    });
    // The sensor layer: settings whose statistics of the ramp are known.
    std::thread sensorLayer([&] {
        for (std::uint32_t i = 0; !stop.load(); ++i) {
            fn<decltype(setHighlightAOI)>("setHighlightAOI")(static_cast<std::int32_t>(i % 2));
            fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(
                static_cast<std::int32_t>(i % 2));
            fn<decltype(setStatisticsColorGain)>("setStatisticsColorGain")(1.0f + float(i % 3), 1.0f, 0.5f);
            EXPECT_EQ(0, fn<decltype(setStatisticAOI)>("setStatisticAOI")(0, kSize, 0, kSize, 0, 0, 0));
        }
    });

    sim::QuillDmaEngine& dma = rig.camera().dma();
    sim::SensorControllerCore& controller = rig.camera().sensorController();
    const std::vector<std::uint32_t> anyGamma(std::begin(kGammas), std::end(kGammas));
    std::uint32_t frames = 0;
    // The next frame, with the core requested unless the frame came first, and its start on the machine's
    // clock. Time also moves on the other threads (the temperature sensor's bus steps that a write of the
    // gains' segment sets off): time is moved on only to the next frame's start, and not at all where that
    // frame came already.
    struct Delivered {
        const std::uint8_t* image;
        std::int64_t startNs;
    };
    auto next = [&]() -> Delivered {
        const auto came = [&] { return dma.waitForFrames(frames + 1, std::chrono::milliseconds(0)); };
        EXPECT_TRUE(kztest::eventually([&] { return rig.camera().statistics().requested() || came(); }));
        const std::size_t before = delivered.size();
        if (!came()) {
            const std::vector<sim::SensorFrameStart> started = controller.lastFrames();
            const std::int64_t now = sim::machineNowNs();
            const std::int64_t due = started.empty() ? now + kPeriodNs : started.back().machineNs + kPeriodNs;
            if (due > now)
                sim::machineCounter().advanceNs(due - now);
        }
        EXPECT_TRUE(dma.waitForFrames(frames + 1, std::chrono::seconds(10))) << frames;
        EXPECT_EQ(0, quilltest::QuillRig::wait(file, buffers[frames]->address(), 0).status) << frames;
        const std::uint8_t* image = buffers[frames]->data();
        std::int64_t startNs = 0;
        for (const sim::SensorFrameStart& f : controller.lastFrames())
            if (f.frameId == frameIdOf(image, rawSize))
                startNs = f.machineNs;
        // While Gamma changes, the entries are a mix of the two curves; a frame passes the LUT as it stands:
        // every level has one value, one of the curves'.
        const LutCheck check = checkLevels(image, frameIdOf(image, rawSize), anyGamma);
        EXPECT_EQ(0u, check.split) << frames;
        EXPECT_EQ(0u, check.foreign) << frames;
        ++frames;
        // Its statistic, unless the frame came before the request (the next frame serves that).
        EXPECT_TRUE(kztest::eventually(
            [&] { return delivered.size() > before || rig.camera().statistics().requested(); }));
        return {image, startNs};
    };
    while (delivered.size() < kFlowing && frames < kFlowingFrames && !HasFailure())
        next();
    stop = true;
    consumer.join();
    sensorLayer.join();
    ASSERT_GE(delivered.size(), kFlowing);
    ASSERT_FALSE(HasFailure());

    EXPECT_EQ(0u, camera.write32(lut::kGamma, kGammas[1]));
    EXPECT_EQ(0u, camera.write(reg::kAdvRw + color::kGains, kSwapRB, 36));
    fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(0);
    // Frames start when their time comes, on the controller's thread, and pass the LUT there: the first that
    // started after the last writes shows the last Gamma alone, and its statistic the last method.
    const std::int64_t settled = sim::machineNowNs();
    Delivered last{nullptr, 0};
    for (std::uint32_t tries = 0; tries < kSettleFrames && last.startNs < settled; ++tries)
        last = next();
    ASSERT_GE(last.startNs, settled);
    const LutCheck check = checkLevels(last.image, frameIdOf(last.image, rawSize), {kGammas[1]});
    EXPECT_EQ(0u, check.split);
    EXPECT_EQ(0u, check.foreign);
    {
        std::lock_guard guard(delivered.lock);
        for (std::uint32_t i = 0; i < delivered.results.size(); ++i) {
            const StatisticResult& r = delivered.results[i];
            EXPECT_EQ(i, r.sequence);
            EXPECT_TRUE(r.brightness == kPeakBrightness || r.brightness == kAverageBrightness) << r.brightness;
            EXPECT_EQ(0.0f, r.meanR);
            EXPECT_EQ(0.0f, r.meanG2);
        }
        EXPECT_EQ(kPeakBrightness, delivered.results.back().brightness);
    }
    // The last gains written are the converter's rows.
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_EQ(rowOf(kSwapRB, r), rig.camera().videoStream().row(r)) << r;
    EXPECT_EQ(0, registerUpdate(kSensorManager, fn<decltype(SensorManagerUpdate)>("SensorManagerUpdate")));
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
}

}  // namespace
