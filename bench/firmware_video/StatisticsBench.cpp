// One statistic's work on the "Statistic" thread, from its wake to the callback (the loop's return into the
// wait, the ready check, the histogram reads and the evaluation, mono and colour), next to the histogram burst
// reads alone through the copy's register access (target: at most 1.5x). The wake itself is timed apart: the
// bare wake of a thread waiting on an OS-layer event, and a statistic woken by the interrupt handler on another
// thread, whose time is the handler's, the wake's and the work's together.
//
// To time the work without the wake, the callback itself starts the next statistic (request, frame, the
// interrupt handler) on the "Statistic" thread: the thread finds its event set when it comes back to its wait
// and goes on without sleeping. Iterations scatter with the scheduler: each runs in several repetitions and
// the ratios take their medians. Run on one core: taskset -c <core> firmware_video_bench.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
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
constexpr std::uint32_t kSide = 256;
constexpr std::uint32_t kMono8 = 0x01080001, kBayerRG8 = 0x01080009;
constexpr int kRepetitions = 9;
constexpr benchmark::IterationCount kIterations = 400;
// Long enough for the kernel stand-in to take the core's interrupt line, and for a waiter to be asleep again.
constexpr auto kSettle = std::chrono::microseconds(200);

std::unique_ptr<fwtest::FirmwareRig> rig;
VsStatisticDevice* device = nullptr;
decltype(statisticsIRQHandler)* handler = nullptr;
decltype(vs_statistic_request_new_statistic)* request = nullptr;
decltype(setStatisticAOI)* setAoi = nullptr;
decltype(IoBurstRead32)* burstRead = nullptr;
std::uint32_t format = kMono8;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The stamps of one iteration, written on the "Statistic" thread and read after `delivered` moved on.
struct Stamps {
    std::int64_t handlerStart = 0, handlerEnd = 0, delivered = 0;
};
Stamps stamps;
std::atomic<std::uint32_t> delivered{0};
std::atomic<bool> chainNext{false};  // the callback starts the next statistic itself

// A request, served by the core with a frame; the interrupt is left to settle.
void requestAndServe() {
    static const std::vector<std::uint8_t> ramp = [] {
        std::vector<std::uint8_t> image(std::size_t{kSide} * kSide);
        for (std::uint32_t y = 0; y < kSide; ++y)
            for (std::uint32_t x = 0; x < kSide; ++x)
                image[std::size_t{y} * kSide + x] = static_cast<std::uint8_t>((x + y) / 2);
        return image;
    }();
    request(device);
    rig->camera().statistics().frame(kz::sim::FrameFormat{kSide, kSide, format}, ramp);
    std::this_thread::sleep_for(kSettle);
}

void callback(void*, const StatisticResult* result) {
    const std::int64_t at = nowNs();
    benchmark::DoNotOptimize(result->brightness);
    if (chainNext.exchange(false, std::memory_order_acq_rel)) {
        requestAndServe();
        stamps.handlerStart = nowNs();
        handler(nullptr, 0);
        stamps.handlerEnd = nowNs();
    } else {
        stamps.delivered = at;
    }
    delivered.fetch_add(1, std::memory_order_release);
}

void waitForDeliveries(std::uint32_t count) {
    while (delivered.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
}

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    if (rig->open() != 0)
        std::abort();
    const fwtest::FirmwareCopy& fw = rig->copy();
    fw.fn<decltype(alt_sys_init)>("alt_sys_init")();
    fw.fn<decltype(InitStatistics)>("InitStatistics")();
    // Not used (usage 0): the thread requests nothing after its callbacks; the iterations request.
    if (!fw.fn<decltype(CreateStatisticThread)>("CreateStatisticThread")() ||
        fw.fn<decltype(statisticsRegisterCallback)>("statisticsRegisterCallback")(&callback, nullptr,
                                                                                  "bench") != 0)
        std::abort();
    device = fw.fn<decltype(vs_statistic_open)>("vs_statistic_open")("/dev/vs_statistic_0");
    if (!device)
        std::abort();
    handler = fw.fn<decltype(statisticsIRQHandler)>("statisticsIRQHandler");
    request = fw.fn<decltype(vs_statistic_request_new_statistic)>("vs_statistic_request_new_statistic");
    setAoi = fw.fn<decltype(setStatisticAOI)>("setStatisticAOI");
    burstRead = fw.fn<decltype(IoBurstRead32)>("IoBurstRead32");
}

void configure(bool colour) {
    format = colour ? kBayerRG8 : kMono8;
    setAoi(0, kSide, 0, kSide, colour ? 1 : 0, 0, 0);
}

// A statistic woken from this thread; with `chained`, its callback starts the next one on the "Statistic"
// thread, which comes back to its wait with the event set. The stamps are the last statistic's.
Stamps statistic(bool chained) {
    const std::uint32_t before = delivered.load(std::memory_order_acquire);
    chainNext.store(chained, std::memory_order_release);
    requestAndServe();
    const std::int64_t start = nowNs();
    handler(nullptr, 0);
    waitForDeliveries(before + (chained ? 2 : 1));
    Stamps s = stamps;
    if (!chained)
        s.handlerStart = start;
    return s;
}

void BM_StatisticFromWake(benchmark::State& state, bool colour) {
    configure(colour);
    for (auto _ : state) {
        const Stamps s = statistic(true);
        state.SetIterationTime(static_cast<double>(s.delivered - s.handlerEnd) * 1e-9);
    }
}
void BM_StatisticMono(benchmark::State& state) {
    BM_StatisticFromWake(state, false);
}
void BM_StatisticColour(benchmark::State& state) {
    BM_StatisticFromWake(state, true);
}

// The interrupt handler (acknowledge, configure, counter, event), on the "Statistic" thread, waking no one.
void BM_InterruptHandler(benchmark::State& state) {
    configure(false);
    for (auto _ : state) {
        const Stamps s = statistic(true);
        state.SetIterationTime(static_cast<double>(s.handlerEnd - s.handlerStart) * 1e-9);
    }
}

// Handler, wake and work: the interrupt handler on this thread waking the sleeping "Statistic" thread.
void BM_StatisticWoken(benchmark::State& state) {
    configure(false);
    for (auto _ : state) {
        const Stamps s = statistic(false);
        state.SetIterationTime(static_cast<double>(s.delivered - s.handlerStart) * 1e-9);
    }
}

// A thread of the copy's OS layer waiting on an event as the "Statistic" thread does: set to woken.
void BM_EventWake(benchmark::State& state) {
    const fwtest::FirmwareCopy& fw = rig->copy();
    void* event = fw.fn<decltype(osEventCreate)>("osEventCreate")();
    auto wait = fw.fn<decltype(osEventWaitFor)>("osEventWaitFor");
    auto set = fw.fn<decltype(osEventSet)>("osEventSet");
    std::atomic<bool> stop{false};
    std::atomic<std::uint32_t> woken{0};
    std::int64_t wokenAt = 0;  // published by `woken`
    std::thread waiter([&] {
        while (!stop.load()) {
            if (wait(event, 1000) == 0) {
                wokenAt = nowNs();
                woken.fetch_add(1, std::memory_order_release);
            }
        }
    });
    for (auto _ : state) {
        const std::uint32_t before = woken.load(std::memory_order_acquire);
        std::this_thread::sleep_for(kSettle);  // the waiter is asleep again
        const std::int64_t start = nowNs();
        set(event);
        while (woken.load(std::memory_order_acquire) == before)
            std::this_thread::yield();
        state.SetIterationTime(static_cast<double>(wokenAt - start) * 1e-9);
    }
    stop = true;
    set(event);
    waiter.join();
    fw.fn<decltype(osEventDestroy)>("osEventDestroy")(&event);
}

// The reads the statistic makes: the four colour histograms lie one after the other where the mono one lies,
// so one burst of 256 words reads either.
void BM_HistogramReads(benchmark::State& state) {
    std::uint32_t bins[kBins];
    for (auto _ : state)
        benchmark::DoNotOptimize(burstRead(kBase, kHistograms, bins, kBins));
}
// The colour histograms read one by one, for comparison.
void BM_HistogramReadsByBlock(benchmark::State& state) {
    std::uint32_t bins[kBins];
    for (auto _ : state)
        for (std::uint32_t k = 0; k < 4; ++k)
            benchmark::DoNotOptimize(burstRead(kBase,
                                               static_cast<std::int32_t>(kHistograms + kBlockBytes * k),
                                               bins + kColourBins * k, kColourBins));
}

BENCHMARK(BM_HistogramReads)->Repetitions(kRepetitions);
BENCHMARK(BM_HistogramReadsByBlock)->Repetitions(kRepetitions);
// Each iteration of these waits for the interrupt to settle, which the manual time leaves out: a fixed count.
BENCHMARK(BM_StatisticMono)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_StatisticColour)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_InterruptHandler)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_EventWake)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_StatisticWoken)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);

std::string name(const char* benchmark, bool manual) {
    return std::string(benchmark) + (manual ? "/iterations:" + std::to_string(kIterations) : "") +
           "/repeats:" + std::to_string(kRepetitions) + (manual ? "/manual_time" : "");
}

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter(kz::bench::RatioReporter::Pick::median);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string reads = name("BM_HistogramReads", false);
    std::printf("Medians of %d repetitions:\n", kRepetitions);
    reporter.printRatio(name("BM_StatisticMono", true).c_str(), reads.c_str(), 1.5);
    reporter.printRatio(name("BM_StatisticColour", true).c_str(), reads.c_str(), 1.5);
    reporter.printRatio(name("BM_HistogramReadsByBlock", false).c_str(), reads.c_str());
    reporter.printRatio(name("BM_InterruptHandler", true).c_str(), reads.c_str());
    reporter.printRatio(name("BM_EventWake", true).c_str(), reads.c_str());
    reporter.printRatio(name("BM_StatisticWoken", true).c_str(), reads.c_str());
    // What the woken statistic spends beyond the handler and the work from the wake: the wake, to compare with
    // the bare one.
    const auto time = [&](const char* benchmark) {
        const auto at = reporter.times.find(name(benchmark, true));
        return at == reporter.times.end() ? 0.0 : at->second.real;
    };
    if (time("BM_StatisticWoken") > 0 && time("BM_EventWake") > 0)
        std::printf("woken - handler - work from the wake = %.0f ns; bare event wake %.0f ns\n",
                    time("BM_StatisticWoken") - time("BM_InterruptHandler") - time("BM_StatisticMono"),
                    time("BM_EventWake"));
    benchmark::Shutdown();
    rig->copy().fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread")();
    rig.reset();
    return 0;
}
