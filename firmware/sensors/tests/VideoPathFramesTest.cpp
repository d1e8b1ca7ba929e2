// Frames of the sensor controller through the kernel driver with the gamma LUT and the white balance in the
// video path: the consumer's settings change the delivered pixels, against references written here.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "firmware/core/LutManager.h"
#include "firmware/sensors/AnalogCtrlManager.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace reg = fw::reg;
namespace lut = fw::lut;
namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001;
constexpr std::uint32_t kSize = 256;
constexpr std::int64_t kPeriodNs = 33'333'300;

// The LUT's 9-bit value for an 8-bit pixel (index 8p), delivered as its top 8 bits.
std::uint8_t gamma22(std::uint32_t p) {
    // For p = 128 the index is 1024: the power gives about 0.2179, times 511 and rounded 111, and
    // the shift delivers 55. For p = 255 the index is 2040, not the table's end, so the result is
    // 253 and not 255.
    return static_cast<std::uint8_t>(static_cast<std::uint32_t>(std::pow(8.0 * p / 2047, 2.2) * 511 + 0.5) >> 1);
}

using VideoPathFrames = sensortest::CreatedCamera;

// Each case is a whole acquisition of one frame on the same device: LUT settings, sensor set-up,
// start, one buffer, one clock step, comparison, stop. The ramp's pixels are known from their
// position and the frame id, so the reference needs no second image.
TEST_F(VideoPathFrames, GammaShapesTheDeliveredMono8Ramp) {
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));

    struct Case {
        const char* what;
        std::uint32_t enable, selector, gamma;
    };
    // Gamma is in thousandths, 2200 for 2.2. The last case keeps the first one's selector and
    // gamma and clears only the enable, so a curve that still acted would show as wrong pixels.
    const Case cases[] = {{"kzUser 2.2", 1, lut::kSelectorUser, 2200},
                          {"kzSRGB", 1, lut::kSelectorSRGB, 1000},
                          {"disabled", 0, lut::kSelectorUser, 2200}};
    win32::DeviceFile file = openDeviceFile();
    ASSERT_TRUE(file.valid());
    sim::QuillDmaEngine& dma = rig.camera().dma();
    // Runs on through the cases: the engine's frame count is expected to survive the resetDma
    // between them, so the passes wait for 1, 2 and 3 frames.
    std::uint32_t written = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The settings a consumer makes before it starts the acquisition.
        EXPECT_EQ(0u, camera.write32(lut::kGammaSelector, c.selector));
        EXPECT_EQ(0u, camera.write32(lut::kGamma, c.gamma));
        EXPECT_EQ(0u, camera.write32(lut::kGammaEnable, c.enable));
        // Then the sensor set up as the sensor manager's start will (the AC_RW writes resize the stream).
        ASSERT_EQ(0u, sensorInit());
        fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize, kSize * kSize);
        fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
            kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
        fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
        // One frame per start, matching the single buffer queued below.
        EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(1, 1));
        EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
        // Read in every pass after the set-up, so that the buffer fits the stream as it now
        // stands, trailer included.
        const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
        quilltest::PageBuffer buffer(rawSize);
        ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffer.address(), rawSize));
        sim::machineCounter().advanceNs(kPeriodNs);
        ASSERT_TRUE(dma.waitForFrames(++written, std::chrono::seconds(10)));
        // Asked for only after the engine has written the frame, so the buffer is complete when
        // its pixels are read.
        ASSERT_EQ(0, quilltest::QuillRig::wait(file, buffer.address(), 0).status);
        const std::uint8_t* image = buffer.data();
        std::uint64_t frameId = 0;
        const std::uint8_t* trailer = image + rawSize - 4096 + 0x10;
        // The frame id is stored with its highest byte first: trailing bytes 01 02 after six zeros
        // make 0x102, or 258.
        for (int k = 0; k < 8; ++k)
            frameId = frameId << 8 | trailer[k];
        // The ramp repeats every 256 levels, so the low 32 bits of the id are more than enough.
        const auto f = static_cast<std::uint32_t>(frameId);
        std::uint32_t wrong = 0;
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x) {
                // The cast wraps the ramp as the sensor does: x = 200, y = 100 and f = 1 add up to
                // 301 and give level 45.
                const auto p = static_cast<std::uint8_t>(x + y + f);
                if (c.enable == 0)
                    wrong += image[y * kSize + x] != p;
                else if (c.selector == lut::kSelectorUser)
                    wrong += image[y * kSize + x] != gamma22(p);
                else
                    wrong += image[y * kSize + x] != rig.camera().lut().entry(0, 8u * p) >> 1;
            }
        // Mismatches are counted over all 65536 pixels and reported once, rather than one failure
        // for each.
        EXPECT_EQ(0u, wrong);
        // The sRGB pass compares the pixels with the LUT's own entries, which tests the way
        // through the table; these two checks tie down the curve's ends.
        if (c.selector == lut::kSelectorSRGB && c.enable) {
            // The ends of the curve: 0 and 511.
            EXPECT_EQ(0u, rig.camera().lut().entry(0, 0));
            // Read directly, since no pixel gets here: the highest, 255, uses index 2040.
            EXPECT_EQ(511u, rig.camera().lut().entry(0, 2047));
        }
        // Stopped and reset before the next case writes its LUT settings, and while this pass's
        // buffer still exists.
        EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
        EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
    }
}

// The multipliers travel in the controller's white-balance packet: R, G and B slots of the Bayer ramp each
// get their own factor, saturating.
TEST_F(VideoPathFrames, WhiteBalanceMultipliesTheBayerSlotsOfTheDeliveredRamp) {
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
    ASSERT_EQ(0u, sensorInit());
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize, kSize * kSize);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(kSize, kSize, 0, 0,
                                                                                               1, 1, 1, 1, 1, 1);
    // A Bayer RG sensor with R 1.5 and B 0.8: R 1.875, both G 1.25 and B 1.0 times the pixel.
    segmentWord(ctrl.commonReadOnly, fw::sreg::cro::kColorFilterA) = 1;
    // Initialised with the colour filter word already in place, and before the ratios are written.
    ASSERT_EQ(0u, fn<decltype(AnalogCtrlManagerInitialize)>("AnalogCtrlManagerInitialize")());
    // Each ratio is written as the four raw bytes of a float, in the selector's own slot. Green is
    // left alone; taken as 1.0, all three share a factor of 1.25 that brings the smallest up to
    // one: 1.5 x 1.25 = 1.875, 1.0 x 1.25 = 1.25 and 0.8 x 1.25 = 1.0.
    for (const auto& [selector, ratio] : {std::pair{fw::ana::kRatioR, 1.5f}, std::pair{fw::ana::kRatioB, 0.8f}})
        ASSERT_EQ(0u, camera.write(reg::kAcRw + fw::ana::kBalanceRatio + 4 * selector, &ratio, 4));
    fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
    fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(1, 1));
    EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());

    win32::DeviceFile file = openDeviceFile();
    ASSERT_TRUE(file.valid());
    const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
    quilltest::PageBuffer buffer(rawSize);
    ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffer.address(), rawSize));
    sim::machineCounter().advanceNs(kPeriodNs);
    // The fixture is new for each test, so the engine's count starts again and this is its first
    // frame.
    ASSERT_TRUE(rig.camera().dma().waitForFrames(1, std::chrono::seconds(10)));
    ASSERT_EQ(0, quilltest::QuillRig::wait(file, buffer.address(), 0).status);
    const std::uint8_t* image = buffer.data();
    std::uint64_t frameId = 0;
    const std::uint8_t* trailer = image + rawSize - 4096 + 0x10;
    for (int k = 0; k < 8; ++k)
        frameId = frameId << 8 | trailer[k];
    const auto f = static_cast<std::uint32_t>(frameId);
    // In 1/256: R on even rows and columns, B on odd ones, G between.
    const auto factor = [](std::uint32_t x, std::uint32_t y) {
        // 480 / 256 is 1.875, 320 / 256 is 1.25 and 256 / 256 is 1.0. Equal parities mean R or B,
        // told apart by x alone; x = 1, y = 0 differ and give G.
        return (x % 2) == (y % 2) ? (x % 2 == 0 ? 480u : 256u) : 320u;
    };
    std::uint32_t wrong = 0, saturated = 0;
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x) {
            const std::uint32_t p = static_cast<std::uint8_t>(x + y + f);
            // The product is cut to a whole number first and capped after: an R pixel of 100 gives
            // 187.5 and so 187, one of 200 gives 375 and so 255.
            const std::uint32_t expected = std::min(p * factor(x, y) / 256, 255u);
            wrong += image[y * kSize + x] != expected;
            // Counts expected values at the ceiling, including those that reach it exactly, such
            // as R at 136 or B at 255.
            saturated += expected == 255;
        }
    EXPECT_EQ(0u, wrong);
    // Guards the test itself: whatever the frame id, the R pixels take every second level, so some
    // lie above 136 and need the cap.
    EXPECT_GT(saturated, 0u);
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
}

}  // namespace
