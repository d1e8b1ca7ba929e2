// One Width and one ExposureTime write on an IMX253 camera through GenTLInterfaceWrite, next to replaying the
// FPGA accesses those writes made (SPI command words, controller writes) directly (target: at most 2x). The
// difference is what the device manager, the sensor layer and the driver add. One core, no vector code.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench/FirmwareWriteReplay.h"
#include "bench/RatioReporter.h"
#include "firmware/core/RegisterMap.h"

namespace {

kz::bench::WriteReplay bench;
constexpr std::uint32_t kWidths[2] = {1024, 1536}, kExposures[2] = {5000, 7000};

void writeStep(kz::bench::WriteReplay& b, unsigned i) {
    b.write(fw::reg::kIfcRw + fw::reg::ifc::kWidth, &kWidths[i], 4);
    b.write(fw::reg::kAcRw + fw::reg::ac::kExposureTime, &kExposures[i], 4);
}

void BM_GenTLWidthAndExposure(benchmark::State& state) {
    bench.throughGenTL(state);
}
void BM_ReplayedFpgaAccesses(benchmark::State& state) {
    bench.replayed(state);
}
BENCHMARK(BM_GenTLWidthAndExposure);
BENCHMARK(BM_ReplayedFpgaAccesses);

}  // namespace

int main(int argc, char** argv) {
    const std::uint8_t imx253[10] = {56, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    bench.setUp(imx253, writeStep);
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_GenTLWidthAndExposure", "BM_ReplayedFpgaAccesses", 2.0);
    std::printf("FPGA accesses per step: %zu and %zu\n", bench.steps[0].size(), bench.steps[1].size());
    benchmark::Shutdown();
    bench.tearDown();
    return 0;
}
