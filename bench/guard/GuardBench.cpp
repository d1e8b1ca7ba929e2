// Shared entry and exit of the module guard that every port access takes, against std::shared_mutex's
// lock_shared / unlock_shared, with one thread and with two threads on one guard. Prints the ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <shared_mutex>
#include <string>

#include "bench/RatioReporter.h"
#include "producer_pcie/SingleWriteMultipleReadAccess.h"

namespace {

// Times an uncontended shared entry and exit for each of two locks and prints how much the guard
// costs relative to the standard mutex. Both locks are function-local statics, so the two-thread
// runs meet on one object. main hands the reporter's collected times to a lookup by full benchmark
// name, so those names must match the registrations.
kz::CSingleWriteMultipleReadAccess& guard() {
    static kz::CSingleWriteMultipleReadAccess g;
    return g;
}

std::shared_mutex& sharedMutex() {
    static std::shared_mutex m;
    return m;
}

void Guard(benchmark::State& state) {
    kz::CSingleWriteMultipleReadAccess& g = guard();
    for (auto _ : state) {
        g.lockShared();
        benchmark::ClobberMemory();
        g.unlock();
    }
}

void SharedMutex(benchmark::State& state) {
    std::shared_mutex& m = sharedMutex();
    for (auto _ : state) {
        m.lock_shared();
        benchmark::ClobberMemory();
        m.unlock_shared();
    }
}

BENCHMARK(SharedMutex)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5);
BENCHMARK(Guard)->Threads(1)->Threads(2)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The keys repeat the registration options, so changing Repetitions or UseRealTime means
    // changing them here too. A filtered-out benchmark has no entry and its line is skipped.
    for (const char* threads : {"threads:1", "threads:2"}) {
        const auto guardTimes = reporter.times.find(std::string("Guard/repeats:5/real_time/") + threads);
        const auto mutexTimes = reporter.times.find(std::string("SharedMutex/repeats:5/real_time/") + threads);
        if (guardTimes == reporter.times.end() || mutexTimes == reporter.times.end())
            continue;
        std::printf("guard / shared_mutex, %s: %.2fx\n", threads, guardTimes->second.real / mutexTimes->second.real);
    }
    benchmark::Shutdown();
    return 0;
}
