// GCReadPort of 4 bytes on a PCIe camera's remote port (the export frame, the bounds check and the library
// guard around the library's read), against the reference, a direct call of the same copy's
// GenTLInterfaceRead through its resolved entry point, in the same run. Prints the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/PcieBenchCamera.h"
#include "bench/RatioReporter.h"
#include "producer_pcie/DeviceModulePCIE.h"

namespace {

constexpr uint64_t kPayloadSize = 0x100047C;

struct OpenCamera : kz::bench::PcieCamera {
    OpenCamera() : PcieCamera("/tmp/kzpciebench-XXXXXX") {
        read = static_cast<kz::DeviceModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(device))
                   .libraryReadEntryPoint();
    }
    kz::FirmwareLibrary::ReadFunction read = nullptr;
};

OpenCamera& openCamera() {
    static OpenCamera open;
    return open;
}

void DirectLibraryRead(benchmark::State& state) {
    const kz::FirmwareLibrary::ReadFunction read = openCamera().read;
    uint32_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(static_cast<uint32_t>(kPayloadSize), &value, sizeof value));
        benchmark::DoNotOptimize(value);
    }
}

void ExportRemoteRead(benchmark::State& state) {
    const PORT_HANDLE port = openCamera().port;
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        benchmark::DoNotOptimize(GCReadPort(port, kPayloadSize, &value, &size));
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(DirectLibraryRead)->Repetitions(5);
BENCHMARK(ExportRemoteRead)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (openCamera().read == nullptr) {
        std::fprintf(stderr, "pcie_remote_port_bench: no camera with a library\n");
        return 1;
    }
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto a = reporter.times.find("ExportRemoteRead/repeats:5");
    const auto b = reporter.times.find("DirectLibraryRead/repeats:5");
    if (a != reporter.times.end() && b != reporter.times.end()) {
        std::printf("ExportRemoteRead / DirectLibraryRead: %.2fx (target: at most 25x)\n",
                    a->second.real / b->second.real);
    }
    benchmark::Shutdown();
    return 0;
}
