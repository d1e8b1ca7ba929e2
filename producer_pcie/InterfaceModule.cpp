/*
 * Keeps the register image of one interface and owns the devices found on it. OnRegisterWrite acts
 * on what a port write left in the image: it either starts a device list update or refreshes the
 * registers that describe the selected device. The info methods answer queries by command number,
 * and the interface ID comes out of the same image. Open and Close are counted, and the last Close
 * tears the devices down between two hooks for derived classes.
 */
#include "producer_pcie/InterfaceModule.h"

#include <cstring>

#include "foundation/StringHelpers.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/GenTLNames.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

namespace kz {

namespace {
constexpr char interfaceModuleClass[] = "InterfaceModule";
}

InterfaceModule::InterfaceModule()
    : TransportLayerLibInternalPort(portTypeInterface, nullptr, PortKind::interface),
      registers_(readWriteSize, readOnlySize, implementedSize) {
    registers_.setU32(deviceUpdateListOffset, commandIdle);
    registers_.setU32(deviceUpdateTimeoutOffset, 1100);
    registers_.setU32(autoDeleteLostDevicesOffset, 1);
    // The read-only registers lie behind the writable ones in the image, so their offsets are
    // added to readWriteSize.
    registers_.setU32(readWriteSize + deviceUpdateTimeoutMaxOffset, 5000);
    registers_.setU32(readWriteSize + tlVersionMajorOffset, 1);
    registers_.setU32(readWriteSize + tlVersionMinorOffset, 0);
    liveObjectCreated(interfaceModuleClass);
}

// After a Close that emptied the list this finds nothing to do; it covers an interface destroyed
// with devices still in it.
InterfaceModule::~InterfaceModule() {
    deleteDevices();
    liveObjectDeleted(interfaceModuleClass);
}

std::string InterfaceModule::GetPortID() {
    return formatString("%s_%s_%s_Port", makerName, "TLInterface", GetID().c_str());
}

// Under the process lock, so no Dev export can start meanwhile: each device's lock is passed once (ending
// a Dev export in progress), then its guard and its remote port's guard are taken exclusively, so that a
// port access in progress ends while the concrete device and its library still exist.
void InterfaceModule::deleteDevices() {
    for (std::unique_ptr<DeviceModule>& device : devices_) {
        device->deviceLock().lock();
        device->deviceLock().unlock();
        device->moduleLock().lockExclusive();
        if (device->remotePort() != nullptr) {
            device->remotePort()->moduleLock().lockExclusive();
        }
    }
    // No guard taken in the loop is released, so no port access can start again on a device before
    // it is destroyed.
    devices_.clear();
    accessibleDeviceCount_ = 0;
}

void InterfaceModule::insertDevice(std::unique_ptr<DeviceModule> device) {
    devices_.push_back(std::move(device));
}

// The register image is written by port writes under the guard held shared and without the process lock;
// what the process-lock side reads or changes of it is done under the guard held exclusively.
using ExclusiveGuard = CExclusiveAccessGuard;

// The address and size are ignored: any write leads here, and the command register alone decides.
// Writing the selector while the command is idle therefore refreshes the device registers.
void InterfaceModule::OnRegisterWrite(uint64_t, uint64_t) {
    uint32_t command = 0;
    uint32_t timeout = 0;
    {
        // The guard covers only the copying of both values, because RefreshDeviceInfo takes the
        // same guard itself and needs it free.
        ExclusiveGuard guard(moduleLock());
        command = registers_.u32(deviceUpdateListOffset);
        timeout = registers_.u32(deviceUpdateTimeoutOffset);
    }
    if (command == commandIdle) {
        RefreshDeviceInfo();
        return;
    }
    UpdateDeviceList(timeout);
}

// Called with the process lock held and the guard free.
void InterfaceModule::RefreshDeviceInfo() {
    ExclusiveGuard guard(moduleLock());
    // Back to idle, so that the next write to some other register is not taken for another update
    // request.
    registers_.setU32(deviceUpdateListOffset, commandIdle);
    // The highest valid index: three devices give 2. The empty list is handled apart because
    // size() - 1 would wrap.
    const uint32_t maximum = devices_.empty() ? 0 : static_cast<uint32_t>(devices_.size() - 1);
    registers_.setU32(readWriteSize + deviceSelectorMaxOffset, maximum);
    // The list may have become shorter since the selector was written: 4 with three devices
    // becomes 2. This keeps the at() below in range.
    if (registers_.u32(deviceSelectorOffset) > maximum) {
        registers_.setU32(deviceSelectorOffset, maximum);
    }
    // With no devices even selector 0 is out of range, and at() would throw.
    if (devices_.empty()) {
        return;
    }
    DeviceModule& device = *devices_.at(registers_.u32(deviceSelectorOffset));
    registers_.setText(readWriteSize + deviceIDOffset, deviceIDSize, device.GetID());
    const uint64_t linkSpeed = device.GetLinkSpeed();
    std::memcpy(registers_.bytes() + readWriteSize + deviceLinkSpeedOffset, &linkSpeed, sizeof(linkSpeed));
    registers_.setU32(readWriteSize + deviceAccessStatusOffset, static_cast<uint32_t>(device.GetAccessStatus()));
    registers_.setText(readWriteSize + deviceModelNameOffset, deviceModelNameSize, device.GetModelName());
    registers_.setText(readWriteSize + deviceSerialNumberOffset, deviceSerialNumberSize,
                       device.GetInfoString(DEVICE_INFO_SERIAL_NUMBER));
    uint32_t count = 0;
    size_t size = sizeof(count);
    INFO_DATATYPE type = 0;
    device.GetInfo(DEVICE_INFO_INTERFACE_COUNT, &type, &count, &size);
    registers_.setU32(readWriteSize + networkInterfaceCountOffset, count);
}

uint8_t* InterfaceModule::GetRegisterWindow(uint64_t address, uint32_t* writable, uint64_t* size,
                                            uint64_t* offset) {
    return registers_.window(address, writable, size, offset);
}

std::string InterfaceModule::GetInfoString(int32_t cmd) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
            return GetID();
        case INTERFACE_INFO_DISPLAYNAME:
            return GetDisplayName();
        case INTERFACE_INFO_TLTYPE:
            return GetTLType();
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section",
                                                   cmd, interfaceInfoCmdName(cmd)));
    }
}

// Every command that GetInfoString supports yields text, so one string copy serves them all.
void InterfaceModule::GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) {
    CopyOutString(GetInfoString(cmd), pBuffer, piSize);
}

// Must accept the same commands as GetInfoString; with one missing here, GetInfo would refuse it
// before asking for the value.
INFO_DATATYPE InterfaceModule::GetInfoType(int32_t cmd) {
    switch (cmd) {
        case INTERFACE_INFO_ID:
        case INTERFACE_INFO_DISPLAYNAME:
        case INTERFACE_INFO_TLTYPE:
            return INFO_DATATYPE_STRING;
        default:
            throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in type section",
                                                   cmd, interfaceInfoCmdName(cmd)));
    }
}

void InterfaceModule::FillSystemRegisters(RegisterImage&) {}

// No command can be set at this level, so each one is refused.
void InterfaceModule::SetInfoValue(int32_t cmd, const void*, size_t) {
    throw ETLInvalidParameter(formatString("Unsupported value for iInfoCmd(%d(%s)) in value section", cmd,
                                           interfaceInfoCmdName(cmd)));
}

// The type pointer is optional here, unlike in GetInfo. When it is given, an unknown command
// already fails in GetInfoType.
void InterfaceModule::SetInfo(int32_t cmd, INFO_DATATYPE* piType, const void* pBuffer, size_t iSize) {
    if (piType != nullptr) {
        *piType = GetInfoType(cmd);
    }
    SetInfoValue(cmd, pBuffer, iSize);
}

// The type is determined first, so an unsupported command throws before the caller's buffer is
// touched.
void InterfaceModule::GetInfo(int32_t cmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    CheckInfoPointers(piType, piSize);
    *piType = GetInfoType(cmd);
    GetInfoValue(cmd, pBuffer, piSize);
}

// The ID is read from its register on every call, so a consumer reading the register and a caller
// of GetID see the same text.
std::string InterfaceModule::GetID() const {
    return registers_.text(readWriteSize + interfaceIDOffset, textRegisterSize);
}

void InterfaceModule::setInterfaceID(const std::string& id) {
    registers_.setText(readWriteSize + interfaceIDOffset, textRegisterSize, id);
}

void InterfaceModule::Open() {
    if (openCount_ != 0) {
        ++openCount_;
        return;
    }
    registers_.setText(readWriteSize + interfaceDisplayNameOffset, textRegisterSize,
                       GetInfoString(INTERFACE_INFO_DISPLAYNAME));
    // The count becomes 1 only after the hook returns, so an exception from it leaves the
    // interface unopened and the next Open runs the first-open steps again.
    OnFirstOpen();
    openCount_ = 1;
}

void InterfaceModule::OnFirstOpen() {}
void InterfaceModule::OnClosing() {}
void InterfaceModule::OnClosed() {}

// Each Close undoes one Open: a count of 2 drops to 1 and nothing else happens. At the last one
// the count is already 0 during the teardown, so checkInterfaceHandle refuses the interface from
// then on. A count of 0 is not lowered, which would wrap, but the teardown still runs.
void InterfaceModule::Close() {
    if (openCount_ != 0) {
        --openCount_;
        if (openCount_ > 0) {
            return;
        }
    }
    // OnClosing still sees the devices; by OnClosed they are gone.
    OnClosing();
    deleteDevices();
    OnClosed();
}

// The stored count is a snapshot: inserting a device or losing one does not change it until this
// runs again.
void InterfaceModule::CountAccessibleDevices() {
    uint32_t count = 0;
    for (const std::unique_ptr<DeviceModule>& device : devices_) {
        count += device->lost() ? 0 : 1;
    }
    accessibleDeviceCount_ = count;
}

// The index counts only devices that are not lost: if the first of two is lost, index 0 gives the
// second. The device selector register differs, as it indexes the whole list. An index past the
// end gives null.
DeviceModule* InterfaceModule::GetAccessibleDevice(uint32_t index) const {
    uint32_t position = 0;
    for (const std::unique_ptr<DeviceModule>& device : devices_) {
        if (!device->lost()) {
            if (position == index) {
                return device.get();
            }
            ++position;
        }
    }
    return nullptr;
}

// Lost devices are searched too, so a match is not necessarily accessible.
DeviceModule* InterfaceModule::FindDevice(const std::string& id) const {
    for (const std::unique_ptr<DeviceModule>& device : devices_) {
        if (device->GetID() == id) {
            return device.get();
        }
    }
    return nullptr;
}

uint32_t InterfaceModule::GetDeviceUpdateTimeout() {
    ExclusiveGuard guard(moduleLock());
    return registers_.u32(deviceUpdateTimeoutOffset);
}

bool InterfaceModule::IsIgnored() const {
    if (ignoreState_ == ignoreStateIgnore) {
        return true;
    }
    const TransportLayerBasePort* system = parent();
    // The kind is tested before the cast below; without a system module as parent, only the
    // interface's own state can ignore it.
    if (system == nullptr || system->portType() != portTypeSystem) {
        return false;
    }
    // The system's setting for the transport-layer type applies only while the interface has no
    // state of its own, so an explicit unignore on the interface wins over an ignored type.
    return ignoreState_ == ignoreStateNone &&
           static_cast<const SystemModule*>(system)->IsIgnored(const_cast<InterfaceModule*>(this)->GetTLType());
}

}  // namespace kz
