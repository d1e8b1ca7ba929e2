// One Width write on an IMX530 camera through GenTLInterfaceWrite (the window update, the chip-0x08 block, one
// SPI burst), next to replaying the FPGA accesses that write made directly (target: at most 2x). One core.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench/FirmwareWriteReplay.h"
#include "bench/RatioReporter.h"
#include "firmware/core/RegisterMap.h"

namespace {

kz::bench::WriteReplay bench;
constexpr std::uint32_t kWidths[2] = {2000, 3008};

void writeStep(kz::bench::WriteReplay& b, unsigned i) {
    b.write(fw::reg::kIfcRw + fw::reg::ifc::kWidth, &kWidths[i], 4);
}

void BM_GenTLWidth(benchmark::State& state) {
    bench.throughGenTL(state);
}
void BM_ReplayedFpgaAccesses(benchmark::State& state) {
    bench.replayed(state);
}
BENCHMARK(BM_GenTLWidth);
BENCHMARK(BM_ReplayedFpgaAccesses);

}  // namespace

int main(int argc, char** argv) {
    const std::uint8_t imx530[10] = {74, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    bench.setUp(imx530, writeStep);
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_GenTLWidth", "BM_ReplayedFpgaAccesses", 2.0);
    std::printf("FPGA accesses per step: %zu and %zu\n", bench.steps[0].size(), bench.steps[1].size());
    benchmark::Shutdown();
    bench.tearDown();
    return 0;
}
