// One Width write on an IMX420 camera through GenTLInterfaceWrite (the window update with its SPI burst), next
// to replaying the FPGA accesses that write made (SPI command words, controller writes) directly (target: at
// most 2x). The difference is what the device manager, the sensor layer and the driver add. One core.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(GenTLInterfaceWrite)* write = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoRead32)* ioRead = nullptr;

constexpr std::uint32_t kWidths[2] = {1024, 1536};
// The FPGA accesses of each of the two steps (to the second values and back).
std::vector<kz::sim::RegisterAccess> steps[2];

void writeStep(unsigned i) {
    write(fw::reg::kIfcRw + fw::reg::ifc::kWidth, &kWidths[i], 4);
}

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    fwtest::FirmwareCopy& fw = rig->copy(0, false);
    const char* path = rig->instanceId().c_str();
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0)
        std::abort();
    const std::uint8_t imx420[10] = {63, 0, 0, 0, 3, 0, 0, 0, 0, 0};
    std::memcpy(rig->camera().i2c().sensorEeprom().bytes(), imx420, sizeof imx420);
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
        std::abort();
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    write = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
    writeStep(0);
    for (unsigned i : {1u, 0u}) {
        rig->camera().clearAccessLog();
        writeStep(i);
        steps[i] = rig->camera().accessLog();
        if (steps[i].empty())
            std::abort();
    }
}

void BM_GenTLWidth(benchmark::State& state) {
    unsigned i = 0;
    for (auto _ : state)
        writeStep(++i & 1);
}

void BM_ReplayedFpgaAccesses(benchmark::State& state) {
    unsigned i = 0;
    for (auto _ : state) {
        for (const kz::sim::RegisterAccess& a : steps[++i & 1]) {
            const auto offset = static_cast<std::int32_t>(a.offset);
            if (!a.write) {
                benchmark::DoNotOptimize(ioRead(0, offset));
                continue;
            }
            ioWrite(0, offset, static_cast<std::uint32_t>(a.value));
            if (a.width == kz::sim::AccessWidth::Bits64)
                ioWrite(0, offset + 4, static_cast<std::uint32_t>(a.value >> 32));
        }
    }
}

BENCHMARK(BM_GenTLWidth);
BENCHMARK(BM_ReplayedFpgaAccesses);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_GenTLWidth", "BM_ReplayedFpgaAccesses", 2.0);
    std::printf("FPGA accesses per step: %zu and %zu\n", steps[0].size(), steps[1].size());
    benchmark::Shutdown();
    rig->copy().fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    rig.reset();
    return 0;
}
