#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/SensorControllerCore.h"
#include "platform/hardware/StreamSequencerCore.h"

namespace {

using namespace quilltest;
using namespace std::chrono_literals;
namespace sensorreg = sim::sensorreg;

constexpr std::uint32_t kRun = 1;
constexpr std::int64_t kPeriodNs = 10'000'000;

struct ManualTime {
    ManualTime() { sim::machineCounter().setManual(true); }
    ~ManualTime() { sim::machineCounter().setManual(false); }
};

// The engine's own frames and the controller's differ in their trailer's width: the engine's is its frame
// format's, the controller's its window packet's (none written here: 0).
std::uint32_t trailerWidth(const PageBuffer& buffer) {
    return be32(buffer.data() + 4096 + 0x7C);
}

// Buffers queued before the sensor controller's first frame, and after a stop of the engine, wait for the
// controller's frames while it has a frame period: the engine makes none of its own in between.
TEST(SensorPacedRing, BuffersWaitForTheControllersFramesWhileItHasAPeriod) {
    ManualTime manual;
    // The buffers outlive the rig: the engine's own frames keep filling the last one until the rig stops it.
    PageBuffer a(8192), b(8192), c(8192);
    QuillRig rig;
    sim::QuillDmaEngine& dma = rig.camera->dma();
    sim::FrameFormat own;
    own.width = 4096;
    own.height = 1;
    dma.setFrameFormat(own);  // free-running: a frame whenever a ring entry is ready
    sim::SensorControllerCore& controller = rig.camera->sensorController();
    controller.setFreeRunPeriod(kPeriodNs);
    auto file = rig.open();
    for (auto* buffer : {&a, &b, &c})
        ASSERT_EQ(0, rig.queue(file, buffer->address(), 8192));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(0u, dma.dump().framesWritten);

    // The controller's first frame one period after its start goes into the first buffer.
    rig.camera->writeRegister(sensorreg::kBase + sensorreg::kAcquisitionCount, sensorreg::kCountUntilStopped,
                              sim::AccessWidth::Bits32);
    rig.camera->writeRegister(sensorreg::kBase + sensorreg::kControl, sensorreg::kRun,
                              sim::AccessWidth::Bits32);
    sim::machineCounter().advanceNs(kPeriodNs);
    ASSERT_EQ(0, rig.wait(file, a.address()).status);
    EXPECT_EQ(1u, be64(a.data() + 4096 + 0x10));
    EXPECT_EQ(0u, trailerWidth(a));
    rig.camera->writeRegister(sensorreg::kBase + sensorreg::kControl,
                              sensorreg::kRun | sensorreg::kStopRequest, sim::AccessWidth::Bits32);

    // A stop and restart of the engine ends the controller's run, not its pacing.
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, 0));
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(1u, dma.dump().framesWritten);

    // Without a period the engine's own frames come again.
    controller.setFreeRunPeriod(std::nullopt);
    ASSERT_EQ(0, rig.wait(file, b.address()).status);
    EXPECT_EQ(own.width, trailerWidth(b));
}

// A packet of the control RAM as the firmware writes it: header id | 0x100, one byte a word, the last |
// 0x100.
std::uint32_t packet(sim::QuillCamera& camera, std::uint32_t word, std::uint8_t id,
                     const std::vector<std::uint8_t>& bytes) {
    auto put = [&](std::uint32_t w, std::uint32_t v) {
        camera.writeRegister(sensorreg::kBase + 4 * w, v, sim::AccessWidth::Bits32);
    };
    put(word, id | 0x100u);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        put(word + 1 + static_cast<std::uint32_t>(i), bytes[i] | (i + 1 == bytes.size() ? 0x100u : 0));
    return word + 1 + static_cast<std::uint32_t>(bytes.size());
}

// Frames of 16-bit pixels carry the ramp (x + y + frame id) little-endian, in frames after frames, as the
// engine reuses the images of written ones.
TEST(SensorPacedRing, SixteenBitFramesCarryTheRamp) {
    constexpr std::uint32_t kWidth = 32, kHeight = 5, kBytes = kWidth * kHeight * 2, kFrames = 3;
    constexpr std::uint32_t kPixelFormatRegister = 924, kMono16 = 0x01100007;
    ManualTime manual;
    QuillRig rig;
    sim::QuillCamera& camera = *rig.camera;
    std::uint32_t at = packet(camera, 2052, 15, {0, 0, 0, 2, 0, 0, 0, kHeight, 0});  // 2 beats of 16
    std::vector<std::uint8_t> stream(80, 0);
    stream[76 + 2] = static_cast<std::uint8_t>(kBytes >> 8);  // payload bytes, big-endian
    stream[76 + 3] = static_cast<std::uint8_t>(kBytes);
    at = packet(camera, at, 87, stream);
    camera.writeRegister(sensorreg::kBase + 4 * at, 0x100, sim::AccessWidth::Bits32);
    camera.sequencer().write(kPixelFormatRegister, kMono16, sim::AccessWidth::Bits32);
    camera.sensorController().setFreeRunPeriod(kPeriodNs);
    auto file = rig.open();
    std::vector<std::unique_ptr<PageBuffer>> buffers;
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        buffers.push_back(std::make_unique<PageBuffer>(8192));
        ASSERT_EQ(0, rig.queue(file, buffers.back()->address(), 8192));
    }
    ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
    camera.writeRegister(sensorreg::kBase + sensorreg::kAcquisitionCount, sensorreg::kCountUntilStopped,
                         sim::AccessWidth::Bits32);
    camera.writeRegister(sensorreg::kBase + sensorreg::kControl, sensorreg::kRun, sim::AccessWidth::Bits32);
    for (std::uint32_t f = 1; f <= kFrames; ++f) {
        sim::machineCounter().advanceNs(kPeriodNs);
        const PageBuffer& b = *buffers[f - 1];
        ASSERT_EQ(0, rig.wait(file, b.address()).status) << f;
        std::uint32_t wrong = 0;
        for (std::uint32_t y = 0; y < kHeight; ++y) {
            for (std::uint32_t x = 0; x < kWidth; ++x) {
                const std::uint8_t* p = b.data() + 2 * (y * kWidth + x);
                wrong += (p[0] | p[1] << 8) != static_cast<int>(x + y + f);
            }
        }
        EXPECT_EQ(0u, wrong) << f;
    }
    camera.writeRegister(sensorreg::kBase + sensorreg::kControl, sensorreg::kRun | sensorreg::kStopRequest,
                         sim::AccessWidth::Bits32);
}

// The sensor's frames say that chunk data follow the image while the stream sequencer's chunk mode is on,
// as the firmware sets it for ChunkModeActive, or while the machine's camera says so for every frame; the
// frame period is the camera's own, from its configuration.
TEST(SensorPacedRing, TheTrailersChunkFlagFollowsTheChunkMode) {
    constexpr std::uint32_t kChunkModeRegister = 928, kChunkModeActive = 0x8003;
    struct Case {
        std::uint32_t chunkMode;
        bool machineFlag;
        bool flagged;
    };
    for (const Case c : {Case{0, false, false}, Case{kChunkModeActive, false, true}, Case{0, true, true}}) {
        ManualTime manual;
        sim::QuillCameraConfig config;
        config.sensorFramePeriodNs = kPeriodNs;
        QuillRig rig(config);
        sim::QuillCamera& camera = *rig.camera;
        camera.sequencer().write(kChunkModeRegister, c.chunkMode, sim::AccessWidth::Bits32);
        camera.dma().setChunkFlag(c.machineFlag);
        auto file = rig.open();
        PageBuffer a(8192);
        ASSERT_EQ(0, rig.queue(file, a.address(), 8192));
        ASSERT_EQ(0u, rig.writeRegister(file, quill::kRegDmaControl, kRun));
        camera.writeRegister(sensorreg::kBase + sensorreg::kAcquisitionCount, sensorreg::kCountUntilStopped,
                             sim::AccessWidth::Bits32);
        camera.writeRegister(sensorreg::kBase + sensorreg::kControl, sensorreg::kRun,
                             sim::AccessWidth::Bits32);
        sim::machineCounter().advanceNs(kPeriodNs);
        ASSERT_EQ(0, rig.wait(file, a.address()).status);
        EXPECT_EQ(1u, be64(a.data() + 4096 + 0x10));  // the sensor's first frame
        EXPECT_EQ(c.flagged,
                  (be32(a.data() + 4096 + sim::trailer::kFlags) & sim::trailer::kFlagChunkDataFollows) != 0)
            << c.chunkMode << " " << c.machineFlag;
        camera.writeRegister(sensorreg::kBase + sensorreg::kControl,
                             sensorreg::kRun | sensorreg::kStopRequest, sim::AccessWidth::Bits32);
    }
}

}  // namespace
