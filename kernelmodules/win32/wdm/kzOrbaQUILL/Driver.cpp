// Driver bring-up, plug and play, power and the file-object callbacks.

#include <cstdio>
#include <cstring>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/DeviceContext.h"

using namespace kz::kernel;

namespace quill {

namespace {

constexpr std::uint32_t kConfigHeaderBytes = 64;
constexpr std::uint32_t kConfigStatus = 0x06;
constexpr std::uint8_t kStatusCapabilityList = 0x10;
constexpr std::uint32_t kConfigRevision = 0x08;
constexpr std::uint32_t kConfigHeaderType = 0x0E;
constexpr std::uint32_t kConfigSubsystemId = 0x2E;
// Header types 0 and 1 keep the capability pointer at 0x34, type 2 at 0x14.
constexpr std::uint32_t kCapabilityPointerType0 = 0x34;
constexpr std::uint32_t kCapabilityPointerType2 = 0x14;
constexpr std::uint8_t kCapabilityIdExpress = 0x10;
constexpr std::uint32_t kStandardCapabilityEnd = 0x100;
constexpr unsigned kMaxStandardCapabilities = 48;  // (256 - 64) / 4: a list longer than that loops
constexpr std::uint32_t kExtendedCapabilityStart = 0x100;
constexpr std::uint32_t kConfigSpaceBytes = 4096;
// (4096 - 256) / 4 = 960 headers at the most, one per aligned word of the extended space.
constexpr unsigned kMaxExtendedCapabilities = (kConfigSpaceBytes - kExtendedCapabilityStart) / 4;
constexpr std::uint16_t kExtendedIdSerialNumber = 3;
constexpr std::uint32_t kMaxReadRequestCap = 1024;
constexpr std::uint32_t kRingBytes = kRingSlots * kRingEntryBytes;
constexpr std::uint16_t kBusInterfaceVersion = 1;

// The framework's debug trace; the rest of the system reads none of it.
void trace(const char* what, NTSTATUS status) {
    if (!ntSuccess(status)) std::fprintf(stderr, "kzOrbaQUILL: %s failed with 0x%08x\n", what, static_cast<unsigned>(status));
}

// Stands in for the DMA enabler callbacks that have nothing to do here but must report success.
NTSTATUS successCallback(DmaEnabler*) { return STATUS_SUCCESS; }
NTSTATUS EvtDeviceD0Entry(Device*, PowerState) { return STATUS_SUCCESS; }
void EvtDeviceSelfManagedIoCleanup(Device*) {}
NTSTATUS EvtDeviceSelfManagedIoSuspend(Device*) { return STATUS_SUCCESS; }
void EvtFileClose(FileObject*) {}

void EvtIoStop(Queue*, Request* request, std::uint32_t actionFlags) {
    if (actionFlags & kStopRequestCancelable) {
        // STATUS_CANCELLED means that cancellation has already taken the request over, so it must
        // not be touched here any more.
        if (request->unmarkCancelable() == STATUS_CANCELLED) return;
    }
    // Every request this driver receives is completed by its own dispatch routine, also when it blocks there
    // (a buffer wait); completing it here as well would complete it twice. Purge and suspend acknowledge it,
    // and the release of the ring wakes any wait.
    request->stopAcknowledge(false);
}

// Device control requests get a queue of their own; reads and writes go to the default queue.
NTSTATUS CreateIoQueues(Device* device) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    QueueConfig ioctl;
    // A buffer wait blocks inside its dispatch routine. With one request at a time, the queue or
    // cancel request that could end the wait would be stuck behind it.
    ioctl.dispatch = DispatchType::Parallel;
    ioctl.powerManaged = PowerManaged::Yes;
    ioctl.ioDeviceControl = &EvtIoDeviceControl;
    ioctl.ioStop = &EvtIoStop;
    // Passive level, because the handlers may block and lock user pages.
    NTSTATUS status = Queue::create(device, ioctl, ExecutionLevel::Passive, &ctx->ioctlQueue);
    if (!ntSuccess(status)) {
        trace("IOCTL queue creation", status);
        return status;
    }
    // Without this the device control requests would go to the default queue, which has no handler
    // for them.
    status = device->configureRequestDispatching(ctx->ioctlQueue, RequestType::DeviceControl);
    if (!ntSuccess(status)) {
        trace("IOCTL dispatch configuration", status);
        return status;
    }
    QueueConfig rw;
    // One read or write at a time, so the two handlers do not overlap each other.
    rw.dispatch = DispatchType::Sequential;
    rw.defaultQueue = true;
    rw.ioRead = &EvtIoRead;
    rw.ioWrite = &EvtIoWrite;
    rw.ioStop = &EvtIoStop;
    status = Queue::create(device, rw, ExecutionLevel::Inherit, &ctx->defaultQueue);
    trace("default queue creation", status);
    return status;
}

// Builds what needs no registers: locks, events, DMA enabler, descriptor buffers, ring and queues.
// The order matters, since the common buffers come from the enabler and the queues may deliver
// requests that use all of it.
NTSTATUS InitializeDeviceContext(DEVICE_EXTENSION* ctx) {
    ctx->deviceLock.initialize();
    for (std::uint32_t i = 0; i < kRingSlots; ++i) {
        BufferSlot& slot = ctx->slots[i];
        // A notification event stays set until it is cleared, so a wait that starts after the
        // completion returns at once.
        slot.completionEvent.initialize(KernelEvent::Type::Notification, false);
        slot.slotLock.initialize();
        // Functions that get only the slot find its ring entry, transactions and address bit
        // through this index.
        slot.index = i;
    }
    ctx->ringReadIndex = ctx->ringWriteIndex = ctx->outstanding = ctx->pendingDoorbells = 0;
    // The requirement is given as a mask: 4 KiB alignment, which QueueBuffer also demands of every
    // address.
    ctx->device->setAlignmentRequirement(kPageMask);

    ctx->maximumPagesPerTransfer = kMaxPagesPerTransfer;
    DmaEnablerConfig dma;
    dma.profile = DmaProfile::ScatterGather64Duplex;
    dma.maximumLength = kMaxTransferLength;
    dma.adapterVersion = 3;
    dma.flush = &successCallback;
    dma.disable = &successCallback;
    dma.selfManagedIoStop = &successCallback;
    NTSTATUS status = DmaEnabler::create(ctx->device, dma, &ctx->dmaEnabler);
    if (!ntSuccess(status)) {
        trace("DMA enabler creation", status);
        return status;
    }
    const std::size_t fragment = ctx->dmaEnabler->fragmentLength(DmaDirection::ReadFromDevice);
    // Lowers the piece size to what the enabler can map at once: a fragment length of 1 MiB allows
    // 256 pages. QueueBuffer cuts its buffers by this value.
    if (fragment < ctx->maximumPagesPerTransfer * kPageBytes) ctx->maximumPagesPerTransfer = fragment / kPageBytes;
    ctx->dmaEnabler->setMaximumScatterGatherElements(ctx->maximumPagesPerTransfer);

    CreateDescriptorBuffers(ctx);  // a buffer that could not be created is never allotted

    // The ring is indispensable, unlike a single descriptor buffer: without it the initialisation
    // fails.
    NTSTATUS ringStatus = CommonBuffer::create(ctx->dmaEnabler, kRingBytes, &ctx->ringBuffer);
    if (ntSuccess(ringStatus)) {
        auto* base = static_cast<std::uint8_t*>(ctx->ringBuffer->virtualAddress());
        // With all entries 0, the ring holds no valid flag before the engine learns its address.
        std::memset(base, 0, kRingBytes);
        for (std::uint32_t i = 0; i < kRingSlots; ++i) {
            // The same entry seen from both sides: the driver writes through ringCpu, the engine
            // reads at ringDevice.
            ctx->ringCpu[i] = base + kRingEntryBytes * i;
            ctx->ringDevice[i] = ctx->ringBuffer->logicalAddress() + kRingEntryBytes * i;
        }
        status = CreateIoQueues(ctx->device);
    } else {
        trace("ring buffer creation", ringStatus);
        status = ringStatus;
    }
    queryPerformanceCounter(&ctx->counterFrequency);
    return status;
}

// A length of 0, as when no memory resource was found, maps nothing and fails like a failed
// mapping. The context changes only on success.
NTSTATUS MapRegisterRange(DEVICE_EXTENSION* ctx, std::uint64_t start, std::uint64_t length) {
    IoMapping* mapping = nullptr;
    if (length != 0) {
        // The newer mapping routine is looked up at run time, and the older one serves where it is
        // absent. Both map uncached, since register accesses must reach the device.
        if (MapIoSpaceExRoutine mapEx = systemMapIoSpaceEx()) {
            mapping = mapEx(start, length, PAGE_READWRITE_NOCACHE);
        } else {
            mapping = mapIoSpace(start, length, CacheType::NonCached);
        }
    }
    if (!mapping) return STATUS_INSUFFICIENT_RESOURCES;
    ctx->registerBase = mapping;
    ctx->registerLength = static_cast<std::uint32_t>(length);
    return STATUS_SUCCESS;
}

// Copies the PCI Express capability into the context, where EvtDeviceFileCreate reads the device
// control register from it. If none is found the copy stays as it was.
void ReadPciExpressCapability(DEVICE_EXTENSION* ctx, BusInterfaceStandard& bus) {
    std::uint8_t header[kConfigHeaderBytes] = {};
    // The header starts as zeros, so a read that delivers nothing shows no capability list and
    // ends at the next test.
    bus.getBusData(bus.context, PCI_WHICHSPACE_CONFIG, header, 0, sizeof header);
    if (!(header[kConfigStatus] & kStatusCapabilityList)) return;
    std::uint32_t pointerAt = kCapabilityPointerType0;
    // Bit 7 only marks a multi-function device, so 0x80 counts as type 0. Type 0 takes the default
    // branch, where the revision and subsystem ids are read.
    switch (header[kConfigHeaderType] & 0x7F) {
        case 1: pointerAt = kCapabilityPointerType0; break;
        case 2: pointerAt = kCapabilityPointerType2; break;
        default:
            ctx->revisionId = header[kConfigRevision];
            ctx->subsystemId = static_cast<std::uint16_t>(header[kConfigSubsystemId] | header[kConfigSubsystemId + 1] << 8);
            break;
    }
    // The two low bits of a capability pointer are reserved and must be masked off.
    std::uint32_t at = header[pointerAt] & 0xFCu;
    // A capability list that loops or points into the header is cut off.
    for (unsigned walked = 0; at >= kConfigHeaderBytes && at < kStandardCapabilityEnd && walked < kMaxStandardCapabilities;
         ++walked) {
        std::uint8_t entry[2] = {};
        if (bus.getBusData(bus.context, PCI_WHICHSPACE_CONFIG, entry, at, sizeof entry) != sizeof entry) return;
        if (entry[0] == kCapabilityIdExpress) {
            bus.getBusData(bus.context, PCI_WHICHSPACE_CONFIG, ctx->pciExpressCapability, at,
                           kPciExpressCapabilityBytes);
            return;
        }
        // The second byte of each capability is the offset of the next; 0 ends the list, as it
        // lies below the header's end.
        at = entry[1] & 0xFCu;
    }
}

// Walks the extended capabilities from 0x100 for the serial number. The number in the context
// changes only if all of it could be read.
void ReadDeviceSerialNumber(DEVICE_EXTENSION* ctx, BusInterfaceStandard& bus) {
    std::uint32_t at = kExtendedCapabilityStart;
    for (unsigned walked = 0; walked < kMaxExtendedCapabilities; ++walked) {
        std::uint8_t word[12] = {};
        if (bus.getBusData(bus.context, PCI_WHICHSPACE_CONFIG, word, at, 4) != 4) return;
        const std::uint32_t header = loadLe32(word);
        // All zeros means an empty list, all ones that nothing answered the read.
        if (header == 0 || header == 0xFFFFFFFFu) return;
        if ((header & 0xFFFF) == kExtendedIdSerialNumber) {
            if (bus.getBusData(bus.context, PCI_WHICHSPACE_CONFIG, word, at, sizeof word) == sizeof word) {
                // The 8 bytes of the number follow the 4-byte header.
                ctx->serialNumber = loadLe64(word + 4);
            }
            return;
        }
        // Header 0x14010003 has id 3 in the low 16 bits and its next capability at 0x140.
        const std::uint32_t next = header >> 20;
        // Offsets must rise, so the list cannot loop, and a whole 4-byte header must still fit
        // below 4096.
        if (next < kExtendedCapabilityStart || next <= at || next > kConfigSpaceBytes - 4) return;
        at = next;
    }
}

// Takes the interrupts and the first memory range from the resources, maps the registers, reads
// the configuration space and points the engine at the ring, which already exists since device
// add.
NTSTATUS EvtDevicePrepareHardware(Device* device, const ResourceList* raw, const ResourceList* translated) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    std::uint64_t start = 0, length = 0;
    bool haveMemory = false;
    ctx->interruptResources = 0;
    for (std::size_t i = 0; i < translated->count(); ++i) {
        const ResourceDescriptor* t = translated->descriptor(i);
        const ResourceDescriptor* r = raw ? raw->descriptor(i) : nullptr;
        // The raw and translated lists are read in parallel, and a missing partner stops the
        // start.
        if (!t || !r) return STATUS_DEVICE_CONFIGURATION_ERROR;
        if (t->type == ResourceDescriptor::Type::Interrupt) {
            ++ctx->interruptResources;
            CreateInterrupts(device, r, t);
        } else if (t->type == ResourceDescriptor::Type::Memory && !haveMemory) {
            haveMemory = true;
            start = t->start;
            length = t->length;
        }
    }
    NTSTATUS status = MapRegisterRange(ctx, start, length);
    if (!ntSuccess(status)) {
        trace("register mapping", status);
        return status;
    }

    BusInterfaceStandard bus;
    if (ntSuccess(device->queryInterface(kBusInterfaceStandardGuid, sizeof bus, kBusInterfaceVersion, &bus))) {
        ReadPciExpressCapability(ctx, bus);
        ReadDeviceSerialNumber(ctx, bus);
        // The query took a reference on the interface, which must be given back once the reads are
        // done.
        bus.interfaceDereference(bus.context);
    } else {
        // Zeros make EvtDeviceFileCreate fall back to the smallest read request, 128 bytes.
        std::memset(ctx->pciExpressCapability, 0, sizeof ctx->pciExpressCapability);
    }

    std::uint32_t busNumber = 0, address = 0, resultLength = 0;
    status = device->queryProperty(DeviceProperty::BusNumber, &busNumber, sizeof busNumber, &resultLength);
    trace("bus number query", status);
    status = device->queryProperty(DeviceProperty::Address, &address, sizeof address, &resultLength);
    trace("address query", status);
    ctx->pciLocation = busNumber << 8 | address;

    // Under the device lock, because the DPC uses the same indexes. The engine is stopped before
    // it gets its ring base, and its reset comes last.
    SpinLockGuard lock(ctx->deviceLock);
    writeRegister32(ctx->registerBase, kRegDmaControl, 0);
    ctx->outstanding = ctx->ringReadIndex = ctx->ringWriteIndex = 0;
    writeRegister32(ctx->registerBase, kRegRingBaseHigh, static_cast<std::uint32_t>(ctx->ringDevice[0] >> 32));
    writeRegister32(ctx->registerBase, kRegRingBaseLow, static_cast<std::uint32_t>(ctx->ringDevice[0]));
    writeRegister32(ctx->registerBase, kRegDmaReset, 0);
    return status;
}

NTSTATUS EvtDeviceReleaseHardware(Device* device, const ResourceList*) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    // Without a mapping there is nothing to undo, so a second call fails here and does not unmap
    // twice.
    if (!ctx || !ctx->registerBase || !ctx->registerLength) return STATUS_DEVICE_CONFIGURATION_ERROR;
    unmapIoSpace(ctx->registerBase);
    // The DPC and ReleaseSlot test this pointer before they touch a register.
    ctx->registerBase = nullptr;
    ctx->registerLength = 0;
    return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceD0Exit(Device* device, PowerState target) {
    if (target == PowerState::D3) {
        // Must come before ready is cleared: the engine is reset through its registers only while
        // ready is set.
        ResetDmaAndReleaseAll(device);
        contextOf(device)->ready.store(0);
    }
    return STATUS_SUCCESS;
}

// ready is cleared first, so the release below skips the engine reset. The purges must not wait
// for requests in progress, because a blocked buffer wait wakes only in the release that follows.
void EvtDeviceSurpriseRemoval(Device* device) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    ctx->ready.store(0);
    ctx->ioctlQueue->purgeNoWait();
    ctx->defaultQueue->purgeNoWait();
    ResetDmaAndReleaseAll(device);
}

void EvtDeviceFileCreate(Device* device, Request* request, FileObject*) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    if (!ctx) return request->complete(STATUS_DEVICE_CONFIGURATION_ERROR);
    ctx->openHandleCount.fetch_add(1);
    const std::uint16_t deviceControl = static_cast<std::uint16_t>(
        ctx->pciExpressCapability[kDeviceControlOffset] | ctx->pciExpressCapability[kDeviceControlOffset + 1] << 8);
    // Bits 12 to 14 hold the read request size as a power of two: code 2 gives 128 << 2 = 512
    // bytes, written as 512 / 8 = 64. Code 5 gives 4096, is cut to 1024 and written as 128.
    std::uint32_t maxReadRequest = 128u << ((deviceControl >> 12) & 7);
    if (maxReadRequest > kMaxReadRequestCap) maxReadRequest = kMaxReadRequestCap;
    if (ctx->registerBase) writeRegister32(ctx->registerBase, kRegMaxReadRequest, maxReadRequest / 8);
    request->complete(STATUS_SUCCESS);
}

void EvtFileCleanup(FileObject* file) {
    Device* device = file->device();
    DEVICE_EXTENSION* ctx = contextOf(device);
    // Atomic decrement that stops at 0: handles of other threads come and go at the same time.
    std::uint32_t count = ctx->openHandleCount.load();
    // A failed exchange reloads count, so the loop tries again with the current value.
    while (count > 0 && !ctx->openHandleCount.compare_exchange_weak(count, count - 1)) {
    }
    // After a successful exchange count still holds the value before the decrement, so 1 means
    // that this was the last handle. Only then are the buffers released; with 2 another handle
    // still uses them.
    if (count <= 1) ResetDmaAndReleaseAll(device);
}

void EvtDriverContextCleanup(Driver*) {}

}  // namespace

// All callbacks must be set on init before the device is created from it. Then come the interface,
// the owner record and the context, and ready last.
NTSTATUS EvtDriverDeviceAdd(Driver*, DeviceInit* init) {
    init->setIoType(IoType::Buffered);
    PnpPowerCallbacks pnp;
    pnp.d0Entry = &EvtDeviceD0Entry;
    pnp.d0Exit = &EvtDeviceD0Exit;
    pnp.prepareHardware = &EvtDevicePrepareHardware;
    pnp.releaseHardware = &EvtDeviceReleaseHardware;
    pnp.selfManagedIoCleanup = &EvtDeviceSelfManagedIoCleanup;
    pnp.selfManagedIoSuspend = &EvtDeviceSelfManagedIoSuspend;
    pnp.surpriseRemoval = &EvtDeviceSurpriseRemoval;
    init->setPnpPowerCallbacks(pnp);
    FileObjectCallbacks files;
    files.create = &EvtDeviceFileCreate;
    files.close = &EvtFileClose;
    files.cleanup = &EvtFileCleanup;
    files.autoForwardCleanupClose = true;
    init->setFileObjectCallbacks(files);

    Device* device = nullptr;
    NTSTATUS status = Device::create<DEVICE_EXTENSION>(init, &device);
    if (!ntSuccess(status)) {
        trace("device creation", status);
        return status;
    }
    DEVICE_EXTENSION* ctx = contextOf(device);
    if (!ctx) return STATUS_NO_MEMORY;
    ctx->device = device;  // the framework hands the context zeroed
    status = device->createDeviceInterface(kDeviceInterfaceGuid, nullptr);
    if (!ntSuccess(status)) {
        trace("device interface creation", status);
        return status;
    }
    // The owner record outlives file clean-up, DMA resets and (here, where each process runs its own kernel)
    // the process that wrote it.
    void* userInfo = nullptr;
    // A failure here is not fatal: driverUserInfo stays null and the device is still added.
    if (ntSuccess(device->openPersistentState("DriverUserInfo", sizeof(DriverUserInfo), &userInfo))) {
        ctx->driverUserInfo = static_cast<std::uint32_t*>(userInfo);
    }
    status = InitializeDeviceContext(ctx);
    if (!ntSuccess(status)) return status;
    // Set only when ring and queues exist, as ResetDmaAndReleaseAll relies on it before it writes
    // the ring address.
    ctx->ready.store(1);
    return STATUS_SUCCESS;
}

}  // namespace quill

// Exported with C linkage so that the loader finds it by its plain name. It only registers the
// driver; devices are set up later through the deviceAdd callback.
extern "C" __attribute__((visibility("default"))) NTSTATUS DriverEntry(DriverObject* object, const char* registryPath) {
    DriverConfig config;
    config.deviceAdd = &quill::EvtDriverDeviceAdd;
    config.cleanup = &quill::EvtDriverContextCleanup;
    Driver* driver = nullptr;
    const NTSTATUS status = driverCreate(object, registryPath, config, &driver);
    quill::trace("driver creation", status);
    return status;
}
