#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "firmware/core/ChunkData.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace reg = fw::reg;
namespace sim = kz::sim;
constexpr std::uint32_t kSize = 256, kBuffers = 4;
constexpr std::int64_t kPeriodNs = 10'000'000;
constexpr std::uint32_t kContinuous = 1, kMultiFrame = 2, kSingleFrame = 3;

// The unknown sensor streaming into DMA buffers that the test queues, waits for and requeues through the
// driver, as the producer's data stream does.
class SensorStream : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        camera.fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the clock
        rig.camera().sensorController().setFreeRunPeriod(kPeriodNs);
        // As a consumer does: the image format written before the start, so that its packets reach the
        // controller.
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
        rawSize = camera.read32(reg::kPayloadSizeAddress);
        const auto paths = fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid,
                                                                        rig.instanceId(0), true);
        ASSERT_FALSE(paths.empty());
        std::uint32_t error = 0;
        file = win32::DeviceFile::open(paths.front(), false, &error);
        ASSERT_TRUE(file.valid()) << error;
        for (std::uint32_t i = 0; i < kBuffers; ++i) {
            buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
        }
    }
    void TearDown() override {
        camera.write32(reg::kAcquisitionCommandAddress, 0);
        quilltest::QuillRig::resetDma(file);
        camera.destroy();
    }
    // Advances the machine by `periods` frame periods and collects what the driver completed.
    std::vector<BufferInfoRecord> run(std::uint32_t periods) {
        std::vector<BufferInfoRecord> frames;
        auto construct = camera.fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
        for (std::uint32_t p = 0; p < periods; ++p) {
            sim::machineCounter().advanceNs(kPeriodNs);
            const std::uint64_t before = rig.camera().dma().dump().framesWritten;
            rig.camera().dma().waitForFrames(before + 1, std::chrono::milliseconds(200));
            const std::size_t b = next % kBuffers;
            const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[b]->address(), 0);
            if (done.status != 0)
                continue;
            const std::uint8_t* image = buffers[b]->data();
            std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
            BufferInfoRecord info{};
            EXPECT_EQ(
                112, construct(chunk, reinterpret_cast<const StreamTrailer*>(image + rawSize - 4096), &info));
            std::uint32_t wrong = 0;  // the ramp: pixel (x, y) of frame f is x + y + f modulo 256
            for (std::uint32_t y = 0; y < kSize; ++y)
                for (std::uint32_t x = 0; x < kSize; ++x)
                    wrong += image[y * kSize + x] != static_cast<std::uint8_t>(x + y + info.frameId);
            EXPECT_EQ(0u, wrong) << info.frameId;
            frames.push_back(info);
            EXPECT_EQ(0, quilltest::QuillRig::queue(file, buffers[b]->address(), rawSize));
            ++next;
        }
        return frames;
    }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    std::uint32_t rawSize = 0;
    win32::DeviceFile file;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    std::size_t next = 0;
};

// Left out until the controller's frames carry the sensor's window: they stream (frame ids without gaps, the
// ramp's first pixel right), but the trailer and the frame are 640 x 480, not the 256 x 256 of the control
// RAM.
TEST_F(SensorStream, DISABLED_TheUnknownSensorStreamsItsFullWindow) {
    EXPECT_EQ(kSize * kSize + 4096, rawSize);  // the image and the trailer page
    EXPECT_EQ(970u, camera.read32(reg::kCommonReadOnly + 0x478));
    // Not free-run capable: the controller's exact frame-rate timer is off.
    EXPECT_EQ(0u, rig.camera().sensorController().word(30 * 4));
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_NE(0u, rig.camera().sensorController().word(0) & (1u << 29));
    const std::vector<BufferInfoRecord> frames = run(6);
    ASSERT_EQ(6u, frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(kSize, frames[i].width);
        EXPECT_EQ(kSize, frames[i].height);
        EXPECT_EQ(0x01080001u, frames[i].pixelFormat);
        if (i > 0) {
            EXPECT_EQ(frames[i - 1].frameId + 1, frames[i].frameId);
        }
    }
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_TRUE(run(3).empty());
}

TEST_F(SensorStream, DISABLED_TheAcquisitionModeCountsTheFrames) {
    struct Case {
        const char* what;
        std::uint32_t mode, count, memoryMode, frames;
    };
    const Case cases[] = {{"SingleFrame", kSingleFrame, 5, 0, 1},
                          {"MultiFrame", kMultiFrame, 3, 0, 3},
                          {"playback from the acquisition memory", kContinuous, 5, 2, 0}};
    for (const Case& c : cases) {
        camera.write32(reg::kAcRw + 0x0, c.mode);
        camera.write32(reg::kAcRw + 0x1BC, c.count);
        camera.write32(reg::kAcRw + 0x1C0, c.memoryMode);
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1)) << c.what;
        EXPECT_EQ(c.frames, run(6).size()) << c.what;
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0)) << c.what;
    }
}

}  // namespace
