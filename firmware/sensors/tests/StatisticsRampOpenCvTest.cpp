/*
 * Checks the histogram core's bins against cv::calcHist on the very frame they were taken from,
 * and the brightness derived from them against numbers worked out by hand. The image format, the
 * statistics and the sensor are set up first, one buffer per frame is queued, and then the
 * machine's clock is moved one period for each frame. Every pass waits for the core's request, the
 * frame and the callback in that order, so bins, buffer and result belong together. The brightness
 * method is switched between the two frames, so one run covers both methods.
 */
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "firmware/core/Statistics.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/StatisticDeliveries.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/support/Eventually.h"

namespace {

namespace reg = fw::reg;
namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001;
// A beat is 16 pixels and gives one sample: 256 / 16 = 16 samples a row, 4096 a frame.
constexpr std::uint32_t kSize = 256, kFrames = 2, kBeat = 16;
constexpr std::int64_t kPeriodNs = 33'333'300;

using StatisticsOnSensorFrames = sensortest::CreatedCamera;

// The unknown sensor's 256 x 256 ramp through the sensor controller and the kernel driver's DMA; its
// statistic through interrupt 2 and the "Statistic" thread to a callback, set up as the acquisition control
// will.
TEST_F(StatisticsOnSensorFrames, TheRampsHistogramIsOpenCvsAndItsBrightnessIsDerivedByHand) {
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
    ASSERT_EQ(0u, sensorInit());
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                           kSize * kSize);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
        kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
    fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
    // With the timer thread gone, the test's own advances below decide when a frame falls due.
    fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();

    fwtest::StatisticDeliveries delivered;
    // Declared after `delivered` and so destroyed before it, also when an ASSERT leaves the test
    // early: the registered callback holds a pointer to `delivered`.
    const fwtest::StatisticThreadStop stop(fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread"));
    ASSERT_EQ(0, fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(
                     &fwtest::StatisticDeliveries::callback, &delivered, "test"));
    ASSERT_EQ(0, fn<decltype(setStatisticDimension)>("setStatisticDimension")(kSize, kSize));
    ASSERT_EQ(0, fn<decltype(setStatisticAOI)>("setStatisticAOI")(0, kSize, 0, kSize, 0, 0, 0));
    // Method 0 is the peak, which the first entry of `expected` stands for; the loop changes to 1,
    // the average, for the second frame.
    fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(0);
    ASSERT_EQ(0, fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")());

    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(kFrames, 1));
    EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
    const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
    const auto paths =
        fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId(0), true);
    ASSERT_FALSE(paths.empty());
    std::uint32_t error = 0;
    win32::DeviceFile file = win32::DeviceFile::open(paths.front(), false, &error);
    ASSERT_TRUE(file.valid()) << error;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    // Both buffers are queued before the clock moves, so each frame finds one waiting. The vector
    // holds pointers, so its growth leaves the queued buffers where they are.
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
        ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
    }

    sim::QuillDmaEngine& dma = rig.camera().dma();
    const std::uint32_t expected[kFrames] = {88, 50};  // peak, then average; see below
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        // The thread requests each statistic after delivering the last: a frame before that serves none.
        ASSERT_TRUE(kztest::eventually([&] { return rig.camera().statistics().requested(); })) << i;
        sim::machineCounter().advanceNs(kPeriodNs);
        ASSERT_TRUE(dma.waitForFrames(i + 1, std::chrono::seconds(10))) << i;
        ASSERT_TRUE(delivered.waitFor(i + 1)) << i;
        // Copied after the statistic came and before the clock moves again, so these are still the
        // bins of frame i.
        const std::vector<std::uint32_t> core = rig.camera().statistics().bins();
        ASSERT_EQ(0, quilltest::QuillRig::wait(file, buffers[i]->address(), 0).status) << i;

        // The delivered frame's samples: the first pixel of every beat of 16, every row.
        cv::Mat frame(kSize, kSize, CV_8UC1, buffers[i]->data());
        // 256 rows of 16 columns: the loop takes columns 0, 16, 32 and so on up to 240.
        cv::Mat samples(kSize, kSize / kBeat, CV_8UC1);
        for (int b = 0; b < static_cast<int>(kSize / kBeat); ++b)
            frame.col(b * static_cast<int>(kBeat)).copyTo(samples.col(b));
        cv::Mat hist;
        const int channels[] = {0};
        const int bins[] = {256};
        // calcHist leaves the upper bound out, so 0 to 256 makes each bin one level wide and puts
        // 255 in the last.
        const float range[] = {0, 256};
        const float* ranges[] = {range};
        cv::calcHist(&samples, 1, channels, cv::Mat(), hist, 1, bins, ranges);
        // OpenCV counts in floats; with at most 4096 samples the counts are exact and the cast
        // loses nothing.
        for (int v = 0; v < 256; ++v)
            ASSERT_EQ(static_cast<std::uint32_t>(hist.at<float>(v)), core[static_cast<std::size_t>(v)]) << v;

        // Every level 16 times over 4096 samples. Peak: 12 % is 491 samples, passed by the top 31 bins, so
        // k = 226 and trunc(22600 / 256) = 88. Average: the mean bin number (1-based) is 128.5, and
        // trunc(12850 / 256) = 50.
        std::lock_guard guard(delivered.lock);
        // Thirty bins hold 480 samples, short of the 12 %, and 31 hold 496; the lowest of those is
        // level 225, number 226 when counted from 1.
        EXPECT_EQ(expected[i], delivered.results[i].brightness) << i;
        EXPECT_EQ(i, delivered.results[i].sequence);
        fn<decltype(setStatisticBrightnessMethod)>("setStatisticBrightnessMethod")(1);
    }
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
}

}  // namespace
