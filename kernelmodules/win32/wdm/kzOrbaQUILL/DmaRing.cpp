// The DMA buffer ring: queueing buffers, programming their descriptor lists, completion by the DMA interrupt,
// waiting, cancelling and resetting.

#include <algorithm>
#include <cstring>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/DeviceContext.h"

using namespace kz::kernel;

namespace quill {

namespace {

// One word per descriptor buffer, 32 pages to a word; CreateDescriptorBuffers asserts that the two
// counts agree.
constexpr std::uint32_t kBitmapWords = kDescriptorPages / 32;
// Layout of a group's position word: bits 0 to 15 hold the first page, bits 16 to 20 the page
// count minus one. A run of 3 pages from page 35 is 35 | 2 << 16 = 0x20023, and FreeDescriptorRun
// reads back first 0x23 = 35 and count 2 + 1 = 3.
constexpr std::uint32_t kPositionPagesShift = 16;
constexpr std::uint32_t kPositionFirstBitMask = 0xFFFF;
constexpr std::uint32_t kPositionPagesMask = 0x1F;
constexpr std::uint32_t kCompletionShift = 16;
// Kernel wait times count in units of 100 ns.
constexpr std::int64_t kHundredNanosecondsPerMs = 10000;

void setBit(DEVICE_EXTENSION* ctx, std::uint32_t bit) { ctx->descriptorBitmap[bit / 32] |= 1u << (bit % 32); }
void clearBit(DEVICE_EXTENSION* ctx, std::uint32_t bit) { ctx->descriptorBitmap[bit / 32] &= ~(1u << (bit % 32)); }

// A quick refusal only: false means that some page is clear, not that a long enough run exists.
// The device lock must be held, as the bitmap is changed under it.
bool allDescriptorPagesUsed(const DEVICE_EXTENSION* ctx) {
    return std::all_of(std::begin(ctx->descriptorBitmap), std::end(ctx->descriptorBitmap),
                       [](std::uint32_t w) { return w == 0xFFFFFFFFu; });
}

// First fit inside one descriptor buffer; device lock held. A word of the bitmap is one buffer: the first
// buffer with a run of enough clear bits gives the lowest such run, a word at a time.
NTSTATUS AllotDescriptorRun(DEVICE_EXTENSION* ctx, DescriptorGroup& group) {
    if (allDescriptorPagesUsed(ctx)) return STATUS_UNSUCCESSFUL;
    const std::uint32_t pages = group.pagesRequested;
    // A run may not cross into the next buffer: each buffer is its own allocation, so neither its
    // CPU nor its device address continues there.
    if (pages == 0 || pages > kPagesPerDescriptorBuffer) return STATUS_UNSUCCESSFUL;
    for (std::uint32_t buffer = 0; buffer < kBitmapWords; ++buffer) {
        const std::uint32_t clear = ~ctx->descriptorBitmap[buffer];
        // Bit i of starts: pages clear bits from bit i on, inside this word.
        std::uint32_t starts = clear;
        // Each step drops the starts whose i-th following page is used. With clear = 0xEE and 3
        // pages, 0xEE & 0x77 = 0x66, then 0x66 & 0x3B = 0x22: runs start at bits 1 and 5, and bit
        // 1 is taken. The shift brings in zeros at the top, so no run passes the end of the word.
        for (std::uint32_t i = 1; i < pages && starts != 0; ++i) starts &= clear >> i;
        if (starts == 0) continue;
        // starts is not 0 here, which the builtin requires.
        const auto pageInBuffer = static_cast<std::uint32_t>(__builtin_ctz(starts));
        const std::uint32_t start = buffer * kPagesPerDescriptorBuffer + pageInBuffer;
        for (std::uint32_t i = 0; i < pages; ++i) setBit(ctx, start + i);
        group.position = (group.position & ~0x1FFFFFu) | start | (pages - 1) << kPositionPagesShift;
        // Both addresses take the same offset into the same buffer: the driver writes the list
        // through the first, the engine is given the second.
        group.cpuAddress = ctx->descriptorCpu[buffer] + std::size_t{pageInBuffer} * kPageBytes;
        group.deviceAddress = ctx->descriptorBuffers[buffer]->logicalAddress() + std::uint64_t{pageInBuffer} * kPageBytes;
        return STATUS_SUCCESS;
    }
    return STATUS_UNSUCCESSFUL;
}

// Device lock held.
void FreeDescriptorRun(DEVICE_EXTENSION* ctx, DescriptorGroup& group) {
    // A group without addresses was never allotted, or its allotment failed. Its position means
    // nothing then, so no bit may be cleared for it.
    if (!group.cpuAddress || group.deviceAddress == 0) return;
    const std::uint32_t first = group.position & kPositionFirstBitMask;
    const std::uint32_t count = ((group.position >> kPositionPagesShift) & kPositionPagesMask) + 1;
    for (std::uint32_t i = 0; i < count && first + i < kDescriptorPages; ++i) clearBit(ctx, first + i);
    // Emptying the group makes a second free do nothing, so pages allotted to another slot
    // meanwhile are not cleared.
    group = DescriptorGroup{};
}

// Takes the device lock itself, so callers may hold the slot lock but not the device lock. The
// count may include a group whose allotment failed; FreeDescriptorRun skips that one.
void FreeDescriptorGroups(DEVICE_EXTENSION* ctx, BufferSlot& slot) {
    SpinLockGuard lock(ctx->deviceLock);
    for (std::uint32_t g = 0; g < slot.descriptorGroups && g < 2; ++g) FreeDescriptorRun(ctx, slot.groups[g]);
    slot.descriptorGroups = 0;
}

// Rounds up: one entry more than a full page costs a whole further page.
std::uint32_t pagesFor(std::uint32_t entries) { return (entries + kEntriesPerPage - 1) / kEntriesPerPage; }

// Sizes the list by the pages the buffer touches. A failure may leave the first group allotted;
// descriptorGroups is raised before each attempt, so the caller's FreeSlotResources gives it back.
NTSTATUS AllotDescriptorGroups(DEVICE_EXTENSION* ctx, BufferSlot& slot) {
    // Counts every page touched, also a partly used one: offset 0 and 8193 bytes give (8193 +
    // 4095) >> 12 = 3.
    const std::uint64_t n = (std::uint64_t{mdlByteOffset(slot.mdl)} + mdlByteCount(slot.mdl) + kPageMask) >> 12;
    if (n == 0 || n > kMaxChunks) return STATUS_UNSUCCESSFUL;
    SpinLockGuard lock(ctx->deviceLock);
    slot.descriptorGroups = 0;
    if (n <= kMaxChunksOneGroup) {
        // n chunks need n + 1 entries: they are written to entries 1 to n, then the last moves to
        // entry 0 and leaves a zero as the end mark.
        slot.groups[0].pagesRequested = static_cast<std::uint16_t>(pagesFor(static_cast<std::uint32_t>(n) + 1));
        slot.descriptorGroups = 1;
        return AllotDescriptorRun(ctx, slot.groups[0]);
    }
    slot.groups[0].pagesRequested = kPagesPerDescriptorBuffer;
    slot.descriptorGroups = 1;
    NTSTATUS status = AllotDescriptorRun(ctx, slot.groups[0]);
    if (!ntSuccess(status)) return status;
    // The first group holds chunks in entries 1 to kLinkEntry - 1, so n - kLinkEntry + 1 chunks
    // are left for the second. That group starts at its entry 0, and the place of its last chunk
    // becomes the end mark, so no further entry is needed.
    slot.groups[1].pagesRequested = static_cast<std::uint16_t>(pagesFor(static_cast<std::uint32_t>(n - kLinkEntry) + 1));
    slot.descriptorGroups = 2;
    return AllotDescriptorRun(ctx, slot.groups[1]);
}

void DeleteSlotTransactions(DEVICE_EXTENSION* ctx, BufferSlot& slot) {
    for (std::uint32_t t = 0; t < slot.dmaTransactions && t < kTransactionsPerSlot; ++t) {
        // A reference into the context's table, so that setting it to null clears the table entry
        // and the transaction is not removed twice.
        if (DmaTransaction*& tx = ctx->transactions[slot.index][t]) {
            tx->remove();
            tx = nullptr;
        }
    }
    slot.dmaTransactions = 0;
}

// Keeps addressedSlots as an index for the lock-free FindSlotByAddress. The bit is set before the
// address and cleared after it, so a slot with an address has its bit set; a set bit with address
// 0 matches no lookup. Slot 70 is bit 6 of word 1.
void SetSlotAddress(DEVICE_EXTENSION* ctx, BufferSlot& slot, std::uint64_t address) {
    std::atomic<std::uint64_t>& word = ctx->addressedSlots[slot.index / 64];
    const std::uint64_t bit = std::uint64_t{1} << (slot.index % 64);
    if (address != 0) {
        word.fetch_or(bit);
        slot.userAddress.store(address);
    } else {
        slot.userAddress.store(0);
        word.fetch_and(~bit);
    }
}

// Pages, list and descriptor pages of a slot go back; slot lock held, engine unable to write the pages.
void FreeSlotResources(DEVICE_EXTENSION* ctx, BufferSlot& slot) {
    // Takes the device lock inside, which gives the lock order slot lock, then device lock.
    FreeDescriptorGroups(ctx, slot);
    if (slot.mdl) {
        // The flush needs the pages still locked, and the unlock needs the list, so the order is
        // flush, unlock, free. A slot without a list skips all three, which lets callers release
        // an empty slot.
        flushIoBuffers(slot.mdl, true, true);
        if (slot.pagesLocked) unlockPages(slot.mdl);
        slot.pagesLocked = 0;
        freeMdl(slot.mdl);
        slot.mdl = nullptr;
    }
    SetSlotAddress(ctx, slot, 0);
    slot.state.store(kSlotFree);
}

// Finds a slot without any lock, so the answer can be out of date at once: WaitBuffer compares the
// address again under the slot lock. If two slots hold the same address, the lower index wins.
int FindSlotByAddress(DEVICE_EXTENSION* ctx, std::uint64_t address) {
    if (address == 0) return -1;
    for (std::uint32_t w = 0; w < kRingSlots / 64; ++w) {
        // bits & (bits - 1) removes the lowest set bit: 0b10100 gives slot 2 of the word, then
        // 0b10000 gives slot 4.
        for (std::uint64_t bits = ctx->addressedSlots[w].load(); bits != 0; bits &= bits - 1) {
            const std::uint32_t i = w * 64 + static_cast<std::uint32_t>(__builtin_ctzll(bits));
            if (ctx->slots[i].userAddress.load() == address) return static_cast<int>(i);
        }
    }
    return -1;
}

// Device lock held by the caller.
void CompleteSlot(DEVICE_EXTENSION* ctx, std::uint32_t index) {
    BufferSlot& slot = ctx->slots[index];
    // ReleaseSlot takes a slot out of the programmed state under the same device lock, so a slot
    // is either completed here or released there, and outstanding goes down once for it.
    if (ctx->outstanding == 0 || slot.state.load() != kSlotProgrammed) return;
    for (std::uint32_t t = 0; t < slot.dmaTransactions && t < kTransactionsPerSlot; ++t) {
        DmaTransaction*& tx = ctx->transactions[index][t];
        if (!tx) continue;
        NTSTATUS final = STATUS_SUCCESS;
        if (tx->dmaCompleted(&final) && final != STATUS_MORE_PROCESSING_REQUIRED) {
            tx->remove();
            tx = nullptr;
        }
    }
    slot.dmaTransactions = 0;
    flushIoBuffers(slot.mdl, true, true);
    const std::uint64_t start = reinterpret_cast<std::uintptr_t>(mdlVirtualAddress(slot.mdl));
    // Rounds up to whole pages, counting the offset in the first page: an aligned start with 4097
    // bytes gives 8192.
    slot.resultLength = static_cast<std::uint32_t>(((start & kPageMask) + mdlByteCount(slot.mdl) + kPageMask) & ~std::uint64_t{kPageMask});
    // Clears the word that holds the valid flag, so the entry no longer describes a buffer when
    // the ring comes round again.
    storeLe32(ctx->ringCpu[index], 0);
    slot.completionSequence = ctx->completionSequence.fetch_add(1);
    // Stored after the length and the sequence, because WaitBuffer reads those two once it sees
    // this state.
    slot.state.store(kSlotCompleted);
    --ctx->outstanding;
    ctx->ringReadIndex = (ctx->ringReadIndex + 1) & kRingIndexMask;
    // Comes last: the waiter woken by it may take the results and free the slot.
    slot.completionEvent.set(1);
}

// Reads the index afresh on each call; CompleteSlot moves it on, so repeated calls walk the ring
// in order.
void CompleteNextSlot(DEVICE_EXTENSION* ctx) { CompleteSlot(ctx, ctx->ringReadIndex); }

// Programs one piece of the buffer into the descriptor list; slot lock held. One entry per 4 KiB chunk, so
// the loop runs on locals and stores the slot's counters once.
bool EvtProgramDmaPiece(DmaTransaction*, Device*, void* context, DmaDirection, const ScatterGatherList* list) {
    auto& slot = *static_cast<BufferSlot*>(context);
    auto* first = reinterpret_cast<std::uint64_t*>(slot.groups[0].cpuAddress);
    // Entry 0 stays free for the last chunk, which EvtProgramDmaLast puts there.
    std::uint64_t* entry = slot.entriesWritten == 0 ? first + 1 : slot.lastWrittenEntry + 1;
    // Index of the next entry inside the current group. With kLinkEntry - 1 chunks written it
    // equals kLinkEntry, the place of the link. After the switch and one more chunk it is
    // kLinkEntry - kLinkEntry + 1 = 1, as the second group starts at 0.
    std::uint32_t position = slot.entriesWritten - slot.groupSwitches * kLinkEntry + 1;
    std::uint32_t written = slot.entriesWritten;
    std::uint32_t switches = slot.groupSwitches;
    std::uint64_t* last = slot.lastWrittenEntry;
    // Every return goes through here, so the slot's counters match the entries written also when
    // the piece fails.
    const auto finish = [&](bool result) {
        slot.entriesWritten = written;
        slot.groupSwitches = switches;
        slot.lastWrittenEntry = last;
        return result;
    };
    bool wrote = false;
    for (std::uint32_t e = 0; e < list->numberOfElements; ++e) {
        std::uint64_t address = list->elements[e].address;
        const std::uint64_t length = list->elements[e].length;
        // One entry per started chunk, at least one; written a run at a time up to the link entry.
        std::uint64_t chunks = length <= kPageBytes ? 1 : (length + kPageMask) / kPageBytes;
        while (chunks > 0) {
            // The link is written only when a further chunk needs a place, so a list that just
            // fills the first group has none.
            if (switches == 0 && position >= kLinkEntry) {
                if (slot.descriptorGroups < 2) return finish(false);
                // The link is stored high word first.
                auto* link = reinterpret_cast<std::uint8_t*>(first + kLinkEntry);
                storeLe32(link, static_cast<std::uint32_t>(slot.groups[1].deviceAddress >> 32));
                storeLe32(link + 4, static_cast<std::uint32_t>(slot.groups[1].deviceAddress));
                // The new group has another CPU address, so the entry pointer must start again;
                // last still points at the chunk before the link.
                entry = reinterpret_cast<std::uint64_t*>(slot.groups[1].cpuAddress);
                position = 0;
                switches = 1;
            }
            // In the first group a run stops before the link entry. The second group has no link,
            // and AllotDescriptorGroups sized it for all remaining chunks.
            const std::uint64_t run = switches == 0 ? std::min<std::uint64_t>(chunks, kLinkEntry - position) : chunks;
            // A chunk at address 0 ends the list there, the chunks before it written.
            const std::uint64_t toZero = 0 - address;
            // Number of chunks before the address wraps to 0: 0xFFFFFFFFFFFFE000 has 0x2000 bytes
            // left, so 2 chunks are written. Address 0 itself gives 0 chunks. An address off a
            // page boundary never lands on 0, so the whole run stands. A zero entry would be taken
            // for the end of the list.
            const std::uint64_t zeroAt = (toZero & kPageMask) == 0 ? toZero / kPageBytes : run;
            const std::uint64_t n = std::min(run, zeroAt);
            for (std::uint64_t i = 0; i < n; ++i) entry[i] = toLe64(address + i * kPageBytes);
            if (n > 0) {
                written += static_cast<std::uint32_t>(n);
                position += static_cast<std::uint32_t>(n);
                last = entry + n - 1;
                entry += n;
                wrote = true;
            }
            if (n < run) return finish(false);
            address += n * kPageBytes;
            chunks -= n;
        }
    }
    return finish(wrote);
}

// Callback of the final piece, or of the only one. It adds that piece's entries, closes the list
// and hands the slot to the engine; until then the ring entry is not valid, so the engine sees no
// half-built list.
bool EvtProgramDmaLast(DmaTransaction* transaction, Device* device, void* context, DmaDirection direction,
                       const ScatterGatherList* list) {
    if (!EvtProgramDmaPiece(transaction, device, context, direction, list)) return false;
    DEVICE_EXTENSION* ctx = contextOf(device);
    auto& slot = *static_cast<BufferSlot*>(context);
    // With chunks A, B and C in entries 1 to 3, the finished list reads C, A, B, 0.
    auto* first = reinterpret_cast<std::uint64_t*>(slot.groups[0].cpuAddress);
    // The last chunk moves to entry 0 (the trailer page); its old entry ends the list.
    first[0] = *slot.lastWrittenEntry;
    *slot.lastWrittenEntry = 0;
    // The list's address goes in first and the word with the valid flag last, so that a valid
    // entry points at a finished list.
    std::uint8_t* ring = ctx->ringCpu[slot.index];
    storeLe32(ring + 4, static_cast<std::uint32_t>(slot.groups[0].deviceAddress >> 32));
    storeLe32(ring + 8, static_cast<std::uint32_t>(slot.groups[0].deviceAddress));
    storeLe32(ring + 12, 0);
    // The entry count sits above bit 0: 3 entries add 6 to the flag.
    storeLe32(ring, kRingEntryValid | slot.entriesWritten << 1);
    flushIoBuffers(slot.mdl, true, true);
    // Must come before the doorbell, because CompleteSlot ignores a slot in any other state and
    // the completion would be lost.
    slot.state.store(kSlotProgrammed);
    SpinLockGuard lock(ctx->deviceLock);
    ++ctx->outstanding;
    // Bit 0 of the control register tells whether the engine runs. A stopped engine gets no
    // doorbell now; the count keeps it pending until a reset drops it or it is otherwise used up.
    if (readRegister32(ctx->registerBase, kRegDmaControl) & 1) {
        writeRegister32(ctx->registerBase, kRegDoorbell, 1);
    } else {
        ++ctx->pendingDoorbells;
    }
    return true;
}

// The engine may still write a programmed slot's pages: it is stopped first (the stop returns once no frame
// is in flight), and only this slot is taken out of the ring. Its waiter sees the release.
void ReleaseSlot(DEVICE_EXTENSION* ctx, BufferSlot& slot) {
    {
        // Slot lock first, device lock inside it, the same order as in QueueBuffer; the other way
        // round could deadlock.
        SpinLockGuard slotLock(slot.slotLock);
        if (slot.state.load() == kSlotProgrammed) {
            SpinLockGuard lock(ctx->deviceLock);
            // The mapping is gone once the hardware is released, but slots may still have to be
            // freed then.
            if (ctx->registerBase) writeRegister32(ctx->registerBase, kRegDmaControl, 0);
            // Asked again because the DPC holds only the device lock: it may have completed the
            // slot between the first test and this lock, and has then already lowered outstanding.
            if (slot.state.load() == kSlotProgrammed) {
                storeLe32(ctx->ringCpu[slot.index], 0);
                if (ctx->outstanding > 0) --ctx->outstanding;
                slot.state.store(kSlotLocked);
            }
        }
        DeleteSlotTransactions(ctx, slot);
        FreeSlotResources(ctx, slot);
    }
    // Set after the slot lock is dropped, since the woken waiter takes that lock. It finds the
    // address gone and reports no result. On a slot that was free the event stays set until
    // QueueBuffer clears it.
    slot.completionEvent.set(1);
}

}  // namespace

// A buffer that fails does not stop the others: the driver then works with fewer descriptor pages.
// The status returned is that of the last failure.
NTSTATUS CreateDescriptorBuffers(DEVICE_EXTENSION* ctx) {
    std::memset(ctx->descriptorBitmap, 0, sizeof ctx->descriptorBitmap);
    NTSTATUS result = STATUS_SUCCESS;
    for (std::uint32_t b = 0; b < kDescriptorBuffers; ++b) {
        const NTSTATUS status = CommonBuffer::create(ctx->dmaEnabler, kDescriptorBufferBytes, &ctx->descriptorBuffers[b]);
        if (ntSuccess(status)) {
            ctx->descriptorCpu[b] = static_cast<std::uint8_t*>(ctx->descriptorBuffers[b]->virtualAddress());
        } else {
            // Its pages stay marked used, so that they are never allotted.
            ctx->descriptorBuffers[b] = nullptr;
            ctx->descriptorCpu[b] = nullptr;
            ctx->descriptorBitmap[b] = 0xFFFFFFFFu;
            result = status;
        }
    }
    // Word b of the bitmap stands for buffer b, here and in AllotDescriptorRun.
    static_assert(kBitmapWords == kDescriptorBuffers);
    return result;
}

// Locks the user pages, builds the descriptor list and puts the slot into the ring. The request
// completes once the buffer is queued, not when it is filled; WaitBuffer collects it later.
void QueueBuffer(DEVICE_EXTENSION* ctx, Request* request, std::uint8_t* record) {
    const std::uint64_t address = loadLe64(record + kbr::kUserAddress);
    const std::uint32_t length = loadLe32(record + kbr::kLength);
    // The only sender aligns at 4 KiB; anything else would leave the device writing outside the buffer.
    if ((address & kPageMask) != 0 || address == 0 || length == 0) {
        return request->completeWithInformation(STATUS_INVALID_PARAMETER, 0);
    }
    // Whole pages, in 64 bits so that a length near the 32-bit limit cannot wrap: 5000 gives 8192,
    // and 0xFFFFFFFF gives 0x100000000.
    const std::uint64_t lockedLength = (std::uint64_t{length} + (address & kPageMask) + kPageMask) & ~std::uint64_t{kPageMask};
    if (lockedLength / kPageBytes > kMaxChunks) return request->completeWithInformation(STATUS_UNSUCCESSFUL, 0);

    // Held to the end, because the write index is read here and moved on only after the pages are
    // locked; two requests at once would pick the same slot.
    ctx->queueMutex.acquire();
    NTSTATUS status = STATUS_SUCCESS;
    std::uint32_t index = 0;
    {
        // The descriptor bitmap changes under the device lock, also when a wait frees a slot.
        SpinLockGuard lock(ctx->deviceLock);
        if (allDescriptorPagesUsed(ctx)) status = STATUS_UNSUCCESSFUL;
        index = ctx->ringWriteIndex;
    }
    BufferSlot& slot = ctx->slots[index];
    slot.slotLock.acquire();
    // A slot keeps its pages until it is waited for or released, also after completion. Meeting
    // such a slot at the write index means that the ring has come full circle, and the request is
    // refused.
    if (ntSuccess(status) && (slot.mdl || slot.pagesLocked)) status = STATUS_UNSUCCESSFUL;
    if (!ntSuccess(status)) {
        slot.slotLock.release();
        ctx->queueMutex.release();
        return request->completeWithInformation(status, 0);
    }

    Mdl* mdl = allocateMdl(reinterpret_cast<void*>(address), static_cast<std::uint32_t>(lockedLength));
    // Probed with the caller's mode and for write access, as the device writes into these pages.
    status = mdl ? probeAndLockPages(mdl, request->requestorMode(), LockOperation::IoModifyAccess)
                 : STATUS_INSUFFICIENT_RESOURCES;
    if (!ntSuccess(status)) {
        if (mdl) freeMdl(mdl);
        SetSlotAddress(ctx, slot, 0);
        slot.state.store(kSlotFree);
        slot.slotLock.release();
        ctx->queueMutex.release();
        return request->completeWithInformation(STATUS_UNSUCCESSFUL, 0);
    }
    slot.mdl = mdl;
    slot.pagesLocked = 1;
    // Clears what the slot's former buffer left set. It comes before the address is published, so
    // a wait that finds this address cannot return on the old signal.
    slot.completionEvent.clear();
    SetSlotAddress(ctx, slot, address);
    slot.resultLength = static_cast<std::uint32_t>(lockedLength);
    std::uint32_t advancedTo = 0;
    {
        SpinLockGuard lock(ctx->deviceLock);
        ctx->ringWriteIndex = advancedTo = (ctx->ringWriteIndex + 1) & kRingIndexMask;
    }

    status = AllotDescriptorGroups(ctx, slot);
    if (ntSuccess(status)) {
        // EvtProgramDmaPiece starts from these counters, so they must be 0 before the first piece
        // runs.
        slot.entriesWritten = 0;
        slot.groupSwitches = 0;
        slot.state.store(kSlotLocked);
        slot.dmaTransactions = 0;
        const std::uint64_t pieceBytes = ctx->maximumPagesPerTransfer * kPageBytes;
        const std::uint64_t pieces = (lockedLength + pieceBytes - 1) / pieceBytes;
        if (pieces > kTransactionsPerSlot || pieceBytes == 0) status = STATUS_UNSUCCESSFUL;
        auto* base = static_cast<std::uint8_t*>(mdlVirtualAddress(mdl));
        for (std::uint64_t p = 0; ntSuccess(status) && p < pieces; ++p) {
            const std::uint64_t offset = p * pieceBytes;
            // Only the last piece can be shorter: with pieces of 1 MiB and 2.5 MiB in all, p = 2
            // starts at 2 MiB and gets 0.5 MiB.
            const std::uint64_t bytes = std::min(pieceBytes, lockedLength - offset);
            DmaTransaction*& tx = ctx->transactions[index][slot.dmaTransactions];
            status = DmaTransaction::create(ctx->dmaEnabler, &tx);
            if (!ntSuccess(status)) break;
            // Counted before it is initialised, so that DeleteSlotTransactions also removes one
            // whose initialisation fails.
            ++slot.dmaTransactions;
            status = tx->initialize(p + 1 == pieces ? &EvtProgramDmaLast : &EvtProgramDmaPiece,
                                    DmaDirection::ReadFromDevice, mdl, base + offset, bytes);
            if (ntSuccess(status)) tx->setImmediateExecution(true);
        }
        // Once the last piece is programmed the DMA DPC may complete the slot at once: nothing of the slot is
        // read after that.
        const std::uint32_t transactions = slot.dmaTransactions;
        // Execution starts only after every transaction exists, so a failed creation leaves
        // nothing in the ring.
        for (std::uint32_t t = 0; ntSuccess(status) && t < transactions; ++t) {
            status = ctx->transactions[index][t]->execute(&slot);
        }
    }
    if (!ntSuccess(status)) {
        // Transactions go before the list and pages they refer to.
        DeleteSlotTransactions(ctx, slot);
        FreeSlotResources(ctx, slot);
        // Queue requests are serialised: nothing else advanced the index since, unless the engine was reset.
        SpinLockGuard lock(ctx->deviceLock);
        if (ctx->ringWriteIndex == advancedTo) ctx->ringWriteIndex = index;
    }
    slot.slotLock.release();
    ctx->queueMutex.release();
    request->completeWithInformation(status, kbr::kSize);
}

// Waits for one queued buffer, reports its length and sequence, and frees the slot. A second wait
// for the same address then finds no slot and gets STATUS_INVALID_PARAMETER.
void WaitBuffer(DEVICE_EXTENSION* ctx, Request* request, std::uint8_t* record, std::size_t length) {
    const std::uint64_t address = loadLe64(record + kbr::kUserAddress);
    const auto timeoutMs = static_cast<std::int32_t>(loadLe32(record + kbr::kTimeoutMs));
    const int index = FindSlotByAddress(ctx, address);
    if (index < 0) return request->completeWithInformation(STATUS_INVALID_PARAMETER, 0);
    BufferSlot& slot = ctx->slots[index];
    // A negative time is relative to now: 5 ms becomes -50000. For 0 or a negative timeoutMs no
    // time is passed, so the wait has no limit.
    const std::int64_t timeout = -std::int64_t{timeoutMs} * kHundredNanosecondsPerMs;
    const NTSTATUS waited = slot.completionEvent.wait(ProcessorMode::User, true, timeoutMs > 0 ? &timeout : nullptr);
    if (waited == STATUS_SUCCESS) {
        {
            SpinLockGuard lock(slot.slotLock);
            // A slot released (and maybe refilled) meanwhile is not this wait's any more.
            if (slot.userAddress.load() == address) {
                // A slot that was not completed leaves the record's result fields as the caller
                // sent them.
                if (slot.state.load() == kSlotCompleted) {
                    storeLe32(record + kbr::kResultLength, slot.resultLength);
                    storeLe32(record + kbr::kResultSequence, static_cast<std::uint32_t>(slot.completionSequence));
                }
                FreeSlotResources(ctx, slot);
            }
        }
        return request->completeWithInformation(STATUS_SUCCESS, length);
    }
    // As with a timeout, the slot is not touched: the buffer stays queued and can be waited for
    // again.
    if (waited == STATUS_USER_APC || waited == STATUS_ALERTED) return request->completeWithInformation(waited, 0);
    request->completeWithInformation(STATUS_TIMEOUT, 0);
}

// An address without a slot was never queued or is already collected; that is answered with
// STATUS_ABANDONED. Otherwise the slot is freed and a wait on it wakes.
void CancelBuffer(DEVICE_EXTENSION* ctx, Request* request, std::uint64_t address, std::size_t length) {
    const int index = FindSlotByAddress(ctx, address);
    if (index < 0) return request->completeWithInformation(STATUS_ABANDONED, length);
    ReleaseSlot(ctx, ctx->slots[index]);
    request->completeWithInformation(STATUS_SUCCESS, length);
}

// The caller holds the device lock and has checked registerBase. The engine stops before its ring
// base changes, and the indexes go to 0 because the base points at slot 0 again.
void ResetDmaEngine(DEVICE_EXTENSION* ctx) {
    writeRegister32(ctx->registerBase, kRegDmaControl, 0);
    ctx->outstanding = ctx->ringReadIndex = ctx->ringWriteIndex = 0;
    // A reset engine holds no entry, so no doorbell may stay pending for one.
    ctx->pendingDoorbells = 0;
    // The 64-bit address is split over two registers: 0x123456000 gives high 0x1 and low
    // 0x23456000.
    writeRegister32(ctx->registerBase, kRegRingBaseHigh, static_cast<std::uint32_t>(ctx->ringDevice[0] >> 32));
    writeRegister32(ctx->registerBase, kRegRingBaseLow, static_cast<std::uint32_t>(ctx->ringDevice[0]));
    writeRegister32(ctx->registerBase, kRegDmaReset, 0);
}

// Stops the engine, frees every slot and starts the ring from 0. When the device is not ready or
// not mapped, only the counters are cleared in place of the engine reset.
void ResetDmaAndReleaseAll(Device* device) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    const bool live = ctx->ready.load() && ctx->registerBase;
    if (live) {
        SpinLockGuard lock(ctx->deviceLock);
        writeRegister32(ctx->registerBase, kRegDmaControl, 0);
        writeRegister32(ctx->registerBase, kRegDmaReset, 0);
    }
    // Outside the device lock, which ReleaseSlot takes itself after the slot lock.
    for (BufferSlot& slot : ctx->slots) ReleaseSlot(ctx, slot);
    if (live) {
        SpinLockGuard lock(ctx->deviceLock);
        // Run after the slots are free, so that the indexes start at 0 with no slot still in the
        // ring.
        ResetDmaEngine(ctx);
    } else {
        SpinLockGuard lock(ctx->deviceLock);
        ctx->outstanding = ctx->ringReadIndex = ctx->ringWriteIndex = ctx->pendingDoorbells = 0;
    }
    ReleaseUserEvents(ctx);
}

// Completes the slots from the read index up to the position the hardware reports. The device lock
// is held throughout, which CompleteSlot requires.
void EvtInterruptDpcDma(Interrupt*, Device* device) {
    DEVICE_EXTENSION* ctx = contextOf(device);
    SpinLockGuard lock(ctx->deviceLock);
    if (!ctx->registerBase) return;
    std::uint32_t hardware = readRegister32(ctx->registerBase, kRegCompletion) >> kCompletionShift;
    // A position beyond the ring, such as 0xFFFF, cannot be right. It is read once more, and if it
    // is still out of range one slot is assumed to be done.
    if (hardware > kRingSlots) {
        hardware = readRegister32(ctx->registerBase, kRegCompletion) >> kCompletionShift;
        if (hardware > kRingSlots) hardware = (ctx->ringReadIndex + 1) & kRingIndexMask;
    }
    // Distance round the ring: read index 2 and hardware 5 give 3 slots; read index kRingSlots - 1
    // and hardware 1 give 1 + kRingSlots - (kRingSlots - 1) = 2. Equal positions give 0, so
    // nothing is completed.
    ctx->slotsToComplete = hardware >= ctx->ringReadIndex ? hardware - ctx->ringReadIndex
                                                          : hardware + kRingSlots - ctx->ringReadIndex;
    for (std::uint32_t i = 0; i < ctx->slotsToComplete; ++i) CompleteNextSlot(ctx);
}

}  // namespace quill
