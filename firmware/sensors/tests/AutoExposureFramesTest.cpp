// Automatic exposure in a closed loop on the sensor controller's frames: a flat scene whose level follows the
// exposure the control last gave the sensor (grey 50 at 5000 µs), the statistics core's peak brightness on
// the "Statistic" thread, and the test advancing machine time a frame at a time once each statistic is
// handled.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/core/Statistics.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/StatisticDeliveries.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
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
constexpr std::uint32_t kSize = 64;
constexpr std::int64_t kPeriodNs = 33'333'300;
constexpr double kGreyAt5000 = 128.0 / 5000;  // pixel level per µs: peak brightness 50 at 5000 µs

std::atomic<std::uint32_t> g_exposure{0};
std::uint32_t recordExposure(std::uint32_t us) {
    g_exposure = us;
    return 0;
}

using AutoExposureFrames = sensortest::CreatedCamera;

TEST_F(AutoExposureFrames, AFlatSceneReachesGrey50FromShortAndLongExposures) {
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
    ASSERT_EQ(0u, sensorInit());
    table().sensorSetAutoExposeInternal = recordExposure;
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                           kSize * kSize);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
        kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
    fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    fwtest::StatisticDeliveries delivered;  // registered after the control: called after it
    const fwtest::StatisticThreadStop stop(fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread"));
    ASSERT_EQ(0, fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(
                     &fwtest::StatisticDeliveries::callback, &delivered, "test"));
    ASSERT_EQ(0, fn<decltype(setStatisticDimension)>("setStatisticDimension")(kSize, kSize));
    ASSERT_EQ(0, fn<decltype(setStatisticAOI)>("setStatisticAOI")(0, kSize, 0, kSize, 0, 0, 0));
    win32::DeviceFile file = openDeviceFile();
    ASSERT_TRUE(file.valid());
    sim::QuillDmaEngine& dma = rig.camera().dma();
    std::uint64_t frames = 0;
    std::size_t statistics = 0;

    for (const std::uint32_t start : {500u, 20000u}) {
        SCOPED_TRACE(start);
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureAuto, 0));
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureTime, start));
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + reg::ac::kExposureAuto, 1));
        g_exposure = start;
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
        fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
        EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(0xFFFF, 1));
        EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
        const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
        std::vector<std::uint32_t> brightness, exposures;
        for (int k = 0; k < 61; ++k) {
            // The unknown sensor has no resulting frame rate of its own, and the control skips statistics
            // without one: 30 frames per second, as the controller's timer runs.
            auto* frameRate = &segmentWord(ctrl.commonReadOnly, fw::sreg::cro::kResultingFrameRate);
            if (*frameRate == 0)
                *frameRate = 3000;
            const auto level = static_cast<std::uint8_t>(std::min(255.0, g_exposure.load() * kGreyAt5000));
            dma.setSensorImage(std::vector<std::uint8_t>(kSize * kSize, level));
            quilltest::PageBuffer page(rawSize);
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, page.address(), rawSize));
            // The thread requests each statistic after delivering the last: a frame before that serves none.
            ASSERT_TRUE(kztest::eventually([&] { return rig.camera().statistics().requested(); })) << k;
            sim::machineCounter().advanceNs(kPeriodNs);
            ASSERT_TRUE(dma.waitForFrames(++frames, std::chrono::seconds(10))) << k;
            ASSERT_TRUE(delivered.waitFor(++statistics)) << k;
            ASSERT_EQ(0, quilltest::QuillRig::wait(file, page.address(), 0).status) << k;
            brightness.push_back(delivered.last().brightness);
            exposures.push_back(g_exposure.load());
        }
        // The request after the last statistic comes before the next start's own: made later, it would arm the
        // core again once the next start's first frame was served, and that statistic would be skipped.
        ASSERT_TRUE(kztest::eventually([&] { return rig.camera().statistics().requested(); }));
        // Within 40 statistics the brightness enters 50 +- 2 and stays there for 20 more.
        const auto in = [](std::uint32_t b) { return b >= 48 && b <= 52; };
        std::size_t settled = 0;
        while (settled < 40 &&
               !std::all_of(brightness.begin() + static_cast<std::ptrdiff_t>(settled),
                            brightness.begin() + static_cast<std::ptrdiff_t>(settled + 21), in))
            ++settled;
        EXPECT_LT(settled, 40u) << ::testing::PrintToString(brightness);
        EXPECT_TRUE(
            std::all_of(brightness.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(settled, 39)),
                        brightness.end(), in))
            << ::testing::PrintToString(brightness);
        EXPECT_NEAR(5000, exposures.back(), 250) << ::testing::PrintToString(exposures);
        EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
        EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
    }
}

}  // namespace
