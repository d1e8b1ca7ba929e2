// A control-device driver of our own that exercises the I/O manager's packets, cancellation and timers.

#include <cstring>

#include "platform/kernel/Framework.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Wdm.h"

namespace {

using namespace kz::kernel;

constexpr std::uint32_t kEcho = ctlCode(FILE_DEVICE_NETWORK, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kHold = ctlCode(FILE_DEVICE_NETWORK, 0x802, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kReleaseAll = ctlCode(FILE_DEVICE_NETWORK, 0x803, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kOverstate = ctlCode(FILE_DEVICE_NETWORK, 0x804, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kProcess = ctlCode(FILE_DEVICE_NETWORK, 0x805, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kStartTimer = ctlCode(FILE_DEVICE_NETWORK, 0x806, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kTicks = ctlCode(FILE_DEVICE_NETWORK, 0x807, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kWaitAtDispatch = ctlCode(FILE_DEVICE_NETWORK, 0x808, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr std::uint32_t kFail = ctlCode(FILE_DEVICE_NETWORK, 0x809, METHOD_BUFFERED, FILE_ANY_ACCESS);

// State shared by the dispatch routines, the cancel routine and the timer's DPC. The device is
// kept for the unload routine.
struct Globals {
    DeviceObject* device = nullptr;
    SpinLock lock;
    ListEntry held;  // guarded by lock
    Timer timer;
    Dpc dpc;
    std::uint32_t ticks = 0;  // guarded by lock
    KIRQL dpcIrql = PASSIVE_LEVEL;
} g;

// Returns the status from its argument, because the packet must not be touched once it has been
// completed.
NTSTATUS complete(Irp* irp, NTSTATUS status, std::uint64_t information) {
    irp->ioStatus.status = status;
    irp->ioStatus.information = information;
    ioCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

void cancelHeld(DeviceObject*, Irp* irp) {
    // Entered with the cancel spin lock held. Releasing it to DISPATCH_LEVEL keeps the level
    // raised, as acquireAtDpcLevel requires. The level saved in the packet is restored just before
    // completion.
    ioReleaseCancelSpinLock(DISPATCH_LEVEL);
    g.lock.acquireAtDpcLevel();
    removeEntryList(&irp->listEntry);
    g.lock.releaseFromDpcLevel();
    lowerIrql(irp->cancelIrql);
    complete(irp, STATUS_CANCELLED, 0);
}

NTSTATUS hold(Irp* irp) {
    SpinLockGuard lock(g.lock);
    // Once a packet is marked pending, the dispatch routine must return STATUS_PENDING, even on
    // the path below that completes it at once.
    ioMarkIrpPending(irp);
    ioSetCancelRoutine(irp, &cancelHeld);
    // Covers a cancel that came before the routine was set. If the routine can be taken back, the
    // packet is ours to complete. If not, cancelHeld has it and waits for our lock, so the packet
    // must still be queued for it to unlink.
    if (irp->cancel.load() && ioSetCancelRoutine(irp, nullptr)) {
        irp->ioStatus.status = STATUS_CANCELLED;
        irp->ioStatus.information = 0;
        ioCompleteRequest(irp, IO_NO_INCREMENT);
        return STATUS_PENDING;
    }
    insertTailList(&g.held, &irp->listEntry);
    return STATUS_PENDING;
}

// Completes the held packets (of one file object, or all) that can still be taken from their cancel routine.
void releaseHeld(IoFileObject* onlyFile, NTSTATUS status) {
    ListEntry done;
    initializeListHead(&done);
    {
        SpinLockGuard lock(g.lock);
        for (ListEntry* e = g.held.flink; e != &g.held;) {
            // Read before the entry moves, since inserting it into the other list overwrites its
            // links.
            ListEntry* next = e->flink;
            Irp* irp = containingRecord<Irp, &Irp::listEntry>(e);
            // Getting the cancel routine back decides who completes the packet. A null result
            // means that a cancel has already claimed it, so it stays in the list for cancelHeld
            // to remove.
            if ((!onlyFile || irp->fileObject == onlyFile) && ioSetCancelRoutine(irp, nullptr)) {
                removeEntryList(e);
                insertTailList(&done, e);
            }
            e = next;
        }
    }
    // The packets are completed after the lock is dropped, from a private list that no other
    // routine can reach.
    while (!isListEmpty(&done)) {
        Irp* irp = containingRecord<Irp, &Irp::listEntry>(removeHeadList(&done));
        // A released read reports its full length, since onRead filled the buffer before holding
        // it. A cancelled one reports 0.
        complete(irp, status, status == STATUS_SUCCESS ? irp->readLength : 0);
    }
}

void tick(Dpc*, void*, void*, void*) {
    // A DPC already runs at DISPATCH_LEVEL, so the lock is taken without raising the level, and
    // the level recorded below is the DPC's own.
    g.lock.acquireAtDpcLevel();
    ++g.ticks;
    g.dpcIrql = currentIrql();
    g.lock.releaseFromDpcLevel();
}

NTSTATUS onCreate(DeviceObject*, Irp* irp) { return complete(irp, STATUS_SUCCESS, 0); }
NTSTATUS onClose(DeviceObject*, Irp* irp) { return complete(irp, STATUS_SUCCESS, 0); }
NTSTATUS onCleanup(DeviceObject*, Irp* irp) {
    // Ends the packets still held for this file object, so that the close is not left waiting on
    // them.
    releaseHeld(irp->fileObject, STATUS_CANCELLED);
    return complete(irp, STATUS_SUCCESS, 0);
}

// A read fills the caller's buffer through its list and is held until released.
NTSTATUS onRead(DeviceObject*, Irp* irp) {
    if (!irp->mdlAddress) return complete(irp, STATUS_INVALID_PARAMETER, 0);
    auto* data = static_cast<std::uint8_t*>(mmGetSystemAddressForMdlSafe(irp->mdlAddress, PagePriority::High));
    if (!data) return complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    std::memset(data, 0x5A, irp->readLength);
    return hold(irp);
}

NTSTATUS onControl(DeviceObject*, Irp* irp) {
    auto* buffer = static_cast<std::uint8_t*>(irp->systemBuffer);
    switch (irp->ioControlCode) {
        case kEcho: {
            // Buffered requests share one system buffer for input and output, so the echo is
            // already in place and just needs its length. Input of 3 with room for 2 ends as an
            // overflow with 0 bytes.
            std::uint32_t n = irp->inputBufferLength;
            if (n > irp->outputBufferLength) return complete(irp, STATUS_BUFFER_OVERFLOW, 0);
            return complete(irp, STATUS_SUCCESS, n);
        }
        case kFail:
            // Writes a pattern and reports the full length along with an error, so that a caller
            // can tell whether failed output was copied back.
            if (buffer && irp->outputBufferLength) std::memset(buffer, 0xEE, irp->outputBufferLength);
            return complete(irp, STATUS_INVALID_PARAMETER, irp->outputBufferLength);
        case kHold: return hold(irp);
        case kReleaseAll:
            releaseHeld(nullptr, STATUS_SUCCESS);
            return complete(irp, STATUS_SUCCESS, 0);
        case kOverstate: return complete(irp, STATUS_SUCCESS, irp->outputBufferLength + 1);
        case kProcess:
            if (irp->outputBufferLength < 4) return complete(irp, STATUS_BUFFER_TOO_SMALL, 4);
            std::memcpy(buffer, &irp->fileObject->processId, 4);
            return complete(irp, STATUS_SUCCESS, 4);
        case kStartTimer:
            // A negative due time is relative, in 100 ns units: -10000 is 1 ms from now, followed
            // by a period of 1 ms.
            setTimer(&g.timer, -10000, 1, &g.dpc);
            return complete(irp, STATUS_SUCCESS, 0);
        case kTicks: {
            if (irp->outputBufferLength < 8) return complete(irp, STATUS_BUFFER_TOO_SMALL, 8);
            // Held over both copies, so that the count and the level come from the same tick.
            SpinLockGuard lock(g.lock);
            std::memcpy(buffer, &g.ticks, 4);
            const std::uint32_t irql = g.dpcIrql;
            std::memcpy(buffer + 4, &irql, 4);
            irp->ioStatus.status = STATUS_SUCCESS;
            irp->ioStatus.information = 8;
            ioCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_SUCCESS;
        }
        case kWaitAtDispatch: {
            KernelEvent event;
            event.initialize(KernelEvent::Type::Notification, false);
            const std::int64_t oneMs = -10000;
            // The guard raises the level to DISPATCH_LEVEL. The event is not signalled by anyone,
            // so the wait below would have to block there.
            SpinLockGuard lock(g.lock);
            event.wait(ProcessorMode::Kernel, false, &oneMs);
            return complete(irp, STATUS_SUCCESS, 0);
        }
        default: return complete(irp, STATUS_NOT_SUPPORTED, 0);
    }
}

void onUnload(DriverObject*) {
    // The order matters: cancelling stops new DPCs from being queued, and the flush lets queued
    // ones finish before the timer and device go.
    cancelTimer(&g.timer);
    flushQueuedDpcs();
    deleteTimer(&g.timer);
    ioDeleteSymbolicLink("\\DosDevices\\kzwdmtest");
    ioDeleteDevice(g.device);
    setTimerResolution(10000, false);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DriverObject* driver, const char*) {
    setMajorFunction(driver, IRP_MJ_CREATE, &onCreate);
    setMajorFunction(driver, IRP_MJ_CLOSE, &onClose);
    setMajorFunction(driver, IRP_MJ_CLEANUP, &onCleanup);
    setMajorFunction(driver, IRP_MJ_READ, &onRead);
    setMajorFunction(driver, IRP_MJ_DEVICE_CONTROL, &onControl);
    setDriverUnload(driver, &onUnload);
    // The list, timer and DPC are set up before the device exists, so that no request can meet
    // them uninitialized.
    initializeListHead(&g.held);
    g.ticks = 0;
    initializeTimer(&g.timer);
    initializeDpc(&g.dpc, &tick, nullptr);
    NTSTATUS status = ioCreateDevice(driver, 16, "\\Device\\kzwdmtest", FILE_DEVICE_NETWORK, 0, false, &g.device);
    if (!ntSuccess(status)) return status;
    // Makes reads arrive with a memory list, which onRead relies on. The buffered control codes
    // are unaffected.
    g.device->flags |= DO_DIRECT_IO;
    g.device->flags &= ~DO_DEVICE_INITIALIZING;
    status = ioCreateSymbolicLink("\\DosDevices\\kzwdmtest", "\\Device\\kzwdmtest");
    if (!ntSuccess(status)) {
        // The unload routine does not run after a failed entry, so the device has to be deleted
        // here.
        ioDeleteDevice(g.device);
        return status;
    }
    // Requested last, so that a failed start leaves no resolution request behind. onUnload
    // withdraws it with the same value.
    setTimerResolution(10000, true);
    return STATUS_SUCCESS;
}
