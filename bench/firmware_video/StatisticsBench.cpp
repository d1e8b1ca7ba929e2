// One statistic's work on the "Statistic" thread, from the interrupt handler's wake-up (after its own
// acknowledge and configure) to the callback: the thread's wake, its ready check, the histogram reads and the
// evaluation, mono and colour; next to the histogram burst reads alone through the copy's register access
// (target: at most 1.5x). The handler itself runs on the interrupt thread and is timed apart, and so is the
// bare wake of a thread waiting on an OS-layer event, which the statistic's time includes.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Statistics.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

constexpr std::int32_t kBase = 0xA0000, kHistograms = 0x2000;
constexpr std::uint32_t kBins = 256, kColourBins = 64, kBlockBytes = 256;

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(statisticsIRQHandler)* handler = nullptr;
decltype(setStatisticAOI)* setAoi = nullptr;
decltype(IoBurstRead32)* burstRead = nullptr;
std::atomic<std::uint32_t> delivered{0};
std::atomic<std::int64_t> deliveredAtNs{0};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void callback(void*, const StatisticResult* result) {
    benchmark::DoNotOptimize(result->brightness);
    deliveredAtNs.store(nowNs(), std::memory_order_relaxed);
    delivered.fetch_add(1, std::memory_order_release);
}

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    if (rig->open() != 0)
        std::abort();
    const fwtest::FirmwareCopy& fw = rig->copy();
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
    fw.fn<decltype(InitStatistics)>("InitStatistics")();
    if (!fw.fn<decltype(CreateStatisticThread)>("CreateStatisticThread")() ||
        fw.fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(&callback, nullptr,
                                                                                  "bench") != 0)
        std::abort();
    // Used: every statistic requests the next, which the core serves with the frame each iteration gives it.
    if (fw.fn<decltype(statisticsRequestUsage)>("statisticsRequestUsage")() != 0)
        std::abort();
    handler = fw.fn<decltype(statisticsIRQHandler)>("statisticsIRQHandler");
    setAoi = fw.fn<decltype(setStatisticAOI)>("setStatisticAOI");
    burstRead = fw.fn<decltype(IoBurstRead32)>("IoBurstRead32");
}

// The core serves the next request the thread made after its callbacks.
void serveNextRequest() {
    static const std::vector<std::uint8_t> image(256 * 256, 100);
    kz::sim::StatisticsCore& core = rig->camera().statistics();
    while (!(core.read(kz::sim::statreg::kControl, kz::sim::AccessWidth::Bits32) & kz::sim::statreg::kBusy))
        std::this_thread::yield();
    core.frame(kz::sim::FrameFormat{256, 256, 0x01080001}, image);
}

// The interrupt as the interrupt thread hands it on; the statistic is done when the callback has run. Its
// time: from the handler's return (it sets the thread's event last) to the callback.
void oneStatistic(benchmark::State& state) {
    serveNextRequest();
    const std::uint32_t before = delivered.load(std::memory_order_acquire);
    handler(nullptr, 0);
    const std::int64_t start = nowNs();
    while (delivered.load(std::memory_order_acquire) == before)
        std::this_thread::yield();
    state.SetIterationTime(static_cast<double>(deliveredAtNs.load(std::memory_order_relaxed) - start) * 1e-9);
}

void BM_StatisticMono(benchmark::State& state) {
    setAoi(0, 256, 0, 256, 0, 0, 0);
    for (auto _ : state)
        oneStatistic(state);
}
// A thread of the copy's OS layer waiting on an event as the "Statistic" thread does: set to woken.
void BM_EventWake(benchmark::State& state) {
    const fwtest::FirmwareCopy& fw = rig->copy();
    void* event = fw.fn<decltype(osEventCreate)>("osEventCreate")();
    auto wait = fw.fn<decltype(osEventWaitFor)>("osEventWaitFor");
    auto set = fw.fn<decltype(osEventSet)>("osEventSet");
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        while (!stop.load()) {
            if (wait(event, 1000) == 0) {
                deliveredAtNs.store(nowNs(), std::memory_order_relaxed);
                delivered.fetch_add(1, std::memory_order_release);
            }
        }
    });
    for (auto _ : state) {
        const std::uint32_t before = delivered.load(std::memory_order_acquire);
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // the waiter is asleep again
        const std::int64_t start = nowNs();
        set(event);
        while (delivered.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        state.SetIterationTime(static_cast<double>(deliveredAtNs.load(std::memory_order_relaxed) - start) *
                               1e-9);
    }
    stop = true;
    set(event);
    waiter.join();
    fw.fn<decltype(osEventDestroy)>("osEventDestroy")(&event);
}

void BM_InterruptHandler(benchmark::State& state) {
    setAoi(0, 256, 0, 256, 0, 0, 0);
    for (auto _ : state) {
        serveNextRequest();
        const std::uint32_t before = delivered.load(std::memory_order_acquire);
        const std::int64_t start = nowNs();
        handler(nullptr, 0);
        state.SetIterationTime(static_cast<double>(nowNs() - start) * 1e-9);
        while (delivered.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
    }
}
void BM_HistogramReadsMono(benchmark::State& state) {
    std::uint32_t bins[kBins];
    for (auto _ : state)
        benchmark::DoNotOptimize(burstRead(kBase, kHistograms, bins, kBins));
}
void BM_StatisticColour(benchmark::State& state) {
    setAoi(0, 256, 0, 256, 1, 0, 0);
    for (auto _ : state)
        oneStatistic(state);
}
void BM_HistogramReadsColour(benchmark::State& state) {
    std::uint32_t bins[kBins];
    for (auto _ : state)
        for (std::uint32_t k = 0; k < 4; ++k)
            benchmark::DoNotOptimize(burstRead(kBase,
                                               static_cast<std::int32_t>(kHistograms + kBlockBytes * k),
                                               bins + kColourBins * k, kColourBins));
}
BENCHMARK(BM_StatisticMono)->UseManualTime();
BENCHMARK(BM_HistogramReadsMono);
BENCHMARK(BM_StatisticColour)->UseManualTime();
BENCHMARK(BM_HistogramReadsColour);
BENCHMARK(BM_InterruptHandler)->UseManualTime();
BENCHMARK(BM_EventWake)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_StatisticMono/manual_time", "BM_HistogramReadsMono", 1.5);
    reporter.printRatio("BM_StatisticColour/manual_time", "BM_HistogramReadsColour", 1.5);
    reporter.printRatio("BM_InterruptHandler/manual_time", "BM_HistogramReadsMono");
    reporter.printRatio("BM_EventWake/manual_time", "BM_HistogramReadsMono");
    benchmark::Shutdown();
    rig->copy().fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread")();
    rig.reset();
    return 0;
}
