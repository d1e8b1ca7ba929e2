/*
 * Lists the PCI bus cameras as devices of a single interface object and carries out their firmware
 * updates and resets. A reset comes either from the watcher thread, which polls the open devices'
 * request events, or from a write to the firmware command register; both roads end in DeviceReset.
 * The device list is read and changed under the process lock, while register access takes the
 * module guard for short stretches only. The enumerator at the end creates the interface once and
 * passes it the ignore setting that UpdateDeviceList obeys.
 */
#include "producer_pcie/InterfaceModulePCIE.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/StopWatch.h"
#include "foundation/StringHelpers.h"
#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "producer_pcie/BusRestart.h"
#include "producer_pcie/CallerElevation.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DeviceModulePCIE.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/PciEnumeration.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

namespace kz {

namespace {

// Set by the constructor and cleared by the destructor; UpdateInterfaceList creates an interface
// only while this is null.
InterfaceModulePCIE* pcieInterface = nullptr;
// Atomic because the watcher thread loads it while another thread may store a new hook.
std::atomic<void (*)()> watcherLockHook{nullptr};

// Interface register image.
constexpr size_t updateFirmwareOffset = 0x148;
// Counted from the start of the read-only window, so users add readWriteSize: 376 + 0x210 (528)
// puts this register at byte 904 of the image. updateFirmwareOffset lies in the read-write window
// and is used as it stands.
constexpr size_t interfaceTypeOffset = 0x210;
constexpr size_t deviceTLVersionMajorOffset = 0x348;
constexpr size_t deviceTLVersionMinorOffset = 0x34C;
constexpr size_t deviceTypeOffset = 0x350;
constexpr size_t deviceVendorNameOffset = 0x2B8;
constexpr size_t deviceVendorNameSize = 32;
constexpr size_t implementedWord1Offset = 0x004;
constexpr uint32_t updateFirmwareBit = 1u << 22;
constexpr uint32_t typePCI = 10;

}  // namespace

InterfaceModulePCIE* InterfaceModulePCIE::instance() {
    return pcieInterface;
}

InterfaceModulePCIE::InterfaceModulePCIE() {
    pcieInterface = this;
    setInterfaceID(interfaceID);
    RegisterImage& image = registers();
    image.setU32(readWriteSize + interfaceTypeOffset, typePCI);
    image.setU32(readWriteSize + deviceTLVersionMajorOffset, 0);
    image.setU32(readWriteSize + deviceTLVersionMinorOffset, 1);
    image.setU32(updateFirmwareOffset, commandIdle);
    const size_t implemented = image.implementedStart() + implementedWord1Offset;
    // The OR keeps the bits already set in this word.
    image.setU32(implemented, image.u32(implemented) | updateFirmwareBit);
    image.setU32(readWriteSize + deviceTypeOffset, typePCI);
    // During construction this virtual call resolves to this class's own version, which also
    // writes the device type.
    RefreshDeviceInfo();
    // Started after the registers are filled, because the new thread works on this object at once.
    if (!watcher_.isRunning()) {
        watcher_.setName("kzResetWatcher");
        watcher_.begin(&InterfaceModulePCIE::DeviceResetWatcher, watcherStackSize, this);
    }
}

// The thread holds a pointer to this object, so it must have ended before the members go.
InterfaceModulePCIE::~InterfaceModulePCIE() {
    stopWatcher();
    pcieInterface = nullptr;
}

void InterfaceModulePCIE::OnClosing() {
    stopWatcher();
}

void InterfaceModulePCIE::stopWatcher() {
    // A second stop does nothing, so the closing and the destructor can both call this. The event
    // is set before the wait for the thread, which cuts short the idle wait of a watcher that has
    // no open devices.
    if (watcher_.isRunning()) {
        watcherStop_.set();
        watcher_.end(waitInfinite);
    }
}

void InterfaceModulePCIE::setWatcherLockHookForTest(void (*hook)()) {
    watcherLockHook.store(hook);
}

// Loops until the lock is won or a stop is seen, sleeping watcherRetryMs between tries. On true
// the caller owns the process lock and must release it; on false it holds nothing.
bool InterfaceModulePCIE::lockProcessUnlessStopping() {
    for (;;) {
        if (auto hook = watcherLockHook.load()) {
            hook();
        }
        if (!watcher_.isRunning()) {
            return false;
        }
        if (processLock().tryLock()) {
            // A stop may have come between the first check and the lock, so the state is checked
            // again and the lock given back.
            if (watcher_.isRunning()) {
                return true;
            }
            processLock().unlock();
            return false;
        }
        sleepMs(watcherRetryMs);
    }
}

// Joins the bus records with the device list by instance ID. A listed device that is missing from
// the bus, or is closed, is left out, so the watcher does not wait on it.
std::vector<DeviceModulePCIE*> InterfaceModulePCIE::openDevicesOnBus() {
    std::vector<PciDeviceRecord> records;
    EnumeratePciDevices(records, cameraVendorId, pciAnyId);
    std::vector<DeviceModulePCIE*> open;
    for (const PciDeviceRecord& record : records) {
        if (!isCameraDeviceId(record.deviceId)) {
            continue;
        }
        for (size_t i = 0; i < deviceCount(); ++i) {
            auto* device = static_cast<DeviceModulePCIE*>(deviceAt(i));
            if (device->instanceID() == record.instanceId && device->IsOpen()) {
                open.push_back(device);
            }
        }
    }
    return open;
}

// Compares addresses only and never dereferences the argument, so a pointer collected before the
// lock was released can be passed in. Only a device still in the list is asked whether it is open.
bool InterfaceModulePCIE::isListedAndOpen(const DeviceModulePCIE* device) const {
    for (size_t i = 0; i < deviceCount(); ++i) {
        if (deviceAt(i) == device) {
            return deviceAt(i)->IsOpen();
        }
    }
    return false;
}

// Waits on the devices' reset-request events without the process lock; the devices themselves stay alive
// meanwhile, since only the interface's close deletes them, and it stops this thread first.
unsigned InterfaceModulePCIE::DeviceResetWatcher(void* argument) {
    InterfaceModulePCIE& iface = *static_cast<InterfaceModulePCIE*>(argument);
    try {
        // Each round collects the open devices under the lock, releases it, then waits on each
        // device in turn for up to watcherPollMs. With three quiet devices a round takes about 300
        // ms, which bounds how late a request is noticed.
        while (iface.watcher_.isRunning()) {
            if (!iface.lockProcessUnlessStopping()) {
                break;
            }
            std::vector<DeviceModulePCIE*> open;
            try {
                open = iface.openDevicesOnBus();
            } catch (...) {
                // No guard object owns the lock at this point, so it is released by hand before
                // the exception ends the loop.
                processLock().unlock();
                throw;
            }
            processLock().unlock();
            for (DeviceModulePCIE* device : open) {
                if (device->resetRequestEvent().wait(watcherPollMs) != CSyncObj::waitSignalled ||
                    !iface.watcher_.isRunning()) {
                    continue;
                }
                if (!iface.lockProcessUnlessStopping()) {
                    device->resetRequestEvent().set();  // the request stays for the next watcher
                    break;
                }
                // The lock is already held; adopt_lock only hands its release to the guard, on
                // every way out of this block.
                std::lock_guard<CCriticalSection> locked(processLock(), std::adopt_lock);
                // The lock was free during the wait, so the device may have been closed since it
                // was collected.
                if (iface.isListedAndOpen(device)) {
                    try {
                        device->MarkDeviceUnplugged();
                        iface.DeviceReset(device);
                    } catch (const std::exception& error) {
                        // Logged here, inside the loop, so that one failed reset does not end the
                        // watching of the other devices.
                        producerLog().logError("%s: %s\n", "InterfaceModulePCIE::DeviceResetWatcher",
                                               error.what());
                    }
                }
            }
            // Without devices the inner loop waits nowhere; this wait keeps the thread from
            // spinning and ends early on a stop.
            if (open.empty()) {
                iface.watcherStop_.wait(watcherPollMs);
            }
        }
    } catch (const std::exception& error) {
        producerLog().logError("%s: %s\n", "InterfaceModulePCIE::DeviceResetWatcher", error.what());
    }
    return 0;
}

bool InterfaceModulePCIE::UpdateFirmware(DeviceModule* device) {
    static constexpr const char* operation = "InterfaceModulePCIE::UpdateFirmware";
    if (deviceCount() == 0) {
        return false;
    }
    // A null pointer gives null here too, so a selector out of range ends in the same error as a
    // device of another type.
    auto* pcie = dynamic_cast<DeviceModulePCIE*>(device);
    if (pcie == nullptr) {
        producerLog().logError("%s(%d): Internal error! No valid device pointer!\n", operation, __LINE__);
        return false;
    }
    // Checked before the device is marked, so a refused caller leaves the camera untouched.
    if (!IsCallerElevated()) {
        producerLog().logError(administratorMessage, operation, __LINE__);
        return false;
    }
    pcie->MarkDeviceUnplugged();
    // Zero means success. On any other result the camera is not reset.
    if (pcie->UpdateFirmwareThroughLibrary() != 0) {
        return false;
    }
    return DeviceReset(pcie);
}

bool InterfaceModulePCIE::DeviceReset(DeviceModulePCIE* device) {
    static constexpr const char* operation = "InterfaceModulePCIE::DeviceReset";
    if (device == nullptr) {
        producerLog().logError("%s(%d): Internal error! No valid device pointer!\n", operation, __LINE__);
        return false;
    }
    if (!IsCallerElevated()) {
        producerLog().logError(administratorMessage, operation, __LINE__);
        return false;
    }
    // A Dev export in progress on the device ends first; the process lock keeps new ones out.
    CLockGuard<CCriticalSection> deviceGuard(device->deviceLock());
    // Identity and open state are read first, because the device is closed and restarted below and
    // both strings are still needed afterwards.
    const std::string instanceId = device->instanceID();
    const std::string serialNumber = device->GetInfoString(DEVICE_INFO_SERIAL_NUMBER);
    const bool wasOpen = device->IsOpen();
    if (wasOpen) {
        device->Close();
    }
    device->ResetThroughFirmware();
    const bool ok = RestartDeviceAndRescanBus(instanceId, quill::kDeviceInterfaceGuid);
    if (!ok) {
        producerLog().logError("%s(%d): Failed to rescan the bus for device %s!\n", operation, __LINE__,
                               serialNumber.c_str());
    }
    // Only a device that was closed before gets its firmware binding back here, and only if the
    // rescan succeeded.
    if (!wasOpen && ok) {
        device->AttachFirmware(device->record());
    }
    device->ClearDeviceUnplugged();
    return ok;
}

bool InterfaceModulePCIE::updateSelectedDevice() {
    if (deviceCount() == 0) {
        return false;
    }
    uint32_t selector = 0;
    {
        // The guard covers just the register read. It is free again before the update, so port
        // reads are not held up by the flash write and the restart.
        CExclusiveAccessGuard guard(moduleLock());
        selector = registers().u32(deviceSelectorOffset);
    }
    // With two devices, selector 1 picks the second, while selector 2 becomes null and is refused
    // by UpdateFirmware.
    return UpdateFirmware(selector < deviceCount() ? deviceAt(selector) : nullptr);
}

// Under the process lock, as the interface's after-write work.
void InterfaceModulePCIE::OnRegisterWrite(uint64_t address, uint64_t length) {
    uint32_t command = commandIdle;
    {
        CExclusiveAccessGuard guard(moduleLock());
        command = registers().u32(updateFirmwareOffset);
    }
    // Any value other than commandIdle starts the update, whatever address was written. The
    // register must therefore return to idle on success, failure and exception alike, or the next
    // write anywhere would start another update.
    if (command != commandIdle) {
        bool ok = false;
        try {
            ok = updateSelectedDevice();
        } catch (...) {
            CExclusiveAccessGuard guard(moduleLock());
            registers().setU32(updateFirmwareOffset, commandIdle);
            throw;
        }
        {
            CExclusiveAccessGuard guard(moduleLock());
            registers().setU32(updateFirmwareOffset, commandIdle);
        }
        if (!ok) {
            // Thrown before the base class runs, so its after-write work is skipped when the
            // update fails.
            throw ETLInvalidParameter(updateFailedMessage);
        }
    }
    InterfaceModule::OnRegisterWrite(address, length);
}

std::string InterfaceModulePCIE::GetInfoString(int32_t cmd) {
    return cmd == INTERFACE_INFO_NAME ? std::string(interfaceName) : InterfaceModule::GetInfoString(cmd);
}

void InterfaceModulePCIE::GetInfoValue(int32_t cmd, void* pBuffer, size_t* piSize) {
    if (cmd == INTERFACE_INFO_NAME) {
        return CopyOutString(interfaceName, pBuffer, piSize);
    }
    InterfaceModule::GetInfoValue(cmd, pBuffer, piSize);
}

INFO_DATATYPE InterfaceModulePCIE::GetInfoType(int32_t cmd) {
    return cmd == INTERFACE_INFO_NAME ? INFO_DATATYPE_STRING : InterfaceModule::GetInfoType(cmd);
}

void InterfaceModulePCIE::RefreshDeviceInfo() {
    // The base version takes the module guard itself, so it must run before the guard is taken
    // here.
    InterfaceModule::RefreshDeviceInfo();
    CExclusiveAccessGuard guard(moduleLock());
    registers().setU32(readWriteSize + deviceTypeOffset, typePCI);
    if (deviceCount() != 0) {
        registers().setText(readWriteSize + deviceVendorNameOffset, deviceVendorNameSize, makerName);
    }
}

// Prefers the usable count and searches from 0 only if that number is taken. With numbers 0 and 2
// listed and usable at 2, number 2 is held, 0 is held, and 1 is returned. The search ends because
// the list is finite.
uint32_t InterfaceModulePCIE::numberForNewDevice(uint32_t usable) const {
    auto held = [this](uint32_t number) {
        for (size_t i = 0; i < deviceCount(); ++i) {
            if (static_cast<DeviceModulePCIE*>(deviceAt(i))->deviceNumber() == number)
                return true;
        }
        return false;
    };
    if (!held(usable)) {
        return usable;
    }
    uint32_t number = 0;
    while (held(number)) {
        ++number;
    }
    return number;
}

bool InterfaceModulePCIE::UpdateDeviceList(uint32_t) {
    static constexpr const char* operation = "InterfaceModulePCIE::UpdateDeviceList";
    if (openCount() == 0) {
        throw ETLInvalidParameter("This interface has not been opened so far");
    }
    if (IsIgnored()) {
        producerLog().logStandardMessage(
            "%s: Explicitly ignoring interface '%s' during device enumeration.\n", operation,
            GetID().c_str());
        RefreshDeviceInfo();
        return false;
    }
    std::vector<PciDeviceRecord> records;
    EnumeratePciDevices(records, cameraVendorId, pciAnyId);
    if (records.empty() && deviceCount() == 0) {
        RefreshDeviceInfo();
        return false;
    }
    // Compared with the usable count at the end: two listed devices of which one is now missing
    // from the bus give 1 against 2, so true is returned even though nothing was inserted.
    const size_t before = deviceCount();
    uint32_t usable = 0;
    bool inserted = false;
    for (PciDeviceRecord& record : records) {
        if (record.vendorId != cameraVendorId || !isCameraDeviceId(record.deviceId)) {
            continue;
        }
        DeviceModulePCIE* device = nullptr;
        for (size_t i = 0; i < deviceCount() && device == nullptr; ++i) {
            auto* listed = static_cast<DeviceModulePCIE*>(deviceAt(i));
            if (listed->instanceID() == record.instanceId) {
                device = listed;
            }
        }
        if (device != nullptr) {
            if (device->remotePort() != nullptr) {
                device->remotePort()->ClearURLCache();
            }
            device->setLost(false);
        } else {
            if (!HasDriverInterface(record.instanceId, quill::kDeviceInterfaceGuid)) {
                continue;
            }
            // Must be set before the device is built, since the constructor receives the record.
            record.deviceNumber = numberForNewDevice(usable);
            std::unique_ptr<DeviceModulePCIE> created;
            try {
                created = std::make_unique<DeviceModulePCIE>(record, *this);
            } catch (const ETLModuleNotInitialised&) {
                continue;  // why the library could not be bound is in the device's log
            }
            // The device is not in the list yet, so leaving the iteration deletes it.
            if (!created->HasFirmware()) {
                continue;
            }
            // The plain pointer is taken before ownership moves into the list, as the count below
            // still needs it.
            device = created.get();
            insertDevice(std::move(created));
            inserted = true;
        }
        // A device waiting for its reset stays listed but is not counted as usable.
        if (!device->resetPending() && device->HasFirmware()) {
            ++usable;
        }
    }
    CountAccessibleDevices();
    RefreshDeviceInfo();
    return inserted || usable != before;
}

InterfaceEnumeratorPCIE::InterfaceEnumeratorPCIE() : InterfaceEnumerator("PCI", "PCIe") {}

void InterfaceEnumeratorPCIE::ConfigureSystem(RegisterImage& image, IgnoreMap& data) {
    using namespace systemreg;
    image.setU32(implementedInterfaceType, image.u32(implementedInterfaceType) | (1u << 3));
    image.setU32(technologyToIgnoreSelector, typePCI);
    image.setU32(implementedTechnologyToIgnore, image.u32(implementedTechnologyToIgnore) | (1u << typePCI));
    const auto entry = data.find("PCI");
    // The enable flags are 32-bit words, one per technology, so the one for typePCI lies 4 * 10 =
    // 40 bytes in. It is 1 only if the map holds "I" under "PCI".
    image.setU32(technologyToIgnoreEnable + 4 * typePCI, entry != data.end() && entry->second == "I" ? 1 : 0);
}

bool InterfaceEnumeratorPCIE::UpdateInterfaceList(const IgnoreMap& data) {
    producerLog().logStandardMessage("%s: Scanning for kzPCIe interfaces...\n",
                                     "InterfaceEnumeratorPCIE::UpdateInterfaceList");
    bool created = false;
    if (InterfaceModulePCIE::instance() == nullptr) {
        interfaces_.push_back(std::make_unique<InterfaceModulePCIE>());
        created = true;
    }
    // Not null here, since the constructor registers the new object. The ignore state is renewed
    // on every call, also for an existing interface: no entry means none, "I" means ignore, any
    // other value means unignore.
    InterfaceModulePCIE* iface = InterfaceModulePCIE::instance();
    const auto entry = data.find(iface->GetID());
    iface->setIgnoreState(entry == data.end()    ? InterfaceModule::ignoreStateNone
                          : entry->second == "I" ? InterfaceModule::ignoreStateIgnore
                                                 : InterfaceModule::ignoreStateUnignore);
    return created;
}

}  // namespace kz
