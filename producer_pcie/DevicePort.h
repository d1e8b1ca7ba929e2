#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "producer_pcie/TransportLayerPort.h"

// The remote device port of an open device: register accesses and URL queries go to its device module.
// Reads, writes and URL-list queries run under the port's guard (shared) without the process lock; the
// URL cache has a mutex of its own, so an interface update that clears it cannot free what a query copies.
namespace kz {

class DeviceModule;

class DevicePort : public TransportLayerBasePort {
public:
    DevicePort(DeviceModule& device, bool bigEndian);
    ~DevicePort() override;

    bool IsReadable() override;
    bool IsWritable() override;
    std::string GetModuleType() override { return "Device"; }
    std::string GetPortID() override;
    std::string GetPortName() override { return "Device"; }
    std::string GetTLType() override;
    void GetURLs(void* pBuffer, size_t* piSize) override;
    uint32_t GetNumURLs() override;
    DescriptionEntry GetURLInfo(uint32_t index) override;
    bool IsBigEndian() override { return bigEndian_; }
    bool IsAvailable() override { return true; }
    bool IsImplemented() override { return true; }
    void Read(uint64_t address, void* pBuffer, size_t* piSize) override;
    void Write(uint64_t address, const void* pBuffer, size_t* piSize, AfterWrite& after) override;
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;

    void ClearURLCache();
    bool IsDeviceOpen();
    DeviceModule& device() { return device_; }

private:
    // Called with urlLock_ held.
    void FillURLCacheLocked();

    DeviceModule& device_;
    bool bigEndian_;
    std::mutex urlLock_;
    std::vector<DescriptionEntry> urlCache_;
};

}  // namespace kz
