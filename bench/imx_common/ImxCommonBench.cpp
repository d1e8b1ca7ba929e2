// The IMX register road next to the SPI command it wraps: IMXRegisterWrite of a 2-byte field against the same
// frame through spi_simple_command (target: at most 1.2x), on a loaded copy of the firmware and the simulated
// sensor. No vector code is involved.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(IMXRegisterWrite)* imxWrite = nullptr;
decltype(spi_simple_command)* spiCommand = nullptr;
SpiSimpleDevice* spi = nullptr;

constexpr std::uint32_t kField = imxDesc(0x0304, 4, 12);  // two bytes at chip 0x03, address 0x04

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    fwtest::FirmwareCopy& fw = rig->copy(0, false);
    const char* path = rig->instanceId().c_str();
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0 ||
        fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
        std::abort();
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    if (fw.fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessChip) != 0)
        std::abort();
    imxWrite = fw.fn<decltype(IMXRegisterWrite)>("IMXRegisterWrite");
    spiCommand = fw.fn<decltype(spi_simple_command)>("spi_simple_command");
    spi = fw.fn<decltype(spi_simple_open)>("spi_simple_open")("/dev/spi_simple_0");
    if (!spi)
        std::abort();
}

void BM_ImxRegisterWrite(benchmark::State& state) {
    std::uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(imxWrite(kField, value++ & 0xFFF));
}
void BM_SpiSimpleCommand(benchmark::State& state) {
    std::uint32_t value = 0;
    for (auto _ : state) {
        const std::uint32_t shifted = (value++ & 0xFFF) << 4;
        const std::uint8_t frame[4] = {0x03, 0x04, static_cast<std::uint8_t>(shifted),
                                       static_cast<std::uint8_t>(shifted >> 8)};
        benchmark::DoNotOptimize(spiCommand(spi, 32, frame, 0, nullptr));
    }
}

BENCHMARK(BM_ImxRegisterWrite);
BENCHMARK(BM_SpiSimpleCommand);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ImxRegisterWrite", "BM_SpiSimpleCommand", 1.2);
    benchmark::Shutdown();
    rig->copy().fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    rig.reset();
    return 0;
}
