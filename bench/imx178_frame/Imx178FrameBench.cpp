// The IMX178's synchronous frame callback in global reset next to replaying the accesses it makes (the sensor's
// I2C write and the controller's words) directly (target: at most 1.5x), and its cost beside the 2.5 ms frame of
// 400 Hz; on a loaded copy of the firmware and the simulated sensor, sleeps on manual machine time. No vector
// code is involved.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "bench/RatioReporter.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/sensors/ImxRegisterAccess.h"
#include "firmware/sensors/SensorController.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

std::unique_ptr<fwtest::ManualMachineTime> manual;
std::unique_ptr<fwtest::FirmwareRig> rig;
decltype(IMXRegisterWrite)* imxWrite = nullptr;

fwtest::FirmwareCopy& fw() {
    return rig->copy();
}

constexpr std::uint32_t kGlobalResetRows = imxDesc(0x3037, 0, 20);
constexpr std::uint32_t kController = 0x20000, kControllerEnd = 0x30000;
constexpr std::uint8_t kImx178Record[] = {65, 0, 0, 0, 2, 0, 0, 0, 0, 0};
constexpr double kFrameAt400HzNs = 2.5e6;

decltype(SensorManagerSyncDynRegsCallback)* frameCallback = nullptr;
decltype(dualctrlmachine_write)* controllerWrite = nullptr;
SensorCtrlDevice* controllerDevice = nullptr;
// What one frame callback writes: the controller's words (offset, value) and the global-reset rows.
std::vector<std::pair<std::uint32_t, std::uint32_t>> controllerWrites;
std::uint32_t resetRows = 0;

void write32(fwtest::FirmwareCopy& fw, std::uint32_t address, std::uint32_t value) {
    if (fw.fn<decltype(GenTLInterfaceWrite)>("GenTLInterfaceWrite")(address, &value, 4) != 0)
        std::abort();
}

// The IMX178 in global reset, and the accesses of one frame callback recorded for the replay.
void setUpFrameCallback(fwtest::FirmwareCopy& fw) {
    write32(fw, fw::reg::kAcRw + fw::reg::ac::kExposureTime, 10000);
    write32(fw, fw::reg::kAcRw + fw::reg::ac::kShutterMode, 1);
    frameCallback = fw.fn<decltype(SensorManagerSyncDynRegsCallback)>("SensorManagerSyncDynRegsCallback");
    controllerWrite = fw.fn<decltype(dualctrlmachine_write)>("dualctrlmachine_write");
    controllerDevice = fw.data<SensorCtrlDevice*>("g_pSensorCtrlDevice");
    if (fw.fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessI2c) != 0)
        std::abort();
    rig->camera().clearAccessLog();
    rig->camera().imxSensor().clearLog();
    frameCallback(nullptr, 0);
    for (const kz::sim::RegisterAccess& a : rig->camera().accessLog())
        if (a.write && a.offset >= kController && a.offset < kControllerEnd)
            controllerWrites.push_back({a.offset - kController, static_cast<std::uint32_t>(a.value)});
    std::size_t sensorWrites = 0;
    for (const kz::sim::ImxSensor::Access& a : rig->camera().imxSensor().log())
        if (a.write && a.address == 0x3037) {
            ++sensorWrites;
            resetRows = a.bytes[0] | std::uint32_t{a.bytes[1]} << 8 | std::uint32_t{a.bytes[2]} << 16;
        }
    // The callback must have reached the sensor: else the comparison says nothing.
    if (sensorWrites != 1 || controllerWrites.empty())
        std::abort();
}

void setUp() {
    manual = std::make_unique<fwtest::ManualMachineTime>();
    rig = std::make_unique<fwtest::FirmwareRig>();
    fwtest::FirmwareCopy& fw = rig->copy(0, false);
    const char* path = rig->instanceId().c_str();
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedInit)>("GenTLInterfaceKzEmbeddedInit")(0, path) != 0)
        std::abort();
    std::copy(std::begin(kImx178Record), std::end(kImx178Record), rig->camera().i2c().sensorEeprom().bytes());
    if (fw.fn<decltype(GenTLInterfaceKzEmbeddedCreate)>("GenTLInterfaceKzEmbeddedCreate")(0, path) != 0)
        std::abort();
    fw.fn<decltype(TimerThreadDelete)>("TimerThreadDelete")();
    setUpFrameCallback(fw);
    imxWrite = fw.fn<decltype(IMXRegisterWrite)>("IMXRegisterWrite");
}

void BM_Imx178FrameCallback(benchmark::State& state) {
    fw().fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessI2c);
    for (auto _ : state)
        frameCallback(nullptr, 0);
}
void BM_Imx178FrameReplay(benchmark::State& state) {
    fw().fn<decltype(IMXInitRegisterAccess)>("IMXInitRegisterAccess")(kImxAccessI2c);
    for (auto _ : state) {
        for (const auto& [offset, value] : controllerWrites)
            controllerWrite(controllerDevice, offset, value);
        benchmark::DoNotOptimize(imxWrite(kGlobalResetRows, resetRows));
    }
}

BENCHMARK(BM_Imx178FrameCallback);
BENCHMARK(BM_Imx178FrameReplay);

}  // namespace

int main(int argc, char** argv) {
    setUp();
    benchmark::Initialize(&argc, argv);
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("BM_Imx178FrameCallback", "BM_Imx178FrameReplay", 1.5);
    if (const auto at = reporter.times.find("BM_Imx178FrameCallback"); at != reporter.times.end())
        std::printf("BM_Imx178FrameCallback: %.0f ns of the 2.5 ms frame of 400 Hz (%.2f %%)\n", at->second.real,
                    100.0 * at->second.real / kFrameAt400HzNs);
    benchmark::Shutdown();
    rig->copy().fn<decltype(GenTLInterfaceKzEmbeddedDestroy)>("GenTLInterfaceKzEmbeddedDestroy")();
    rig.reset();
    manual.reset();
    return 0;
}
