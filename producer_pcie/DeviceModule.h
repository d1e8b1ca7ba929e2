/*
 * Holds what a GenTL camera module needs whatever its transport is, and leaves the transport to
 * pure virtual methods. A concrete class fills the register image through the protected setters,
 * hands over the remote port, and supplies opening, closing, streams and raw device access. Info
 * queries enter through GetInfo and are answered by the virtual GetInfoType, GetInfoString and
 * GetInfoValue, which a concrete class extends and falls back on. The access mode, the stream map
 * and the error handler are shared between these paths, with deviceLock() as the lock for the last
 * two.
 */
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/CriticalSection.h"
#include "foundation/LogMsgWriter.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/TransportLayerPort.h"

// The generic GenTL device module: its register image, DEVICE_INFO answers, stream channels, data stream
// map and error-event source. A concrete class reaches the camera. The Dev exports run under its device
// lock after the hand-over from the process lock; its port reads and writes under its guard.
namespace kz {

class DataStreamModule;
class DevicePort;
class ErrorHandler;
class InterfaceModule;

class DeviceModule : public TransportLayerLibInternalPort {
public:
    // The read-only window follows the writable one in the image, so a read-only register sits at
    // readWriteSize plus its offset: the device ID at 0x14 + 0x004 = 0x018. The sizes have to
    // cover the last field of each window: the selector ends at 0x010 + 4 = 0x14, the stream ID at
    // 0x394 + 128 = 0x414.
    static constexpr size_t readWriteSize = 0x14;
    static constexpr size_t readOnlySize = 0x414;
    static constexpr size_t implementedSize = 16;
    // Offsets within the windows.
    static constexpr size_t streamSelectorOffset = 0x010;
    static constexpr size_t streamSelectorMaxOffset = 0x000;
    static constexpr size_t deviceIDOffset = 0x004;
    static constexpr size_t deviceIDSize = 128;
    static constexpr size_t vendorNameOffset = 0x104;
    static constexpr size_t modelNameOffset = 0x124;
    static constexpr size_t nameSize = 32;
    static constexpr size_t timestampFrequencyOffset = 0x258;
    static constexpr size_t accessStatusOffset = 0x260;
    static constexpr size_t streamIDOffset = 0x394;
    static constexpr size_t streamIDSize = 128;
    static constexpr size_t implementedWord3Offset = 0x00C;
    static constexpr const char* debugFlagsFileName = "kzDebugFlags.kzd";

    explicit DeviceModule(InterfaceModule& iface);
    // When this destructor runs the derived part is already gone, so a concrete class has to close
    // its streams in its own destructor, while OnDataStreamClosing can still reach it.
    ~DeviceModule() override;

    std::string GetModuleType() override { return "TLDevice"; }
    std::string GetPortID() override;
    std::string GetPortName() override { return "DevicePort"; }
    uint8_t* GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                               uint64_t* offset) override;
    void OnRegisterWrite(uint64_t address, uint64_t length) override;

    virtual bool StreamChannelsAvailable(uint32_t accessMode);
    virtual void OnDataStreamClosing(uint32_t index, DataStreamModule& module) = 0;
    virtual std::string GetInfoString(int32_t cmd);
    virtual void GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize);
    virtual INFO_DATATYPE GetInfoType(int32_t cmd);
    virtual void SetParam(int32_t cmd, const void* pBuffer, size_t iSize);
    virtual void SetInterfaceParam(uint32_t interfaceIndex, int32_t cmd, const void* pBuffer, size_t iSize);
    virtual void RefreshRegisters();
    virtual bool Close() = 0;
    virtual DataStreamModule* OpenDataStream(uint32_t index) = 0;
    virtual DEVICE_ACCESS_STATUS GetAccessStatus() = 0;
    // Null goes with the default answer of SupportsMessageChannel; a class that offers a message
    // channel overrides both.
    virtual void* GetMessageChannelEvent() { return nullptr; }
    virtual void GetInterfaceParam(uint32_t interfaceIndex, int32_t cmd, INFO_DATATYPE* piType, void* pBuffer,
                                   size_t* piSize);
    virtual uint64_t GetLinkSpeed() = 0;
    virtual std::string GetModelName() = 0;
    virtual bool IsOpen() = 0;
    virtual GC_ERROR Open(DEVICE_ACCESS_FLAGS flags) = 0;
    virtual bool SupportsErrorEvents() { return false; }
    virtual bool SupportsMessageChannel() { return false; }
    virtual std::string GetCommunicationPortID() = 0;
    virtual void DeviceGetURLs(std::vector<DescriptionEntry>& records) = 0;
    virtual void DeviceRead(uint64_t address, void* pBuffer, size_t* piSize) = 0;
    virtual void DeviceWrite(uint64_t address, const void* pBuffer, size_t* piSize) = 0;

    std::string GetID() const;
    void GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize);
    void EnsureOpen();
    void EnsureNotOpen();
    void CreateLogWriter(const std::string& baseName, size_t deviceNumber);
    void SetNumStreamChannels(uint32_t n);
    uint32_t GetNumDataStreams();
    void ValidateStreamIndex(uint32_t index);
    std::string GetDataStreamID(uint32_t index);
    uint32_t StreamIndexFromID(const std::string& id);
    void CheckStreamChannelCreation(uint32_t index);
    // Takes over the module: OpenDataStream gives up its own pointer in the call.
    DataStreamModule* RegisterDataStream(uint32_t index, DataStreamModule* module);
    void CloseDataStream(DataStreamModule* module);
    void CloseAllDataStreams();
    uint64_t GetTimestampFrequency() const;
    EVENT_HANDLE RegisterErrorEvent();
    void UnregisterErrorEvent();
    void SetParamChecked(int32_t cmd, const void* pBuffer, size_t iSize);
    void SetInterfaceParamChecked(uint32_t interfaceIndex, int32_t cmd, const void* pBuffer, size_t iSize);
    static void RemoveDeviceFromListOfOpenDevices(LogMsgWriter& log, DeviceModule& device);

    CCriticalSection& deviceLock() { return deviceLock_; }
    DevicePort* remotePort() { return remotePort_.get(); }
    InterfaceModule& interfaceModule() { return interface_; }
    uint32_t accessMode() const { return accessMode_; }
    bool lost() const { return lost_ != 0; }
    // Only records the state; it closes nothing and tells nobody.
    void setLost(bool lost) { lost_ = lost ? 1 : 0; }
    LogMsgWriter* logWriter() { return logWriter_.get(); }
    ErrorHandler* errorHandler() { return errorHandler_.get(); }
    size_t dataStreamCount();

protected:
    RegisterImage& registers() { return registers_; }
    // Guarded by the device lock.
    const std::map<uint32_t, DataStreamModule*>& dataStreams() const { return dataStreams_; }
    // Only stores the mode. Taking or giving up the access itself is up to the concrete class,
    // which sets the mode to match.
    void setAccessMode(uint32_t mode) { accessMode_ = mode; }
    void setRemotePort(std::unique_ptr<DevicePort> port);
    void setDeviceID(const std::string& id);
    void setVendorName(const std::string& name);
    void setModelNameRegister(const std::string& name);
    void setTimestampFrequency(uint64_t frequency);

private:
    uint32_t implementedWord3() const;

    RegisterImage registers_;
    std::unique_ptr<DevicePort> remotePort_;
    std::unique_ptr<ErrorHandler> errorHandler_;
    std::unique_ptr<LogMsgWriter> logWriter_;
    // A reference, so the interface module has to outlive this device.
    InterfaceModule& interface_;
    // Keyed by stream index. The pointers are raw, so destroying the map frees no stream;
    // CloseAllDataStreams has to run before that.
    std::map<uint32_t, DataStreamModule*> dataStreams_;  // owned
    uint32_t accessMode_ = DEVICE_ACCESS_NONE;
    CCriticalSection deviceLock_;
    uint32_t interfaceCount_ = 1;
    uint8_t lost_ = 0;
};

// The stream index of a stream ID's last '_'-separated piece; digits beyond 32 bits saturate at
// 0xFFFFFFFF. Refuses an ID without pieces or whose last piece does not start with a digit.
uint32_t streamIndexOfID(const std::string& id);

}  // namespace kz
