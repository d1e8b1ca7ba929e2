#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/FirmwareLibrary.h"
#include "producer_pcie/FirmwareRecords.h"
#include "producer_pcie/GenTLDeviceEvent.h"
#include "producer_pcie/PciEnumeration.h"
#include "producer_pcie/SingleWriteMultipleReadAccess.h"

// The device module of one PCIe camera: its own loaded copy of the firmware library serves the camera's
// registers, named mutexes shared by every process decide who may open it, and an event thread turns the
// library's events into remote-device messages.
//
// Threads: the Dev exports (device lock or process lock), remote-port accesses (the port's guard, shared),
// the event thread, and the data stream's threads. Every call into the library holds libraryGuard_ shared,
// once per call and innermost; attaching and detaching the library hold it exclusively, so that nobody is
// inside a library being unloaded. observerLock_ guards observers_. The open state, the access mode and the
// access mutexes change only under the process lock or the device lock.
namespace kz {

class InterfaceModule;

class DeviceModulePCIE : public DeviceModule {
public:
    static constexpr uint32_t familyG = 1;
    static constexpr uint32_t familyT = 4;
    static constexpr uint64_t defaultLinkSpeed = 2000000000;
    static constexpr uint32_t defaultBufferAlignment = 4096;
    static constexpr uint32_t chunkAreaMagic = 0x11223344;
    static constexpr unsigned eventThreadStackSize = 0x20000;
    static constexpr unsigned resetPollMs = 200;
    static constexpr unsigned resetPollCount = 100;
    // How long a reset waits for the engine threads to come out of the driver once its handles are closed;
    // they return as soon as they run, since the last handle's clean-up ended their waits.
    static constexpr unsigned driverRequestsReturnMs = 2000;
    static constexpr const char* accessMutexGuid = "{1206042c-86c3-11e9-83c9-83c961567ca1}";

    DeviceModulePCIE(const PciDeviceRecord& record, InterfaceModule& iface);
    ~DeviceModulePCIE() override;

    std::string GetTLType() override { return "PCI"; }
    void OnDataStreamClosing(uint32_t, DataStreamModule&) override {}
    std::string GetInfoString(int32_t cmd) override;
    void GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) override;
    INFO_DATATYPE GetInfoType(int32_t cmd) override;
    bool Close() override;
    // 1037 updates the camera's firmware and resets it; throws when that failed.
    void SetParam(int32_t cmd, const void* pBuffer, size_t iSize) override;
    DataStreamModule* OpenDataStream(uint32_t index) override;
    DEVICE_ACCESS_STATUS GetAccessStatus() override;
    void* GetMessageChannelEvent() override { return &deviceEvent_; }
    uint64_t GetLinkSpeed() override { return linkSpeed_; }
    std::string GetModelName() override { return modelName_; }
    bool IsOpen() override { return openState_ >= 0; }
    GC_ERROR Open(DEVICE_ACCESS_FLAGS flags) override;
    bool SupportsErrorEvents() override { return true; }
    bool SupportsMessageChannel() override { return true; }
    std::string GetCommunicationPortID() override;
    void DeviceGetURLs(std::vector<DescriptionEntry>& entries) override;
    void DeviceRead(uint64_t address, void* pBuffer, size_t* piSize) override;
    void DeviceWrite(uint64_t address, const void* pBuffer, size_t* piSize) override;

    bool AttachFirmware(const PciDeviceRecord& record);
    void DetachFirmware();
    // Throws ETLModuleNotInitialised "Firmware library is not loaded" without a library.
    void CheckFirmwareLoaded() const;
    bool HasFirmware();
    uint32_t GetBufferAlignment();
    uint32_t GetPayloadSize();
    uint32_t GetRawImageSize();
    static uint32_t WriteChunkAreaHeader(uint8_t* dest, uint32_t offset);
    int32_t ConstructInfoChunkOfBuffer(void* chunk, const void* trailer, void* info);
    void StartMicroSequencer();
    void StopMicroSequencer(uint32_t timeout);
    void SetEventThreadRunning(bool running);
    // The library writes its embedded FPGA image into the camera's flash; its status.
    int32_t UpdateFirmwareThroughLibrary();
    // Lets go of the camera before its PCI device restarts: the library resets it and is detached without
    // touching it again.
    int32_t ResetThroughFirmware();
    // Reset pending on (with the device's error record) and off.
    void MarkDeviceUnplugged();
    void ClearDeviceUnplugged() { resetPending_.store(false); }

    CEvent& streamStartEvent() { return streamStart_; }
    CEvent& streamStopEvent() { return streamStop_; }
    CEvent& resetRequestEvent() { return resetRequest_; }
    GenTLDeviceEventPCIE& deviceEvent() { return deviceEvent_; }
    bool resetPending() const { return resetPending_.load(); }
    uint32_t deviceNumber() const { return record_.deviceNumber; }
    const PciDeviceRecord& record() const { return record_; }
    const std::string& instanceID() const { return record_.instanceId; }
    const std::string& firmwareInstanceMutexName() const { return firmwareMutexName_; }
    const fwrec::CameraInfoBlock& cameraInfoBlock() const { return block_; }
    // The loaded copy's read entry point, for measurements against the whole road; null without a library.
    FirmwareLibrary::ReadFunction libraryReadEntryPoint();

    // Observers of the device's messages (the remote-device event object registers itself).
    void addObserver(DeviceMessageObserver* observer);
    void removeObserver(DeviceMessageObserver* observer);
    void publish(const DeviceMessage& message);

    static bool IsFirmwareVersionCompatible(const std::string& current, const std::string& latest);
    static unsigned eventThread(void* device);

private:
    // The three names appended to the access mutexes' base name, in taking order.
    enum AccessMutex { exclusiveMutex, controlMutex, inUseMutex, accessMutexCount };

    bool LoadFWLibrary();
    bool CopyFirmwareLibrary(const std::string& copyName, const std::string& baseName);
    void GetFWInfos();
    void Create(bool readOnly);
    GC_ERROR CheckOpenAccess(DEVICE_ACCESS_FLAGS flags);
    void TakeAccessMutexes(DEVICE_ACCESS_FLAGS flags);
    void ReleaseAccessMutexes();
    bool accessMutexExists(AccessMutex which) const;
    // A request widened to whole 4-byte registers.
    struct Window {
        uint64_t address;
        uint32_t length;
        size_t offset;  // of the request within it
        bool aligned;   // the request itself
    };
    Window windowOf(uint64_t address, uint64_t length);
    void DeviceDoRead(uint64_t address, void* buffer, uint32_t length);
    void DeviceDoWrite(uint64_t address, const void* data, uint32_t length);
    [[noreturn]] void DeviceHandleReadWriteErrors(int32_t status, const char* operation,
                                                  const char* direction, uint64_t address, uint32_t length,
                                                  int received);
    uint32_t readCameraWord(uint64_t address);
    void fillRegisterImage();

    // Runs call(library) with the library guard shared and the library checked inside it.
    template <class Call>
    auto withLibrary(Call&& call) -> decltype(call(std::declval<const FirmwareLibrary&>())) {
        CSharedAccessGuard guard(libraryGuard_);
        CheckFirmwareLoaded();
        return call(*library_);
    }

    PciDeviceRecord record_;
    std::atomic<int32_t> openState_{-1};
    std::string instanceName_;
    std::string modelName_;
    std::string typeSuffix_;
    std::string libraryBaseName_;
    std::string latestFirmwareVersion_ = "Unknown";
    std::string cameraFirmwareVersion_ = "Unknown";
    std::string serialNumber_;
    std::string deviceVersion_;
    std::string userDefinedName_;
    std::string manufacturerInfo_;
    uint32_t fpgaVersion_ = 0;
    uint64_t linkSpeed_ = defaultLinkSpeed;
    fwrec::CameraInfoBlock block_;
    std::string firmwareMutexName_;
    std::unique_ptr<CMutex> firmwareMutex_;
    std::string accessMutexBase_;
    std::unique_ptr<CMutex> accessMutexes_[accessMutexCount];
    CEvent streamStart_{false, false};
    CEvent streamStop_{false, false};
    CEvent resetRequest_{false, false};
    std::atomic<bool> resetPending_{false};
    bool created_ = false;
    mutable CSingleWriteMultipleReadAccess libraryGuard_;
    std::unique_ptr<FirmwareLibrary> library_;  // guarded by libraryGuard_
    CThread eventThread_;
    uint16_t eventRequestId_ = 0;  // the event thread's
    CCriticalSection observerLock_;
    std::set<DeviceMessageObserver*> observers_;  // not owned
    GenTLDeviceEventPCIE deviceEvent_;
};

}  // namespace kz
