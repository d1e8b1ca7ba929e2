#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorRegisters.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace reg = fw::reg;
namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001;
constexpr std::uint32_t kSize = 256, kFrames = 10, kOffsetX = 16, kOffsetY = 8;
constexpr std::int64_t kPeriodNs = 33'333'300;  // 30 frames per second on the timer's tenths of a microsecond

// The trailer at the start of the buffer's last page, big-endian, as the camera's FPGA writes it.
struct Trailer {
    std::uint64_t timestamp;
    std::uint64_t frameId;
    std::uint32_t offsetX, offsetY, width, pixelFormat, imageByteCount;
};
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint64_t be64(const std::uint8_t* p) {
    return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}
Trailer readTrailer(const std::uint8_t* page) {
    return {be64(page + 0x00), be64(page + 0x10), be32(page + 0x74), be32(page + 0x78),
            be32(page + 0x7C), be32(page + 0xA4), be32(page + 0xA8)};
}

// The board without an EEPROM record, and one that reports the GMAX3265, which this build's map does not reach:
// both stream as the unknown sensor.
class SensorEndToEnd : public sensortest::CreatedCamera, public ::testing::WithParamInterface<std::uint8_t> {};

TEST_P(SensorEndToEnd, TenFramesPacedAndSizedByTheSensorController) {
    const std::uint8_t record[10] = {GetParam(), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), record, sizeof record);
    // The streaming manager sizes the stream packet from the registers the consumer writes.
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
    ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
    ASSERT_EQ(0u, sensorInit());
    fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                           kSize * kSize);
    fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
        kSize, kSize, kOffsetX, kOffsetY, 1, 1, 1, 1, 1, 1);
    fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
    fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the machine's clock

    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(kFrames, 1));
    EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());

    const std::uint32_t rawSize = camera.read32(reg::kPayloadSizeAddress);
    ASSERT_EQ(kSize * kSize + 4096, rawSize);
    win32::DeviceFile file = openDeviceFile();
    ASSERT_TRUE(file.valid());
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    for (std::uint32_t i = 0; i < kFrames + 1; ++i) {
        buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
        ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
    }

    sim::QuillDmaEngine& dma = rig.camera().dma();
    std::vector<Trailer> trailers;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        EXPECT_EQ(i, dma.dump().framesWritten);  // nothing before its period is over
        sim::machineCounter().advanceNs(kPeriodNs);
        ASSERT_TRUE(dma.waitForFrames(i + 1, std::chrono::seconds(10))) << i;
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[i]->address(), 0);
        ASSERT_EQ(0, done.status) << i;
        const std::uint8_t* image = buffers[i]->data();
        const Trailer t = readTrailer(image + rawSize - 4096);
        trailers.push_back(t);
        EXPECT_EQ(i + 1u, t.frameId);
        EXPECT_EQ(kOffsetX, t.offsetX);
        EXPECT_EQ(kOffsetY, t.offsetY);
        EXPECT_EQ(kSize, t.width);
        EXPECT_EQ(kMono8, t.pixelFormat);
        EXPECT_EQ(kSize * kSize, t.imageByteCount);
        // The ramp: pixel (x, y) of frame f is x + y + f modulo 256.
        std::uint32_t wrong = 0;
        for (std::uint32_t y = 0; y < kSize; ++y)
            for (std::uint32_t x = 0; x < kSize; ++x)
                wrong += image[y * kSize + x] != static_cast<std::uint8_t>(x + y + t.frameId);
        EXPECT_EQ(0u, wrong) << i;
    }
    // 33.3 ms apart on the camera's 1588 time (microseconds).
    for (std::size_t i = 1; i < trailers.size(); ++i) {
        const std::uint64_t gap = trailers[i].timestamp - trailers[i - 1].timestamp;
        EXPECT_GE(gap, 33332u) << i;
        EXPECT_LE(gap, 33334u) << i;
    }
    // The count is spent: no eleventh frame.
    sim::machineCounter().advanceNs(10 * kPeriodNs);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(kFrames, dma.dump().framesWritten);
    EXPECT_EQ(kFrames, rig.camera().sensorController().framesStarted());
    EXPECT_EQ(0u, fn<decltype(IsSensorAcquisitionActive)>("IsSensorAcquisitionActive")());

    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
    EXPECT_EQ(GetParam(), parameter().sensorInfo.typeCode);
    EXPECT_STREQ("Unknown", static_cast<const char*>(ctrl.commonReadOnly) + fw::sreg::cro::kSensorName);
    EXPECT_TRUE(rig.camera().gmaxSensor().log().empty());
}

INSTANTIATE_TEST_SUITE_P(Boards, SensorEndToEnd, ::testing::Values(std::uint8_t{0}, std::uint8_t{100}));

}  // namespace
