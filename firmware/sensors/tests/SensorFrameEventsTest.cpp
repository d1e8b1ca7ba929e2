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
constexpr std::int64_t kExposureNs = 100'000, kReadoutNs = 200'000;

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
        // Only the test moves the machine's clock; and the LED's poll on the timer thread would read the sensor
        // parameters that the sensor initialisation below starts afresh.
        fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
        rig.camera().ioProgGen().setExposureNs(kExposureNs);
        rig.camera().ioProgGen().setReadoutNs(kReadoutNs);
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kWidth, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kHeight, kSize));
        ASSERT_EQ(0u, camera.write32(reg::kIfcRw + reg::ifc::kPixelFormat, kMono8));
        ASSERT_EQ(0u, sensorInit());
        fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                               kSize * kSize);
        fn<decltype(setControlPacketParameters_ImageSize)>("setControlPacketParameters_ImageSize")(
            kSize, kSize, 0, 0, 1, 1, 1, 1, 1, 1);
        fn<decltype(set_SensCtrlMulti_exactFrameRate)>("set_SensCtrlMulti_exactFrameRate")(device, 30000, 0);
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
        sim::machineCounter().advanceNs(kPeriodNs - inFrameNs);
        inFrameNs = 0;
        EXPECT_TRUE(rig.camera().dma().waitForFrames(i + 1, std::chrono::seconds(10))) << i;
        EXPECT_EQ(0, quilltest::QuillRig::wait(file, buffers[i]->address(), 0).status) << i;
        return be64(buffers[i]->data() + rawSize - 4096 + 0x10);
    }
    // Machine time moved on within the frame's period; the next frame still starts one period after this one.
    void advanceInFrame(std::int64_t ns) {
        sim::machineCounter().advanceNs(ns);
        inFrameNs += ns;
    }
    std::int32_t fetch(GenCPEventData* out) {
        return fn<decltype(GenTLInterfaceFetchEvent)>("GenTLInterfaceFetchEvent")(out);
    }
    // The interrupt thread turns an edge into an event soon after machine time reached it. Waited for in real
    // time: a fetch that waits moves the manual clock on, past the frame's edges.
    bool awaitEvent(GenCPEventData* out) {
        auto fill = fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fill() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return fill() != 0 && fetch(out) == 0;
    }
    // The handler's notifications of the frames' ends, counted whether queued or dropped.
    std::uint64_t frameNotifications() {
        auto counts = fn<decltype(ECM_GetEventCounts)>("ECM_GetEventCounts");
        std::uint64_t n = 0;
        for (std::uint32_t e : {fw::evt::kExposureEnd, fw::evt::kFrameEnd}) {
            fw::evt::EventCounts c{};
            counts(e, &c);
            n += c.queued + c.dropped;
        }
        return n;
    }
    std::uint64_t awaitFrameNotifications(std::uint64_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (frameNotifications() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return frameNotifications();
    }

    win32::DeviceFile file;
    std::uint32_t rawSize = 0;
    std::int64_t inFrameNs = 0;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
};

// Each frame's exposure end (the frame valid's rise) and read-out end (its fall), one step of machine time
// apart, so that the interrupt handler sees the frame id the controller shows while the frame is read out.
TEST_F(SensorFrameEvents, EachFrameGivesExposureEndThenFrameEndWithTheBuffersFrameId) {
    notification(fw::evt::kExposureEnd, 1);
    notification(fw::evt::kFrameEnd, 1);
    startFrames(kFrames);
    for (std::uint32_t i = 0; i < kFrames; ++i) {
        const std::uint64_t frameId = nextFrame(i);
        GenCPEventData exposure{}, end{};
        advanceInFrame(kExposureNs + kReadoutNs / 2);
        ASSERT_TRUE(awaitEvent(&exposure)) << i;
        advanceInFrame(kReadoutNs);
        ASSERT_TRUE(awaitEvent(&end)) << i;
        EXPECT_EQ(0x9000, exposure.eventId) << i;
        EXPECT_EQ(0x9001, end.eventId) << i;
        EXPECT_EQ(frameId, std::uint64_t{end.frameIdHigh} << 32 | end.frameIdLow) << i;
        EXPECT_EQ(frameId, std::uint64_t{exposure.frameIdHigh} << 32 | exposure.frameIdLow) << i;
        EXPECT_EQ(0u, fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill")()) << i;
    }
}

// While frames flow with their events On: the IO interrupt handler notifying each frame's ends, another
// interrupt side notifying line events (input line 4's On, line 5's Off), one thread toggling ExposureEnd's
// EventNotification and fetching, another writing the IO registers. Every notification is fetched, still in
// the ring or counted as dropped.
TEST_F(SensorFrameEvents, NotifyToggleFetchAndWritesWhileFramesFlowAccountForEveryNotification) {
    constexpr std::uint32_t kFlowing = 12, kBitLine4 = 0x1, kBitLine5 = 0x2;
    notification(fw::evt::kExposureEnd, 1);
    notification(fw::evt::kFrameEnd, 1);
    notification(kLine4RisingEdge, 1);
    startFrames(kFlowing);
    auto notify = fn<decltype(ECM_SingleEventIrNotify)>("ECM_SingleEventIrNotify");
    std::atomic<bool> done{false};
    std::uint64_t lineNotified = 0;
    std::thread lines([&] {
        for (std::uint64_t n = 0; n < 2000; ++n, ++lineNotified)
            notify(n % 2 ? kBitLine5 : kBitLine4, 0, static_cast<std::uint32_t>(n), n);
    });
    std::uint64_t fetched = 0;
    auto fill = fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill");
    std::thread consumer([&] {
        GenCPEventData data{};
        // Only what the ring holds: a fetch that waits would move the manual clock past the frames.
        for (unsigned round = 0; !done; ++round) {
            if (round % 5 == 0)
                camera.write32(fw::evt::kEvtRw + fw::evt::kNotification, round % 2);  // ExposureEnd
            while (fill() != 0 && fetch(&data) == 0)
                ++fetched;
        }
        while (fill() != 0 && fetch(&data) == 0)
            ++fetched;
    });
    std::thread writer([&] {
        for (std::uint32_t i = 0; !done; ++i) {
            camera.write32(fw::evt::kDioRw + 4 * (i % 4), i % 3);  // LineMode of the output lines
            camera.write32(fw::evt::kEvtRw + fw::evt::kTimestampPpsSync, i);
        }
    });
    for (std::uint32_t i = 0; i < kFlowing; ++i) {
        nextFrame(i);
        advanceInFrame(kExposureNs + kReadoutNs / 2);
        EXPECT_EQ(2 * i + 1, awaitFrameNotifications(2 * i + 1)) << i;
        advanceInFrame(kReadoutNs);
        EXPECT_EQ(2 * i + 2, awaitFrameNotifications(2 * i + 2)) << i;
    }
    lines.join();
    done = true;
    consumer.join();
    writer.join();
    std::uint64_t queued = 0, delivered = 0, lineCounted = 0, frameCounted = 0;
    auto counts = fn<decltype(ECM_GetEventCounts)>("ECM_GetEventCounts");
    for (std::uint32_t e = 0; e < fw::evt::kEvents; ++e) {
        fw::evt::EventCounts c{};
        ASSERT_EQ(0, counts(e, &c));
        queued += c.queued;
        delivered += c.delivered;
        (e == fw::evt::kExposureEnd || e == fw::evt::kFrameEnd ? frameCounted : lineCounted) += c.queued + c.dropped;
    }
    EXPECT_EQ(lineNotified, lineCounted);
    EXPECT_EQ(2u * kFlowing, frameCounted);
    EXPECT_EQ(queued, fetched + fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill")());
    EXPECT_EQ(fetched, delivered);
    EXPECT_GT(fetched, 0u);
}

}  // namespace
