#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/Dma.h"
#include "platform/kernel/List.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/Sync.h"

// The I/O manager's driver model below the framework: named device objects with symbolic links, a dispatch table
// per device, I/O request packets with buffered and direct I/O, file objects, pending marks and cancellation.
// User mode reaches a device through its link: "\\.\NAME" opens "\DosDevices\NAME".

namespace kz::kernel {

struct DriverObject;
struct DeviceObject;
struct Irp;

inline constexpr std::uint8_t IRP_MJ_CREATE = 0x00;
inline constexpr std::uint8_t IRP_MJ_CLOSE = 0x02;
inline constexpr std::uint8_t IRP_MJ_READ = 0x03;
inline constexpr std::uint8_t IRP_MJ_WRITE = 0x04;
inline constexpr std::uint8_t IRP_MJ_DEVICE_CONTROL = 0x0E;
inline constexpr std::uint8_t IRP_MJ_CLEANUP = 0x12;
inline constexpr std::uint8_t IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

inline constexpr std::uint32_t DO_BUFFERED_IO = 0x00000004;
inline constexpr std::uint32_t DO_DIRECT_IO = 0x00000010;
inline constexpr std::uint32_t DO_DEVICE_INITIALIZING = 0x00000080;

inline constexpr std::uint32_t FILE_DEVICE_NETWORK = 0x12;
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;
constexpr std::uint32_t ctlCode(std::uint32_t deviceType, std::uint32_t function, std::uint32_t method,
                                std::uint32_t access) {
    return deviceType << 16 | access << 14 | function << 2 | method;
}

inline constexpr std::int8_t IO_NO_INCREMENT = 0;

using DriverDispatch = NTSTATUS (*)(DeviceObject* device, Irp* irp);
using DriverUnload = void (*)(DriverObject* driver);
using DriverCancel = void (*)(DeviceObject* device, Irp* irp);

// A driver built into the calling program rather than loaded from a module: its entry runs at once with a driver
// object of its own; ioDeleteDriver runs its unload routine.
NTSTATUS ioCreateDriver(const char* name, NTSTATUS (*entry)(DriverObject* driver, const char* registryPath));
void ioDeleteDriver(const char* name);

// The driver object's dispatch table and unload routine.
void setMajorFunction(DriverObject* driver, std::uint8_t major, DriverDispatch routine);
void setDriverUnload(DriverObject* driver, DriverUnload routine);

struct IoFileObject {
    DeviceObject* deviceObject = nullptr;
    void* fsContext = nullptr;
    void* fsContext2 = nullptr;
    std::uint32_t processId = 0;  // of the process that opened it
};

struct DeviceObject {
    DriverObject* driverObject = nullptr;
    void* deviceExtension = nullptr;  // zeroed, of the size given at creation
    std::uint32_t flags = 0;
    std::uint32_t deviceType = 0;
    DriverDispatch majorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};  // copied from the driver at creation
};

// name: "\Device\NAME". STATUS_OBJECT_NAME_COLLISION when the name exists.
NTSTATUS ioCreateDevice(DriverObject* driver, std::uint32_t extensionSize, const char* name,
                        std::uint32_t deviceType, std::uint32_t characteristics, bool exclusive,
                        DeviceObject** out);
// The device goes away when its last file object closed.
void ioDeleteDevice(DeviceObject* device);
NTSTATUS ioCreateSymbolicLink(const char* link, const char* deviceName);
NTSTATUS ioDeleteSymbolicLink(const char* link);
// Device objects not gone yet (deleted ones with open files included).
std::size_t liveDeviceObjects();

struct IoStatusBlock {
    NTSTATUS status = STATUS_SUCCESS;
    std::uint64_t information = 0;
};

// One I/O request. Parameters of the current stack location are fields of the packet itself.
struct Irp {
    std::uint8_t majorFunction = 0;
    IoFileObject* fileObject = nullptr;
    ProcessorMode requestorMode = ProcessorMode::User;
    void* systemBuffer = nullptr;  // buffered I/O: input copied in, output copied back at completion
    Mdl* mdlAddress = nullptr;     // direct I/O: the caller's read buffer, locked; secondary lists follow it
    std::uint32_t inputBufferLength = 0;
    std::uint32_t outputBufferLength = 0;
    std::uint32_t ioControlCode = 0;
    std::uint32_t readLength = 0;
    std::uint64_t byteOffset = 0;
    IoStatusBlock ioStatus;
    std::atomic<bool> cancel{false};
    KIRQL cancelIrql = PASSIVE_LEVEL;
    std::atomic<DriverCancel> cancelRoutine{nullptr};
    bool pendingReturned = false;
    void* driverContext[4] = {};
    ListEntry listEntry;  // the driver's while it holds the packet
};

void ioMarkIrpPending(Irp* irp);
// Atomically sets (or, with null, clears) the cancel routine; returns the one before.
DriverCancel ioSetCancelRoutine(Irp* irp, DriverCancel routine);
// Completes the packet; a second completion stops the process, as does a success or warning with more
// information than the output buffer holds.
void ioCompleteRequest(Irp* irp, std::int8_t priorityBoost);
// The global cancel spin lock; a cancel routine is called with it held and releases it.
KIRQL ioAcquireCancelSpinLock();
void ioReleaseCancelSpinLock(KIRQL irql);

// A list over [virtualAddress, +length). With an irp: the first list becomes its mdlAddress, a secondary one is
// chained behind it and freed with the packet.
Mdl* ioAllocateMdl(void* virtualAddress, std::uint32_t length, bool secondaryBuffer, Irp* irp);
void ioFreeMdl(Mdl* mdl);
enum class PagePriority { Low, Normal, High };
// The system-space address of a locked list (here the caller's own address); null when the mapping fails.
void* mmGetSystemAddressForMdlSafe(Mdl* mdl, PagePriority priority);
// Describes non-paged memory that needs no probe.
void mmBuildMdlForNonPagedPool(Mdl* mdl);
// Outstanding packets of every device.
std::size_t liveIrps();
// Waits until close requests deferred to the I/O manager's worker have run.
void flushIoWork();

}  // namespace kz::kernel
