// A created camera's register road and trailer decoding against their references:
// - a GenTLInterfaceWrite of DeviceIndicatorMode, whose update switches the LED's PWM core, next to the same
//   FPGA accesses (taken from the access log) made through the copy's IoWrite32/IoRead32 (target: at most
//   1.5x); the same accesses made directly on the simulated camera are printed beside it;
// - ConstructInfoChunk of a trailer next to a memcpy of the 4 KiB trailer page (target: at most 1x).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/InfoChunk.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace sim = kz::sim;
namespace reg = fw::reg;

constexpr std::uint32_t kIndicatorMode = reg::kCommonRw + reg::crw::kDeviceIndicatorMode;

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(GenTLInterfaceWrite)* roadWrite = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoRead32)* ioRead = nullptr;
decltype(ConstructInfoChunk)* construct = nullptr;
std::vector<sim::RegisterAccess> indicatorAccesses;  // one write of 0 and one of 1
StreamTrailer trailer{};

void be32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        trailer.bytes[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    fwtest::FirmwareCopy& fw = rig->copy(0, false);
    const char* path = rig->instanceId().c_str();
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0 ||
        fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
        std::abort();
    // The LED poll and time synchronisation would add their own accesses to the log and the runs.
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    roadWrite = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
    construct = fw.fn<decltype(ConstructInfoChunk)>("ConstructInfoChunk");
    rig->camera().clearAccessLog();
    for (std::uint32_t mode : {0u, 1u})
        roadWrite(kIndicatorMode, &mode, 4);
    indicatorAccesses = rig->camera().accessLog();
    if (indicatorAccesses.empty())
        std::abort();  // the update no longer reaches the PWM core
    be32(0x74, 16);
    be32(0x78, 8);
    be32(0x7C, 640);
    be32(0xA4, 0x01080001);
    be32(0xA8, 640 * 480);
}

void BM_RoadIndicatorMode(benchmark::State& state) {
    for (auto _ : state)
        for (std::uint32_t mode : {0u, 1u})
            benchmark::DoNotOptimize(roadWrite(kIndicatorMode, &mode, 4));
}
void BM_CopyIoReplay(benchmark::State& state) {
    for (auto _ : state)
        for (const sim::RegisterAccess& a : indicatorAccesses) {
            if (a.write)
                benchmark::DoNotOptimize(
                    ioWrite(0, static_cast<std::int32_t>(a.offset), static_cast<std::uint32_t>(a.value)));
            else
                benchmark::DoNotOptimize(ioRead(0, static_cast<std::int32_t>(a.offset)));
        }
}
void BM_CameraReplay(benchmark::State& state) {
    sim::QuillCamera& camera = rig->camera();
    for (auto _ : state)
        for (const sim::RegisterAccess& a : indicatorAccesses) {
            if (a.write)
                camera.writeRegister(a.offset, a.value, a.width);
            else
                benchmark::DoNotOptimize(camera.readRegister(a.offset, a.width));
        }
}

void BM_ConstructInfoChunk(benchmark::State& state) {
    std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
    BufferInfoRecord info{};
    const StreamTrailer* source = &trailer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        benchmark::DoNotOptimize(construct(chunk, source, &info));
        benchmark::ClobberMemory();
    }
}
void BM_MemcpyTrailerPage(benchmark::State& state) {
    static StreamTrailer copy;
    const StreamTrailer* source = &trailer;
    for (auto _ : state) {
        benchmark::DoNotOptimize(source);
        std::memcpy(copy.bytes, source->bytes, sizeof copy.bytes);
        benchmark::DoNotOptimize(copy.bytes);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_RoadIndicatorMode);
BENCHMARK(BM_CopyIoReplay);
BENCHMARK(BM_CameraReplay);
BENCHMARK(BM_ConstructInfoChunk);
BENCHMARK(BM_MemcpyTrailerPage);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("DeviceIndicatorMode writes: %zu FPGA accesses each pair\n", indicatorAccesses.size());
    reporter.printRatio("BM_RoadIndicatorMode", "BM_CopyIoReplay", 1.5);
    reporter.printRatio("BM_RoadIndicatorMode", "BM_CameraReplay");
    reporter.printRatio("BM_ConstructInfoChunk", "BM_MemcpyTrailerPage", 1);
    benchmark::Shutdown();
    fwtest::FirmwareCopy& fw = rig->copy();
    fw.fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    rig.reset();
    return 0;
}
