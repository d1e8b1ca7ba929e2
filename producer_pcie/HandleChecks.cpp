/*
 * Turns the opaque handles of a consumer into the modules behind them, or throws ETLInvalidHandle.
 * A handle is first compared as a bare address with the system module's handle, the port registry
 * or the open sets, and is used as an object only after a match, so an unknown pointer is refused
 * without being read. Devices and streams count as valid from their add call to their remove call.
 * The device set has no mutex and depends on the process lock, while the stream map is guarded by
 * its own.
 */
#include "producer_pcie/HandleChecks.h"

#include <map>
#include <mutex>
#include <set>

#include "foundation/StringHelpers.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/InterfaceModule.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

namespace kz {

namespace {

// These registries are never destroyed: a consumer that leaves without closing the library has its modules
// torn down at exit, after statics made later than the system module, and their closers still look here.
std::set<const void*>& openDevices() {
    static auto* devices = new std::set<const void*>;
    return *devices;
}

std::mutex& openStreamsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::map<const void*, const void*>& openStreams() {
    static auto* streams = new std::map<const void*, const void*>;
    return *streams;
}

[[noreturn]] void refusePort(const void* handle) {
    throw ETLInvalidHandle(
        formatString("Invalid handle(source pointer: 0x%p, destination pointer: 0x%p)", handle, nullptr));
}

}  // namespace

// There is one system module at most, so the handle needs no look-up, only a comparison; with no
// current system module every handle is refused.
SystemModule& checkTLHandle(TL_HANDLE handle) {
    SystemModule* system = currentSystemModule();
    if (handle == nullptr || system == nullptr || handle != system->handle()) {
        throw ETLInvalidHandle("Invalid transport layer handle");
    }
    return *system;
}

PortRecord checkPortHandle(PORT_HANDLE handle) {
    const PortRecord record = findPort(handle);
    if (record.port == nullptr) {
        refusePort(handle);
    }
    return record;
}

PortRecord checkPortHandleChecked(PORT_HANDLE handle) {
    const PortRecord record = checkPortHandle(handle);
    if (record.kind == PortKind::remoteDevice) {
        // The kind decides the cast: only a record of kind remoteDevice is known to be a
        // DevicePort.
        auto& port = static_cast<DevicePort&>(*record.port);
        const SystemModule* system = currentSystemModule();
        // Without a system module legacy mode counts as off, so the device must then be open.
        const bool legacy = system != nullptr && system->legacyMode();
        if (!legacy && !port.IsDeviceOpen()) {
            throw ETLInvalidHandle(
                formatString("Invalid handle(DeviceModule of device '%s' is currently not open)",
                             port.GetPortID().c_str()));
        }
    }
    return record;
}

InterfaceModule& checkInterfaceHandle(IF_HANDLE handle) {
    const PortRecord record = findPort(handle);
    if (record.port == nullptr || record.kind != PortKind::interface) {
        refusePort(handle);
    }
    auto& module = static_cast<InterfaceModule&>(*record.port);
    // A registered interface is not necessarily open: the count is 0 until its first Open and
    // again after the last Close.
    if (module.openCount() == 0) {
        throw ETLInvalidHandle(formatString("Invalid handle(0x%p)", handle));
    }
    return module;
}

void refuseStalePort(const void* handle) {
    refusePort(handle);
}

void addOpenDevice(const void* device) {
    openDevices().insert(device);
}
void removeOpenDevice(const void* device) {
    openDevices().erase(device);
}
void addOpenStream(const void* stream, const void* device) {
    std::lock_guard<std::mutex> guard(openStreamsLock());
    // emplace keeps an existing entry, so adding a stream twice leaves it with its first device.
    openStreams().emplace(stream, device);
}
void removeOpenStream(const void* stream) {
    std::lock_guard<std::mutex> guard(openStreamsLock());
    openStreams().erase(stream);
}
// The mutex is free again on return, so the answer does not keep the stream or its device open.
void* deviceOfOpenStream(const void* stream) {
    std::lock_guard<std::mutex> guard(openStreamsLock());
    const auto entry = openStreams().find(stream);
    return entry == openStreams().end() ? nullptr : const_cast<void*>(entry->second);
}

void* findOpenDevice(const void* handle) {
    return openDevices().count(handle) != 0 ? const_cast<void*>(handle) : nullptr;
}

void* checkDeviceHandle(DEV_HANDLE handle) {
    if (handle == nullptr || openDevices().count(handle) == 0) {
        throw ETLInvalidHandle(formatString("Invalid device handle(source pointer: 0x%p)", handle));
    }
    return handle;
}

void* checkStreamHandle(DS_HANDLE handle) {
    // The result is carried out of the locked block so that the message is formatted and thrown
    // with the mutex already released.
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(openStreamsLock());
        open = handle != nullptr && openStreams().count(handle) != 0;
    }
    if (!open) {
        throw ETLInvalidHandle(formatString("Invalid stream handle(source pointer: 0x%p)", handle));
    }
    return handle;
}

}  // namespace kz
