// The sequencer on the sensor controller's frames: the interrupt thread switches the sets, the trailers carry
// them, a user output holds a set, and the stop leaves the registers at the last set shown.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "firmware/core/IoManager.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/SequencerCtrlManager.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/StreamTrailer.h"

namespace {

namespace reg = fw::reg;
namespace seq = fw::seq;
namespace sim = kz::sim;
constexpr std::uint32_t kMono8 = 0x01080001;
constexpr std::uint32_t kSize = 64;
constexpr std::int64_t kPeriodNs = 33'333'300;

std::mutex g_exposuresLock;
std::vector<std::uint32_t> g_exposures;  // guarded by g_exposuresLock
std::uint32_t recordExposure(std::uint32_t us) {
    std::lock_guard lock(g_exposuresLock);
    g_exposures.push_back(us);
    return 0;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

class SequencerFrames : public sensortest::CreatedCamera {
protected:
    void SetUp() override {
        CreatedCamera::SetUp();
        {
            std::lock_guard lock(g_exposuresLock);
            g_exposures.clear();
        }
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
        ASSERT_EQ(0u, sensorInit());
        table().sensorSetAutoExposeInternal = recordExposure;
        fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                               kSize * kSize);
        fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
            kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the machine's clock
        ASSERT_EQ(0u, camera.write32(reg::kSeqcRw + seq::kFeatureEnable + 4 * seq::kExposureTimeFeature, 1));
    }
    void path(std::uint32_t set, std::uint32_t p, std::uint32_t next, std::uint32_t source,
              std::uint32_t activation) {
        const std::uint32_t at = reg::kSeqcRw + 4 * (2 * set + p);
        ASSERT_EQ(0u, camera.write32(at + seq::kSetNext, next));
        ASSERT_EQ(0u, camera.write32(at + seq::kTriggerSource, source));
        ASSERT_EQ(0u, camera.write32(at + seq::kTriggerActivation, activation));
    }
    void startAcquisition(std::uint32_t buffers) {
        ASSERT_EQ(0u, camera.write32(reg::kSeqcRw + seq::kMode, 1));
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
        // The start's temporary frame rate is the unknown sensor's: the controller's timer paces the frames.
        fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
        EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(buffers, 1));
        EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
        file = openDeviceFile();
        ASSERT_TRUE(file.valid());
        rawSize = camera.read32(reg::kPayloadSizeAddress);
        for (std::uint32_t i = 0; i < buffers; ++i) {
            pages.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, pages.back()->address(), rawSize));
        }
    }
    std::uint64_t handled() {
        SeqmRunState s{};
        fn<decltype(SEQM_GetRunState)>("SEQM_GetRunState")(&s);
        return s.frame;
    }
    // One frame period: the frame arrives and the interrupt thread has handled its frame start; the set its
    // trailer names.
    std::uint32_t nextFrame() {
        const std::uint64_t before = handled();
        sim::machineCounter().advanceNs(kPeriodNs);
        EXPECT_TRUE(rig.camera().dma().waitForFrames(frames + 1, std::chrono::seconds(10)));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (handled() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        EXPECT_GT(handled(), before);
        quilltest::PageBuffer& page = *pages.at(frames++);
        EXPECT_EQ(0, quilltest::QuillRig::wait(file, page.address(), 0).status);
        return be32(page.data() + rawSize - sim::trailer::kPageSize + sim::trailer::kSequencerSet);
    }
    void stopAcquisition() {
        EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
        EXPECT_EQ(0, quilltest::QuillRig::resetDma(file));
    }
    std::vector<std::uint32_t> exposures() {
        std::lock_guard lock(g_exposuresLock);
        return g_exposures;
    }

    win32::DeviceFile file;
    std::uint32_t rawSize = 0, frames = 0;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> pages;
};

TEST_F(SequencerFrames, TheTrailersCycleThroughTheSetsBehindTheirExposures) {
    startAcquisition(10);
    std::vector<std::uint32_t> sets;
    for (int k = 0; k < 9; ++k)
        sets.push_back(nextFrame());
    // Each switch shows in the trailer of the frame after the one whose exposure it set.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 1, 2, 3, 0, 1, 2, 3}), sets);
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2000, 3000, 4000, 1000, 2000, 3000, 4000, 1000, 2000}),
              exposures());
    stopAcquisition();
    // The registers keep the set the controller's user data holds: set 0, which the ninth frame's switch
    // applied for the tenth.
    EXPECT_EQ(1000u, camera.read32(reg::kAcRw + reg::ac::kExposureTime));
}

TEST_F(SequencerFrames, AUserOutputHoldsTheSetUntilItRises) {
    path(0, 0, 1, seq::kUserOutput0, 0);  // RisingEdge
    startAcquisition(10);
    std::vector<std::uint32_t> sets;
    for (int k = 0; k < 3; ++k)
        sets.push_back(nextFrame());
    ASSERT_EQ(0u, camera.write32(fw::dio::kDioRw + fw::dio::kUserOutputValue, 1));
    for (int k = 0; k < 4; ++k)
        sets.push_back(nextFrame());
    // The rise selects set 1 at the fourth frame's interrupt; the fifth frame's applies it.
    EXPECT_EQ((std::vector<std::uint32_t>{0, 0, 0, 0, 0, 1, 2}), sets);
    EXPECT_EQ((std::vector<std::uint32_t>{1000, 2000, 3000, 4000, 1000}), exposures());
    stopAcquisition();
}

}  // namespace
