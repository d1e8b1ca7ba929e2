// The IMX register road next to the SPI command it wraps: IMXRegisterWrite of a 2-byte field against the same
// frame through spi_simple_command (target: at most 1.2x); and the exposure update of an IMX174 camera next to
// replaying the register writes it made, taken from the simulated camera's access log (target: at most 1.5x).
// On a loaded copy of the firmware and the simulated sensor; no vector code is involved.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/SpiSimple.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/ImxUpdate.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(IMXRegisterWrite)* imxWrite = nullptr;
decltype(spi_simple_command)* spiCommand = nullptr;
SpiSimpleDevice* spi = nullptr;
decltype(IMXCommonSetExpose)* setExpose = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
std::vector<kz::sim::RegisterAccess> exposeWrites;  // what one exposure update wrote, in order

constexpr std::uint8_t kImx174 = 39;
constexpr std::uint32_t kExposureUs[2] = {5000, 20000};  // the update alternates, so that each one writes

constexpr std::uint32_t kField = imxDesc(0x0304, 4, 12);  // two bytes at chip 0x03, address 0x04

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    const std::uint8_t record[10] = {kImx174, 0, 0, 0, 1, 0, 0, 0, 0, 0};  // the board holds an IMX174
    std::memcpy(rig->camera().i2c().sensorEeprom().bytes(), record, sizeof record);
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
    setExpose = fw.fn<decltype(IMXCommonSetExpose)>("IMXCommonSetExpose");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    setExpose(kExposureUs[1]);
    rig->camera().clearAccessLog();
    setExpose(kExposureUs[0]);
    for (const kz::sim::RegisterAccess& a : rig->camera().accessLog())
        if (a.write)
            exposeWrites.push_back(a);
    if (exposeWrites.empty())
        std::abort();
    std::printf("one exposure update writes %zu registers\n", exposeWrites.size());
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

void BM_ImxCommonSetExpose(benchmark::State& state) {
    unsigned n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(setExpose(kExposureUs[n++ & 1]));
}
void BM_ReplayedExposeWrites(benchmark::State& state) {
    for (auto _ : state)
        for (const kz::sim::RegisterAccess& a : exposeWrites)
            benchmark::DoNotOptimize(
                ioWrite(static_cast<std::int32_t>(a.offset), 0, static_cast<std::uint32_t>(a.value)));
}

BENCHMARK(BM_ImxRegisterWrite);
BENCHMARK(BM_SpiSimpleCommand);
BENCHMARK(BM_ImxCommonSetExpose);
BENCHMARK(BM_ReplayedExposeWrites);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_ImxRegisterWrite", "BM_SpiSimpleCommand", 1.2);
    reporter.printRatio("BM_ImxCommonSetExpose", "BM_ReplayedExposeWrites", 1.5);
    benchmark::Shutdown();
    rig->copy().fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    rig.reset();
    return 0;
}
