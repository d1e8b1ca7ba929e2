// The rewrite of the sensor controller's four user-data packets (SensorCtrlUpdateUserDataElements on a loaded
// copy, as the interrupt side runs it) next to the same register writes made directly through the copy's
// IoWrite32 and IoBurstWrite32: four header words and four data bursts, 15 writes of at most 64 bytes
// (target: at most 1.2x).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/FirmwareBenchCamera.h"
#include "bench/RatioReporter.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorUserData.h"

namespace {

constexpr std::uint32_t kSize = 256;
constexpr std::uint32_t kPacketMark = 0x100, kRamStart = 2048;

std::unique_ptr<kz::bench::FirmwareCamera> camera;
decltype(SensorCtrlUpdateUserDataElements)* update = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoBurstWrite32)* ioBurstWrite = nullptr;

// One packet as the rewrite writes it: its header word, then its data bytes as words, the last marked.
struct Packet {
    std::uint32_t headerOffset;
    std::uint32_t header;
    std::vector<std::uint32_t> data;
};
std::vector<Packet> packets;
std::int32_t base = 0;

void setUp() {
    camera = std::make_unique<kz::bench::FirmwareCamera>();
    fwtest::FirmwareCopy& fw = camera->fw;
    SensorCtrlDevice* device = fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    if (!device)
        std::abort();
    fw.fn<decltype(init_SensCtrlMulti_CtrlRam)>("init_SensCtrlMulti_CtrlRam")(device, kSize, kSize,
                                                                              kSize * kSize);
    update = fw.fn<decltype(SensorCtrlUpdateUserDataElements)>("SensorCtrlUpdateUserDataElements");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioBurstWrite = fw.fn<decltype(IoBurstWrite32)>("IoBurstWrite32");
    base = static_cast<std::int32_t>(device->head.base);
    for (std::uint32_t i = 0; i < device->userDataCount; ++i) {
        const SensorCtrlUserDataElement& e = device->userData[i];
        Packet p{4 * (kRamStart + e.ramPosition), e.packetId | kPacketMark, {}};
        for (std::uint32_t n = 0; n < e.length; ++n)
            p.data.push_back(e.data[n] | (n + 1 == e.length ? kPacketMark : 0));
        packets.push_back(std::move(p));
    }
    if (packets.size() != 4)
        std::abort();
}

// Register writes the simulated camera sees for one run of `f`.
template <class F>
std::size_t writesOf(F f) {
    camera->rig->camera().clearAccessLog();
    f();
    std::size_t n = 0;
    for (const kz::sim::RegisterAccess& a : camera->rig->camera().accessLog())
        n += a.write;
    return n;
}
void directWrites() {
    for (const Packet& p : packets) {
        ioWrite(base, static_cast<std::int32_t>(p.headerOffset), p.header);
        ioBurstWrite(base, p.headerOffset + 4, p.data.data(), static_cast<std::uint32_t>(p.data.size()));
    }
}

void BM_UpdateUserDataElements(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(update());
}
void BM_DirectHeaderAndBurstWrites(benchmark::State& state) {
    for (auto _ : state) {
        directWrites();
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_UpdateUserDataElements);
BENCHMARK(BM_DirectHeaderAndBurstWrites);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    std::printf("register words written: rewrite %zu, direct %zu\n", writesOf([] { update(); }),
                writesOf(directWrites));
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_UpdateUserDataElements", "BM_DirectHeaderAndBurstWrites", 1.2);
    benchmark::Shutdown();
    camera.reset();
    return 0;
}
