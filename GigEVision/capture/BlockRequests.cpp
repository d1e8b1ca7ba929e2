/*
 * Carries a block request from its arrival to its completion. QueueBlockRequest checks the
 * caller's layout, locks the payload pages and hands the request to the slot's queue, where it
 * becomes the active one or waits for TakeNextRequest to promote it. A 1 ms timer, running while a
 * slot holds pended requests, looks at the closing and the active request of each owned slot for
 * cancellation, resends and timeout. The adapter lock guards the counts and the active and closing
 * requests; the queue lock guards the waiting list and is taken inside it. Whoever clears a
 * waiting request's cancel routine owns its completion.
 */
#include "GigEVision/capture/BlockRequests.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "GigEVision/capture/ResendFrame.h"
#include "platform/kernel/Dma.h"

namespace netgrab {

namespace kk = kz::kernel;
using kk::Irp;

namespace {

constexpr std::int64_t kTimerDueTime = -10000;  // 1 ms, relative
constexpr std::int32_t kTimerPeriodMs = 1;
constexpr std::uint32_t kFirstWindowThreshold = 48;

NETGRAB_BLOCK_REQUEST* recordOf(Irp* irp) { return static_cast<NETGRAB_BLOCK_REQUEST*>(irp->driverContext[0]); }

// ---- timer accounting (adapter lock held) ----
// A slot uses the timer while it holds a pended request; the first user starts it, the last one stops it.
void timerUserAdded(NETGRAB_ADAPTER_CONTEXT* adapter, NETGRAB_CHANNEL* channel) {
    // Two levels of counting: timedRequests counts the slot's requests, timerUsers the slots that
    // have some. Three requests on one slot raise timerUsers once, so the timer is set once and
    // goes on until the last slot runs empty.
    if (channel->timedRequests++ != 0) return;
    if (adapter->timerUsers++ == 0) kk::setTimer(&adapter->timer, adapter->timerDueTime, kTimerPeriodMs, &adapter->timerDpc);
}

void timerUserFinished(NETGRAB_ADAPTER_CONTEXT* adapter, NETGRAB_CHANNEL* channel, const NETGRAB_BLOCK_REQUEST* rec) {
    // A request that ended before it was pended never added a user: counting it would stop another slot's timer.
    if (!rec || !rec->countsAsTimerUser) return;
    if (--channel->timedRequests != 0) return;
    if (adapter->timerUsers != 0 && --adapter->timerUsers == 0) kk::cancelTimer(&adapter->timer);
}

// The request must already be counted in held, which QueueBlockRequest raises when it takes a
// request in.
void countCompletion(NETGRAB_CHANNEL* channel, NTSTATUS status) {
    NETGRAB_REQUEST_STATISTICS& s = channel->requestStatistics;
    switch (status) {
        case kk::STATUS_CANCELLED: ++s.cancelled; break;
        case kk::STATUS_TIMEOUT: ++s.timedOut; break;
        case kk::STATUS_SUCCESS: ++s.succeeded; break;
        case kk::STATUS_UNSUCCESSFUL: ++s.unsuccessful; break;
        default: ++s.otherStatus; break;
    }
    // The high mark is taken before the decrement and the low mark after it, so each sees its
    // extreme although neither is updated when requests arrive. The zero check keeps the unsigned
    // count from wrapping.
    if (s.held != 0) {
        s.highestHeld = std::max(s.highestHeld, s.held);
        if (--s.held == 0) ++s.leftWithoutRequests;
    }
    s.lowestHeld = std::min(s.lowestHeld, s.held);
}

// Compares the block ID with the last completed one and adds the IDs skipped between them. With 5
// completed last, block 9 gives d = 4 and adds 3; block 6 gives d = 1 and adds nothing. A last ID
// of 0, or a request that placed no payload packet, skips the comparison.
void countMissedBlocks(NETGRAB_CHANNEL* channel, const NETGRAB_BLOCK_REQUEST* rec) {
    const std::uint64_t b = rec->blockId;
    const std::uint64_t l = channel->lastCompletedBlockId;
    if (rec->header.payloadPackets != 0 && l != 0) {
        std::uint64_t d;
        const std::uint64_t window = rec->extendedId ? (std::uint64_t{1} << 62) : 0x4000;
        if (b > l) {
            d = b - l;
        } else if (b == 1) {
            // ID 1 after a higher ID is taken as the counter starting over: 1 after 0xFFFF gives d
            // = 0, so a plain wrap counts nothing as missed.
            d = rec->extendedId ? ~std::uint64_t{0} - l : 0xFFFF - l;
        } else if (l - b < window) {
            d = l - b;
        } else {
            d = b - l;
        }
        if (d > 1) {
            channel->requestStatistics.missedBlocks += static_cast<std::uint32_t>(d - 1);
            channel->blockStatistics.missedBlocks += static_cast<std::uint32_t>(d - 1);
        }
    }
    // Stored even when the comparison was skipped, so a request that ends with block ID 0 also
    // turns off the comparison for the next one.
    channel->lastCompletedBlockId = b;
}

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The stored trailer packet, read within the control buffer and the trailer area only.
bool trailerBytes(const NETGRAB_BLOCK_REQUEST* rec, std::uint32_t offset, std::uint32_t length, const std::uint8_t** at) {
    const NETGRAB_BLOCK_REQUEST_HEADER& h = rec->header;
    // Summed in 64 bits, so that a large offset cannot wrap past the two limits below. The output
    // pointer is set only when the function returns true.
    const std::uint64_t end = std::uint64_t{offset} + length;
    if (end > std::min(h.trailerAreaSize, kTrailerPacketSpace)) return false;
    if (std::uint64_t{h.trailerAreaOffset} + end > rec->controlLength) return false;
    *at = rec->controlBuffer + h.trailerAreaOffset + offset;
    return true;
}

void countBlock(NETGRAB_CHANNEL* channel, const NETGRAB_BLOCK_REQUEST* rec) {
    const std::uint32_t flags = rec->header.statusFlags;
    // Both bits are needed: a leader that was seen but not stored counts as incomplete, and the
    // trailer is judged the same way.
    const bool leaderStored = (flags & (kFlagLeaderSeen | kFlagLeaderStored)) == (kFlagLeaderSeen | kFlagLeaderStored);
    const bool trailerStored =
        (flags & (kFlagTrailerSeen | kFlagTrailerStored)) == (kFlagTrailerSeen | kFlagTrailerStored);
    NETGRAB_REQUEST_STATISTICS& r = channel->requestStatistics;
    NETGRAB_PACKET_STATISTICS& p = channel->packetStatistics;
    if (!rec->extendedId) {
        if (!leaderStored) ++r.leaderIncomplete;
        if (!trailerStored) ++r.trailerIncomplete;
    } else {
        if (!leaderStored) ++p.leaderIncomplete;
        if (!trailerStored) ++p.trailerIncomplete;
    }
    const std::uint8_t* at = nullptr;
    if (trailerStored) {
        constexpr std::uint32_t kStandardHeader = 8, kExtendedHeader = 20;
        if (!rec->extendedId && trailerBytes(rec, 4, 4, &at)) {
            const std::uint32_t id = be32(at) & 0x00FFFFFF;
            // The trailer's packet ID follows that of the last payload packet, so the ID less one
            // is the number of payload packets sent. A trailer with ID 101 and 98 packets placed
            // gives 101 - 98 - 1 = 2 missing.
            r.missingPayloadPackets += id - rec->header.payloadPackets - 1;
        } else if (rec->extendedId && trailerBytes(rec, 16, 4, &at)) {
            const std::uint32_t missing = be32(at) - rec->header.payloadPackets - 1;
            const std::uint8_t* type = nullptr;
            std::uint16_t payloadType = 0;
            // The payload type is the big-endian pair at bytes 22 and 23 of the trailer packet. If
            // the stored trailer area does not reach that far, the type stays 0 and the packets
            // count under missingOther.
            if (trailerBytes(rec, kExtendedHeader + 2, 2, &type)) payloadType = static_cast<std::uint16_t>(type[0] << 8 | type[1]);
            switch (payloadType) {
                case 8: case 0x4008: p.missingH264 += missing; break;
                case 9: case 0x4009: p.missingMultiZone += missing; break;
                case 10: case 0x400A: p.missingMultiPart += missing; break;
                default: p.missingOther += missing; break;
            }
        }
        (void)kStandardHeader;
    }
    const bool complete = flags & kFlagBlockComplete;
    if (flags & kFlagError) ++r.completedWithError;
    // Runs only for requests completed with STATUS_SUCCESS, so an incomplete block here is one
    // that was still delivered as a success.
    ++(complete ? r.completedComplete : r.completedIncomplete);
    if (rec->header.resendCommands != 0) ++(complete ? r.completedCompleteAfterResend : r.completedIncompleteAfterResend);
}

void releasePayload(NETGRAB_BLOCK_REQUEST* rec) {
    // The read path's list is chained to the read request and goes with it.
    if (!rec->deviceControlPath || !rec->payloadMdl) return;
    // Pages must be unlocked while their MDL still exists. pagesLocked is 0 when probing failed,
    // and then only the MDL is freed.
    if (rec->pagesLocked) kk::unlockPages(rec->payloadMdl);
    kk::ioFreeMdl(rec->payloadMdl);
    rec->payloadMdl = nullptr;
}

// Needs to run before the IRP is completed, because the record is found through it. Clearing the
// context slot makes recordOf return null from then on.
void freeRecord(Irp* irp) {
    NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
    if (!rec) return;
    releasePayload(rec);
    irp->driverContext[0] = nullptr;
    kk::freePool(rec, kRequestTag);
}

// The IRP belongs to the system again after this call, so callers must have read and freed what
// they need from it.
void finish(Irp* irp, NTSTATUS status, std::uint64_t information) {
    irp->ioStatus.status = status;
    irp->ioStatus.information = information;
    kk::ioCompleteRequest(irp, kk::IO_NO_INCREMENT);
}

// Adapter lock held. writeBack: the layout was checked, so the header and the block statistics may be written.
void completeBlockRequest(NETGRAB_CHANNEL* channel, Irp* irp, NTSTATUS status, std::uint64_t information,
                          bool writeBack = true) {
    // The order matters: the accounting reads the record, the write-back reads record and control
    // buffer, freeRecord drops the record, and only then is the IRP completed. An IRP without a
    // record is just completed.
    if (NETGRAB_BLOCK_REQUEST* rec = recordOf(irp)) {
        timerUserFinished(rec->adapter, channel, rec);
        countCompletion(channel, status);
        countMissedBlocks(channel, rec);
        if (writeBack && rec->controlBuffer) {
            // Copied after countMissedBlocks, so the statistics the caller receives already
            // include the gap in front of this block.
            std::memcpy(rec->controlBuffer + rec->header.trailerAreaOffset + kTrailerPacketSpace,
                        &channel->blockStatistics, sizeof channel->blockStatistics);
            std::memcpy(rec->controlBuffer, &rec->header, sizeof rec->header);
            // countBlock reads the trailer from the control buffer, which is only ours until the
            // IRP completes.
            if (status == kk::STATUS_SUCCESS) countBlock(channel, rec);
        }
    }
    freeRecord(irp);
    finish(irp, status, information);
}

// Called when a request becomes active, either straight from insertRequest or by promotion in
// TakeNextRequest, after the queue lock is released.
void startRequest(NETGRAB_CHANNEL* channel, Irp* irp) {
    NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
    channel->deviceObject = irp->fileObject ? irp->fileObject->deviceObject : nullptr;
    if (!rec) return;
    rec->blockTimeout = rec->header.blockTimeout;
    rec->resendInterval = channel->resendParameters.interval;
    // The block timeout is measured from here, so time spent waiting behind other requests does
    // not use it up.
    rec->lastPacketTime = rec->lastTimerPassTime = kk::queryPerformanceCounter(nullptr);
}

void cancelWaitingRequest(kk::DeviceObject*, Irp* irp);

// Adapter lock held.
void insertRequest(NETGRAB_CHANNEL* channel, Irp* irp) {
    NETGRAB_REQUEST_QUEUE& q = channel->queue;
    q.lock.acquireAtDpcLevel();
    if (!q.active && q.holdCount == 0) {
        // An active request gets no cancel routine; the timer pass notices its cancel flag
        // instead.
        q.active = irp;
        q.lock.releaseFromDpcLevel();
        q.start(channel, irp);
        return;
    }
    kk::ioSetCancelRoutine(irp, &cancelWaitingRequest);
    // The routine is set first and the flag tested afterwards, so a cancel arriving in between is
    // not lost. Getting the routine back means it will not run and the request is ended here.
    // Getting null means it is already running; the request is still inserted, since that routine
    // will unlink it once it gets the adapter lock.
    if (irp->cancel.load() && kk::ioSetCancelRoutine(irp, nullptr)) {
        q.lock.releaseFromDpcLevel();
        completeBlockRequest(channel, irp, kk::STATUS_CANCELLED, 0);
        return;
    }
    kk::insertTailList(&q.waiting, &irp->listEntry);
    q.lock.releaseFromDpcLevel();
}

// The accounting of a request that ends while waiting: under the adapter lock, which guards the counts it moves.
void cancelWaitingRequest(kk::DeviceObject*, Irp* irp) {
    // The system calls this with the cancel spin lock held. The processor stays at DISPATCH_LEVEL,
    // as the AtDpcLevel acquisitions below need, until cancelIrql is restored just before
    // completion.
    kk::ioReleaseCancelSpinLock(kk::DISPATCH_LEVEL);
    NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
    NETGRAB_CHANNEL* channel = rec->channel;
    NETGRAB_ADAPTER_CONTEXT* adapter = rec->adapter;
    adapter->lock.acquireAtDpcLevel();
    timerUserFinished(adapter, channel, rec);
    countCompletion(channel, kk::STATUS_CANCELLED);
    channel->queue.lock.acquireAtDpcLevel();
    // The entry is either in the waiting list or, after TakeNextRequest dropped it, linked to
    // itself; removal works for both.
    kk::removeEntryList(&irp->listEntry);
    channel->queue.lock.releaseFromDpcLevel();
    adapter->lock.releaseFromDpcLevel();
    freeRecord(irp);
    kk::lowerIrql(irp->cancelIrql);
    finish(irp, kk::STATUS_CANCELLED, 0);
}

bool layoutValid(const NETGRAB_BLOCK_REQUEST_HEADER& h, std::uint32_t controlLength) {
    // The length is tested first, because QueueBlockRequest copies no header from a shorter buffer
    // and the magic would then mean nothing.
    if (controlLength < sizeof(NETGRAB_BLOCK_REQUEST_HEADER) || h.magic != kBlockRequestMagic) return false;
    auto area = [&](std::uint32_t offset, std::uint32_t size) {
        // The 64-bit sum matters: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits
        // and pass.
        return offset >= h.headerSize && std::uint64_t{offset} + size <= controlLength;
    };
    // The block statistics land at trailer offset 8192: the control buffer must reach that far.
    return area(h.leaderAreaOffset, h.leaderAreaSize) && area(h.trailerAreaOffset, h.trailerAreaSize) &&
           area(h.packetStatusAreaOffset, h.packetStatusAreaSize) &&
           std::uint64_t{h.trailerAreaOffset} + kTrailerReach <= controlLength;
}

// Compares processes, not handles, so another handle of the owner's process may queue requests
// too.
bool ownedByCaller(const NETGRAB_CHANNEL* channel, const kk::IoFileObject* file) {
    return channel->owner && channel->owner->processId == file->processId;
}

}  // namespace

// ---- adapter contexts ----
NETGRAB_ADAPTER_CONTEXT* CreateAdapterContext(const std::uint8_t mac[6]) {
    void* memory = kk::allocatePool(kk::PoolType::NonPaged, sizeof(NETGRAB_ADAPTER_CONTEXT), kContextTag);
    if (!memory) return nullptr;
    auto* adapter = new (memory) NETGRAB_ADAPTER_CONTEXT();
    kk::initializeListHead(&adapter->links);
    std::memcpy(adapter->mac, mac, 6);
    adapter->lock.initialize();
    adapter->dropSimulation.packetId = Binding().dropSimulationPacketId;
    adapter->timerDueTime = kTimerDueTime;
    // Initialised here as well as at attach, so that FreeAdapterContext can cancel the timer of a
    // context that was never attached.
    kk::initializeTimer(&adapter->timer);
    return adapter;
}

void FreeAdapterContext(NETGRAB_ADAPTER_CONTEXT* adapter) {
    if (!adapter) return;
    // The timer is cancelled first and queued DPCs are flushed next, because a timer routine
    // already queued still uses the context freed below.
    kk::cancelTimer(&adapter->timer);
    kk::flushQueuedDpcs();
    kk::deleteTimer(&adapter->timer);
    for (NETGRAB_CHANNEL& c : adapter->channels) {
        if (c.countBuffer) kk::freePool(c.countBuffer, kContextTag);
    }
    // The object was built by placement new in pool memory, so its destructor is called by hand
    // before the memory goes back.
    adapter->~NETGRAB_ADAPTER_CONTEXT();
    kk::freePool(adapter, kContextTag);
}

namespace {
void channelTimerRoutine(kk::Dpc*, void* context, void*, void*);
}

// Overwrites the lists, the active request and the timer counts without completing anything, so no
// request may be outstanding on the adapter when it runs.
void InitializeAdapterForAttach(NETGRAB_ADAPTER_CONTEXT* adapter) {
    kk::initializeDpc(&adapter->timerDpc, &channelTimerRoutine, adapter);
    kk::initializeTimer(&adapter->timer);
    adapter->timerUsers = 0;
    for (NETGRAB_CHANNEL& c : adapter->channels) {
        c.timedRequests = 0;
        NETGRAB_REQUEST_QUEUE& q = c.queue;
        // This also marks the queue as usable: FlushFileRequests skips a queue whose list head is
        // still null.
        kk::initializeListHead(&q.waiting);
        q.lock.initialize();
        q.start = &startRequest;
        q.active = nullptr;
        q.activeTakenOff.initialize(kk::KernelEvent::Type::Notification, false);
        c.adapter = adapter;
        // Held while set up, then released: the start loop finds nothing waiting.
        q.holdCount = 1;
        q.holdCount = 0;
    }
    adapter->rssValid = 0;
    adapter->timerDueTime = kTimerDueTime;
    adapter->statistics.size = sizeof(NETGRAB_ADAPTER_STATISTICS);
}

// Only the size fields are written; counts already gathered pass through unchanged.
void WriteStatisticsSizes(NETGRAB_CHANNEL* c) {
    NETGRAB_REQUEST_STATISTICS& r = c->requestStatistics;
    r.size = sizeof r;
    r.discardedGroupSize = 20;
    r.placedGroupSize = 20;
    r.blockGroupSize = 40;
    r.requestGroupSize = 48;
    NETGRAB_PACKET_STATISTICS& p = c->packetStatistics;
    p.size = sizeof p;
    p.discarded.size = sizeof p.discarded;
    p.placed.size = sizeof p.placed;
    p.blockGroupSize = 48;
    c->blockStatistics.size = sizeof c->blockStatistics;
    c->blockStatistics.discarded.size = sizeof c->blockStatistics.discarded;
}

void InitializeChannelForOpen(NETGRAB_ADAPTER_CONTEXT* adapter, NETGRAB_CHANNEL* c, NETGRAB_HANDLE_CONTEXT* owner) {
    c->owner = owner;
    c->adapter = adapter;
    WriteStatisticsSizes(c);
    c->firstWindowThreshold = kFirstWindowThreshold;
    // Resend parameters go back to the defaults for each new owner, unlike the addressing settings
    // kept below.
    c->resendParameters = kDefaultResendParameters;
    BuildResendFrames(c, adapter->mac);
    // What the previous owner set stays, in the settings and in the frames built from them.
    SetResendAddressing(c, c->addressingSet);
    c->deviceMacLearned = 0;
}

// ---- the queue ----
Irp* TakeNextRequest(NETGRAB_CHANNEL* channel) {
    NETGRAB_REQUEST_QUEUE& q = channel->queue;
    q.lock.acquireAtDpcLevel();
    Irp* former = q.active;
    q.active = nullptr;
    if (former) q.activeTakenOff.set();
    while (q.holdCount == 0 && !kk::isListEmpty(&q.waiting)) {
        kk::ListEntry* entry = kk::removeHeadList(&q.waiting);
        Irp* irp = kk::containingRecord<Irp, &Irp::listEntry>(entry);
        // Null means the cancel routine is already running and owns the request, so the loop goes
        // on to the next one.
        if (kk::ioSetCancelRoutine(irp, nullptr)) {
            q.active = irp;
            q.lock.releaseFromDpcLevel();
            q.start(channel, irp);
            return former;
        }
        kk::initializeListHead(entry);  // its cancel routine runs and unlinks it from itself
    }
    q.lock.releaseFromDpcLevel();
    return former;
}

// The caller must first take an active request off the queue. Any status but STATUS_CANCELLED
// reports the whole control buffer length, so the written-back header reaches the caller on a
// timeout too.
void CompleteSlotRequest(NETGRAB_CHANNEL* channel, Irp* irp, NTSTATUS status) {
    NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
    std::uint64_t information = rec ? rec->informationLength : 0;
    if (status == kk::STATUS_CANCELLED) information = 0;
    if (status == kk::STATUS_TIMEOUT && rec) rec->header.statusFlags |= kFlagError | kFlagTimedOut;
    if (irp == channel->closing) {
        // Cleared before completion, so the slot never points to a freed request. It also limits
        // the recursion below to one level.
        channel->closing = nullptr;
        completeBlockRequest(channel, irp, status, information);
        return;
    }
    // The closing request is ended first and with the same status, so it completes ahead of the
    // one that followed it. If the active request times out, both report STATUS_TIMEOUT.
    if (Irp* closing = channel->closing) CompleteSlotRequest(channel, closing, status);
    completeBlockRequest(channel, irp, status, information);
}

void CancelAllRequests(NETGRAB_CHANNEL* channel) {
    if (channel->closing) CompleteSlotRequest(channel, channel->closing, kk::STATUS_CANCELLED);
    // Each pass promotes the next waiting request, so the loop also drains the waiting list.
    // During a hold it ends after the active one and leaves the rest waiting.
    while (channel->queue.active) {
        Irp* former = TakeNextRequest(channel);
        CompleteSlotRequest(channel, former, kk::STATUS_CANCELLED);
    }
}

// Ends the waiting requests of one file object; active and closing requests are not touched.
void FlushFileRequests(NETGRAB_ADAPTER_CONTEXT* adapter, kk::IoFileObject* file) {
    kk::ListEntry flushed;
    kk::initializeListHead(&flushed);
    adapter->lock.acquire();
    for (NETGRAB_CHANNEL& c : adapter->channels) {
        NETGRAB_REQUEST_QUEUE& q = c.queue;
        if (q.waiting.flink == nullptr) continue;  // never initialised: no module attached yet
        q.lock.acquireAtDpcLevel();
        for (kk::ListEntry* e = q.waiting.flink; e != &q.waiting;) {
            kk::ListEntry* next = e->flink;
            Irp* irp = kk::containingRecord<Irp, &Irp::listEntry>(e);
            // A request whose cancel routine is already running stays in the list, where that
            // routine expects to find it.
            if (irp->fileObject == file && kk::ioSetCancelRoutine(irp, nullptr)) {
                kk::removeEntryList(e);
                kk::insertTailList(&flushed, e);
            }
            e = next;
        }
        q.lock.releaseFromDpcLevel();
    }
    // Counted under the adapter lock but completed after its release: with their cancel routines
    // cleared, the requests on this local list can be reached by nobody else.
    for (kk::ListEntry* e = flushed.flink; e != &flushed; e = e->flink) {
        Irp* irp = kk::containingRecord<Irp, &Irp::listEntry>(e);
        NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
        timerUserFinished(adapter, rec->channel, rec);
        countCompletion(rec->channel, kk::STATUS_CANCELLED);
    }
    adapter->lock.release();
    while (!kk::isListEmpty(&flushed)) {
        Irp* irp = kk::containingRecord<Irp, &Irp::listEntry>(kk::removeHeadList(&flushed));
        freeRecord(irp);
        finish(irp, kk::STATUS_CANCELLED, 0);
    }
}

// ---- queueing ----
NTSTATUS QueueBlockRequest(Irp* irp, bool deviceControl) {
    kk::IoFileObject* file = irp->fileObject;
    NETGRAB_HANDLE_CONTEXT* handle = HandleContextOf(file);
    NETGRAB_ADAPTER_CONTEXT* adapter = handle ? Binding().adapterOfHandle(handle) : nullptr;
    std::uint8_t* control = nullptr;
    std::uint32_t length = 0;
    if (deviceControl) {
        // By device control the system buffer holds the control data; on the read path it is the
        // read buffer itself, mapped through the IRP's MDL.
        control = static_cast<std::uint8_t*>(irp->systemBuffer);
        length = irp->inputBufferLength;
    } else if (irp->mdlAddress) {
        control = static_cast<std::uint8_t*>(kk::mmGetSystemAddressForMdlSafe(irp->mdlAddress, kk::PagePriority::High));
        length = irp->readLength;
    }
    if (!control) {
        finish(irp, kk::STATUS_INSUFFICIENT_RESOURCES, 0);
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!adapter) {
        finish(irp, kk::STATUS_UNSUCCESSFUL, 0);
        return kk::STATUS_UNSUCCESSFUL;
    }
    NETGRAB_BLOCK_REQUEST* rec = nullptr;
    adapter->lock.acquire();
    NETGRAB_CHANNEL* channel = &adapter->channels[handle->slotIndex];
    // Only the slot owner's process may take a slot's blocks; a slot without owner takes no requests at all.
    if (!ownedByCaller(channel, file)) {
        adapter->lock.release();
        finish(irp, kk::STATUS_ACCESS_DENIED, 0);
        return kk::STATUS_ACCESS_DENIED;
    }
    rec = static_cast<NETGRAB_BLOCK_REQUEST*>(kk::allocatePool(kk::PoolType::NonPaged, sizeof *rec, kRequestTag));
    if (!rec) {
        adapter->lock.release();
        finish(irp, kk::STATUS_INSUFFICIENT_RESOURCES, 0);
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    }
    ++channel->requestStatistics.received;
    // From here on each failure must go through completeBlockRequest, which lowers held again; the
    // exits above end the IRP directly because nothing was counted yet.
    ++channel->requestStatistics.held;
    rec->irp = irp;
    rec->adapter = adapter;
    rec->channel = channel;
    rec->controlBuffer = control;
    rec->controlLength = length;
    rec->deviceControlPath = deviceControl ? 1 : 0;
    rec->returnBuffer = control;
    rec->informationLength = length;
    irp->driverContext[0] = rec;
    // The checks and all later use of the offsets work on this copy; the caller's header is only
    // written again at completion.
    if (length >= sizeof rec->header) std::memcpy(&rec->header, control, sizeof rec->header);
    NETGRAB_BLOCK_REQUEST_HEADER& h = rec->header;
    if (!layoutValid(h, length)) {
        // Without write-back, since the offsets that would place the statistics have just been
        // refused.
        completeBlockRequest(channel, irp, kk::STATUS_UNSUCCESSFUL, 0, false);
        adapter->lock.release();
        return kk::STATUS_UNSUCCESSFUL;
    }
    std::memset(control + h.packetStatusAreaOffset, 0, h.packetStatusAreaSize);
    h.payloadBytesWritten = 0;
    h.payloadPacketSize = 0;
    h.payloadPackets = 0;
    h.statusFlags = 0;
    rec->remainingBudget = channel->resendParameters.budget;
    rec->nextWindowThreshold = channel->firstWindowThreshold;
    // The upper limit makes the 32-bit cast of the size below lossless. The layout is known to be
    // good by now, so the error flags do reach the caller's header.
    if (h.payloadAddress == 0 || h.payloadSize == 0 || h.payloadSize > 0xFFFFFFFFull) {
        h.statusFlags |= kFlagError | kFlagBadPayload;
        completeBlockRequest(channel, irp, kk::STATUS_UNSUCCESSFUL, 0);
        adapter->lock.release();
        return kk::STATUS_UNSUCCESSFUL;
    }
    adapter->lock.release();

    // Probing and locking the caller's pages happen at PASSIVE_LEVEL, outside the lock.
    void* payload = reinterpret_cast<void*>(static_cast<std::uintptr_t>(h.payloadAddress));
    const auto size = static_cast<std::uint32_t>(h.payloadSize);
    // On the read path the MDL is chained to the IRP as a secondary buffer and released with it;
    // by device control it stands alone and releasePayload must free it.
    kk::Mdl* mdl = kk::ioAllocateMdl(payload, size, !deviceControl, deviceControl ? nullptr : irp);
    bool mapped = false;
    if (mdl) {
        rec->payloadMdl = mdl;
        if (kk::ntSuccess(kk::probeAndLockPages(mdl, irp->requestorMode, kk::LockOperation::IoWriteAccess))) {
            rec->pagesLocked = 1;
            rec->payloadAddress = static_cast<std::uint8_t*>(kk::mmGetSystemAddressForMdlSafe(mdl, kk::PagePriority::High));
            mapped = rec->payloadAddress != nullptr;
        }
    }
    rec->payloadByteCount = size;
    adapter->lock.acquire();
    if (!mapped) {
        h.statusFlags |= kFlagError | kFlagPayloadNotMapped;
        completeBlockRequest(channel, irp, kk::STATUS_UNSUCCESSFUL, 0);
        adapter->lock.release();
        return kk::STATUS_UNSUCCESSFUL;
    }
    // Tested only after the lock is taken again, because the adapter may have been detached while
    // the pages were being locked.
    if (!Binding().adapterAttached(adapter)) {
        h.statusFlags |= kFlagError | kFlagAdapterDetached;
        completeBlockRequest(channel, irp, kk::STATUS_UNSUCCESSFUL, 0);
        adapter->lock.release();
        return kk::STATUS_UNSUCCESSFUL;
    }
    // Marking the IRP and adding the timer user come before the insertion, because insertRequest
    // may complete a cancelled request at once. The IRP and its record must not be touched after
    // that call.
    kk::ioMarkIrpPending(irp);
    rec->countsAsTimerUser = 1;
    timerUserAdded(adapter, channel);
    insertRequest(channel, irp);
    ++channel->requestStatistics.pended;
    adapter->lock.release();
    return kk::STATUS_PENDING;
}

// ---- the channel timer ----
void StopChannelTimer(NETGRAB_ADAPTER_CONTEXT* adapter) { kk::cancelTimer(&adapter->timer); }

// Stopping the timer leaves timerUsers as it was, so a restart sets it again only if slots still
// hold pended requests.
void RestartChannelTimer(NETGRAB_ADAPTER_CONTEXT* adapter) {
    if (adapter->timerUsers > 0) kk::setTimer(&adapter->timer, adapter->timerDueTime, kTimerPeriodMs, &adapter->timerDpc);
}

namespace {

void checkRequest(NETGRAB_CHANNEL* channel, Irp* irp, bool closing, std::int64_t now, std::int64_t frequency) {
    if (!irp) return;
    if (irp->cancel.load()) {
        // An active request leaves the queue before it is completed, which also starts the next
        // one. A closing request is no longer in the queue.
        if (!closing) TakeNextRequest(channel);
        CompleteSlotRequest(channel, irp, kk::STATUS_CANCELLED);
        return;
    }
    NETGRAB_BLOCK_REQUEST* rec = recordOf(irp);
    if (!rec) {
        if (!closing) TakeNextRequest(channel);
        CompleteSlotRequest(channel, irp, kk::STATUS_UNSUCCESSFUL);
        return;
    }
    const std::uint32_t passFlag = closing ? kResendTimerPassClosing : kResendTimerPassActive;
    if ((channel->resendParameters.flags & passFlag) && !(rec->header.statusFlags & kFlagNoTimerPass)) {
        // The record is read again right after this pass, so the pass must not complete the
        // request.
        TimerResendPass(channel, rec, closing, now, frequency);
    }
    // Ticks to whole milliseconds: 250,000 ticks at 10,000,000 per second give 25 ms. A timeout of
    // 25 has not yet expired then, as the elapsed time must exceed it; a timeout of 0 never
    // expires.
    const std::int64_t elapsedMs = (now - rec->lastPacketTime) * 1000 / frequency;
    if (rec->blockTimeout != 0 && elapsedMs > rec->blockTimeout) {
        if (!closing) TakeNextRequest(channel);
        CompleteSlotRequest(channel, irp, kk::STATUS_TIMEOUT);
    } else if (closing && (rec->header.statusFlags & kFlagClosingDone)) {
        CompleteSlotRequest(channel, irp, kk::STATUS_SUCCESS);
    }
}

// Runs at DISPATCH_LEVEL as the timer's DPC. Slots without an owner are passed over, so their
// requests are neither timed out nor resent from here.
void channelTimerRoutine(kk::Dpc*, void* context, void*, void*) {
    auto* adapter = static_cast<NETGRAB_ADAPTER_CONTEXT*>(context);
    adapter->lock.acquireAtDpcLevel();
    ++adapter->statistics.timerTicks;
    for (std::uint32_t i = 0; i < adapter->highWaterMark && i < kChannelSlots; ++i) {
        NETGRAB_CHANNEL* channel = &adapter->channels[i];
        if (!channel->owner) continue;
        std::int64_t frequency = 1;
        const std::int64_t now = kk::queryPerformanceCounter(&frequency);
        // The closing request goes first, keeping the completion order of CompleteSlotRequest. The
        // active one is read only afterwards.
        checkRequest(channel, channel->closing, true, now, frequency);
        checkRequest(channel, channel->queue.active, false, now, frequency);
    }
    adapter->lock.releaseFromDpcLevel();
}

}  // namespace

}  // namespace netgrab
