#pragma once
// The program of the Width-write benchmarks: one Width write on a camera with the given sensor board through
// GenTLInterfaceWrite, alternating between two widths, next to replaying the FPGA accesses that write made
// directly (target: at most 2x). One core.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "bench/FirmwareWriteReplay.h"
#include "bench/RatioReporter.h"
#include "firmware/core/RegisterMap.h"

namespace kz::bench {

inline int widthWriteBench(int argc, char** argv, const std::uint8_t (&record)[10], std::uint32_t width0,
                           std::uint32_t width1) {
    static WriteReplay bench;
    static std::uint32_t widths[2] = {};
    widths[0] = width0;
    widths[1] = width1;
    bench.setUp(record, [](WriteReplay& b, unsigned i) {
        b.write(fw::reg::kIfcRw + fw::reg::ifc::kWidth, &widths[i], 4);
    });
    benchmark::RegisterBenchmark("BM_GenTLWidth", [](benchmark::State& state) { bench.throughGenTL(state); });
    benchmark::RegisterBenchmark("BM_ReplayedFpgaAccesses",
                                 [](benchmark::State& state) { bench.replayed(state); });
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_GenTLWidth", "BM_ReplayedFpgaAccesses", 2.0);
    std::printf("FPGA accesses per step: %zu and %zu\n", bench.steps[0].size(), bench.steps[1].size());
    benchmark::Shutdown();
    bench.tearDown();
    return 0;
}

}  // namespace kz::bench
