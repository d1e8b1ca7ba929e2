// GCReadPort on the system port against the reference, a direct call of the system module's own Read on
// the same address, in the same run: 4 bytes at 0x02000000, and the whole description read as one copy.
// Prints the two ratios.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/RatioReporter.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/DescriptionTable.h"
#include "producer_pcie/SystemModule.h"

namespace {

constexpr uint64_t kRegister = 0x02000000;

// Keeps the library and the system open for the whole program. GCInitLib has to come before
// TLOpen, as GenTL demands. The size of the first description entry becomes the length of the
// buffers that take the whole description.
struct OpenSystem {
    OpenSystem() {
        GCInitLib();
        TLOpen(&handle);
        description = kz::descriptionTable().entries(kz::portTypeSystem).at(0).size;
    }
    ~OpenSystem() { GCCloseLib(); }
    TL_HANDLE handle = nullptr;
    size_t description = 0;
};

// The static is built on the first call and closed at program exit. main makes that call before
// the runs, so opening is not timed, and the direct benchmarks, which fetch the current system
// module without calling this first, find the system opened.
OpenSystem& openSystem() {
    static OpenSystem open;
    return open;
}

void ExportRegister(benchmark::State& state) {
    uint32_t value = 0;
    for (auto _ : state) {
        // The size is both input and output of GCReadPort: capacity going in, bytes read coming
        // out. It is therefore set anew for each read.
        size_t size = sizeof value;
        benchmark::DoNotOptimize(GCReadPort(openSystem().handle, kRegister, &value, &size));
        benchmark::DoNotOptimize(value);
    }
}

void DirectRegister(benchmark::State& state) {
    kz::SystemModule& module = *kz::currentSystemModule();
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        module.Read(kRegister, &value, &size);
        benchmark::DoNotOptimize(value);
    }
}

void ExportDescription(benchmark::State& state) {
    // Allocated once, outside the timing, and large enough for one call to fetch the whole
    // description.
    std::vector<char> text(openSystem().description);
    for (auto _ : state) {
        size_t size = text.size();
        benchmark::DoNotOptimize(
            GCReadPort(openSystem().handle, kz::descriptionBaseAddress, text.data(), &size));
        // The result is a block of memory rather than one value, so the compiler is told that
        // memory may be observed here.
        benchmark::ClobberMemory();
    }
}

void DirectDescription(benchmark::State& state) {
    kz::SystemModule& module = *kz::currentSystemModule();
    std::vector<char> text(openSystem().description);
    for (auto _ : state) {
        size_t size = text.size();
        module.Read(kz::descriptionBaseAddress, text.data(), &size);
        benchmark::ClobberMemory();
    }
}

// The repetitions add "/repeats:5" to the benchmark's name, and main searches for exactly that
// ending; change the two together.
BENCHMARK(DirectRegister)->Repetitions(5);
BENCHMARK(ExportRegister)->Repetitions(5);
BENCHMARK(DirectDescription)->Repetitions(5);
BENCHMARK(ExportDescription)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    openSystem();
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> pairs[] = {{"ExportRegister", "DirectRegister"},
                                                         {"ExportDescription", "DirectDescription"}};
    for (const auto& [measured, reference] : pairs) {
        const auto a = reporter.times.find(std::string(measured) + "/repeats:5");
        const auto b = reporter.times.find(std::string(reference) + "/repeats:5");
        // A pair is left out if the command line's filter kept either half from running.
        if (a == reporter.times.end() || b == reporter.times.end())
            continue;
        // Export time over direct time: 1.50x means the exported call takes half as long again as
        // the module's own Read.
        std::printf("%s / %s: %.2fx\n", measured, reference, a->second.real / b->second.real);
    }
    benchmark::Shutdown();
    return 0;
}
