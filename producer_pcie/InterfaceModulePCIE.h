#pragma once

#include <cstdint>
#include <string>

#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "producer_pcie/InterfaceEnumerator.h"
#include "producer_pcie/InterfaceModule.h"

// The producer's one PCIe interface: it lists the cameras on the PCI bus whose kernel driver runs and makes
// a PCIe device module of each, and owns the thread that watches for device-reset requests. At most one
// instance per process (InterfaceModulePCIE::instance). Runs under the process lock, as its base.
namespace kz {

class InterfaceModulePCIE : public InterfaceModule {
public:
    static constexpr const char* interfaceID = "kzPCIe_Interface";
    static constexpr const char* interfaceName = "PCIe_Interface(99f35f34-d026-4e34-83d5-90677e0dd9a3)";
    static constexpr unsigned watcherStackSize = 0x20000;
    static constexpr unsigned watcherPollMs = 100;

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

protected:
    void OnClosing() override;

private:
    static unsigned DeviceResetWatcher(void* iface);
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
