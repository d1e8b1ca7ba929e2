// One statistic's work on the "Statistic" thread, from its wake to the callback (the loop's return into the
// wait, the ready check, the histogram reads and the evaluation, mono and colour), next to the histogram burst
// reads alone through the copy's register access (target: at most 1.5x). The wake is timed apart: the bare
// wake of a thread waiting on an OS-layer event, and a statistic woken by the interrupt handler on another
// thread, whose time is the handler's, the wake's and the work's together.
//
// Each iteration makes two statistics: the first woken by the handler on the benchmark's thread, the second
// started by the first's callback (request, frame, the handler) on the "Statistic" thread, which finds its
// event set when it comes back to its wait and goes on without sleeping: the second's time is the work from
// the wake. The first's CPU time on the "Statistic" thread is its work there with the wait's own entry and
// exit; its time less the handler's and that work is what the woken thread waited to run.
//
// Iterations scatter with the scheduler and a shared machine: the benchmarks run in several repetitions in
// random order, and the ratios take their medians. Run on one core: taskset -c <core> firmware_video_bench.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

// The stamps of one iteration: a statistic woken by the handler on the benchmark's thread, whose callback
// starts the next one on the "Statistic" thread. Written there, read after `delivered` moved on.
struct Stamps {
    std::int64_t wokenStart = 0;    // the handler called on the benchmark's thread
    std::int64_t wokenDone = 0;     // that statistic's callback
    std::int64_t handlerStart = 0;  // the handler called on the "Statistic" thread
    std::int64_t handlerEnd = 0;
    std::int64_t done = 0;  // the second statistic's callback
    // The "Statistic" thread's CPU time at the first statistic's callback, and at the last iteration's second:
    // between them the thread's own work for the woken statistic, from its return into the wait on.
    std::int64_t wokenDoneCpu = 0, lastDoneCpu = 0;
};
Stamps stamps;
std::atomic<std::uint32_t> delivered{0};
bool chained = false;  // the callback's own, published by `delivered`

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

std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void callback(void*, const StatisticResult* result) {
    const std::int64_t at = nowNs(), cpu = threadCpuNs();
    benchmark::DoNotOptimize(result->brightness);
    chained = !chained;
    if (chained) {
        stamps.wokenDone = at;
        stamps.wokenDoneCpu = cpu;
        requestAndServe();
        stamps.handlerStart = nowNs();
        handler(nullptr, 0);
        stamps.handlerEnd = nowNs();
    } else {
        stamps.done = at;
        stamps.lastDoneCpu = threadCpuNs();
    }
    delivered.fetch_add(1, std::memory_order_release);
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

// One iteration's two statistics, the first woken from this thread, the second started by its callback on the
// "Statistic" thread, which comes back to its wait with the event set.
Stamps statistics() {
    const std::uint32_t before = delivered.load(std::memory_order_acquire);
    const std::int64_t lastDoneCpu = stamps.lastDoneCpu;
    requestAndServe();
    const std::int64_t start = nowNs();
    handler(nullptr, 0);
    while (delivered.load(std::memory_order_acquire) < before + 2)
        std::this_thread::yield();
    Stamps s = stamps;
    s.wokenStart = start;
    s.lastDoneCpu = lastDoneCpu;
    return s;
}

// What one benchmark takes of each iteration's stamps, in ns.
using Interval = std::int64_t (*)(const Stamps&);
void run(benchmark::State& state, bool colour, Interval interval) {
    configure(colour);
    statistics();  // the thread's CPU time at a last iteration's end
    for (auto _ : state)
        state.SetIterationTime(static_cast<double>(interval(statistics())) * 1e-9);
}
std::int64_t fromWake(const Stamps& s) {
    return s.done - s.handlerEnd;
}
std::int64_t handlerAlone(const Stamps& s) {
    return s.handlerEnd - s.handlerStart;
}
std::int64_t woken(const Stamps& s) {
    return s.wokenDone - s.wokenStart;
}

void BM_StatisticMono(benchmark::State& state) {
    run(state, false, fromWake);
}
void BM_StatisticColour(benchmark::State& state) {
    run(state, true, fromWake);
}
// The interrupt handler (acknowledge, configure, counter, event), on the "Statistic" thread, waking no one.
void BM_InterruptHandler(benchmark::State& state) {
    run(state, false, handlerAlone);
}
// Handler, wake and work: the interrupt handler on this thread waking the sleeping "Statistic" thread.
void BM_StatisticWoken(benchmark::State& state) {
    run(state, false, woken);
}
std::int64_t wokenThreadCpu(const Stamps& s) {
    return s.wokenDoneCpu - s.lastDoneCpu;
}
// The woken statistic's work on the "Statistic" thread: its CPU time, from the return into the wait (the
// wait's own entry and exit included) to the callback.
void BM_StatisticWokenThreadCpu(benchmark::State& state) {
    run(state, false, wokenThreadCpu);
}
// The woken statistic less the handler and the thread's work: the time the woken thread waited to run.
void BM_WokenLessHandlerAndWork(benchmark::State& state) {
    run(state, false, [](const Stamps& s) { return woken(s) - handlerAlone(s) - wokenThreadCpu(s); });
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
// The same reads one at a time after a pause as long as the statistic's iterations make: how much a cooled
// road costs beside the hot loop above (the target holds the statistic to the hot loop).
void BM_HistogramReadsAfterPause(benchmark::State& state) {
    std::uint32_t bins[kBins];
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const std::int64_t start = nowNs();
        benchmark::DoNotOptimize(burstRead(kBase, kHistograms, bins, kBins));
        state.SetIterationTime(static_cast<double>(nowNs() - start) * 1e-9);
    }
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
BENCHMARK(BM_HistogramReadsAfterPause)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
// Each iteration of these waits for the interrupt to settle, which the manual time leaves out: a fixed count.
BENCHMARK(BM_StatisticMono)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_StatisticColour)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_InterruptHandler)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_EventWake)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_StatisticWoken)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_StatisticWokenThreadCpu)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);
BENCHMARK(BM_WokenLessHandlerAndWork)->UseManualTime()->Repetitions(kRepetitions)->Iterations(kIterations);

std::string name(const char* benchmark, bool manual) {
    return std::string(benchmark) + (manual ? "/iterations:" + std::to_string(kIterations) : "") +
           "/repeats:" + std::to_string(kRepetitions) + (manual ? "/manual_time" : "");
}

}  // namespace

int main(int argc, char** argv) {
    setUp();
    // The repetitions of all benchmarks in random order: a load that comes and goes on a shared machine
    // weighs on the reference and the measured alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    kz::bench::RatioReporter reporter(kz::bench::RatioReporter::Pick::median);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string reads = name("BM_HistogramReads", false), paused = name("BM_HistogramReadsAfterPause", true);
    std::printf("Medians of %d repetitions:\n", kRepetitions);
    reporter.printRatio(name("BM_StatisticMono", true).c_str(), reads.c_str(), 1.5);
    reporter.printRatio(name("BM_StatisticColour", true).c_str(), reads.c_str(), 1.5);
    reporter.printRatio(paused.c_str(), reads.c_str());
    reporter.printRatio(name("BM_HistogramReadsByBlock", false).c_str(), reads.c_str());
    reporter.printRatio(name("BM_InterruptHandler", true).c_str(), reads.c_str());
    reporter.printRatio(name("BM_EventWake", true).c_str(), reads.c_str());
    reporter.printRatio(name("BM_StatisticWoken", true).c_str(), reads.c_str());
    reporter.printRatio(name("BM_StatisticWokenThreadCpu", true).c_str(), reads.c_str());
    // What the woken statistic spends beyond the handler and the work from the wake: the wake, beside the bare
    // one.
    reporter.printRatio(name("BM_WokenLessHandlerAndWork", true).c_str(), name("BM_EventWake", true).c_str());
    benchmark::Shutdown();
    rig->copy().fn<decltype(DestroyStatisticThread)>("DestroyStatisticThread")();
    rig.reset();
    return 0;
}
