// Two consumer threads share one data stream: both wait on its new-buffer event and queue what they get back,
// while the camera drops frames and spoils trailers. No buffer is delivered twice, none is lost, and stop
// gives every one back.

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PcieStreamRig.h"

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

}  // namespace
