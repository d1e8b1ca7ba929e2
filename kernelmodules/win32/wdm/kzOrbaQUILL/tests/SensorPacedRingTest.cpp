#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/SensorControllerCore.h"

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
    QuillRig rig;
    sim::QuillDmaEngine& dma = rig.camera->dma();
    sim::FrameFormat own;
    own.width = 4096;
    own.height = 1;
    dma.setFrameFormat(own);  // free-running: a frame whenever a ring entry is ready
    sim::SensorControllerCore& controller = rig.camera->sensorController();
    controller.setFreeRunPeriod(kPeriodNs);
    auto file = rig.open();
    PageBuffer a(8192), b(8192), c(8192);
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

}  // namespace
