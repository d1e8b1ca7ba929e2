#pragma once

// The device context that every part of the driver shares, the ring and descriptor formats, and the driver's
// internal functions.

#include <atomic>
#include <bit>
#include <cstdint>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/kernel/Dma.h"
#include "platform/kernel/Framework.h"
#include "platform/kernel/ObjectReference.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"

namespace quill {

using kz::kernel::NTSTATUS;

inline constexpr std::uint32_t kRingSlots = 1024;
inline constexpr std::uint32_t kRingIndexMask = kRingSlots - 1;
inline constexpr std::uint32_t kRingEntryBytes = 16;
inline constexpr std::uint32_t kRingEntryValid = 0x80000000u;
inline constexpr std::uint32_t kPageBytes = 4096;
inline constexpr std::uint32_t kPageMask = kPageBytes - 1;
inline constexpr std::uint32_t kDescriptorBuffers = 64;
inline constexpr std::uint32_t kPagesPerDescriptorBuffer = 32;
inline constexpr std::uint32_t kDescriptorBufferBytes = kPagesPerDescriptorBuffer * kPageBytes;  // 128 KiB
inline constexpr std::uint32_t kDescriptorPages = kDescriptorBuffers * kPagesPerDescriptorBuffer;  // 2048
inline constexpr std::uint32_t kEntriesPerPage = kPageBytes / 8;
inline constexpr std::uint32_t kLinkEntry = 16383;  // entry of the first group that links to the second
inline constexpr std::uint32_t kMaxChunksOneGroup = 16382;
inline constexpr std::uint32_t kMaxChunks = 32766;
inline constexpr std::uint32_t kTransactionsPerSlot = 64;
inline constexpr std::uint64_t kMaxPagesPerTransfer = 16384;
inline constexpr std::size_t kMaxTransferLength = 0x4000000;
inline constexpr std::uint32_t kInterruptKinds = 4;  // DMA, IO, statistic, sensor controller
inline constexpr std::uint32_t kPciExpressCapabilityBytes = 44;
inline constexpr std::uint32_t kDeviceControlOffset = 8;  // in the PCI Express capability
inline constexpr std::uint32_t kLinkStatusOffset = 18;
inline constexpr std::uint32_t kUserEventTag = kz::kernel::poolTag("KZEV");

enum SlotState : std::uint32_t { kSlotFree = 0, kSlotLocked = 1, kSlotProgrammed = 2, kSlotCompleted = 3 };

// A run of 1 to 32 descriptor pages inside one descriptor buffer.
struct DescriptorGroup {
    std::uint32_t position;  // bits 0..15 first bitmap bit, bits 16..20 pages - 1
    std::uint16_t pagesRequested;
    std::uint8_t* cpuAddress;
    std::uint64_t deviceAddress;
};

// One ring slot. slotLock guards the fields below it except where noted; state and userAddress are atomic
// because the DMA DPC and the address search read them without the slot lock.
struct BufferSlot {
    std::uint32_t index;
    kz::kernel::KernelEvent completionEvent;
    kz::kernel::SpinLock slotLock;
    std::atomic<std::uint64_t> userAddress;  // 0 = free
    kz::kernel::Mdl* mdl;
    std::uint32_t pagesLocked;
    std::uint32_t resultLength;
    std::uint64_t completionSequence;
    std::atomic<std::uint32_t> state;
    std::uint32_t descriptorGroups;
    DescriptorGroup groups[2];
    std::uint32_t groupSwitches;
    std::uint64_t* lastWrittenEntry;
    std::uint32_t entriesWritten;
    std::uint32_t dmaTransactions;
};

// The 8-byte pool block that holds a referenced user event.
struct UserEventBlock {
    kz::kernel::ReferencedObject* event;
};
static_assert(sizeof(UserEventBlock) == 8);

// The device context. deviceLock guards ring indices, outstanding and pending counts, the descriptor bitmap
// and the DMA registers; eventLock guards the three user-event references; queueMutex serialises buffer
// queue requests from the check of the slot to the end of the request.
struct DEVICE_EXTENSION {
    kz::kernel::SpinLock deviceLock;
    kz::kernel::Device* device;
    kz::kernel::Queue* defaultQueue;
    kz::kernel::Queue* ioctlQueue;
    std::atomic<std::uint32_t> openHandleCount;
    std::atomic<std::uint64_t> completionSequence;
    kz::kernel::Interrupt* interrupts[kInterruptKinds];
    std::uint32_t interruptsCreated;
    std::uint32_t interruptResources;  // interrupt resources seen by prepare hardware
    std::uint32_t slotsToComplete;
    std::uint8_t pciExpressCapability[kPciExpressCapabilityBytes];
    kz::kernel::DmaEnabler* dmaEnabler;
    std::uint64_t maximumPagesPerTransfer;
    kz::kernel::DmaTransaction* transactions[kRingSlots][kTransactionsPerSlot];
    std::uint32_t ringReadIndex;
    std::uint32_t ringWriteIndex;
    std::uint32_t outstanding;
    std::uint32_t pendingDoorbells;
    BufferSlot slots[kRingSlots];
    // A bit per slot that holds a user address, set before the address is stored and cleared after it is
    // cleared: the search by address reads only those slots.
    std::atomic<std::uint64_t> addressedSlots[kRingSlots / 64];
    kz::kernel::CommonBuffer* ringBuffer;
    std::uint8_t* ringCpu[kRingSlots];
    std::uint64_t ringDevice[kRingSlots];
    std::uint32_t descriptorBitmap[kDescriptorPages / 32];
    kz::kernel::CommonBuffer* descriptorBuffers[kDescriptorBuffers];
    std::uint8_t* descriptorCpu[kDescriptorBuffers];
    kz::kernel::IoMapping* registerBase;
    std::uint32_t registerLength;
    std::uint8_t revisionId;
    std::uint16_t subsystemId;
    std::uint32_t pciLocation;
    std::uint64_t serialNumber;
    UserEventBlock* ioEvent;
    UserEventBlock* statisticEvent;
    UserEventBlock* sensorControllerEvent;
    kz::kernel::SpinLock eventLock;
    std::atomic<std::uint32_t> slowAllOnesReads;
    std::int64_t counterFrequency;
    std::uint32_t* driverUserInfo;  // two u32 in state that outlives the process; null if unavailable
    kz::kernel::FastMutex queueMutex;
    std::atomic<std::uint8_t> ready;
};

inline DEVICE_EXTENSION* contextOf(kz::kernel::Device* device) { return device->context<DEVICE_EXTENSION>(); }

// Driver.cpp
NTSTATUS EvtDriverDeviceAdd(kz::kernel::Driver* driver, kz::kernel::DeviceInit* init);
// RegisterAccess.cpp
void EvtIoRead(kz::kernel::Queue* queue, kz::kernel::Request* request, std::size_t length);
void EvtIoWrite(kz::kernel::Queue* queue, kz::kernel::Request* request, std::size_t length);
// DmaRing.cpp
NTSTATUS CreateDescriptorBuffers(DEVICE_EXTENSION* ctx);
void QueueBuffer(DEVICE_EXTENSION* ctx, kz::kernel::Request* request, std::uint8_t* record);
void WaitBuffer(DEVICE_EXTENSION* ctx, kz::kernel::Request* request, std::uint8_t* record, std::size_t length);
void CancelBuffer(DEVICE_EXTENSION* ctx, kz::kernel::Request* request, std::uint64_t address, std::size_t length);
void ResetDmaEngine(DEVICE_EXTENSION* ctx);  // device lock held
void ResetDmaAndReleaseAll(kz::kernel::Device* device);
void EvtInterruptDpcDma(kz::kernel::Interrupt* interrupt, kz::kernel::Device* device);
// Interrupts.cpp
void CreateInterrupts(kz::kernel::Device* device, const kz::kernel::ResourceDescriptor* raw,
                      const kz::kernel::ResourceDescriptor* translated);
NTSTATUS SetUserEvent(DEVICE_EXTENSION* ctx, kz::kernel::Request* request, UserEventBlock** slot);
void ReleaseUserEvents(DEVICE_EXTENSION* ctx);
// Ioctl.cpp
void EvtIoDeviceControl(kz::kernel::Queue* queue, kz::kernel::Request* request, std::size_t outputLength,
                        std::size_t inputLength, std::uint32_t ioControlCode);

// Little-endian access to records and descriptor memory.
inline std::uint32_t loadLe32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}
inline std::uint64_t loadLe64(const std::uint8_t* p) {
    return std::uint64_t{loadLe32(p)} | std::uint64_t{loadLe32(p + 4)} << 32;
}
inline void storeLe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}
// A u64 in little-endian byte order, for a store through a u64 pointer.
inline std::uint64_t toLe64(std::uint64_t v) {
    if constexpr (std::endian::native == std::endian::little) return v;
    return __builtin_bswap64(v);
}
inline void storeLe64(std::uint8_t* p, std::uint64_t v) {
    storeLe32(p, static_cast<std::uint32_t>(v));
    storeLe32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace quill
