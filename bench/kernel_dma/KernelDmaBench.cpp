// Per-buffer cost of the driver's ring (queue, wait, requeue, with the simulated camera writing each frame)
// against a plain copy of the same frame, in the same run. The "vs_memcpy" counter is the ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

#include "bench/DmaRingLoop.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/tests/QuillRig.h"

namespace {

using namespace quilltest;
constexpr unsigned kBuffers = 16;

// Returns the mean time of one copy over the given rounds, which must be above zero because the
// total is divided by it.
double memcpyNanoseconds(std::size_t bytes, int rounds) {
    PageBuffer source(bytes), target(bytes);
    std::memset(source.data(), 0x5A, bytes);
    std::memcpy(target.data(), source.data(), bytes);  // warm: pages touched, as the ring's buffers are
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        std::memcpy(target.data(), source.data(), bytes);
        // Without this the compiler could drop the copies, since nothing reads the target.
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
           rounds;
}

void BM_Memcpy(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    PageBuffer source(bytes), target(bytes);
    std::memset(source.data(), 0x5A, bytes);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_QueueWaitRequeue(benchmark::State& state) {
    const auto imageBytes = static_cast<std::uint32_t>(state.range(0));
    // The image size rounded up to whole 4096-byte pages, plus one more page: 1 MiB is already a
    // multiple, so 1048576 becomes 1052672.
    const std::uint32_t rawSize = ((imageBytes + 4095) & ~4095u) + 4096;
    QuillRig rig;
    sim::FrameFormat format;
    // Width times height gives imageBytes back only for multiples of 1024, which the three
    // registered sizes are: 4 MiB becomes 4096 by 1024.
    format.width = imageBytes / 1024;
    format.height = 1024;
    rig.camera->dma().setFrameFormat(format);
    rig.camera->dma().setPacing(sim::Pacing::FreeRun);
    auto file = rig.open();
    double perBuffer = 0;
    {
        // This inner scope destroys the ring before the file and the rig it was built on.
        kz::bench::DmaRingLoop ring(file, rawSize, kBuffers);
        rig.writeRegister(file, quill::kRegDmaControl, 1);
        std::uint64_t frames = 0;
        const auto start = std::chrono::steady_clock::now();
        for (auto _ : state) {
            PageBuffer* buffer = ring.wait();
            if (!buffer) {
                // The library allows leaving the range loop early only after the run has been
                // marked as skipped.
                state.SkipWithError("wait failed");
                break;
            }
            ring.requeue(buffer);
            ++frames;
        }
        perBuffer =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count() /
            frames;
        // Written while the ring still exists; its destructor runs at the brace below.
        rig.writeRegister(file, quill::kRegDmaControl, 0);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * imageBytes));
    // The copy is measured after the loop, so its 64 rounds stay outside both the library's timing
    // and perBuffer.
    state.counters["vs_memcpy"] = perBuffer / memcpyNanoseconds(imageBytes, 64);
}

BENCHMARK(BM_Memcpy)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->UseRealTime();
BENCHMARK(BM_QueueWaitRequeue)->Arg(1 << 20)->Arg(4 << 20)->Arg(16 << 20)->UseRealTime();

}  // namespace
