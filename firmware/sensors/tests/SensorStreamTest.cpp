#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "firmware/core/ChunkData.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "firmware/sensors/SensorRegisters.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"
#include "platform/hardware/PerformanceCounter.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace reg = fw::reg;
namespace sreg = fw::sreg;
namespace sim = kz::sim;
constexpr std::uint32_t kSize = 256, kBuffers = 4;
constexpr std::int64_t kPeriodNs = 10'000'000;
constexpr std::uint32_t kContinuous = 1, kMultiFrame = 2, kSingleFrame = 3;
constexpr std::uint32_t kMono8 = 0x01080001;
constexpr std::uint32_t kTimerOffBit = 1u
                                       << 29;  // control word: set where the sensor layer turns the timer off

// A reader of the controller's ramp: pixel (x, y) of frame f is x + y + f modulo 256. The count of pixels
// that differ.
std::uint32_t rampErrors(const std::uint8_t* image, std::uint64_t frameId) {
    std::uint32_t wrong = 0;
    for (std::uint32_t y = 0; y < kSize; ++y)
        for (std::uint32_t x = 0; x < kSize; ++x)
            wrong += image[y * kSize + x] != static_cast<std::uint8_t>(x + y + frameId);
    return wrong;
}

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
    // Advances the machine by `periods` frame periods and collects the buffers the driver completed, each
    // requeued once its chunk is built and its pixels read.
    std::vector<BufferInfoRecord> run(std::uint32_t periods) {
        sim::QuillDmaEngine& dma = rig.camera().dma();
        std::vector<BufferInfoRecord> frames;
        for (std::uint32_t p = 0; p < periods; ++p) {
            const sim::DmaEngineDump before = dma.dump();
            sim::machineCounter().advanceNs(kPeriodNs);
            // Once the count is spent or the sensor stopped no frame comes: a short look is enough then, and
            // a late frame is taken with the next period's.
            dma.waitForFrames(before.framesWritten + before.framesDropped + 1, kNoFrameLook);
            EXPECT_EQ(before.framesDropped, dma.dump().framesDropped);  // a buffer was always queued
            for (std::uint64_t n = before.framesWritten; n < dma.dump().framesWritten; ++n)
                frames.push_back(take());
        }
        return frames;
    }
    BufferInfoRecord take() {
        auto construct = camera.fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
        const std::size_t b = next++ % kBuffers;
        const quilltest::WaitResult done = quilltest::QuillRig::wait(file, buffers[b]->address(), 0);
        EXPECT_EQ(0, done.status);
        EXPECT_EQ(rawSize, done.record.resultLength);
        const std::uint8_t* image = buffers[b]->data();
        std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
        BufferInfoRecord info{};
        EXPECT_EQ(112,
                  construct(chunk, reinterpret_cast<const StreamTrailer*>(image + rawSize - 4096), &info));
        EXPECT_EQ(0u, rampErrors(image, info.frameId)) << info.frameId;
        std::memcpy(&chunkCounter, chunk + kChunkCounterValue, 4);
        EXPECT_EQ(0, quilltest::QuillRig::queue(file, buffers[b]->address(), rawSize));
        return info;
    }
    void setMode(std::uint32_t mode, std::uint32_t count, std::uint32_t memoryMode) {
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + sreg::ac::kAcquisitionMode, mode));
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + sreg::ac::kFrameCount, count));
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + sreg::ac::kAcquisitionMemoryMode, memoryMode));
    }

    static constexpr std::chrono::milliseconds kNoFrameLook{100};
    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    std::uint32_t rawSize = 0;
    win32::DeviceFile file;
    std::vector<std::unique_ptr<quilltest::PageBuffer>> buffers;
    std::size_t next = 0;
    std::uint32_t chunkCounter = 0;                        // the last frame's ChunkCounterValue
    static constexpr std::size_t kChunkCounterValue = 32;  // of the first counter, in the information chunk
};

TEST_F(SensorStream, TheUnknownSensorStreamsItsFullWindow) {
    EXPECT_EQ(kSize * kSize + 4096, rawSize);  // the image and the trailer page
    EXPECT_EQ(970u, camera.read32(reg::kCommonReadOnly + sreg::cro::kResultingFrameRate));  // 97 % of 1000
    // Not free-run capable: the controller's exact frame-rate timer is off.
    EXPECT_EQ(0u, rig.camera().sensorController().word(sim::sensorreg::kTimerMask));
    setMode(kContinuous, 5, 0);
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_NE(0u, rig.camera().sensorController().word(sim::sensorreg::kControl) & kTimerOffBit);
    // More frames than buffers: each comes back through the requeue.
    const std::vector<BufferInfoRecord> frames = run(2 * kBuffers);
    ASSERT_EQ(2 * kBuffers, frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(kSize, frames[i].width);
        EXPECT_EQ(kSize, frames[i].height);
        EXPECT_EQ(kMono8, frames[i].pixelFormat);
        EXPECT_EQ(rawSize, frames[i].payloadSize);
        if (i > 0) {
            EXPECT_EQ(frames[i - 1].frameId + 1, frames[i].frameId);
        }
    }
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0));
    EXPECT_TRUE(run(2).empty());
}

TEST_F(SensorStream, TheAcquisitionModeCountsTheFrames) {
    struct Case {
        const char* what;
        std::uint32_t mode, count, memoryMode, periods, frames;
    };
    const Case cases[] = {{"SingleFrame", kSingleFrame, 5, 0, 3, 1},
                          {"MultiFrame", kMultiFrame, 3, 0, 5, 3},
                          {"playback from the acquisition memory", kContinuous, 5, 2, 3, 0}};
    for (const Case& c : cases) {
        setMode(c.mode, c.count, c.memoryMode);
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1)) << c.what;
        EXPECT_EQ(c.frames, run(c.periods).size()) << c.what;
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 0)) << c.what;
    }
}

TEST_F(SensorStream, ACounterOfFrameStartsNumbersTheFramesChunks) {
    constexpr std::uint32_t kFrameStart = 5;  // CounterEventSource, trigger Off: counting at once
    ASSERT_EQ(0u, camera.write32(fw::dio::kCntTimRw + fw::ctr::kCounterEventSource, kFrameStart));
    setMode(kContinuous, 5, 0);
    ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    std::vector<std::uint32_t> counted;
    for (std::uint32_t p = 0; p < 10; ++p)
        for (const BufferInfoRecord& frame : run(1)) {
            (void)frame;
            counted.push_back(chunkCounter);
        }
    EXPECT_EQ((std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), counted);
}

// The frame start's trigger as the sensor layer routes it through the IO generator, with the controller in
// its triggered mode standing in for the sensor's trigger program: only the edges that reach it start frames.
class SensorTriggered : public SensorStream {
protected:
    void SetUp() override {
        SensorStream::SetUp();
        const std::int32_t number =
            camera.fw.fn<decltype(ipguGetDstNr)>("ipguGetDstNr")(fw::ctr::kDstTriggerFrameStart);
        ASSERT_GE(number, 0);
        rig.camera().sensorController().setFrameTriggerInput(static_cast<std::uint32_t>(number));
    }
    void frameStart(std::uint32_t table, std::uint32_t value) {
        ASSERT_EQ(0u, camera.write32(reg::kAcRw + table + 4 * fw::ctr::kSelFrameStart, value));
    }
    void start() {
        setMode(kContinuous, 0, 0);
        ASSERT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    }
    // Pulses on Line4 (digital input 0), 10 us high, 1 ms apart; the machine times of their rising edges.
    std::vector<std::int64_t> pulses(int count) {
        std::vector<std::int64_t> edges;
        for (int i = 0; i < count; ++i) {
            edges.push_back(sim::machineNowNs());
            rig.camera().ioProgGen().setInput(0, true);
            sim::machineCounter().advanceNs(10'000);
            rig.camera().ioProgGen().setInput(0, false);
            sim::machineCounter().advanceNs(990'000);
        }
        return edges;
    }
    // The frames the driver completes from here on: `count` of them, and none after them.
    std::vector<BufferInfoRecord> frames(std::size_t count) {
        sim::QuillDmaEngine& dma = rig.camera().dma();
        sim::machineCounter().advanceNs(kPeriodNs);
        EXPECT_TRUE(dma.waitForFrames(taken + count, std::chrono::seconds(10))) << dma.dump().framesWritten;
        EXPECT_FALSE(dma.waitForFrames(taken + count + 1, kNoFrameLook));
        std::vector<BufferInfoRecord> got;
        for (; taken < dma.dump().framesWritten; ++taken)
            got.push_back(take());
        return got;
    }
    // The machine times the controller started its last `count` frames at.
    std::vector<std::int64_t> starts(std::size_t count) {
        const std::vector<sim::SensorFrameStart> last = rig.camera().sensorController().lastFrames();
        std::vector<std::int64_t> times;
        for (std::size_t i = last.size() > count ? last.size() - count : 0; i < last.size(); ++i)
            times.push_back(last[i].machineNs);
        return times;
    }
    static void expectConsecutive(const std::vector<BufferInfoRecord>& frames) {
        for (std::size_t i = 1; i < frames.size(); ++i)
            EXPECT_EQ(frames[i - 1].frameId + 1, frames[i].frameId);
    }
    std::uint64_t taken = 0;
};

TEST_F(SensorTriggered, OneFramePerLineEdgeAtTheEdgeOrItsDelayLater) {
    frameStart(fw::ctr::kTriggerSource, 4);  // Line4
    frameStart(fw::ctr::kTriggerActivation, fw::ctr::kRisingEdge);
    frameStart(fw::ctr::kTriggerMode, 1);
    start();
    EXPECT_TRUE(frames(0).empty());  // no period of its own
    const struct {
        std::uint32_t delayUs;
        int pulses;
    } cases[] = {{0, 3}, {500, 2}, {0, 1}};
    for (const auto& c : cases) {
        frameStart(fw::ctr::kTriggerDelay, c.delayUs);
        std::vector<std::int64_t> edges = pulses(c.pulses);
        const std::vector<BufferInfoRecord> got = frames(edges.size());
        ASSERT_EQ(edges.size(), got.size()) << c.delayUs;
        expectConsecutive(got);
        for (std::int64_t& e : edges)
            e += std::int64_t{c.delayUs} * 1000;
        EXPECT_EQ(edges, starts(edges.size())) << c.delayUs;
    }
}

TEST_F(SensorTriggered, OneFramePerSoftwareTriggerAlsoWhileTheSensorIsBusy) {
    frameStart(fw::ctr::kTriggerSource, fw::ctr::kTriggerSourceSoftware);
    frameStart(fw::ctr::kTriggerMode, 1);
    start();
    const struct {
        bool ready;
        std::uint32_t status;
    } cases[] = {{true, 0}, {true, 0}, {false, fw::ctr::kGenCpBusy}, {true, 0}};
    std::vector<std::int64_t> executed;
    for (const auto& c : cases) {
        rig.camera().sensorController().setTriggerReady(c.ready);
        executed.push_back(sim::machineNowNs());
        EXPECT_EQ(c.status, camera.write32(reg::kKzW + fw::ctr::kTriggerSoftware, 1));
        sim::machineCounter().advanceNs(1'000'000);
    }
    rig.camera().sensorController().setTriggerReady(true);
    const std::vector<BufferInfoRecord> got = frames(executed.size());
    ASSERT_EQ(executed.size(), got.size());
    expectConsecutive(got);
    EXPECT_EQ(executed, starts(executed.size()));
}

TEST_F(SensorTriggered, ACounterRestartingOnItsEndStartsOneFramePerThreePulses) {
    const std::uint32_t cntTim = fw::dio::kCntTimRw;
    ASSERT_EQ(0u, camera.write32(cntTim + fw::ctr::kCounterDuration, 3));
    ASSERT_EQ(0u, camera.write32(cntTim + fw::ctr::kCounterEventSource, 13));  // Line4
    ASSERT_EQ(0u, camera.write32(cntTim + fw::ctr::kCounterTriggerSource, fw::ctr::kCounter1End));
    frameStart(fw::ctr::kTriggerSource, 42);  // Counter1End
    frameStart(fw::ctr::kTriggerMode, 1);
    start();
    const std::vector<std::int64_t> edges = pulses(10);
    const std::vector<BufferInfoRecord> got = frames(3);
    ASSERT_EQ(3u, got.size());
    expectConsecutive(got);
    EXPECT_EQ((std::vector<std::int64_t>{edges[2], edges[5], edges[8]}), starts(3));
}

}  // namespace
