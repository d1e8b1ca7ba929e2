// Two consumer threads share one data stream: both wait on its new-buffer event and queue what they get back,
// while the camera drops frames and spoils trailers. No buffer is delivered twice, none is lost, and stop
// gives every one back. A round of the queue thread or of the engine thread that throws is logged, and the
// stream goes on.

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "PcieStreamRig.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

constexpr uint64_t kFrames = 1000;
constexpr size_t kBuffers = 16;

TEST_F(PcieStream, TwoConsumerThreadsShareTheFramesWithoutDoublesOrStarvation) {
    dma().dropEvery(9);
    dma().corruptTrailers({20, 21, 300, 301, 302});
    const auto buffers = announce(kBuffers);
    queueAll(buffers);
    start();
    std::atomic<uint64_t> taken{0};
    std::mutex lock;
    std::multiset<uint64_t> frameIds;
    uint64_t spoiled = 0;
    const auto consume = [&](uint64_t* mine) {
        while (taken.load() < kFrames) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            if (EventGetData(event_, &data, &size, 500) != GC_ERR_SUCCESS)
                continue;
            ++*mine;
            size_t filled = 0;
            uint64_t frameId = 0;
            INFO_DATATYPE type = 0;
            size = sizeof filled;
            DSGetBufferInfo(stream_, data.BufferHandle, BUFFER_INFO_SIZE_FILLED, &type, &filled, &size);
            size = sizeof frameId;
            DSGetBufferInfo(stream_, data.BufferHandle, BUFFER_INFO_FRAMEID, &type, &frameId, &size);
            {
                std::lock_guard<std::mutex> guard(lock);
                if (filled == kImageBytes)
                    frameIds.insert(frameId);
                else
                    ++spoiled;
            }
            taken.fetch_add(1);
            EXPECT_EQ(DSQueueBuffer(stream_, data.BufferHandle), GC_ERR_SUCCESS) << lastErrorText();
        }
    };
    uint64_t first = 0, second = 0;
    std::thread a(consume, &first);
    std::thread b(consume, &second);
    a.join();
    b.join();
    stop();
    auto& stream = static_cast<kz::DataStreamModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    EXPECT_EQ(stream.kernelPoolBuffersUsed(), 0u);
    EXPECT_GT(first, 0u);
    EXPECT_GT(second, 0u);
    EXPECT_EQ(first + second, taken.load());
    EXPECT_EQ(std::set<uint64_t>(frameIds.begin(), frameIds.end()).size(), frameIds.size())
        << "a frame twice";
    EXPECT_EQ(spoiled, 5u);
    EXPECT_EQ(streamInfo<uint64_t>(STREAM_INFO_NUM_DELIVERED), taken.load());
    EXPECT_GT(streamInfo<uint64_t>(STREAM_INFO_NUM_UNDERRUN), kFrames / 10);
    // What stop flushed: every buffer is either waiting for delivery or back in the input pool.
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) + streamInfo<size_t>(STREAM_INFO_NUM_QUEUED),
              kBuffers);
}

// A stream whose threads run test hooks, which are cleared after the stream is gone.
class PcieStreamHooked : public PcieStream {
protected:
    void TearDown() override {
        PcieStream::TearDown();
        kz::streamThreadHooks() = {};
    }
    // Takes that many complete frames, requeueing each.
    void takeFullFrames(int frames) {
        for (int frame = 0; frame < frames; ++frame) {
            BUFFER_HANDLE buffer = next();
            ASSERT_NE(buffer, nullptr);
            EXPECT_EQ(info<size_t>(buffer, BUFFER_INFO_SIZE_FILLED), kImageBytes);
            ASSERT_EQ(DSQueueBuffer(stream_, buffer), GC_ERR_SUCCESS) << lastErrorText();
        }
    }
};

// The first round of each stream thread throws: one the system's own exception, one the standard library's.
class PcieStreamRounds : public PcieStreamHooked {
protected:
    void SetUp() override {
        kz::streamThreadHooks().queueRound = [this] {
            if (queueRounds_.fetch_add(1) == 0)
                throw std::runtime_error("queue round failed");
        };
        kz::streamThreadHooks().listenRound = [this] {
            if (listenRounds_.fetch_add(1) == 0)
                throw kz::ETLInvalidParameter("listen round failed");
        };
        PcieStreamHooked::SetUp();
    }
    std::atomic<int> queueRounds_{0};
    std::atomic<int> listenRounds_{0};
};

TEST_F(PcieStreamRounds, AThrowingRoundOfAStreamThreadIsLoggedAndTheStreamGoesOn) {
    const auto buffers = announce(4);
    start();
    queueAll(buffers);
    takeFullFrames(8);
    stop();
    EXPECT_GT(queueRounds_.load(), 1);
    EXPECT_GT(listenRounds_.load(), 1);
    EXPECT_NE(log().find("kz::DataStreamModulePCIE::queueThread"), std::string::npos) << log();
    EXPECT_NE(log().find("queue round failed."), std::string::npos) << log();
    EXPECT_NE(log().find("kz::DataStreamModulePCIE::Listen"), std::string::npos) << log();
    EXPECT_NE(log().find("listen round failed"), std::string::npos) << log();
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) + streamInfo<size_t>(STREAM_INFO_NUM_QUEUED),
              buffers.size());
}

// Hooks of the engine thread's round once its buffer has left the driver.
class PcieStreamTakes : public PcieStreamHooked {
protected:
    kz::DataStreamModulePCIE& stream() {
        return static_cast<kz::DataStreamModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(stream_));
    }
    std::atomic<int> takes_{0};
};

TEST_F(PcieStreamTakes, ABufferWhoseTakeThrowsComesBackCorruptAndTheStreamGoesOn) {
    kz::streamThreadHooks().listenTaken = [this] {
        if (takes_.fetch_add(1) == 0)
            throw kz::ETLInvalidParameter("take failed");
    };
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    BUFFER_HANDLE first = next();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(info<bool8_t>(first, 1004), 1) << "CORRUPT";
    EXPECT_EQ(info<size_t>(first, BUFFER_INFO_SIZE_FILLED), 0u);
    ASSERT_EQ(DSQueueBuffer(stream_, first), GC_ERR_SUCCESS) << lastErrorText();
    takeFullFrames(8);
    stop();
    EXPECT_EQ(stream().kernelPoolBuffersUsed(), 0u);
    EXPECT_NE(log().find("take failed"), std::string::npos) << log();
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY) + streamInfo<size_t>(STREAM_INFO_NUM_QUEUED),
              buffers.size());
}

// A stop while the engine thread delivers a buffer it took out of the driver, beyond the flush's reach:
// once the stop has returned, that buffer waits in the output queue with the flushed ones.
TEST_F(PcieStreamTakes, AStopDuringADeliveryReturnsOnceTheDeliveredBufferIsOut) {
    std::atomic<bool> taking{false};
    kz::streamThreadHooks().listenTaken = [&] {
        if (takes_.fetch_add(1) == 0) {
            taking.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    };
    const auto buffers = announce(4);
    queueAll(buffers);
    start();
    while (!taking.load())
        std::this_thread::yield();
    stop();
    EXPECT_EQ(stream().kernelPoolBuffersUsed(), 0u);
    EXPECT_EQ(streamInfo<size_t>(STREAM_INFO_NUM_AWAIT_DELIVERY), buffers.size());
}

}  // namespace
