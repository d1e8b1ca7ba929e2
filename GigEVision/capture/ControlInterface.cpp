/*
 * Answers the create, cleanup, close, read and device control requests of the capture drivers. An
 * open code finds an adapter through the binding and hangs a handle context on the file object;
 * later codes go from that context to the adapter and its selected slot. Most codes are rows of
 * one table, which runChannelCode checks for size and ownership and then runs under the adapter
 * lock. Block requests are passed on to QueueBlockRequest. Cleanup ends the handle's waiting
 * requests, and close then gives back its slots and frees its contexts.
 */
#include "GigEVision/capture/ControlInterface.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "GigEVision/capture/BlockRequests.h"
#include "GigEVision/capture/CaptureIoctl.h"
#include "GigEVision/capture/ResendFrame.h"

namespace netgrab {

namespace kk = kz::kernel;
using kk::Irp;

namespace {

// Null until CaptureInitialize runs. Binding() dereferences it without a test, so it must be set
// before the first request is dispatched.
const CaptureBinding* binding = nullptr;

// Guards the handle-context links of every file object; taken alone.
kk::SpinLock handleLock;

// Puts the same status into the request and the return value, as the driver model expects for a
// request completed at once. The request belongs to the I/O manager after completion, so callers
// must not touch it afterwards.
NTSTATUS finish(Irp* irp, NTSTATUS status, std::uint64_t information) {
    irp->ioStatus.status = status;
    irp->ioStatus.information = information;
    kk::ioCompleteRequest(irp, kk::IO_NO_INCREMENT);
    return status;
}

// Who may run a channel code on the selected slot.
enum class Access {
    Anyone,     // reads, and adapter-wide settings
    SlotOwner,  // the slot's setters and resets: only a handle of the owner's process
};

// What one channel code works on. `buffer` is both input and output, and `status` and
// `information` start out as success with the row's output size, so a handler changes them only
// when its result differs.
struct Call {
    NETGRAB_ADAPTER_CONTEXT* adapter;
    NETGRAB_CHANNEL* channel;
    NETGRAB_HANDLE_CONTEXT* handle;
    std::uint8_t* buffer;
    std::uint32_t inputLength;
    std::uint32_t outputLength;
    NTSTATUS status;
    std::uint64_t information;
};

// Copies the bytes out instead of casting the pointer, so the buffer's alignment doesn't matter.
// The row's inputSize must cover T, since the length is not checked here.
template <class T>
T in(const Call& c) {
    T v;
    std::memcpy(&v, c.buffer, sizeof v);
    return v;
}
// Writes over the input in the shared buffer, so anything needed from the request must be read
// first. The row's outputSize must cover T.
template <class T>
void out(Call& c, const T& v) {
    std::memcpy(c.buffer, &v, sizeof v);
}

}  // namespace

// One row of the dispatch table. A size of 0 turns the matching check in runChannelCode off, and
// the handler then has to check lengths itself, as the receive-side-scaling code does by passing
// outputLength to the binding.
struct ChannelCode {
    std::uint32_t code;
    std::uint32_t inputSize;   // at least this much input, else STATUS_INVALID_PARAMETER
    std::uint32_t outputSize;  // at least this much output, else STATUS_BUFFER_TOO_SMALL with it
    Access access;
    void (*run)(Call& call);   // under the adapter lock; success gives outputSize as information
};

namespace {

// WriteStatisticsSizes fills in the size words that a wholesale clear has just zeroed, so it has
// to come after the clear.
void writeSizesAndKeep(NETGRAB_CHANNEL* ch) { WriteStatisticsSizes(ch); }

// The 38 codes that act on the handle's adapter and selected slot.
constexpr ChannelCode kChannelCodes[] = {
    {IOCTL_NETGRAB_SELECT_CHANNEL, 4, 0, Access::Anyone,
     [](Call& c) {
         const auto slot = in<std::uint32_t>(c);
         // The other codes index the channel array with slotIndex and don't check it again, so
         // this test keeps them in range: 255 is accepted, 256 is refused. The slot need not have
         // an owner.
         if (slot >= kChannelSlots) {
             c.status = kk::STATUS_INVALID_PARAMETER;
             return;
         }
         c.handle->slotIndex = slot;
     }},
    {IOCTL_NETGRAB_IS_CHANNEL_OPEN, 0, 4, Access::Anyone,
     [](Call& c) { out<std::uint32_t>(c, c.channel->owner ? 1 : 0); }},
    {IOCTL_NETGRAB_GET_CHANNEL_COUNT, 0, 4, Access::Anyone, [](Call& c) { out(c, c.adapter->highWaterMark); }},
    {IOCTL_NETGRAB_GET_CAPABILITIES, 0, 4, Access::Anyone, [](Call& c) { out(c, Binding().capabilities); }},
    {IOCTL_NETGRAB_SET_ADAPTER_OPTION, 4, 0, Access::Anyone,
     [](Call& c) { c.adapter->optionWord = in<std::uint32_t>(c); }},
    {IOCTL_NETGRAB_GET_ADAPTER_OPTION, 0, 4, Access::Anyone, [](Call& c) { out(c, c.adapter->optionWord); }},
    {IOCTL_NETGRAB_GET_RSS_PARAMETERS, 0, 0, Access::Anyone,
     [](Call& c) { c.status = Binding().rssParameters(c.adapter, c.buffer, c.outputLength, &c.information); }},
    // Channel settings.
    {IOCTL_NETGRAB_SET_STREAM_PORT, 2, 0, Access::SlotOwner,
     [](Call& c) { c.channel->streamPort = htons(in<std::uint16_t>(c)); }},
    {IOCTL_NETGRAB_GET_STREAM_PORT, 0, 2, Access::Anyone,
     [](Call& c) { out<std::uint16_t>(c, ntohs(c.channel->streamPort)); }},
    {IOCTL_NETGRAB_SET_DEVICE_IP, 4, 0, Access::SlotOwner,
     [](Call& c) {
         // Clients pass host order and the channel keeps network order: on a little-endian host
         // 0x01020304 arrives as bytes 04 03 02 01 and is stored as 01 02 03 04. The GET code
         // swaps it back.
         c.channel->deviceIp = htonl(in<std::uint32_t>(c));
         // Receives just the channel and a flag for the changed field, so the new value must
         // already be in the channel.
         SetResendAddressing(c.channel, kAddressDeviceIp);
     }},
    {IOCTL_NETGRAB_GET_DEVICE_IP, 0, 4, Access::Anyone,
     [](Call& c) { out<std::uint32_t>(c, ntohl(c.channel->deviceIp)); }},
    {IOCTL_NETGRAB_SET_HOST_IP, 4, 0, Access::SlotOwner,
     [](Call& c) {
         // Stays in host order, unlike deviceIp, so neither this setter nor its GET code swaps
         // bytes.
         c.channel->hostIp = in<std::uint32_t>(c);
         SetResendAddressing(c.channel, kAddressHostIp);
     }},
    {IOCTL_NETGRAB_GET_HOST_IP, 0, 4, Access::Anyone, [](Call& c) { out(c, c.channel->hostIp); }},
    {IOCTL_NETGRAB_SET_RESEND_SOURCE_PORT, 2, 0, Access::SlotOwner,
     [](Call& c) {
         // Stored as the client gave it, without the byte swap that streamPort gets.
         c.channel->resendSourcePort = in<std::uint16_t>(c);
         SetResendAddressing(c.channel, kAddressSourcePort);
     }},
    {IOCTL_NETGRAB_GET_RESEND_SOURCE_PORT, 0, 2, Access::Anyone, [](Call& c) { out(c, c.channel->resendSourcePort); }},
    {IOCTL_NETGRAB_SET_DEVICE_MAC, 8, 0, Access::SlotOwner,
     [](Call& c) {
         c.channel->deviceMac = in<std::uint64_t>(c);
         SetResendAddressing(c.channel, kAddressDeviceMac);
         c.channel->deviceMacLearned = 0;  // the next stored leader puts its own source address in again
     }},
    {IOCTL_NETGRAB_GET_DEVICE_MAC, 0, 8, Access::Anyone, [](Call& c) { out(c, c.channel->deviceMac); }},
    {IOCTL_NETGRAB_SET_CHANNEL_INDEX, 2, 0, Access::SlotOwner,
     [](Call& c) {
         // A number the client chooses for the channel; it is separate from slotIndex, which picks
         // the slot.
         c.channel->channelIndex = in<std::uint16_t>(c);
         SetResendAddressing(c.channel, kAddressChannelIndex);
     }},
    {IOCTL_NETGRAB_GET_CHANNEL_INDEX, 0, 2, Access::Anyone, [](Call& c) { out(c, c.channel->channelIndex); }},
    {IOCTL_NETGRAB_SET_PACKET_SIZE, 4, 0, Access::SlotOwner,
     [](Call& c) { c.channel->packetSize = in<std::uint32_t>(c); }},
    {IOCTL_NETGRAB_GET_PACKET_SIZE, 0, 4, Access::Anyone, [](Call& c) { out(c, c.channel->packetSize); }},
    {IOCTL_NETGRAB_SET_CHANNEL_MODE, 2, 0, Access::SlotOwner,
     [](Call& c) {
         NETGRAB_CHANNEL* ch = c.channel;
         ch->mode = in<std::uint16_t>(c);
         // The discard tracking and the last completed block id start over on every mode set, even
         // when the mode stays the same.
         ch->discardBlockId = 0;
         ch->discardPacketCount = 0;
         ch->lastCompletedBlockId = 0;
         constexpr std::uint16_t kCountMode = 1;
         // Allocated on the first switch to count mode and kept when the mode changes, so a later
         // switch reuses it. After a failed allocation the pointer stays null and setting the mode
         // again retries. The pool must be nonpaged because this runs at DISPATCH_LEVEL under the
         // adapter lock.
         if (ch->mode == kCountMode && !ch->countBuffer) {
             ch->countBuffer = static_cast<std::uint8_t*>(
                 kk::allocatePool(kk::PoolType::NonPaged, kCountBufferLength, kContextTag));
         }
     }},
    {IOCTL_NETGRAB_GET_CHANNEL_MODE, 0, 2, Access::Anyone, [](Call& c) { out(c, c.channel->mode); }},
    // Statistics.
    {IOCTL_NETGRAB_GET_ADAPTER_STATISTICS, 0, sizeof(NETGRAB_ADAPTER_STATISTICS), Access::Anyone,
     [](Call& c) { out(c, c.adapter->statistics); }},
    {IOCTL_NETGRAB_RESET_ADAPTER_STATISTICS, 0, 0, Access::Anyone,
     [](Call& c) {
         c.adapter->statistics = NETGRAB_ADAPTER_STATISTICS{};
         // The clear also zeroed the size word, which every record must start with.
         c.adapter->statistics.size = sizeof(NETGRAB_ADAPTER_STATISTICS);
     }},
    {IOCTL_NETGRAB_GET_REQUEST_STATISTICS, 0, sizeof(NETGRAB_REQUEST_STATISTICS), Access::Anyone,
     [](Call& c) { out(c, c.channel->requestStatistics); }},
    {IOCTL_NETGRAB_RESET_REQUEST_STATISTICS, 0, 0, Access::SlotOwner,
     [](Call& c) {
         // Requests already on the slot outlive the reset, so their count is saved across the
         // clear; starting from 0 would disagree with the queue.
         const std::uint32_t held = c.channel->requestStatistics.held;
         c.channel->requestStatistics = NETGRAB_REQUEST_STATISTICS{};
         c.channel->requestStatistics.held = held;
         // The largest value, so that the next smaller count becomes the new minimum; 0 could not
         // be undercut.
         c.channel->requestStatistics.lowestHeld = 0xFFFFFFFF;
         writeSizesAndKeep(c.channel);
     }},
    {IOCTL_NETGRAB_GET_PACKET_STATISTICS, 0, sizeof(NETGRAB_PACKET_STATISTICS), Access::Anyone,
     [](Call& c) { out(c, c.channel->packetStatistics); }},
    {IOCTL_NETGRAB_RESET_PACKET_STATISTICS, 0, 0, Access::SlotOwner,
     [](Call& c) {
         c.channel->packetStatistics = NETGRAB_PACKET_STATISTICS{};
         writeSizesAndKeep(c.channel);
     }},
    {IOCTL_NETGRAB_GET_RESEND_STATISTICS, 0, sizeof(NETGRAB_RESEND_STATISTICS), Access::Anyone,
     [](Call& c) {
         c.channel->resendStatistics.size = sizeof(NETGRAB_RESEND_STATISTICS);
         out(c, c.channel->resendStatistics);
     }},
    {IOCTL_NETGRAB_RESET_RESEND_STATISTICS, 0, 0, Access::SlotOwner,
     [](Call& c) {
         c.channel->resendStatistics = NETGRAB_RESEND_STATISTICS{};
         c.channel->resendStatistics.size = sizeof(NETGRAB_RESEND_STATISTICS);
     }},
    {IOCTL_NETGRAB_RESET_BLOCK_STATISTICS, 0, 0, Access::SlotOwner,
     [](Call& c) {
         c.channel->blockStatistics = NETGRAB_BLOCK_STATISTICS{};
         c.channel->blockStatistics.size = sizeof(NETGRAB_BLOCK_STATISTICS);
         // The nested counters have a size word of their own, which the clear wiped together with
         // the outer one.
         c.channel->blockStatistics.discarded.size = sizeof(NETGRAB_FORMAT_COUNTERS);
     }},
    // Resend control.
    {IOCTL_NETGRAB_SET_RESEND_PARAMETERS, sizeof(NETGRAB_RESEND_PARAMETERS), 0, Access::SlotOwner,
     [](Call& c) {
         NETGRAB_RESEND_PARAMETERS p = in<NETGRAB_RESEND_PARAMETERS>(c);
         // Whatever the client sent here is replaced, which keeps the field at its default value.
         p.reserved16 = 1;
         c.channel->resendParameters = p;
         // Integer arithmetic, rounded down: a window of 32 gives 48, and a window of 5 gives 7.
         // It is derived here so that the threshold follows each change of the window.
         c.channel->firstWindowThreshold = p.window * 3 / 2;
     }},
    {IOCTL_NETGRAB_GET_RESEND_PARAMETERS, 0, sizeof(NETGRAB_RESEND_PARAMETERS), Access::Anyone,
     [](Call& c) {
         // The setter stores the client's record whole, including its size word, so the true size
         // is written before the record goes out.
         c.channel->resendParameters.size = sizeof(NETGRAB_RESEND_PARAMETERS);
         out(c, c.channel->resendParameters);
     }},
    {IOCTL_NETGRAB_SET_RESEND_TEST, sizeof(NETGRAB_RESEND_TEST), 0, Access::SlotOwner,
     [](Call& c) {
         NETGRAB_RESEND_TEST t = in<NETGRAB_RESEND_TEST>(c);
         constexpr std::int32_t kMostPackets = 32;
         // -1 passes through as a special value and 0 to 32 are kept; 40 and -5 both become 32.
         // The limit equals the length of resendTestCounters in a block request.
         if (t.count != -1 && (t.count < 0 || t.count > kMostPackets)) t.count = kMostPackets;
         c.channel->resendTest = t;
     }},
    {IOCTL_NETGRAB_GET_RESEND_TEST, 0, sizeof(NETGRAB_RESEND_TEST), Access::Anyone,
     [](Call& c) {
         c.channel->resendTest.size = sizeof(NETGRAB_RESEND_TEST);
         out(c, c.channel->resendTest);
     }},
    {IOCTL_NETGRAB_SET_DROP_SIMULATION, sizeof(NETGRAB_DROP_SIMULATION), 0, Access::Anyone,
     [](Call& c) { c.adapter->dropSimulation = in<NETGRAB_DROP_SIMULATION>(c); }},
    {IOCTL_NETGRAB_GET_DROP_SIMULATION, 0, sizeof(NETGRAB_DROP_SIMULATION), Access::Anyone,
     [](Call& c) {
         // As with the resend parameters, the stored size word may be the client's own and is
         // replaced before the copy.
         c.adapter->dropSimulation.size = sizeof(NETGRAB_DROP_SIMULATION);
         out(c, c.adapter->dropSimulation);
     }},
};
// Adding or removing a row means changing this number too, so a row lost by accident stops the
// build.
static_assert(std::size(kChannelCodes) == 38);

// Compares processes, not handles: a second handle of the owning process may change the slot as
// well. A slot without owner belongs to nobody, so its setters are refused. Call it under the
// adapter lock, because close clears the owner there before it frees the context.
bool ownedByCaller(const NETGRAB_CHANNEL* channel, const kk::IoFileObject* file) {
    return channel->owner && channel->owner->processId == file->processId;
}

// Runs one table row. Handle, adapter state and buffer sizes are checked before the lock is taken;
// ownership is checked inside it, where the owner can't change between the check and the handler.
NTSTATUS runChannelCode(Irp* irp, const ChannelCode& code) {
    NETGRAB_HANDLE_CONTEXT* handle = HandleContextOf(irp->fileObject);
    NETGRAB_ADAPTER_CONTEXT* adapter = handle ? Binding().adapterOfHandle(handle) : nullptr;
    // Reached when the handle has not opened an adapter yet, or when the binding finds none for
    // it.
    if (!adapter) return finish(irp, kk::STATUS_INVALID_HANDLE, 0);
    const NTSTATUS state = Binding().channelCodeState(adapter);
    if (!kk::ntSuccess(state)) return finish(irp, state, 0);
    // Too little input is an invalid parameter: SET_DEVICE_MAC with 4 bytes fails here because its
    // row asks for 8.
    if (code.inputSize && (!irp->systemBuffer || irp->inputBufferLength < code.inputSize)) {
        return finish(irp, kk::STATUS_INVALID_PARAMETER, 0);
    }
    if (code.outputSize && irp->outputBufferLength < code.outputSize) {
        // Reports the size needed: GET_REQUEST_STATISTICS with room for 100 bytes gets 152 back as
        // information.
        return finish(irp, kk::STATUS_BUFFER_TOO_SMALL, code.outputSize);
    }
    // Presets success with the row's output size as information, which is why simple handlers set
    // neither. The channel is filled in later, under the lock.
    Call call{adapter, nullptr, handle, static_cast<std::uint8_t*>(irp->systemBuffer), irp->inputBufferLength,
              irp->outputBufferLength, kk::STATUS_SUCCESS, code.outputSize};
    adapter->lock.acquire();
    // Read under the lock because SELECT_CHANNEL writes slotIndex under the same lock.
    call.channel = &adapter->channels[handle->slotIndex];
    if (code.access == Access::SlotOwner && !ownedByCaller(call.channel, irp->fileObject)) {
        call.status = kk::STATUS_ACCESS_DENIED;
        call.information = 0;
    } else {
        code.run(call);
        // A failed code returns no bytes, except that a too-small buffer keeps the information, so
        // that the binding can tell the client the length it needs.
        if (!kk::ntSuccess(call.status) && call.status != kk::STATUS_BUFFER_TOO_SMALL) call.information = 0;
    }
    // Released before the request is completed, so that completion work doesn't run under the
    // adapter's spin lock.
    adapter->lock.release();
    return finish(irp, call.status, call.information);
}

// Binds the handle to the adapter named in the input, and with ownSlot also claims a free channel
// slot. A context is published on the file object only after everything has succeeded; on failure
// the context and the binding's reference are given back.
NTSTATUS open(Irp* irp, bool ownSlot) {
    NETGRAB_ADAPTER_CONTEXT* adapter = nullptr;
    void* binding = nullptr;
    // Success brings a reference in `binding`, which from here on must end up in a published
    // context or be released.
    const NTSTATUS found = Binding().adapterOfName(static_cast<const std::uint8_t*>(irp->systemBuffer),
                                                   irp->inputBufferLength, &adapter, &binding);
    if (!kk::ntSuccess(found)) return finish(irp, found, 0);
    auto* context = static_cast<NETGRAB_HANDLE_CONTEXT*>(
        kk::allocatePool(kk::PoolType::NonPaged, sizeof(NETGRAB_HANDLE_CONTEXT), kContextTag));
    NTSTATUS status = kk::STATUS_SUCCESS;
    if (!context) {
        status = kk::STATUS_INSUFFICIENT_RESOURCES;
    } else {
        // Matched by the decrement in DispatchClose, which frees the context when the count
        // reaches 0.
        context->referenceCount = 1;
        context->processId = irp->fileObject->processId;
        context->binding = binding;
        std::memcpy(context->adapterMac, adapter->mac, 6);
        adapter->lock.acquire();
        if (ownSlot) {
            NETGRAB_CHANNEL* begin = adapter->channels;
            NETGRAB_CHANNEL* end = begin + kChannelSlots;
            // The search and the claim share one hold of the lock; otherwise two opens could pick
            // the same slot. The lowest free slot wins: with 0 and 2 owned, the handle gets 1.
            NETGRAB_CHANNEL* slot = std::find_if(begin, end, [](const NETGRAB_CHANNEL& c) { return !c.owner; });
            if (slot == end) {
                // All 256 slots have an owner.
                status = kk::STATUS_DEVICE_BUSY;
            } else {
                context->slotIndex = static_cast<std::uint32_t>(slot - begin);
                // One more than the highest slot handed out, and not lowered on close: after slots
                // 0 and 1 were taken it is 2, and it stays 2 when slot 0 is closed and reused.
                // GET_CHANNEL_COUNT returns it.
                adapter->highWaterMark = std::max(adapter->highWaterMark, context->slotIndex + 1);
                InitializeChannelForOpen(adapter, slot, context);
            }
        }
        adapter->lock.release();
        if (status == kk::STATUS_SUCCESS) {
            // A handle opened again keeps its earlier binding: its slot stays owned until the handle closes.
            handleLock.acquire();
            // The link to the older context is set before the new one becomes the head, so the
            // chain is complete for whoever reads it next.
            context->previous = static_cast<NETGRAB_HANDLE_CONTEXT*>(irp->fileObject->fsContext);
            irp->fileObject->fsContext = context;
            handleLock.release();
        } else {
            // This context was not linked to the file object and owns no slot, so it can be freed
            // directly.
            kk::freePool(context, kContextTag);
        }
    }
    // Covers both the failed allocation and the full adapter. After success the context holds the
    // reference until close.
    if (status != kk::STATUS_SUCCESS)
        Binding().releaseBinding(binding);
    // Also runs when the open itself failed, because the adapter was found; both locks have been
    // released by now.
    Binding().afterOpen(adapter);
    return finish(irp, status, 0);
}

NTSTATUS queueByControl(Irp* irp) {
    // Completion returns the control buffer's length, so the output must hold it.
    if (irp->outputBufferLength < irp->inputBufferLength) {
        // The information tells the client the output length it has to supply.
        return finish(irp, kk::STATUS_BUFFER_TOO_SMALL, irp->inputBufferLength);
    }
    return QueueBlockRequest(irp, true);
}

// Kept out of the table because its rules differ: a handle without adapter gets
// STATUS_UNSUCCESSFUL, and channelCodeState is not asked, so a client can cancel even when the
// binding refuses channel codes.
NTSTATUS cancelAll(Irp* irp) {
    NETGRAB_HANDLE_CONTEXT* handle = HandleContextOf(irp->fileObject);
    NETGRAB_ADAPTER_CONTEXT* adapter = handle ? Binding().adapterOfHandle(handle) : nullptr;
    if (!adapter) return finish(irp, kk::STATUS_UNSUCCESSFUL, 0);
    NTSTATUS status = kk::STATUS_SUCCESS;
    adapter->lock.acquire();
    NETGRAB_CHANNEL* channel = &adapter->channels[handle->slotIndex];
    // The same ownership rule as for the slot's setters, tested under the lock that
    // CancelAllRequests needs anyway.
    if (!ownedByCaller(channel, irp->fileObject)) {
        status = kk::STATUS_ACCESS_DENIED;
    } else {
        CancelAllRequests(channel);
    }
    adapter->lock.release();
    return finish(irp, status, 0);
}

}  // namespace

// Keeps the pointer and copies nothing, so the table must live as long as the driver handles
// requests.
void CaptureInitialize(const CaptureBinding* b) { binding = b; }
const CaptureBinding& Binding() { return *binding; }

// Returns null until an open code has run on the handle. The lock covers the pointer read, not the
// context's lifetime; the context lasts because Windows sends close after the file object's
// outstanding requests have completed.
NETGRAB_HANDLE_CONTEXT* HandleContextOf(const kk::IoFileObject* file) {
    handleLock.acquire();
    auto* context = static_cast<NETGRAB_HANDLE_CONTEXT*>(file->fsContext);
    handleLock.release();
    return context;
}

// Searches the rows in order and returns null for a code without a row, which includes the five
// that DispatchDeviceControl answers directly.
const ChannelCode* FindChannelCode(std::uint32_t code) {
    for (const ChannelCode& c : kChannelCodes) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

std::size_t ChannelCodeCount() { return std::size(kChannelCodes); }

NTSTATUS DispatchCreate(kk::DeviceObject*, Irp* irp) {
    // Marks the handle as bound to no adapter, so codes that need one fail until an open code
    // succeeds.
    irp->fileObject->fsContext = nullptr;
    return finish(irp, kk::STATUS_SUCCESS, 0);
}

// Runs when the last handle to the file object is closed but requests may still be waiting. They
// have to end here, because close does not arrive while requests are outstanding.
NTSTATUS DispatchCleanup(kk::DeviceObject*, Irp* irp) {
    // Every adapter the handle was ever bound to, each once.
    NETGRAB_HANDLE_CONTEXT* newest = HandleContextOf(irp->fileObject);
    for (NETGRAB_HANDLE_CONTEXT* h = newest; h; h = h->previous) {
        NETGRAB_ADAPTER_CONTEXT* adapter = Binding().adapterOfHandle(h);
        bool seen = false;
        // Looks through the newer contexts for the same adapter. With contexts for adapters A, B
        // and A from newest to oldest, the third is skipped because A has been flushed already.
        for (NETGRAB_HANDLE_CONTEXT* n = newest; n != h; n = n->previous) seen |= Binding().adapterOfHandle(n) == adapter;
        if (adapter && !seen) FlushFileRequests(adapter, irp->fileObject);
    }
    return finish(irp, kk::STATUS_SUCCESS, 0);
}

// Takes the whole chain off the file object first, then releases slots, binding reference and
// memory context by context, from newest to oldest.
NTSTATUS DispatchClose(kk::DeviceObject*, Irp* irp) {
    handleLock.acquire();
    auto* handle = static_cast<NETGRAB_HANDLE_CONTEXT*>(irp->fileObject->fsContext);
    irp->fileObject->fsContext = nullptr;
    handleLock.release();
    while (handle) {
        // Saved now because the context may be freed before the loop moves on.
        NETGRAB_HANDLE_CONTEXT* previous = handle->previous;
        if (NETGRAB_ADAPTER_CONTEXT* adapter = Binding().adapterOfHandle(handle)) {
            adapter->lock.acquire();
            // Goes through all slots and compares owners instead of using slotIndex, which
            // SELECT_CHANNEL may have moved to a slot this handle doesn't own.
            for (NETGRAB_CHANNEL& c : adapter->channels) {
                if (c.owner != handle) continue;
                // Requests another handle of the owner's process left here would never end on a slot without
                // owner, which no tick visits.
                CancelAllRequests(&c);
                // Cleared under the lock and before the context is freed, since ownedByCaller
                // reads the process id through this pointer. From here on the slot is free for the
                // next open.
                c.owner = nullptr;
            }
            adapter->lock.release();
        }
        if (--handle->referenceCount == 0) {
            // The adapter was looked up through this context above, so the binding's reference is
            // dropped only after the slots are released.
            Binding().releaseBinding(handle->binding);
            kk::freePool(handle, kContextTag);
        }
        handle = previous;
    }
    return finish(irp, kk::STATUS_SUCCESS, 0);
}

// Reads and QUEUE_BLOCK_REQUEST share one queueing path; the flag tells it which of the two
// brought the request.
NTSTATUS DispatchRead(kk::DeviceObject*, Irp* irp) { return QueueBlockRequest(irp, false); }

NTSTATUS DispatchDeviceControl(kk::DeviceObject*, Irp* irp) {
    if (!irp->fileObject) return finish(irp, kk::STATUS_UNSUCCESSFUL, 0);
    switch (irp->ioControlCode) {
        // Needs no handle context, so a client can list the adapters before it opens one.
        case IOCTL_NETGRAB_LIST_ADAPTERS: {
            std::uint64_t information = 0;
            const NTSTATUS status = Binding().listAdapters(static_cast<std::uint8_t*>(irp->systemBuffer),
                                                           irp->outputBufferLength, &information);
            return finish(irp, status, information);
        }
        case IOCTL_NETGRAB_OPEN_CHANNEL: return open(irp, true);
        case IOCTL_NETGRAB_OPEN_ADAPTER: return open(irp, false);
        case IOCTL_NETGRAB_QUEUE_BLOCK_REQUEST: return queueByControl(irp);
        case IOCTL_NETGRAB_CANCEL_ALL_REQUESTS: return cancelAll(irp);
        default: break;
    }
    const ChannelCode* code = FindChannelCode(irp->ioControlCode);
    // Neither answered above nor in the table.
    if (!code) return finish(irp, kk::STATUS_NOT_SUPPORTED, 0);
    return runChannelCode(irp, *code);
}

}  // namespace netgrab
