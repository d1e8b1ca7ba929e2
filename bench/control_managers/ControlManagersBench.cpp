// One sequencer set switch (SEQM_UpdateSet with exposure and gain sequenced, then the user-data rewrite)
// next to replaying the FPGA accesses it makes, the sensor's SPI core and the controller's (target: at most
// 1.5x), its time beside the 156 µs of 6400 frames per second; one automatic-exposure step that changes the
// exposure next to its accesses' replay (target: at most 1.5x). On a loaded copy of the firmware and a
// simulated camera with an IMX174; no vector code.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/FirmwareBenchCamera.h"
#include "bench/RatioReporter.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/AcquisitionCtrlManager.h"
#include "firmware/sensors/SequencerCtrlManager.h"

namespace {

namespace seq = fw::seq;
constexpr double kFramePeriodNs = 1e9 / 6400;
constexpr int kCycle = 4;  // sets per iteration of the set-switch benchmarks

std::unique_ptr<kz::bench::FirmwareCamera> camera;
decltype(SEQM_UpdateSet)* updateSet = nullptr;
decltype(AcquisitionCtrlAutoStep)* autoStep = nullptr;
decltype(IoWrite32)* ioWrite = nullptr;
decltype(IoRead32)* ioRead = nullptr;
std::vector<kz::sim::RegisterAccess> switchAccesses, stepAccesses;
AutoControlRecord record{};
ExposureController exposure{};

template <class F>
F* fn(const char* name) {
    return camera->fw.fn<F>(name);
}

// The accesses one call makes, as the simulated FPGA saw them.
template <class Call>
std::vector<kz::sim::RegisterAccess> accessesOf(Call call) {
    camera->rig->camera().clearAccessLog();
    call();
    return camera->rig->camera().accessLog();
}

void replay(const std::vector<kz::sim::RegisterAccess>& accesses) {
    for (const kz::sim::RegisterAccess& a : accesses) {
        if (a.write)
            ioWrite(0, static_cast<std::int32_t>(a.offset), static_cast<std::uint32_t>(a.value));
        else
            benchmark::DoNotOptimize(ioRead(0, static_cast<std::int32_t>(a.offset)));
    }
}

// An exposure step of 25 against a target of 50 from 1000 µs: the large-error jump, alternately up and down,
// so that every step gives the sensor another exposure (the jumps alone would drift to a limit and stay).
void exposureStep(std::uint32_t k) {
    exposure.exposure = 1000.0;
    autoStep(&record, k % 2 ? 25 : 75, 50);
}

void setUp() {
    const std::uint8_t imx174[10] = {39, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    camera = std::make_unique<kz::bench::FirmwareCamera>(imx174);
    auto* seqc = static_cast<std::uint8_t*>(
        fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(fw::reg::kSeqcRw));
    const auto update = fn<decltype(SEQM_Update)>("SEQM_Update");
    const std::uint32_t on = 1;
    for (std::uint32_t f : {seq::kExposureTimeFeature, seq::kGainFeature}) {
        std::memcpy(seqc + seq::kFeatureEnable + 4 * f, &on, 4);
        update(1, fw::reg::kSeqcRw + seq::kFeatureEnable + 4 * f, 4, nullptr);
    }
    std::memcpy(seqc + seq::kMode, &on, 4);
    update(1, fw::reg::kSeqcRw + seq::kMode, 4, nullptr);
    fn<decltype(SEQM_SetStartSet)>("SEQM_SetStartSet")();
    updateSet = fn<decltype(SEQM_UpdateSet)>("SEQM_UpdateSet");
    autoStep = fn<decltype(AcquisitionCtrlAutoStep)>("AcquisitionCtrlAutoStep");
    ioWrite = fn<decltype(IoWrite32)>("IoWrite32");
    ioRead = fn<decltype(IoRead32)>("IoRead32");
    // The default sets cycle 0, 1, 2, 3: from the second frame on every call applies one set and prepares the
    // next one's exposure. One iteration is a whole cycle, recorded after the first two frames.
    updateSet();
    updateSet();
    switchAccesses = accessesOf([] {
        for (int k = 0; k < kCycle; ++k)
            updateSet();
    });

    // The sensor layer takes automatic exposures only while ExposureAuto is Continuous.
    const std::uint32_t continuous = 1;
    if (fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite")(fw::reg::kAcRw + fw::reg::ac::kExposureAuto,
                                                                 &continuous, 4) != 0)
        std::abort();
    exposure = {50 * 0.003, 0.5, 1.0, 0.0, 1000.0, 0.0, 20000.0, 10.0};
    record.exposureAuto = 1;
    record.exposureLower = 10;
    record.exposureUpper = 20000;
    record.sensitivity = 50;
    record.tolerance = 2;
    record.exposure = &exposure;
    fn<decltype(PIDControllerInit)>("PIDControllerInit")(&record.pid, 0.01, 120, 0, 0, 2400, 0);
    exposureStep(0);
    stepAccesses = accessesOf([] { exposureStep(1); });
    std::printf("accesses: set switch %zu, exposure step %zu\n", switchAccesses.size(), stepAccesses.size());
}

void BM_SequencerSetSwitch(benchmark::State& state) {
    for (auto _ : state)
        for (int k = 0; k < kCycle; ++k)
            updateSet();
}
void BM_SequencerSetSwitchReplay(benchmark::State& state) {
    for (auto _ : state)
        replay(switchAccesses);
}
void BM_ExposureStep(benchmark::State& state) {
    std::uint32_t k = 0;
    for (auto _ : state)
        exposureStep(k++);
}
void BM_ExposureStepReplay(benchmark::State& state) {
    for (auto _ : state)
        replay(stepAccesses);
}

BENCHMARK(BM_SequencerSetSwitch);
BENCHMARK(BM_SequencerSetSwitchReplay);
BENCHMARK(BM_ExposureStep);
BENCHMARK(BM_ExposureStepReplay);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_SequencerSetSwitch", "BM_SequencerSetSwitchReplay", 1.5);
    // A sensor without a register road of its own makes no accesses to replay: the step's time alone then.
    if (!stepAccesses.empty())
        reporter.printRatio("BM_ExposureStep", "BM_ExposureStepReplay", 1.5);
    else if (const auto at = reporter.times.find("BM_ExposureStep"); at != reporter.times.end())
        std::printf("one exposure step: %.1f ns, no accesses to replay on this sensor\n", at->second.real);
    if (const auto at = reporter.times.find("BM_SequencerSetSwitch"); at != reporter.times.end()) {
        const double one = at->second.real / kCycle;
        std::printf(
            "one set switch: %.2f us, %.1f %% of the %.2f us frame period at 6400 frames per second\n",
            one / 1000, 100 * one / kFramePeriodNs, kFramePeriodNs / 1000);
    }
    benchmark::Shutdown();
    camera.reset();
    return 0;
}
