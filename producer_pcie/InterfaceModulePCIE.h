#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "producer_pcie/InterfaceEnumerator.h"
#include "producer_pcie/InterfaceModule.h"

// The producer's one PCIe interface: it lists the cameras on the PCI bus whose kernel driver runs and makes
// a PCIe device module of each, and owns the thread that watches for device-reset requests. At most one
// instance per process (InterfaceModulePCIE::instance). Runs under the process lock, as its base.
namespace kz {

class DeviceModulePCIE;

class InterfaceModulePCIE : public InterfaceModule {
public:
    static constexpr const char* interfaceID = "kzPCIe_Interface";
    static constexpr const char* interfaceName = "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)";
    static constexpr unsigned watcherStackSize = 0x20000;
    static constexpr unsigned watcherPollMs = 100;
    static constexpr unsigned watcherRetryMs = 10;
    static constexpr const char* updateFailedMessage =
        "Unable to update the firmware and reboot the camera correctly! You may have to restart the system "
        "manually for normal operation.";

    InterfaceModulePCIE();
    ~InterfaceModulePCIE() override;

    static InterfaceModulePCIE* instance();

    std::string GetTLType() override { return "PCI"; }
    std::string GetDisplayName() override { return "PCIe Interface"; }
    std::string GetInfoString(int32_t cmd) override;
    void GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) override;
    INFO_DATATYPE GetInfoType(int32_t cmd) override;
    void RefreshDeviceInfo() override;
    bool UpdateDeviceList(uint32_t timeoutMs) override;

    bool watcherRunning() { return watcher_.isRunning(); }

    // Writes the library's FPGA image into the camera's flash and resets the camera; false when either
    // failed. Under the process lock, as the resets.
    bool UpdateFirmware(DeviceModule* device);
    // Lets go of the camera, restarts its PCI device, rescans the bus and binds a closed camera again; false
    // when the bus rescan failed. A device that was open stays closed and without library until its next
    // open.
    bool DeviceReset(DeviceModulePCIE* device);

    // Test seam: runs in the watcher before each try for the process lock.
    static void setWatcherLockHookForTest(void (*hook)());

protected:
    void OnClosing() override;
    void OnRegisterWrite(uint64_t address, uint64_t length) override;

private:
    static unsigned DeviceResetWatcher(void* iface);
    // Takes the process lock by trying, so that a close waiting for the watcher under that lock is never
    // blocked by it; false when the watcher was asked to stop meanwhile.
    bool lockProcessUnlessStopping();
    // Under the process lock: the devices found at the given bus records' positions that are open.
    std::vector<DeviceModulePCIE*> openDevicesOnBus();
    bool isListedAndOpen(const DeviceModulePCIE* device) const;
    // The register road's update of the selected device.
    bool updateSelectedDevice();
    void stopWatcher();
    // The number for a new device: the usable count, or the lowest number that no listed device holds.
    uint32_t numberForNewDevice(uint32_t usable) const;

    CThread watcher_;
    CEvent watcherStop_{true, false};
};

class InterfaceEnumeratorPCIE : public InterfaceEnumerator {
public:
    InterfaceEnumeratorPCIE();
    void ConfigureSystem(RegisterImage& systemRegisters, IgnoreMap& data) override;
    bool UpdateInterfaceList(const IgnoreMap& data) override;
};

}  // namespace kz
