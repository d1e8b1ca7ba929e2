// One delivered buffer of a PCIe camera's data stream: EventGetData of the new-buffer event and DSQueueBuffer
// of the buffer it returns, with 16 buffers queued and the simulated camera free-running trailer-only frames,
// at 1 MiB and 4 MiB. Two references in the same run: a memcpy of the frame, and a hand-off through
// std::mutex and std::condition_variable queues over the same five hops (consumer, queue thread, device
// thread, interrupt thread, listen thread) that copies one 4 KiB page per buffer. Prints the ratios.

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/PcieBenchCamera.h"
#include "bench/RatioReporter.h"

namespace {

constexpr uint64_t kWidthRegister = 0x1000100, kHeightRegister = 0x1000104, kPayloadRegister = 0x100047C;
constexpr uint64_t kAcquisitionCommand = 0x10201AC;
constexpr size_t kBuffers = 16;
constexpr size_t kPage = 4096;
// Given to DSStartAcquisition as the number of buffers, where all bits set means no limit.
constexpr uint64_t kForever = ~uint64_t{0};

// Width and height whose Mono8 image, on the page grid and with its trailer page, is this many bytes.
uint32_t heightFor(size_t bytes, uint32_t width) {
    // At width 1024, 1 MiB gives (1048576 - 4096) / 1024 = 1020 rows and 4 MiB gives 4092. The
    // size must be at least one page, or the unsigned subtraction wraps.
    return static_cast<uint32_t>((bytes - kPage) / width);
}

struct OpenCamera : kz::bench::PcieCamera {
    OpenCamera() : PcieCamera("/tmp/kzstreambench-XXXXXX") { camera->dma().setTrailerOnly(true); }
    bool write32(uint64_t address, uint32_t value) {
        size_t size = sizeof value;
        return GCWritePort(port, address, &value, &size) == GC_ERR_SUCCESS;
    }
    // The status of the read is not reported: value starts at 0, so a read that stores nothing
    // returns 0, which matches no frame size used here.
    uint32_t read32(uint64_t address) {
        uint32_t value = 0;
        size_t size = sizeof value;
        GCReadPort(port, address, &value, &size);
        return value;
    }
};

OpenCamera& openCamera() {
    // Opened on first use and then shared by all sizes and repetitions, so opening the camera is
    // not part of a timed loop.
    static OpenCamera open;
    return open;
}

void StreamDelivery(benchmark::State& state) {
    OpenCamera& camera = openCamera();
    const auto bytes = static_cast<size_t>(state.range(0));
    constexpr uint32_t width = 1024;
    // The payload register is read back because the buffers are announced with exactly this size:
    // 1024 x 1020 pixels plus the trailer page must come to 1048576.
    if (!camera.write32(kWidthRegister, width) || !camera.write32(kHeightRegister, heightFor(bytes, width)) ||
        camera.read32(kPayloadRegister) != bytes) {
        state.SkipWithError("the camera takes no frame of that size");
        return;
    }
    char id[256] = {};
    size_t size = sizeof id;
    DS_HANDLE stream = nullptr;
    if (DevGetDataStreamID(camera.device, 0, id, &size) != GC_ERR_SUCCESS ||
        DevOpenDataStream(camera.device, id, &stream) != GC_ERR_SUCCESS) {
        state.SkipWithError("no data stream");
        return;
    }
    for (size_t i = 0; i < kBuffers; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        DSAllocAndAnnounceBuffer(stream, bytes, nullptr, &buffer);
        DSQueueBuffer(stream, buffer);
    }
    EVENT_HANDLE event = nullptr;
    // Registered before anything runs, so that the first delivered buffer already raises the
    // event.
    GCRegisterEvent(stream, EVENT_NEW_BUFFER, &event);
    DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, kForever);
    // The camera starts last, when the stream already has its buffers and is acquiring; the
    // shutdown below goes the other way, camera first.
    camera.write32(kAcquisitionCommand, 1);
    for (auto _ : state) {
        EVENT_NEW_BUFFER_DATA data{};
        // The size is both input and output of EventGetData, so it is set again for each call.
        size = sizeof data;
        if (EventGetData(event, &data, &size, 5000) != GC_ERR_SUCCESS) {
            // Leaves the loop instead of returning, so that the camera is still stopped and the
            // stream closed for the next run.
            state.SkipWithError("no buffer in 5 s");
            break;
        }
        // Returning the same buffer keeps all 16 in circulation, so one iteration is one delivery
        // and one requeue.
        DSQueueBuffer(stream, data.BufferHandle);
    }
    camera.write32(kAcquisitionCommand, 0);
    DSStopAcquisition(stream, ACQ_STOP_FLAGS_DEFAULT);
    DSFlushQueue(stream, ACQ_QUEUE_ALL_DISCARD);
    GCUnregisterEvent(stream, EVENT_NEW_BUFFER);
    DSClose(stream);
}

void FrameCopy(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    // Both vectors are written when they are built, so the timed copies do not pay for first-touch
    // page faults.
    std::vector<uint8_t> from(bytes, 0x5A), to(bytes);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), bytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

// A queue of buffer indices that a closed flag empties.
class HopQueue {
public:
    // The notification follows the release of the lock, so the woken thread does not run straight
    // into a mutex still held here.
    void push(size_t index) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.push_back(index);
        }
        ready_.notify_one();
    }
    // Sleeps until there is an item or the queue is closed. Items left at closing are still handed
    // out; false means closed and empty, which ends a hop thread's loop.
    bool pop(size_t* index) {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [&] { return closed_ || !items_.empty(); });
        if (items_.empty())
            return false;
        *index = items_.front();
        items_.pop_front();
        return true;
    }
    void close() {
        {
            // Setting the flag under the lock keeps a waiter from missing it between testing its
            // condition and going to sleep.
            std::lock_guard<std::mutex> guard(lock_);
            closed_ = true;
        }
        ready_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<size_t> items_;
    bool closed_ = false;
};

// Sixteen indices circulate through hops 0 to 4 and back to 0. Each of the four threads moves an
// index from its own queue to the next one, and the benchmark thread closes the ring.
void FiveHopHandOff(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    std::vector<std::vector<uint8_t>> buffers(kBuffers, std::vector<uint8_t>(bytes));
    std::vector<uint8_t> page(kPage, 0xA5);
    HopQueue hops[5];  // to the queue, device, interrupt and listen threads, and back to the consumer
    std::vector<std::thread> threads;
    for (size_t hop = 0; hop < 4; ++hop) {
        threads.emplace_back([&, hop] {
            size_t index = 0;
            while (hops[hop].pop(&index)) {
                // Only the last thread touches the frame: it fills the final page before pushing
                // the index, so the consumer reads a finished page.
                if (hop == 3)
                    std::memcpy(buffers[index].data() + bytes - kPage, page.data(), kPage);
                hops[hop + 1].push(index);
            }
        });
    }
    for (size_t i = 0; i < kBuffers; ++i)
        hops[0].push(i);
    for (auto _ : state) {
        size_t index = 0;
        // Cannot fail here, as the queues are closed only after the loop.
        hops[4].pop(&index);
        benchmark::DoNotOptimize(buffers[index][bytes - kPage]);
        hops[0].push(index);
    }
    // All queues are closed before the first join; otherwise a thread waiting on an empty queue
    // would never return.
    for (auto& hop : hops)
        hop.close();
    for (auto& thread : threads)
        thread.join();
}

// Real time is needed because most of the work happens on other threads, whose CPU time the
// benchmark thread does not show. It also adds the "/real_time" that main looks for in the names.
BENCHMARK(StreamDelivery)->Arg(1 << 20)->Arg(4 << 20)->Repetitions(5)->UseRealTime();
BENCHMARK(FrameCopy)->Arg(1 << 20)->Arg(4 << 20)->Repetitions(5)->UseRealTime();
BENCHMARK(FiveHopHandOff)->Arg(1 << 20)->Arg(4 << 20)->Repetitions(5)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Looks up a name such as "StreamDelivery/1048576/repeats:5/real_time". A run that was
    // filtered out or failed may be absent and gives 0, for which the ratio line is skipped
    // instead of dividing by it.
    const auto time = [&](const char* name, int size) {
        const auto at =
            reporter.times.find(std::string(name) + "/" + std::to_string(size) + "/repeats:5/real_time");
        return at == reporter.times.end() ? 0.0 : at->second.real;
    };
    for (const int size : {1 << 20, 4 << 20}) {
        const double stream = time("StreamDelivery", size), copy = time("FrameCopy", size),
                     hops = time("FiveHopHandOff", size);
        if (stream == 0 || copy == 0 || hops == 0)
            continue;
        std::printf(
            "%d MiB: StreamDelivery / FrameCopy: %.2fx%s; StreamDelivery / FiveHopHandOff: %.2fx "
            "(target: at most 3x)\n",
            size >> 20, stream / copy, size == (4 << 20) ? " (target: at most 0.5x)" : "", stream / hops);
    }
    benchmark::Shutdown();
    return 0;
}
