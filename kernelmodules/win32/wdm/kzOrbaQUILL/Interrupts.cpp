// Interrupts: the common service routine, the single-interrupt mode and the user events of three of them.

#include "kernelmodules/win32/wdm/kzOrbaQUILL/DeviceContext.h"

using namespace kz::kernel;

namespace quill {

namespace {

enum : std::uint32_t { kDma = 0, kIo = 1, kStatistic = 2, kSensorController = 3 };
// Keeps the low four status bits, one per interrupt kind, so that a bit outside them can neither
// queue a DPC nor make SingleInterruptIsr claim the interrupt.
constexpr std::uint32_t kStatusBits = 0xF;

NTSTATUS interruptSuccess(Interrupt*, Device*) { return STATUS_SUCCESS; }

// The slot comes as a member pointer, not as its value, so that it is read inside the lock. A null
// slot means that no event is registered, and the signal is dropped.
void signalUserEvent(DEVICE_EXTENSION* ctx, UserEventBlock* DEVICE_EXTENSION::*which) {
    // The reference is swapped and released under the same lock, so it cannot go while it is signalled.
    SpinLockGuard lock(ctx->eventLock);
    if (UserEventBlock* block = ctx->*which) setEvent(block->event, 1);
}

void EvtInterruptDpcIoEvent(Interrupt*, Device* device) { signalUserEvent(contextOf(device), &DEVICE_EXTENSION::ioEvent); }
void EvtInterruptDpcStatistic(Interrupt*, Device* device) {
    signalUserEvent(contextOf(device), &DEVICE_EXTENSION::statisticEvent);
}
void EvtInterruptDpcSensorController(Interrupt*, Device* device) {
    signalUserEvent(contextOf(device), &DEVICE_EXTENSION::sensorControllerEvent);
}

// Bit n of the status stands for kind n: a status of 0x5 queues the DPCs of kinds 0 and 2. If none
// of the four bits is set it returns false, which disowns the interrupt.
bool SingleInterruptIsr(DEVICE_EXTENSION* ctx) {
    const std::uint32_t status = readRegister32(ctx->registerBase, kRegInterruptStatus) & kStatusBits;
    for (std::uint32_t kind = 0; kind < kInterruptKinds; ++kind) {
        if ((status >> kind & 1) && ctx->interrupts[kind]) ctx->interrupts[kind]->queueDpcForIsr();
    }
    return status != 0;
}

bool EvtInterruptIsr(Interrupt* interrupt, std::uint32_t messageId) {
    DEVICE_EXTENSION* ctx = contextOf(interrupt->device());
    if (ctx->openHandleCount.load() == 0) return true;
    // One interrupt resource (a line or a single message) carries every kind in the status register.
    if (ctx->interruptsCreated < 2 || ctx->interruptResources < 2) return SingleInterruptIsr(ctx);
    // With separate messages the message number itself is the kind, so the status register is not
    // read. A number past the table is ignored.
    if (messageId < kInterruptKinds && ctx->interrupts[messageId]) ctx->interrupts[messageId]->queueDpcForIsr();
    return true;
}

void releaseBlock(UserEventBlock* block) {
    if (!block) return;
    dereferenceObject(block->event);
    freePool(block, kUserEventTag);
}

}  // namespace

void CreateInterrupts(Device* device, const ResourceDescriptor* raw, const ResourceDescriptor* translated) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    using Dpc = void (*)(Interrupt*, Device*);
    // The order matters: an index here is at once the status bit, the message number and the slot
    // in ctx->interrupts.
    static constexpr Dpc kDpcs[kInterruptKinds] = {&EvtInterruptDpcDma, &EvtInterruptDpcIoEvent,
                                                   &EvtInterruptDpcStatistic, &EvtInterruptDpcSensorController};
    ctx->interruptsCreated = 0;
    for (std::uint32_t kind = 0; kind < kInterruptKinds; ++kind) {
        InterruptConfig config;
        config.isr = &EvtInterruptIsr;
        config.dpc = kDpcs[kind];
        config.enable = &interruptSuccess;
        config.disable = &interruptSuccess;
        config.automaticSerialization = true;
        config.raw = raw;
        config.translated = translated;
        // A failed creation ends the loop without telling the caller. interruptsCreated then
        // counts the kinds before the failure, and a count below two sends EvtInterruptIsr down
        // the status register path.
        if (!ntSuccess(Interrupt::create(device, config, &ctx->interrupts[kind]))) break;
        ++ctx->interruptsCreated;
    }
}

NTSTATUS SetUserEvent(DEVICE_EXTENSION* ctx, Request* request, UserEventBlock** slot) {
    if (!ctx->ready.load()) return STATUS_CANCELLED;
    void* input = nullptr;
    std::size_t length = 0;
    NTSTATUS status = request->retrieveInputBuffer(sizeof(std::uint64_t), &input, &length);
    if (!ntSuccess(status)) return status;
    const std::uint64_t handle = loadLe64(static_cast<const std::uint8_t*>(input));

    UserEventBlock* old = nullptr;
    {
        // The old registration goes before the new handle is looked up, so a failure further down
        // leaves the slot empty. The block is unlinked under the lock and released after it, when
        // signalUserEvent can no longer reach it.
        SpinLockGuard lock(ctx->eventLock);
        old = *slot;
        *slot = nullptr;
    }
    releaseBlock(old);

    // Allocated before the event is referenced, so that running out of memory leaves no reference
    // to undo.
    auto* block = static_cast<UserEventBlock*>(allocatePool(PoolType::NonPaged, sizeof(UserEventBlock), kUserEventTag, true));
    if (!block) return STATUS_INSUFFICIENT_RESOURCES;
    ReferencedObject* event = nullptr;
    status = referenceObjectByHandle(handle, SYNCHRONIZE | EVENT_MODIFY_STATE, ObjectKind::Event,
                                     request->requestorMode(), &event);
    if (!ntSuccess(status)) {
        freePool(block, kUserEventTag);
        return status;
    }
    block->event = event;
    {
        SpinLockGuard lock(ctx->eventLock);
        old = *slot;  // a registration that raced this one is replaced as well
        *slot = block;
    }
    releaseBlock(old);
    return STATUS_SUCCESS;
}

void ReleaseUserEvents(DEVICE_EXTENSION* ctx) {
    UserEventBlock* blocks[3];
    {
        // The three slots are emptied in one hold of the lock and the blocks released after it. A
        // second call finds nulls, which releaseBlock skips.
        SpinLockGuard lock(ctx->eventLock);
        blocks[0] = ctx->ioEvent;
        blocks[1] = ctx->statisticEvent;
        blocks[2] = ctx->sensorControllerEvent;
        ctx->ioEvent = ctx->statisticEvent = ctx->sensorControllerEvent = nullptr;
    }
    for (UserEventBlock* block : blocks) releaseBlock(block);
}

}  // namespace quill
