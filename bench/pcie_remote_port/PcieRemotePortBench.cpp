// GCReadPort of 4 bytes on a PCIe camera's remote port (the export frame, the bounds check and the library
// guard around the library's read), against the reference, a direct call of the same copy's
// GenTLInterfaceRead through its resolved entry point, in the same run. Prints the ratio.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "KzTestPaths.h"
#include "bench/RatioReporter.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/gentl/GenTLApi.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Kernel.h"
#include "producer_pcie/DeviceModulePCIE.h"

namespace {

constexpr uint64_t kPayloadSize = 0x100047C;

struct OpenCamera {
    OpenCamera() {
        char pattern[] = "/tmp/kzpciebench-XXXXXX";
        folder = mkdtemp(pattern);
        std::filesystem::create_directories(folder + "/Logs");
        std::filesystem::create_directories(folder + "/sim");
        setenv("KZKESTO_ZEVERIV_DATA_DIR", folder.c_str(), 1);
        setenv(kz::sim::kSimulationRootVariable, (folder + "/sim").c_str(), 1);
        setenv("GENICAM_GENTL64_PATH", KZ_PCIE_FIRMWARE_DIR, 1);
        setenv("KZ_FWDOUBLE_FETCH_WAIT_MS", "20", 1);
        camera = std::make_shared<kz::sim::QuillCamera>();
        kz::sim::PciBus::instance().plugIn(camera);
        auto& kernel = kz::kernel::Kernel::instance();
        kernel.installDriver({quill::kServiceName, KZ_QUILL_DRIVER_PATH, {quill::kHardwareIds[0]}});
        kernel.rescan();
        GCInitLib();
        TLOpen(&system);
        TLUpdateInterfaceList(system, nullptr, 0);
        TLOpenInterface(system, "kzPCIe_Interface", &iface);
        IFUpdateDeviceList(iface, nullptr, 1000);
        char id[256] = {};
        size_t size = sizeof id;
        IFGetDeviceID(iface, 0, id, &size);
        IFOpenDevice(iface, id, DEVICE_ACCESS_CONTROL, &device);
        DevGetPort(device, &port);
        read = static_cast<kz::DeviceModulePCIE&>(*static_cast<kz::TransportLayerBasePort*>(device))
                   .libraryReadEntryPoint();
    }
    ~OpenCamera() {
        GCCloseLib();
        kz::sim::PciBus::instance().pullOut(camera);
        kz::kernel::Kernel::instance().rescan();
        kz::kernel::Kernel::instance().shutdown();
        std::filesystem::remove_all(folder);
    }

    std::string folder;
    std::shared_ptr<kz::sim::QuillCamera> camera;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
    kz::FirmwareLibrary::ReadFunction read = nullptr;
};

OpenCamera& openCamera() {
    static OpenCamera open;
    return open;
}

void DirectLibraryRead(benchmark::State& state) {
    const kz::FirmwareLibrary::ReadFunction read = openCamera().read;
    uint32_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(read(static_cast<uint32_t>(kPayloadSize), &value, sizeof value));
        benchmark::DoNotOptimize(value);
    }
}

void ExportRemoteRead(benchmark::State& state) {
    const PORT_HANDLE port = openCamera().port;
    uint32_t value = 0;
    for (auto _ : state) {
        size_t size = sizeof value;
        benchmark::DoNotOptimize(GCReadPort(port, kPayloadSize, &value, &size));
        benchmark::DoNotOptimize(value);
    }
}

BENCHMARK(DirectLibraryRead)->Repetitions(5);
BENCHMARK(ExportRemoteRead)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (openCamera().read == nullptr) {
        std::fprintf(stderr, "pcie_remote_port_bench: no camera with a library\n");
        return 1;
    }
    kz::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto a = reporter.times.find("ExportRemoteRead/repeats:5");
    const auto b = reporter.times.find("DirectLibraryRead/repeats:5");
    if (a != reporter.times.end() && b != reporter.times.end()) {
        std::printf("ExportRemoteRead / DirectLibraryRead: %.2fx (target: at most 25x)\n",
                    a->second.real / b->second.real);
    }
    benchmark::Shutdown();
    return 0;
}
