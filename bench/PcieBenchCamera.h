#pragma once
// A simulated machine with one PCIe camera, its driver and its firmware library, and the camera opened for
// control through the GenTL exports that the benchmark links. The benchmark names KZ_QUILL_DRIVER_PATH and
// KZ_PCIE_FIRMWARE_DIR among its test paths.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "KzTestPaths.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/gentl/GenTLApi.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Kernel.h"

namespace kz::bench {

struct PcieCamera {
    // pattern: the temporary folder's mkdtemp pattern.
    explicit PcieCamera(std::string pattern) {
        folder = mkdtemp(pattern.data());
        // Named objects of our own: a camera of another process's simulated machine, in the shared
        // namespace, would hold the same instance names and refuse the open.
        setenv("KZ_NAMED_OBJECT_NAMESPACE", ("pciebench-" + std::to_string(getpid())).c_str(), 1);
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
    }
    ~PcieCamera() {
        GCCloseLib();
        kz::sim::PciBus::instance().pullOut(camera);
        kz::kernel::Kernel::instance().rescan();
        kz::kernel::Kernel::instance().shutdown();
        std::filesystem::remove_all(folder);
    }
    PcieCamera(const PcieCamera&) = delete;
    PcieCamera& operator=(const PcieCamera&) = delete;

    std::string folder;
    std::shared_ptr<kz::sim::QuillCamera> camera;
    TL_HANDLE system = nullptr;
    IF_HANDLE iface = nullptr;
    DEV_HANDLE device = nullptr;
    PORT_HANDLE port = nullptr;
};

}  // namespace kz::bench
