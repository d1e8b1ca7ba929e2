// GCReadPort of 4 bytes on a fake device's remote port, answering from memory, against the reference, a
// direct call of that device's DeviceRead on the same address, in the same run. Prints the ratio.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "FakeDevice.h"
#include "bench/RatioReporter.h"
#include "platform/gentl/GenTLApi.h"

namespace {

constexpr uint64_t kAddress = 0x10;

// Opens the chain down to the remote port, each handle being needed for the next call. The fake
// enumerators are the first member, so they exist before the library starts looking for DevA and
// are destroyed only after GCCloseLib has run.
struct OpenDevice {
    OpenDevice() : enumerators({"DevA"}) {
        GCInitLib();
        TLOpen(&system);
        TLOpenInterface(system, "FakeIF0", &iface);
        IFOpenDevice(iface, "DevA", DEVICE_ACCESS_CONTROL, &device);
        DevGetPort(device, &port);
    }
    ~OpenDevice() { GCCloseLib(); }
    // A void pointer must go back to the type it was made from, here the port base class, before
    // the cast down to FakeDevice; going straight to FakeDevice would skip any pointer adjustment
    // between base and derived class.
    FakeDevice& fake() { return static_cast<FakeDevice&>(*static_cast<kz::TransportLayerBasePort*>(device)); }

    FakeEnumerators enumerators;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
};

OpenDevice& openDevice() {
    static OpenDevice open;
    return open;
}

void DirectDeviceRead(benchmark::State& state) {
    FakeDevice& device = openDevice().fake();
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        device.DeviceRead(kAddress, &value, &size);
        benchmark::DoNotOptimize(value);
    }
}

void ExportRemoteRead(benchmark::State& state) {
    // Fetched before the loop so that the timing covers the port read alone.
    const PORT_HANDLE port = openDevice().port;
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        benchmark::DoNotOptimize(GCReadPort(port, kAddress, &value, &size));
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(DirectDeviceRead)->Repetitions(5);
BENCHMARK(ExportRemoteRead)->Repetitions(5);

}  // namespace

// The device is opened ahead of the runs, so neither benchmark pays for it in its first iteration.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    openDevice();
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ending comes from Repetitions(5) at the registrations and must change with it.
    const auto a = reporter.times.find("ExportRemoteRead/repeats:5");
    const auto b = reporter.times.find("DirectDeviceRead/repeats:5");
    if (a != reporter.times.end() && b != reporter.times.end()) {
        // The target is only printed, not enforced: 10 ns direct and 200 ns through the port show
        // as 20.00x, and the exit code is 0 whatever the ratio.
        std::printf("ExportRemoteRead / DirectDeviceRead: %.2fx (target: at most 25x)\n",
                    a->second.real / b->second.real);
    }
    benchmark::Shutdown();
    return 0;
}
