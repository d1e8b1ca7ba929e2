#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/TransportLayerPort.h"

// The generic GenTL interface module: its identity, info queries, open count, ignore state, the device
// list with its selected-device registers and the DeviceUpdateList command. The bus-specific subclass
// finds the devices. Runs under the process lock, except its port reads and writes (module guard, shared).
namespace kz {

class DeviceModule;

class InterfaceModule : public TransportLayerLibInternalPort {
public:
    // Register image sizes.
    static constexpr size_t readWriteSize = 376;
    static constexpr size_t readOnlySize = 1180;
    static constexpr size_t implementedSize = 12;
    // Offsets within the windows.
    static constexpr size_t deviceUpdateListOffset = 0x118;
    static constexpr size_t deviceUpdateTimeoutOffset = 0x11C;
    static constexpr size_t autoDeleteLostDevicesOffset = 0x120;
    static constexpr size_t deviceSelectorOffset = 0x124;
    // Read-only window.
    static constexpr size_t deviceSelectorMaxOffset = 0x008;
    static constexpr size_t deviceUpdateTimeoutMaxOffset = 0x00C;
    static constexpr size_t tlVersionMajorOffset = 0x214;
    static constexpr size_t tlVersionMinorOffset = 0x218;
    static constexpr size_t deviceIDOffset = 0x238;
    static constexpr size_t deviceIDSize = 128;
    static constexpr size_t deviceModelNameOffset = 0x2D8;
    static constexpr size_t deviceModelNameSize = 32;
    static constexpr size_t deviceSerialNumberOffset = 0x2F8;
    static constexpr size_t deviceSerialNumberSize = 64;
    static constexpr size_t deviceLinkSpeedOffset = 0x354;
    static constexpr size_t deviceAccessStatusOffset = 0x35C;
    static constexpr size_t networkInterfaceCountOffset = 0x37C;
    static constexpr size_t interfaceIDOffset = 0x010;
    static constexpr size_t interfaceDisplayNameOffset = 0x110;
    static constexpr size_t textRegisterSize = 256;
    static constexpr uint32_t commandIdle = 0xFFFFFFFF;

    // Ignore states.
    static constexpr uint32_t ignoreStateNone = 0;
    static constexpr uint32_t ignoreStateIgnore = 1;
    static constexpr uint32_t ignoreStateUnignore = 2;

    InterfaceModule();
    ~InterfaceModule() override;

    std::string GetModuleType() override { return "TLInterface"; }
    std::string GetPortName() override { return "InterfacePort"; }
    std::string GetPortID() override;
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;
    // Under the process lock, the guard left: the DeviceUpdateList command, else the selected-device refresh.
    void OnRegisterWrite(uint64_t address, uint64_t length) override;

    virtual std::string GetDisplayName() = 0;
    virtual std::string GetInfoString(int32_t cmd);
    virtual void GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetInfoType(int32_t cmd);
    // Lets the selected interface fill its part of the system registers.
    virtual void FillSystemRegisters(RegisterImage& systemRegisters);
    virtual void SetInfoValue(int32_t cmd, const void* pBuffer, size_t iSize);
    // Takes the guard exclusively: called with the process lock held and the guard free.
    virtual void RefreshDeviceInfo();
    // Must refuse a closed interface, enumerate nothing when ignored, clear the lost flag and the URL
    // cache of every device found again, insert new devices, then CountAccessibleDevices and
    // RefreshDeviceInfo; true when the list or the number of usable devices changed.
    virtual bool UpdateDeviceList(uint32_t timeoutMs) = 0;

    void GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    std::string GetID() const;
    void SetInfo(int32_t cmd, INFO_DATATYPE* piType, const void* pBuffer, size_t iSize);
    void Open();
    void Close();
    void CountAccessibleDevices();
    DeviceModule* GetAccessibleDevice(uint32_t index) const;
    DeviceModule* FindDevice(const std::string& id) const;
    uint32_t GetDeviceUpdateTimeout();
    bool IsIgnored() const;
    uint32_t accessibleDeviceCount() const { return accessibleDeviceCount_; }
    size_t deviceCount() const { return devices_.size(); }
    DeviceModule* deviceAt(size_t index) const { return devices_.at(index).get(); }
    uint32_t openCount() const { return openCount_; }
    uint32_t ignoreState() const { return ignoreState_; }
    void setIgnoreState(uint32_t state) { ignoreState_ = state; }

protected:
    RegisterImage& registers() { return registers_; }
    void setInterfaceID(const std::string& id);
    virtual void OnFirstOpen();
    virtual void OnClosing();
    virtual void OnClosed();
    void insertDevice(std::unique_ptr<DeviceModule> device);

private:
    // Waits for every Dev export and port access in progress on the devices, then deletes them.
    void deleteDevices();

    uint32_t openCount_ = 0;
    RegisterImage registers_;
    std::vector<std::unique_ptr<DeviceModule>> devices_;
    uint32_t accessibleDeviceCount_ = 0;
    uint32_t ignoreState_ = ignoreStateNone;
};

}  // namespace kz
