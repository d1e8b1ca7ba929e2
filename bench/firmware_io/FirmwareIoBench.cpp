// The IO interrupt handler of a created copy for one frame (the frame valid's rise and fall with ExposureEnd
// and FrameEnd On: both events queued into the event ring, the pending callback signalled) next to replaying
// the register accesses it makes, straight through the copy's register access (target: at most 2x on one
// core). Its time per frame is printed beside the 156 us a frame lasts at 6400 frames per second.
// One TriggerSoftware execute on FrameStart through GenTLInterfaceWrite with every manager registered, next
// to the generator accesses it makes (the user-output read, the selector writes of the pulse), made directly
// on the simulated camera (target: at most 10x on one core).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/IoTriggers.h"
#include "firmware/core/RegisterMap.h"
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
decltype(ECM_EventCheck)* eventCheck = nullptr;
IopgDevice* device = nullptr;
std::vector<sim::RegisterAccess> frameAccesses;
decltype(GenTLInterfaceWrite)* roadWrite = nullptr;
std::vector<sim::RegisterAccess> triggerAccesses;
constexpr std::uint32_t kExecute = 1;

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

// Every 16 frames the ring is emptied as the producer's event thread empties it, so that each frame's two
// events are queued, not counted as dropped on a full ring.
constexpr std::uint32_t kFramesPerDrain = 16;
void drain() {
    EcmEventEntry last{};
    eventCheck(0, &last);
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
    eventCheck = fw.fn<decltype(ECM_EventCheck)>("ECM_EventCheck");
    // ExposureEnd and FrameEnd On through the register road: the event manager programs the frame valid's
    // edges and reports the two events.
    auto write = fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite");
    const std::uint32_t on = fw::evt::kNotificationOn;
    for (std::uint32_t event : {fw::evt::kExposureEnd, fw::evt::kFrameEnd})
        if (write(fw::evt::kEvtRw + fw::evt::kNotification + 4 * event, &on, 4) != 0)
            std::abort();
    fw.fn<decltype(SM_SetStateAcquisitionStart)>("SM_SetStateAcquisitionStart")();
    fw.fn<decltype(ipguAcquisitionStart)>("ipguAcquisitionStart")();
    handleFrame(0);
    drain();
    rig->camera().clearAccessLog();
    handleFrame(1);
    frameAccesses = rig->camera().accessLog();  // the latching is the logic's own, not logged
    // FrameStart on Software, mode On; one execute to take its accesses from the log.
    roadWrite = write;
    const std::uint32_t software = fw::ctr::kTriggerSourceSoftware, modeOn = 1;
    if (write(fw::reg::kAcRw + fw::ctr::kTriggerSource, &software, 4) != 0 ||
        write(fw::reg::kAcRw + fw::ctr::kTriggerMode, &modeOn, 4) != 0)
        std::abort();
    rig->camera().clearAccessLog();
    // A sensor that is not ready answers busy and is pulsed all the same: the same accesses.
    const std::uint32_t status = write(fw::reg::kKzW + fw::ctr::kTriggerSoftware, &kExecute, 4);
    if (status != 0 && status != fw::ctr::kGenCpBusy)
        std::abort();
    triggerAccesses = rig->camera().accessLog();
    rig->camera().clearAccessLog();
}

void BM_IoHandlerOneFrame(benchmark::State& state) {
    std::uint32_t n = 2;
    drain();
    for (auto _ : state) {
        handleFrame(n++);
        if (n % kFramesPerDrain == 0)
            drain();
    }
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

void BM_TriggerSoftwareExecute(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(roadWrite(fw::reg::kKzW + fw::ctr::kTriggerSoftware, &kExecute, 4));
}

// The execute's generator accesses, made on the simulated camera itself.
void BM_TriggerAccessesOnTheCamera(benchmark::State& state) {
    sim::QuillCamera& camera = rig->camera();
    for (auto _ : state)
        for (const sim::RegisterAccess& a : triggerAccesses) {
            if (a.write)
                camera.writeRegister(a.offset, a.value, a.width);
            else
                benchmark::DoNotOptimize(camera.readRegister(a.offset, a.width));
        }
}

BENCHMARK(BM_IoHandlerOneFrame);
BENCHMARK(BM_ReplayedRegisterAccesses);
BENCHMARK(BM_TriggerSoftwareExecute);
BENCHMARK(BM_TriggerAccessesOnTheCamera);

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
    reporter.printRatio("BM_TriggerSoftwareExecute", "BM_TriggerAccessesOnTheCamera", 10);
    std::printf("generator accesses per software trigger: %zu\n", triggerAccesses.size());
    fw::evt::EventCounts counts[2] = {};
    auto eventCounts = rig->copy(0, false).fn<decltype(ECM_GetEventCounts)>("ECM_GetEventCounts");
    eventCounts(fw::evt::kExposureEnd, &counts[0]);
    eventCounts(fw::evt::kFrameEnd, &counts[1]);
    std::printf("events queued: ExposureEnd %u FrameEnd %u, dropped %u %u\n", counts[0].queued, counts[1].queued,
                counts[0].dropped, counts[1].dropped);
    benchmark::Shutdown();
    rig.reset();
    return 0;
}
