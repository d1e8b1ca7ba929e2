/*
 * Implements what devices have in common: info queries, data streams, the error event and the log
 * writer. IDs, names, access status and the stream selector live in the register image registers_,
 * so port reads and the info functions draw on the same bytes. A stream is checked by
 * CheckStreamChannelCreation, entered by RegisterDataStream and from then on deleted by the device
 * through CloseDataStream or CloseAllDataStreams. deviceLock_ guards the stream map and the
 * registration of the error event.
 */
#include "producer_pcie/DeviceModule.h"

#include <cstring>
#include <limits>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/EventSlotTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/InterfaceModule.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

constexpr char deviceModuleClass[] = "DeviceModule";
// Bits of the implemented word 3. The selector bit also decides whether the device reports streams
// at all, see GetNumDataStreams.
constexpr uint32_t streamSelectorBit = 1u << 0;
constexpr uint32_t streamIDBit = 1u << 1;

// Being noreturn, it can end the default branch of GetInfoString, which has no value to return
// there.
[[noreturn]] void refuseValue(int32_t cmd) {
    throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section", cmd,
                                           deviceInfoCmdName(cmd)));
}

}  // namespace

// Reads the digits at the start of the last token: "cam_Stream_2" and "cam_Stream_2__" both give
// 2, and "cam_3x" gives 3 because reading stops at the first other character. Earlier tokens are
// not looked at, and the range is left to ValidateStreamIndex.
uint32_t streamIndexOfID(const std::string& id) {
    // The last non-empty piece between '_'.
    size_t end = id.size();
    while (end > 0 && id[end - 1] == '_') {
        --end;
    }
    if (end == 0) {
        throw ETLInvalidParameter(
            formatString("'%s' is not a valid stream identifier(not enough tokens)", id.c_str()));
    }
    // end is at least 1 here and id[end - 1] is not '_', so the token holds at least one character
    // and id[begin] is a valid access. Without any '_' the whole text is the token.
    size_t begin = id.rfind('_', end - 1);
    begin = begin == std::string::npos ? 0 : begin + 1;
    if (id[begin] < '0' || id[begin] > '9') {
        throw ETLInvalidParameter(
            formatString("'%s' is not a valid stream identifier(last token must start with a digit)", id.c_str()));
    }
    uint64_t index = 0;
    for (size_t i = begin; i < end && id[i] >= '0' && id[i] <= '9'; ++i) {
        index = index * 10 + static_cast<uint64_t>(id[i] - '0');
        // Stopping here keeps the 64-bit sum from overflowing on long digit runs. The saturated
        // result can never be below a 32-bit stream count, so ValidateStreamIndex refuses it.
        if (index > std::numeric_limits<uint32_t>::max()) {
            return std::numeric_limits<uint32_t>::max();
        }
    }
    return static_cast<uint32_t>(index);
}

DeviceModule::DeviceModule(InterfaceModule& iface)
    : TransportLayerLibInternalPort(portTypeDevice, &iface, PortKind::device),
      registers_(readWriteSize, readOnlySize, implementedSize),
      interface_(iface) {
    liveObjectCreated(deviceModuleClass);
}

// The data streams are closed by the concrete class's tear-down; a handle of this device is refused from
// here on.
DeviceModule::~DeviceModule() {
    removeOpenDevice(this);
    // Goes through the whole table so that no slot is left pointing at the deleted device.
    for (size_t i = 0; i < errorEventTable().size(); ++i) {
        if (errorEventTable().slot(static_cast<uint16_t>(i)).module == this) {
            errorEventTable().release(static_cast<uint16_t>(i));
        }
    }
    if (errorHandler_) {
        // Same order as in UnregisterErrorEvent: close the queue, wait for the lock, and only then
        // delete the handler.
        errorHandler_->queue().close();
        errorHandler_->moduleLock().lockExclusive();
    }
    errorHandler_.reset();
    logWriter_.reset();
    remotePort_.reset();
    liveObjectDeleted(deviceModuleClass);
}

std::string DeviceModule::GetPortID() {
    return formatString("%s_%s_Port", registers_.text(readWriteSize + vendorNameOffset, nameSize).c_str(),
                        GetID().c_str());
}

uint8_t* DeviceModule::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                         uint64_t* offset) {
    return registers_.window(address, writable, size, offset);
}

void DeviceModule::OnRegisterWrite(uint64_t, uint64_t) {
    // The address does not matter: a write to any register brings the derived ones up to date, for
    // example the stream ID text after a new stream selector.
    RefreshRegisters();
}

bool DeviceModule::StreamChannelsAvailable(uint32_t) {
    return true;
}

std::string DeviceModule::GetInfoString(int32_t cmd) {
    switch (cmd) {
        case DEVICE_INFO_ID:
            return GetID();
        case DEVICE_INFO_VENDOR:
            return registers_.text(readWriteSize + vendorNameOffset, nameSize);
        case DEVICE_INFO_MODEL:
            return registers_.text(readWriteSize + modelNameOffset, nameSize);
        case DEVICE_INFO_TLTYPE:
            return GetTLType();
        case DEVICE_INFO_DISPLAYNAME:
            return formatString("%s %s", registers_.text(readWriteSize + vendorNameOffset, nameSize).c_str(),
                                GetID().c_str());
        case DEVICE_INFO_LOGMSGWRITER_NAME:
            // Empty until CreateLogWriter has run.
            return logWriter_ ? logWriter_->name() : std::string();
        default:
            refuseValue(cmd);
    }
}

// Answers the numeric commands itself and passes the rest to GetInfoString, which throws for a
// command it does not know.
void DeviceModule::GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) {
    switch (cmd) {
        case DEVICE_INFO_ACCESS_STATUS:
            return CopyOutInt32(GetAccessStatus(), pBuffer, piSize);
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return CopyOutSizeT(GetTimestampFrequency(), pBuffer, piSize);
        case DEVICE_INFO_INTERFACE_COUNT:
            return CopyOutInt32(static_cast<int32_t>(interfaceCount_), pBuffer, piSize);
        default:
            return CopyOutString(GetInfoString(cmd), pBuffer, piSize);
    }
}

// Knows more commands than the value functions here: the user-defined name, serial number, version
// and switchover support have a type, but GetInfoString in this class refuses them.
INFO_DATATYPE DeviceModule::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case DEVICE_INFO_ID:
        case DEVICE_INFO_VENDOR:
        case DEVICE_INFO_MODEL:
        case DEVICE_INFO_TLTYPE:
        case DEVICE_INFO_DISPLAYNAME:
        case DEVICE_INFO_USER_DEFINED_NAME:
        case DEVICE_INFO_SERIAL_NUMBER:
        case DEVICE_INFO_VERSION:
        case DEVICE_INFO_LOGMSGWRITER_NAME:
            return INFO_DATATYPE_STRING;
        case DEVICE_INFO_ACCESS_STATUS:
            return INFO_DATATYPE_INT32;
        case DEVICE_INFO_TIMESTAMP_FREQUENCY:
            return INFO_DATATYPE_UINT64;
        case DEVICE_INFO_INTERFACE_COUNT:
            return INFO_DATATYPE_UINT32;
        case DEVICE_INFO_PRIMARY_APP_SWITCHOVER_SUPPORTED:
            return INFO_DATATYPE_BOOL8;
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section", cmd,
                                                   deviceInfoCmdName(cmd)));
    }
}

void DeviceModule::SetParam(int32_t cmd, const void*, size_t) {
    refuseValue(cmd);
}

void DeviceModule::SetInterfaceParam(uint32_t, int32_t cmd, const void*, size_t) {
    throw ETLInvalidParameter(
        formatString("Unsupported value for iInfoCmd(%d(%s))", cmd, deviceInfoCmdName(cmd)));
}

void DeviceModule::GetInterfaceParam(uint32_t, int32_t cmd, INFO_DATATYPE*, void*, size_t*) {
    refuseValue(cmd);
}

// Renews the access status and the ID text of the selected stream. A selector out of range throws
// ETLInvalidIndex after the status was written and before the ID text is touched; with no stream
// channels available the text is cleared.
void DeviceModule::RefreshRegisters() {
    registers_.setU32(readWriteSize + accessStatusOffset, static_cast<uint32_t>(GetAccessStatus()));
    if (StreamChannelsAvailable(accessMode_) && (implementedWord3() & streamSelectorBit) != 0) {
        const uint32_t selector = registers_.u32(streamSelectorOffset);
        ValidateStreamIndex(selector);
        registers_.setText(readWriteSize + streamIDOffset, streamIDSize,
                           formatString("%s_Stream_%d", GetID().c_str(), static_cast<int>(selector)));
    } else {
        registers_.setText(readWriteSize + streamIDOffset, streamIDSize, "");
    }
}

std::string DeviceModule::GetID() const {
    return registers_.text(readWriteSize + deviceIDOffset, deviceIDSize);
}

// The pointers are checked before the first write. The type is stored first, so it is already set
// when fetching the value throws.
void DeviceModule::GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    CheckInfoPointers(piType, piSize);
    *piType = GetInfoType(cmd);
    GetInfoValue(cmd, pBuffer, piSize);
}

void DeviceModule::EnsureOpen() {
    if (!IsOpen()) {
        throw ETLInvalidParameter(formatString("Device '%s' is not open", GetID().c_str()));
    }
}

void DeviceModule::EnsureNotOpen() {
    if (IsOpen()) {
        throw ETLResourceAlreadyInUse(formatString("Device '%s' is open already", GetID().c_str()));
    }
}

// Does nothing when a writer exists. For base name "cam" and device 7 it tries "cam-007" and falls
// back to "cam7" when the first name is not configured in the debug flags file.
void DeviceModule::CreateLogWriter(const std::string& baseName, size_t deviceNumber) {
    if (logWriter_) {
        return;
    }
    std::string name = formatString("%s-%03zu", baseName.c_str(), deviceNumber);
    if (!isLogWriterConfigured(name.c_str(), debugFlagsFileName)) {
        name = formatString("%s%zu", baseName.c_str(), deviceNumber);
    }
    logWriter_ = std::make_unique<LogMsgWriter>(name.c_str(), debugFlagsFileName);
}

uint32_t DeviceModule::implementedWord3() const {
    return registers_.u32(registers_.implementedStart() + implementedWord3Offset);
}

// The register holds the highest index, not the count: 3 channels store 2, and GetNumDataStreams
// adds the 1 again. Counts 0 and 1 both store 0, so the selector bit has to tell them apart. The
// selector goes back to 0, which is in range for any count above 0.
void DeviceModule::SetNumStreamChannels(uint32_t n) {
    if (n > 0) {
        registers_.setU32(registers_.implementedStart() + implementedWord3Offset,
                          implementedWord3() | streamSelectorBit | streamIDBit);
    }
    registers_.setU32(readWriteSize + streamSelectorMaxOffset, n > 0 ? n - 1 : 0);
    registers_.setU32(streamSelectorOffset, 0);
}

// Depends on the current access mode as well as on the registers, so the count can be 0 although
// channels were set.
uint32_t DeviceModule::GetNumDataStreams() {
    if (StreamChannelsAvailable(accessMode_) && (implementedWord3() & streamSelectorBit) != 0) {
        return registers_.u32(readWriteSize + streamSelectorMaxOffset) + 1;
    }
    return 0;
}

// Accepts 0 to n - 1; with no streams every index is refused.
void DeviceModule::ValidateStreamIndex(uint32_t index) {
    const uint32_t n = GetNumDataStreams();
    if (index < n) {
        return;
    }
    throw ETLInvalidIndex(formatString(
        "Stream channel ID for channel %d of device '%s' could not be queried as the device only supports %d "
        "stream channel%s",
        static_cast<int>(index), GetID().c_str(), static_cast<int>(n), n > 1 ? "s" : ""));
}

// Uses the same format as the stream ID register, and StreamIndexFromID turns the result back into
// the index.
std::string DeviceModule::GetDataStreamID(uint32_t index) {
    ValidateStreamIndex(index);
    return formatString("%s_Stream_%d", GetID().c_str(), static_cast<int>(index));
}

uint32_t DeviceModule::StreamIndexFromID(const std::string& id) {
    const uint32_t index = streamIndexOfID(id);
    ValidateStreamIndex(index);
    return index;
}

// Checks the index, then that the device is open, then that the index is free, each with its own
// exception type. It reserves nothing: the lock is released on return, and the stream counts as
// existing only after RegisterDataStream.
void DeviceModule::CheckStreamChannelCreation(uint32_t index) {
    if (StreamChannelsAvailable(accessMode_) && (implementedWord3() & streamSelectorBit) != 0 &&
        static_cast<uint64_t>(index) < static_cast<uint64_t>(registers_.u32(readWriteSize + streamSelectorMaxOffset)) + 1) {
        if (!IsOpen()) {
            throw ETLInvalidParameter("Device is not open");
        }
        CLockGuard<CCriticalSection> guard(deviceLock_);
        const auto existing = dataStreams_.find(index);
        if (existing != dataStreams_.end()) {
            throw ETLResourceAlreadyInUse(
                formatString("Stream channel %d for device '%s' has been created already(handle is 0x%p)",
                             static_cast<int>(index), GetID().c_str(), existing->second->handle()));
        }
        return;
    }
    throw ETLInvalidIndex(formatString("Invalid index(%u) for stream channel creation", index));
}

// Enters the stream in the device's map and its handle in the list of open streams. From here on
// the device deletes the module when the stream is closed.
DataStreamModule* DeviceModule::RegisterDataStream(uint32_t index, DataStreamModule* module) {
    CLockGuard<CCriticalSection> guard(deviceLock_);
    dataStreams_.emplace(index, module);
    addOpenStream(module->handle(), this);
    return module;
}

size_t DeviceModule::dataStreamCount() {
    CLockGuard<CCriticalSection> guard(deviceLock_);
    return dataStreams_.size();
}

// CloseAllDataStreams calls this with deviceLock_ already held, so the lock must allow the same
// thread to enter it again.
void DeviceModule::CloseDataStream(DataStreamModule* module) {
    CLockGuard<CCriticalSection> guard(deviceLock_);
    // The map is keyed by index, so the module is searched by its pointer. It is not dereferenced
    // before it is found, which lets an unknown pointer be refused without touching it.
    auto entry = dataStreams_.begin();
    while (entry != dataStreams_.end() && entry->second != module) {
        ++entry;
    }
    if (entry == dataStreams_.end()) {
        throw ETLInvalidParameter("Invalid stream handle(not registered)");
    }
    // The handle goes first, so that it can no longer be looked up while the stream is being taken
    // down.
    removeOpenStream(module->handle());
    newBufferEventTable().releaseAllOf(module);
    OnDataStreamClosing(entry->first, *module);
    module->Terminate();
    // Waits until whoever still holds the module's lock has left; deleting earlier would pull the
    // object away from under them.
    module->moduleLock().lockExclusive();
    delete module;
    dataStreams_.erase(entry);
}

// A stream whose close fails gets that one attempt: the rest of its close still runs, so the tear-down
// always ends and no stream thread is left calling into a device about to go.
void DeviceModule::CloseAllDataStreams() {
    CLockGuard<CCriticalSection> guard(deviceLock_);
    while (!dataStreams_.empty()) {
        // Both are copied because a successful close erases the map entry.
        const uint32_t index = dataStreams_.begin()->first;
        DataStreamModule* module = dataStreams_.begin()->second;
        try {
            CloseDataStream(module);
        } catch (const Ekz& failure) {
            if (logWriter_) {
                logWriter_->logError("%s: Closing stream %d failed: %s.\n", "CloseAllDataStreams",
                                     static_cast<int>(index), failure.getErrorString().c_str());
            }
            // Looked up again, since the failure may have come at any step of the close; only a
            // module that is still registered is taken down here.
            const auto entry = dataStreams_.find(index);
            if (entry != dataStreams_.end() && entry->second == module) {
                removeOpenStream(module->handle());
                newBufferEventTable().releaseAllOf(module);
                // A second Ekz is dropped so that the delete and the erase are reached. Each round
                // thus removes an entry, which is what ends the loop.
                try {
                    module->Terminate();
                } catch (const Ekz&) {
                }
                module->moduleLock().lockExclusive();
                delete module;
                dataStreams_.erase(entry);
            }
        }
    }
}

// Copies the 8 bytes in host byte order, as setTimestampFrequency stores them; memcpy needs no
// alignment of the register. The const_cast serves only to read the image.
uint64_t DeviceModule::GetTimestampFrequency() const {
    uint64_t value = 0;
    std::memcpy(&value, const_cast<RegisterImage&>(registers_).bytes() + readWriteSize + timestampFrequencyOffset,
                sizeof(value));
    return value;
}

// Allows one error event per device. The returned handle carries the event type and the slot
// number, and the slot leads back to this device.
EVENT_HANDLE DeviceModule::RegisterErrorEvent() {
    if (!SupportsErrorEvents()) {
        throw ETLNotImplemented(formatString("Device '%s' does not support error events", GetID().c_str()));
    }
    CLockGuard<CCriticalSection> guard(deviceLock_);
    if (errorHandler_) {
        throw ETLResourceAlreadyInUse(
            formatString("An error event has already been registered for device '%s'", GetID().c_str()));
    }
    const uint16_t slot = errorEventTable().take(this);
    errorHandler_ = std::make_unique<ErrorHandler>();
    return makeEventHandle(EVENT_ERROR, slot);
}

void DeviceModule::UnregisterErrorEvent() {
    CLockGuard<CCriticalSection> guard(deviceLock_);
    if (!errorHandler_) {
        throw ETLModuleNotInitialised(formatString(
            "No error event has been registered for device %s at the moment", GetID().c_str()));
    }
    // A waiter holds the guard shared until its wait ends: the closed queue ends it.
    errorHandler_->queue().close();
    // Taken exclusively before the handler is deleted, so that no waiter is still using it.
    errorHandler_->moduleLock().lockExclusive();
    bool found = false;
    for (size_t i = 0; i < errorEventTable().size() && !found; ++i) {
        if (errorEventTable().slot(static_cast<uint16_t>(i)).module == this) {
            errorEventTable().release(static_cast<uint16_t>(i));
            found = true;
        }
    }
    errorHandler_.reset();
    // Thrown only after the handler is gone, so the device can register a new error event even in
    // this case.
    if (!found) {
        throw EInvalidInputData("object is not registered");
    }
}

void DeviceModule::SetParamChecked(int32_t cmd, const void* pBuffer, size_t iSize) {
    CheckInfoBuffer(pBuffer);
    SetParam(cmd, pBuffer, iSize);
}

void DeviceModule::SetInterfaceParamChecked(uint32_t interfaceIndex, int32_t cmd, const void* pBuffer,
                                            size_t iSize) {
    CheckInfoBuffer(pBuffer);
    SetInterfaceParam(interfaceIndex, cmd, pBuffer, iSize);
}

// A device missing from the list is logged and not thrown, so the caller can carry on with its own
// work.
void DeviceModule::RemoveDeviceFromListOfOpenDevices(LogMsgWriter& log, DeviceModule& device) {
    if (findOpenDevice(device.handle()) == nullptr) {
        log.logError("%s: This device was open but was not registered in the list of open devices.\n",
                     "RemoveDeviceFromListOfOpenDevices");
        return;
    }
    removeOpenDevice(device.handle());
}

// Takes ownership; a port set before is deleted.
void DeviceModule::setRemotePort(std::unique_ptr<DevicePort> port) {
    remotePort_ = std::move(port);
}

// GetID reads this register, so the port ID, display name, stream IDs and error texts follow at
// once. The stream ID register keeps its old text until the next RefreshRegisters.
void DeviceModule::setDeviceID(const std::string& id) {
    registers_.setText(readWriteSize + deviceIDOffset, deviceIDSize, id);
}

void DeviceModule::setVendorName(const std::string& name) {
    registers_.setText(readWriteSize + vendorNameOffset, nameSize, name);
}

void DeviceModule::setModelNameRegister(const std::string& name) {
    registers_.setText(readWriteSize + modelNameOffset, nameSize, name);
}

void DeviceModule::setTimestampFrequency(uint64_t frequency) {
    std::memcpy(registers_.bytes() + readWriteSize + timestampFrequencyOffset, &frequency, sizeof(frequency));
}

}  // namespace kz
