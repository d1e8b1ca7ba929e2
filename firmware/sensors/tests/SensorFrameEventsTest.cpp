// ExposureEnd and FrameEnd of frames paced by the sensor controller: the IO generator's frame-valid interrupts
// turned into events by its interrupt handler, fetched as the producer's event thread fetches them, in frame
// order and with the frame id the buffer's trailer carries; and the event ring's accounting while frames flow.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorSettings.h"
#include "firmware/sensors/SensorStartStop.h"
#include "firmware/sensors/tests/SensorTestSupport.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"

namespace {

namespace reg = fw::reg;
namespace sim = kz::sim;

constexpr std::uint32_t kMono8 = 0x01080001, kSize = 64, kFrames = 4, kLine4RisingEdge = 1;
constexpr std::int64_t kPeriodNs = 33'333'300;

std::uint64_t be64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = v << 8 | p[i];
    return v;
}

// Frames of the sensor controller into buffers queued with the driver, paced by the machine's clock that the
// test moves.
class SensorFrameEvents : public sensortest::CreatedCamera {
protected:
    void TearDown() override {
        camera.write32(reg::kAcquisitionCommandAddress, 0);
        if (file.valid())
            quilltest::QuillRig::resetDma(file);
        sensortest::CreatedCamera::TearDown();
    }
    void notification(std::uint32_t event, std::uint32_t value) {
        ASSERT_EQ(0u, camera.write32(fw::evt::kEvtRw + fw::evt::kNotification + 4 * event, value));
    }
    void startFrames(std::uint32_t frames) {
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
        ASSERT_EQ(0u, sensorInit());
        fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                               kSize * kSize);
        fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
            kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
        fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // only the test moves the machine's clock
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
        EXPECT_EQ(0u, fn<decltype(sensorSendStart)>("sensorSendStart")(frames, 1));
        EXPECT_EQ(0u, fn<decltype(sensorStartDualCtrlMachine)>("sensorStartDualCtrlMachine")());
        rawSize = camera.read32(reg::kPayloadSizeAddress);
        const auto paths =
            fwtest::FirmwareRig::kernel().interfacePaths(quill::kDeviceInterfaceGuid, rig.instanceId(0), true);
        ASSERT_FALSE(paths.empty());
        std::uint32_t error = 0;
        file = win32::DeviceFile::open(paths.front(), false, &error);
        ASSERT_TRUE(file.valid()) << error;
        for (std::uint32_t i = 0; i < frames; ++i) {
            buffers.push_back(std::make_unique<quilltest::PageBuffer>(rawSize));
            ASSERT_EQ(0, quilltest::QuillRig::queue(file, buffers.back()->address(), rawSize));
        }
    }
    // Frame i (from 0) written into its buffer; its trailer's frame id.
    std::uint64_t nextFrame(std::uint32_t i) {
        sim::machineCounter().advanceNs(kPeriodNs);
        EXPECT_TRUE(rig.camera().dma().waitForFrames(i + 1, std::chrono::seconds(10))) << i;
        EXPECT_EQ(0, quilltest::QuillRig::wait(file, buffers[i]->address(), 0).status) << i;
        return be64(buffers[i]->data() + rawSize - 4096 + 0x10);
    }
    std::int32_t fetch(GenCPEventData* out) {
        return fn<decltype(GenTLInterfaceFetchEvent)>("GenTLInterfaceFetchEvent")(out);
    }

    win32::DeviceFile file;
    std::uint32_t rawSize = 0;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
};

// Waits for the IO interrupt handler (frame valid's rise and fall turned into ExposureEnd and FrameEnd) and
// the simulated IO generator that raises them.
TEST_F(SensorFrameEvents, DISABLED_EachFrameGivesExposureEndThenFrameEndWithTheBuffersFrameId) {
    notification(fw::evt::kExposureEnd, 1);
    notification(fw::evt::kFrameEnd, 1);
    startFrames(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const std::uint64_t frameId = nextFrame(i);
        GenCPEventData exposure{}, end{};
        ASSERT_EQ(0, fetch(&exposure)) << i;
        ASSERT_EQ(0, fetch(&end)) << i;
        EXPECT_EQ(0x9000, exposure.eventId) << i;
        EXPECT_EQ(0x9001, end.eventId) << i;
        EXPECT_EQ(frameId, std::uint64_t{end.frameIdHigh} << 32 | end.frameIdLow) << i;
        EXPECT_EQ(frameId, std::uint64_t{exposure.frameIdHigh} << 32 | exposure.frameIdLow) << i;
    }
}

// While frames flow with their events On: the interrupt side notifying, one thread toggling EventNotification
// and fetching, another writing the IO registers. Every notification is fetched, still in the ring or
// counted as dropped.
TEST_F(SensorFrameEvents, NotifyToggleFetchAndWritesWhileFramesFlowAccountForEveryNotification) {
    constexpr std::uint32_t kFlowing = 12;
    notification(fw::evt::kExposureEnd, 1);
    notification(fw::evt::kFrameEnd, 1);
    notification(kLine4RisingEdge, 1);
    startFrames(kFlowing);
    auto notify = fn<decltype(ECM_SingleEventIrNotify)>("ECM_SingleEventIrNotify");
    std::atomic<bool> done{false};
    std::uint64_t notified = 0;
    std::thread interrupts([&] {
        for (std::uint64_t n = 0; n < 2000; ++n, notified += 2) {
            notify(0x20, 0, static_cast<std::uint32_t>(n), n);
            notify(n % 2 ? 0x40 : 0x1, 0, static_cast<std::uint32_t>(n), n);
        }
    });
    std::uint64_t fetched = 0;
    std::thread consumer([&] {
        GenCPEventData data{};
        for (unsigned round = 0; !done; ++round) {
            if (round % 5 == 0)
                camera.write32(fw::evt::kEvtRw + fw::evt::kNotification, round % 2);  // ExposureEnd
            while (fetch(&data) == 0)
                ++fetched;
        }
        while (fetch(&data) == 0)
            ++fetched;
    });
    std::thread writer([&] {
        for (std::uint32_t i = 0; !done; ++i) {
            camera.write32(fw::evt::kDioRw + 4 * (i % 4), i % 3);  // LineMode of the output lines
            camera.write32(fw::evt::kEvtRw + fw::evt::kTimestampPpsSync, i);
        }
    });
    for (std::uint32_t i = 0; i < kFlowing; ++i)
        nextFrame(i);
    interrupts.join();
    done = true;
    consumer.join();
    writer.join();
    std::uint64_t queued = 0, dropped = 0, delivered = 0;
    auto counts = fn<decltype(ECM_GetEventCounts)>("ECM_GetEventCounts");
    for (std::uint32_t e = 0; e < fw::evt::kEvents; ++e) {
        fw::evt::EventCounts c{};
        ASSERT_EQ(0, counts(e, &c));
        queued += c.queued;
        dropped += c.dropped;
        delivered += c.delivered;
    }
    // The handler's own notifications of the frames come on top of the interrupt side's here.
    EXPECT_LE(notified, queued + dropped);
    EXPECT_EQ(queued, fetched + fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill")());
    EXPECT_EQ(fetched, delivered);
    EXPECT_GT(fetched, 0u);
}

}  // namespace
