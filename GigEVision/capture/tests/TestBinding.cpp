/*
 * Puts the capture logic behind a control device with one adapter context and a table of
 * callbacks, several of which give fixed answers. Loading runs entry, which hands the table to the
 * capture code, routes the driver's requests to its dispatch functions, and then creates the
 * adapter, the device and the symbolic link in that order. The callbacks that look up an adapter
 * and the exported helpers share one file-level adapter pointer, set by entry and cleared by
 * unload. Whether the adapter counts as attached depends solely on its module pointer being
 * non-null.
 */
#include "GigEVision/capture/tests/TestBinding.h"

#include <cstring>

#include "GigEVision/capture/BlockRequests.h"
#include "GigEVision/capture/ControlInterface.h"
#include "platform/kernel/Wdm.h"

namespace netgrabtest {

namespace kk = kz::kernel;
using netgrab::NETGRAB_ADAPTER_CONTEXT;

namespace {

constexpr const char* kDriverName = "netgrabtest";
NETGRAB_ADAPTER_CONTEXT* adapter = nullptr;
kk::DeviceObject* device = nullptr;
int attachedModule;  // stands for the binding's module

// Matches by MAC address, so a handle finds the adapter only while one exists; after unload the
// look-up gives null.
NETGRAB_ADAPTER_CONTEXT* adapterOfHandle(const netgrab::NETGRAB_HANDLE_CONTEXT* h) {
    return adapter && std::memcmp(h->adapterMac, adapter->mac, 6) == 0 ? adapter : nullptr;
}

kk::NTSTATUS adapterOfName(const std::uint8_t* name, std::uint32_t bytes, NETGRAB_ADAPTER_CONTEXT** out,
                           void** binding) {
    *binding = nullptr;
    // The terminator is left out: 8 units of 2 bytes make 16, less 2 gives 14. A longer input
    // still matches when its first 14 bytes do.
    constexpr std::uint32_t kNameBytes = sizeof kTestAdapterName - sizeof(char16_t);
    if (!name || bytes < kNameBytes || std::memcmp(name, kTestAdapterName, kNameBytes) != 0) {
        return kk::STATUS_INVALID_HANDLE;
    }
    *out = adapter;
    return kk::STATUS_SUCCESS;
}

kk::NTSTATUS listAdapters(std::uint8_t*, std::uint32_t, std::uint64_t* information) {
    *information = 0;
    return kk::STATUS_SUCCESS;
}

kk::NTSTATUS channelCodeState(NETGRAB_ADAPTER_CONTEXT*) { return kk::STATUS_SUCCESS; }
bool adapterAttached(NETGRAB_ADAPTER_CONTEXT* a) { return a->module != nullptr; }
// Refuses each frame without touching it, so its memory stays with the caller.
kk::NTSTATUS sendOwnFrame(NETGRAB_ADAPTER_CONTEXT*, std::uint8_t*, std::uint32_t) {
    return kk::STATUS_INSUFFICIENT_RESOURCES;
}
kk::NTSTATUS rssParameters(NETGRAB_ADAPTER_CONTEXT*, std::uint8_t*, std::uint32_t, std::uint64_t* information) {
    *information = 0;
    return kk::STATUS_INVALID_DEVICE_REQUEST;
}
void afterOpen(NETGRAB_ADAPTER_CONTEXT*) {}
void releaseBinding(void*) {}

const netgrab::CaptureBinding kBinding{&adapterOfHandle,
                                       &adapterOfName,
                                       &releaseBinding,
                                       &listAdapters,
                                       &channelCodeState,
                                       &adapterAttached,
                                       &sendOwnFrame,
                                       &rssParameters,
                                       &afterOpen,
                                       0x00001234,
                                       -1,
                                       false,
                                       false};

void unload(kk::DriverObject*) {
    // The link goes first, so no new open by that name can reach the device while it is being
    // deleted.
    kk::ioDeleteSymbolicLink("\\DosDevices\\netgrabtest");
    kk::ioDeleteDevice(device);
    device = nullptr;
    netgrab::FreeAdapterContext(adapter);
    adapter = nullptr;
}

kk::NTSTATUS entry(kk::DriverObject* driver, const char*) {
    netgrab::CaptureInitialize(&kBinding);
    kk::setMajorFunction(driver, kk::IRP_MJ_CREATE, &netgrab::DispatchCreate);
    kk::setMajorFunction(driver, kk::IRP_MJ_CLEANUP, &netgrab::DispatchCleanup);
    kk::setMajorFunction(driver, kk::IRP_MJ_CLOSE, &netgrab::DispatchClose);
    kk::setMajorFunction(driver, kk::IRP_MJ_READ, &netgrab::DispatchRead);
    kk::setMajorFunction(driver, kk::IRP_MJ_DEVICE_CONTROL, &netgrab::DispatchDeviceControl);
    kk::setDriverUnload(driver, &unload);
    adapter = netgrab::CreateAdapterContext(kTestMac);
    if (!adapter) return kk::STATUS_INSUFFICIENT_RESOURCES;
    netgrab::InitializeAdapterForAttach(adapter);
    // Here the pointer is just tested for null, so the address of a plain int will do.
    adapter->module = &attachedModule;
    kk::NTSTATUS status = kk::ioCreateDevice(driver, 0, "\\Device\\netgrabtest", kk::FILE_DEVICE_NETWORK, 0, false, &device);
    if (!kk::ntSuccess(status)) return status;
    device->flags |= kk::DO_DIRECT_IO;
    device->flags &= ~kk::DO_DEVICE_INITIALIZING;
    return kk::ioCreateSymbolicLink("\\DosDevices\\netgrabtest", "\\Device\\netgrabtest");
}

}  // namespace

bool loadTestCapture() { return kk::ntSuccess(kk::ioCreateDriver(kDriverName, &entry)); }
void unloadTestCapture() { kk::ioDeleteDriver(kDriverName); }
NETGRAB_ADAPTER_CONTEXT* testAdapter() { return adapter; }

// Needs a loaded driver, since the lock is reached through the adapter. Taking it keeps the change
// from falling into the middle of work done under the same lock.
void setTestAdapterAttached(bool attached) {
    kk::SpinLockGuard lock(adapter->lock);
    adapter->module = attached ? &attachedModule : nullptr;
}

}  // namespace netgrabtest
