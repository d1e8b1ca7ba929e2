// The IO interrupt handler of a created copy for one frame (the frame valid's rise and fall with the exposure
// end and the frame end enabled, their notifications included) next to replaying the register accesses it
// makes, straight through the copy's register access (target: at most 2x on one core). Its time per frame is
// printed beside the 156 us a frame lasts at 6400 frames per second.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/TimerThread.h"
#include "firmware/sensors/SensorServices.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace sim = kz::sim;
constexpr std::uint32_t kIo = 0x60000;
constexpr std::uint32_t kPending = 0x1000, kSharedCapture = 0x7008;
constexpr std::uint32_t kRise = 0x10, kFall = 0x40;
constexpr double kFramePeriodNs = 1e9 / 6400;

std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(ipguInterruptHandler)* handler = nullptr;
decltype(IoRead32)* ioRead = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoBurstRead32)* ioBurstRead = nullptr;
IopgDevice* device = nullptr;
std::vector<sim::RegisterAccess> frameAccesses;

// What the generator latches at the frame valid's edges.
void latch(std::uint32_t pending, std::uint32_t capture) {
    rig->camera().setLogicRegister(kIo + kSharedCapture, capture);
    rig->camera().setLogicRegister(kIo + kPending, pending);
}
void handleFrame(std::uint32_t n) {
    latch(kRise, 2 * n);
    handler(device, 0);
    latch(kFall, 2 * n + 1);
    handler(device, 0);
}

void setUp() {
    rig = std::make_unique<fwtest::FirmwareRig>();
    const fwtest::FirmwareCopy& fw = rig->copy(0, false);
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, rig->instanceId(0).c_str()) != 0 ||
        fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, rig->instanceId(0).c_str()) != 0)
        std::abort();
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();  // no LED poll or time sync in between
    handler = fw.fn<decltype(ipguInterruptHandler)>("ipguInterruptHandler");
    ioRead = fw.fn<decltype(IoRead32)>("IoRead32");
    ioWrite = fw.fn<decltype(IoWrite32)>("IoWrite32");
    ioBurstRead = fw.fn<decltype(IoBurstRead32)>("IoBurstRead32");
    device = fw.data<IopgDevice*>("g_pIoProgGenHandle");
    // As the event manager enables ExposureEnd and FrameEnd: the frame valid's rise programmed, the two
    // events reported.
    auto configure = fw.fn<decltype(ipguConfigInterrupt)>("ipguConfigInterrupt");
    configure(5, 1, 1, 0);
    configure(6, 1, 1, IOPG_ACT_FALLING);
    configure(4, 1, 0, IOPG_ACT_RISING);
    fw.fn<decltype(SM_SetStateAcquisitionStart)>("SM_SetStateAcquisitionStart")();
    fw.fn<decltype(ipguAcquisitionStart)>("ipguAcquisitionStart")();
    handleFrame(0);
    rig->camera().clearAccessLog();
    handleFrame(1);
    frameAccesses = rig->camera().accessLog();  // the latching is the logic's own, not logged
}

void BM_IoHandlerOneFrame(benchmark::State& state) {
    std::uint32_t n = 2;
    for (auto _ : state)
        handleFrame(n++);
}

// The same accesses, straight through the copy, with the same latching.
void BM_ReplayedRegisterAccesses(benchmark::State& state) {
    std::uint32_t n = 2;
    std::uint32_t words[2] = {};
    for (auto _ : state) {
        latch(kRise, 2 * n);
        latch(kFall, 2 * n + 1);
        ++n;
        for (const sim::RegisterAccess& a : frameAccesses) {
            const auto offset = static_cast<std::int32_t>(a.offset);
            if (a.write)
                ioWrite(0, offset, static_cast<std::uint32_t>(a.value));
            else if (a.width == sim::AccessWidth::Bits64)
                benchmark::DoNotOptimize(ioBurstRead(0, offset, words, 2));
            else
                benchmark::DoNotOptimize(ioRead(0, offset));
        }
    }
}

BENCHMARK(BM_IoHandlerOneFrame);
BENCHMARK(BM_ReplayedRegisterAccesses);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_IoHandlerOneFrame", "BM_ReplayedRegisterAccesses", 2);
    const auto frame = reporter.times.find("BM_IoHandlerOneFrame");
    if (frame != reporter.times.end())
        std::printf("IO handler per frame: %.2f us of the %.1f us a frame lasts at 6400 fps (%.2f%%)\n",
                    frame->second.real / 1000, kFramePeriodNs / 1000, 100 * frame->second.real / kFramePeriodNs);
    std::printf("register accesses per frame: %zu\n", frameAccesses.size());
    benchmark::Shutdown();
    rig.reset();
    return 0;
}
