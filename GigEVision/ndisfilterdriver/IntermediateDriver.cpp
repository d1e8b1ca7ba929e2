// The NDIS 5 intermediate driver: driver entry and unload, bind and unbind of lower adapters, the virtual
// miniport's initialise and halt with the control device, send and receive pass-through with the capture
// inspection, the lookahead path, the single forwarded request, power, status and PnP.

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <utility>

#include "GigEVision/capture/BlockRequests.h"
#include "GigEVision/capture/ControlInterface.h"
#include "GigEVision/capture/ReceivePath.h"
#include "GigEVision/ndisfilterdriver/BindingContext.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Timer.h"

namespace netgrab {

namespace {

namespace kk = kz::kernel;
namespace nd = kz::kernel::ndis;
using nd::NDIS_HANDLE;
using nd::NDIS_STATUS;
using nd::NdisPacket;

constexpr std::uint32_t kCapabilities = 0x005FD7FF;
constexpr std::uint32_t kTimerResolution = 10000;  // 100 ns units: 1 ms
constexpr std::uint32_t kPoolDescriptors = 255;
// Added to the 255 base descriptors this lets a packet pool grow to 65535.
constexpr std::uint32_t kPoolOverflow = 65280;
// Room for one 64-bit pointer, which is all that a repackaged send has to remember.
constexpr std::uint32_t kPacketReserved = 8;
constexpr std::uint32_t kOwnSendReserved = 32;
constexpr std::uint32_t kBufferDescriptors = 400;
constexpr std::uint32_t kMacLength = 6;
// openLowerAdapter uses the index NDIS selects to read the medium back from this array.
const nd::NDIS_MEDIUM kLowerMedia[] = {nd::NdisMedium802_3, nd::NdisMedium802_5, nd::NdisMediumFddi,
                                       nd::NdisMediumWan};

// Anything but Idle marks a registration or deregistration in progress. It lets the global lock be
// dropped during the NDIS call while other callers still wait their turn.
enum class DeviceState { Idle = 0, Registering = 1, Deregistering = 2 };

// State shared by all bindings. The device pointer and its handle are written by whoever moved
// deviceState away from Idle, so registration may fill them in without holding the lock.
struct Globals {
    NDIS_HANDLE wrapper = nullptr;
    NDIS_HANDLE miniportDriver = nullptr;
    NDIS_HANDLE protocol = nullptr;
    kk::ListEntry bindings;  // guarded by lock
    kk::SpinLock lock;
    std::uint32_t miniports = 0;                  // guarded by lock
    DeviceState deviceState = DeviceState::Idle;  // guarded by lock
    kk::DeviceObject* controlDevice = nullptr;
    NDIS_HANDLE controlDeviceHandle = nullptr;
};
Globals g;

BindingContext* bindingOf(kk::ListEntry* e) {
    return kk::containingRecord<BindingContext, &BindingContext::links>(e);
}
// Relies on protocolBind having stored the binding in module before the lower adapter is opened.
BindingContext* bindingOfCapture(const NETGRAB_ADAPTER_CONTEXT* capture) {
    return static_cast<BindingContext*>(capture->module);
}

// Both edges must be in D0: the virtual miniport above and the real adapter below. Callers hold
// the adapter lock, as either state can change at any time.
bool working(const BindingContext* b) {
    return b->miniportPower == nd::NdisDeviceStateD0 && b->adapterPower == nd::NdisDeviceStateD0;
}

// What a send or a resend frame keeps in its packet's protocol-reserved space.
struct SendReserved {
    NdisPacket* original;  // the upper packet of a repackaged send
};
struct OwnSendReserved {
    std::uint8_t* frame;
    std::uint32_t length;
};
// A structure that outgrew its pool's reserved area would overwrite memory behind the packet, so
// growth has to stop the build here.
static_assert(sizeof(SendReserved) <= kPacketReserved && sizeof(OwnSendReserved) <= kOwnSendReserved);
// A repackaged receive keeps the lower packet in its miniport-reserved space.
NdisPacket*& originalOfReceive(NdisPacket* p) {
    return *reinterpret_cast<NdisPacket**>(p->miniportReserved);
}

// ---- references ----
void freeBinding(BindingContext* b) {
    // A bind that failed halfway ends here too, so the capture state may still be null.
    if (b->capture) {
        {
            kk::SpinLockGuard lock(b->capture->lock);
            for (NETGRAB_CHANNEL& c : b->capture->channels) {
                // A null link means the list head was not set up, and there is nothing to walk.
                if (c.queue.waiting.flink)
                    CancelAllRequests(&c);
            }
        }
        FreeAdapterContext(b->capture);  // stops the timer and frees the count buffers
    }
    // The buffer pool has its own flag, taken from the allocation status, so its handle is not
    // used as the test.
    if (b->bufferPoolValid)
        nd::ndisFreeBufferPool(b->bufferPool);
    nd::ndisFreePacketPool(b->sendPool);
    nd::ndisFreePacketPool(b->receivePool);
    nd::ndisFreePacketPool(b->ownSendPool);
    // Read before the destructor runs, because the size lives inside the block being freed.
    const std::uint32_t size = b->size;
    b->~BindingContext();
    nd::ndisFreeMemory(b, size, 0);
}

void dereference(BindingContext* b) {
    // fetch_sub returns the old value. With one open handle the count is 2: the first release sees
    // 2 and keeps the record, the second sees 1 and frees it.
    if (b->referenceCount.fetch_sub(1) == 1)
        freeBinding(b);
}

// ---- the binding table of the capture logic ----
NETGRAB_ADAPTER_CONTEXT* adapterOfHandle(const NETGRAB_HANDLE_CONTEXT* handle) {
    // The pointer stays valid because the open handle holds the reference that adapterOfName took
    // for it.
    return handle->binding ? static_cast<BindingContext*>(handle->binding)->capture : nullptr;
}

// Needs an exact match in bytes, without a terminator. A successful call gives the caller one
// reference, which releaseBinding must return; on failure the binding stays null and the adapter
// output is not written.
NTSTATUS adapterOfName(const std::uint8_t* name, std::uint32_t bytes, NETGRAB_ADAPTER_CONTEXT** adapter,
                       void** binding) {
    *binding = nullptr;
    kk::SpinLockGuard lock(g.lock);
    for (kk::ListEntry* e = g.bindings.flink; e != &g.bindings; e = e->flink) {
        BindingContext* b = bindingOf(e);
        if (!name || bytes != b->deviceName.length || std::memcmp(name, b->deviceName.buffer, bytes) != 0)
            continue;
        // A record stays listed until its miniport halts, so it can still be found after unbinding
        // has begun.
        if (b->unbinding)
            return kk::STATUS_INVALID_DEVICE_STATE;
        // Counted under the table lock: halt takes the record off the list under the same lock
        // before it drops the binding's own reference, so a listed record cannot have reached
        // zero.
        b->referenceCount.fetch_add(1);
        *adapter = b->capture;
        *binding = b;
        return kk::STATUS_SUCCESS;
    }
    return kk::STATUS_OBJECT_NAME_NOT_FOUND;
}

void releaseBinding(void* binding) {
    // Null is allowed, as it is what adapterOfName leaves behind when it fails.
    if (binding)
        dereference(static_cast<BindingContext*>(binding));
}

// Pairs of zero-terminated names (virtual miniport, lower adapter), ended by one more zero.
NTSTATUS listAdapters(std::uint8_t* output, std::uint32_t outputLength, std::uint64_t* information) {
    constexpr std::uint32_t kTerminator = sizeof(char16_t);
    *information = 0;
    if (!output || outputLength < kTerminator)
        return kk::STATUS_BUFFER_OVERFLOW;
    kk::SpinLockGuard lock(g.lock);
    std::uint32_t at = 0;
    for (kk::ListEntry* e = g.bindings.flink; e != &g.bindings; e = e->flink) {
        const BindingContext* b = bindingOf(e);
        // Added in 64 bits so that the lengths cannot wrap. Names of 20 and 30 bytes give 20 + 30
        // + 4 = 54.
        const std::uint64_t pair =
            std::uint64_t{b->upperBindings.length} + b->deviceName.length + 2 * kTerminator;
        // Each pass also keeps room for the closing zero, so a single pair of 54 bytes needs a
        // buffer of 56. When the buffer is too small the information count stays 0, even if
        // earlier pairs were already written.
        if (at + pair + kTerminator > outputLength)
            return kk::STATUS_BUFFER_OVERFLOW;
        for (const nd::NdisString* s : {&b->upperBindings, &b->deviceName}) {
            std::memcpy(output + at, s->buffer, s->length);
            at += s->length;
            std::memset(output + at, 0, kTerminator);
            at += kTerminator;
        }
    }
    // With no bindings this is all the output: one zero and a count of 2 bytes.
    std::memset(output + at, 0, kTerminator);
    *information = at + kTerminator;
    return kk::STATUS_SUCCESS;
}

// Stricter than adapterAttached: a lower adapter that is not in D0 is refused here as well.
NTSTATUS channelCodeState(NETGRAB_ADAPTER_CONTEXT* adapter) {
    kk::SpinLockGuard lock(adapter->lock);
    const BindingContext* b = bindingOfCapture(adapter);
    return b->unbinding || b->halted || b->adapterPower != nd::NdisDeviceStateD0
               ? kk::STATUS_INVALID_DEVICE_STATE
               : kk::STATUS_SUCCESS;
}

// Power is left out on purpose of the answer: a sleeping adapter still counts as attached. The
// lock is not taken here.
bool adapterAttached(NETGRAB_ADAPTER_CONTEXT* adapter) {
    const BindingContext* b = bindingOfCapture(adapter);
    return !b->unbinding && !b->halted;
}

// Adapter lock held: the frame goes down in a packet of the own-send pool.
NTSTATUS sendOwnFrame(NETGRAB_ADAPTER_CONTEXT* adapter, std::uint8_t* frame, std::uint32_t length) {
    BindingContext* b = bindingOfCapture(adapter);
    // The virtual miniport's power does not matter, since the frame goes straight to the lower
    // adapter. After any failing return the frame has not been freed and is still the caller's.
    if (b->unbinding || b->halted || b->adapterPower != nd::NdisDeviceStateD0)
        return kk::STATUS_UNSUCCESSFUL;
    NDIS_STATUS status;
    NdisPacket* packet = nullptr;
    nd::ndisDprAllocatePacket(&status, &packet, b->ownSendPool);
    if (status != nd::NDIS_STATUS_SUCCESS)
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    nd::NdisBuffer* buffer = nullptr;
    nd::ndisAllocateBuffer(&status, &buffer, b->bufferPool, frame, length);
    if (status != nd::NDIS_STATUS_SUCCESS) {
        nd::ndisDprFreePacket(packet);
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    }
    nd::ndisChainBufferAtBack(packet, buffer);
    // The completion finds the frame through this record and frees it with exactly this length, so
    // the frame must come from NDIS memory allocated with the same size.
    auto* reserved = reinterpret_cast<OwnSendReserved*>(nd::protocolReserved(packet));
    reserved->frame = frame;
    reserved->length = length;
    // Counted before the send, because the completion may run before ndisSendPackets returns and
    // would take the counter below zero. The adapter lock is held throughout, so the completion
    // path for these packets must not take it.
    b->pendingSends.fetch_add(1);
    nd::ndisSendPackets(b->bindingHandle, &packet, 1);
    return kk::STATUS_SUCCESS;
}

NTSTATUS rssParameters(NETGRAB_ADAPTER_CONTEXT*, std::uint8_t*, std::uint32_t, std::uint64_t* information) {
    *information = 0;
    return kk::STATUS_INVALID_DEVICE_REQUEST;
}

void afterOpen(NETGRAB_ADAPTER_CONTEXT*) {}

// The initialisers go by position, so their order has to follow the members of CaptureBinding.
const CaptureBinding kBinding{
    &adapterOfHandle,
    &adapterOfName,
    &releaseBinding,
    &listAdapters,
    &channelCodeState,
    &adapterAttached,
    &sendOwnFrame,
    &rssParameters,
    &afterOpen,
    kCapabilities,
    -1,
    true,
    true,
};

// ---- the control device ----
void registerControlDevice() {
    // Counts the virtual miniports; the first one creates the control device that all of them
    // share. Must be called without the global lock and at a level where sleeping is allowed.
    g.lock.acquire();
    ++g.miniports;
    if (g.miniports == 1) {
        // Another thread may still be taking the old device down. The state is tested again after
        // each sleep of 1000 microseconds, since it can change while the lock is free.
        while (g.deviceState != DeviceState::Idle) {
            g.lock.release();
            nd::ndisMSleep(1000);
            g.lock.acquire();
        }
        g.deviceState = DeviceState::Registering;
        // Registration has to run at passive level, which a held spin lock rules out. The
        // Registering state keeps others away in the meantime.
        g.lock.release();
        static kk::DriverDispatch dispatch[kk::IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
        dispatch[kk::IRP_MJ_CREATE] = &DispatchCreate;
        dispatch[kk::IRP_MJ_CLEANUP] = &DispatchCleanup;
        dispatch[kk::IRP_MJ_CLOSE] = &DispatchClose;
        dispatch[kk::IRP_MJ_READ] = &DispatchRead;
        dispatch[kk::IRP_MJ_DEVICE_CONTROL] = &DispatchDeviceControl;
        const NDIS_STATUS status =
            nd::ndisMRegisterDevice(g.wrapper, "\\Device\\netgrab", "\\DosDevices\\netgrab", dispatch,
                                    &g.controlDevice, &g.controlDeviceHandle);
        // A failure is not passed on: the miniport comes up without a control device, and the null
        // handle tells deregisterControlDevice that there is nothing to remove.
        if (status == nd::NDIS_STATUS_SUCCESS) {
            g.controlDevice->flags |= kk::DO_DIRECT_IO;
        } else {
            g.controlDevice = nullptr;
            g.controlDeviceHandle = nullptr;
        }
        g.lock.acquire();
        g.deviceState = DeviceState::Idle;
    }
    g.lock.release();
}

void deregisterControlDevice() {
    g.lock.acquire();
    --g.miniports;
    // The device goes with the last miniport. With two bindings the first halt takes the count
    // from 2 to 1 and leaves it in place.
    if (g.miniports == 0) {
        while (g.deviceState != DeviceState::Idle) {
            g.lock.release();
            nd::ndisMSleep(1000);
            g.lock.acquire();
        }
        g.deviceState = DeviceState::Deregistering;
        // The handle is copied and the fields cleared under the lock, so the NDIS call can follow
        // without it.
        NDIS_HANDLE handle = g.controlDeviceHandle;
        g.controlDeviceHandle = nullptr;
        g.controlDevice = nullptr;
        g.lock.release();
        if (handle)
            nd::ndisMDeregisterDevice(handle);
        g.lock.acquire();
        g.deviceState = DeviceState::Idle;
    }
    g.lock.release();
}

// ---- the forwarded request ----
void completeUpperRequest(BindingContext* b, NDIS_STATUS status) {
    const nd::NdisRequest& r = b->request;
    // NDIS has separate completion calls for queries and sets, and the type kept in the slot picks
    // the matching one.
    if (r.requestType == nd::NdisRequestQueryInformation) {
        nd::ndisMQueryInformationComplete(b->miniportHandle, status);
    } else {
        nd::ndisMSetInformationComplete(b->miniportHandle, status);
    }
}

// The answer to the capabilities query, as the virtual miniport states them: no wake-ups.
void answerPnpCapabilities(BindingContext* b, NDIS_STATUS* status) {
    nd::NdisRequest& r = b->request;
    // Too short a buffer turns the lower adapter's success into a failure that reports the size
    // needed.
    if (r.informationBufferLength < sizeof(nd::NdisPnpCapabilities)) {
        r.bytesNeeded = sizeof(nd::NdisPnpCapabilities);
        r.bytesDone = 0;
        *status = nd::NDIS_STATUS_RESOURCES;
        return;
    }
    auto* capabilities = static_cast<nd::NdisPnpCapabilities*>(r.informationBuffer);
    capabilities->minMagicPacketWakeUp = nd::NdisDeviceStateUnspecified;
    capabilities->minPatternWakeUp = nd::NdisDeviceStateUnspecified;
    capabilities->minLinkChangeWakeUp = nd::NdisDeviceStateUnspecified;
    r.bytesDone = sizeof(nd::NdisPnpCapabilities);
    r.bytesNeeded = 0;
    // The data paths read both power states under this lock. A capabilities query that succeeds
    // puts both back to D0.
    kk::SpinLockGuard lock(b->capture->lock);
    b->miniportPower = b->adapterPower = nd::NdisDeviceStateD0;
    *status = nd::NDIS_STATUS_SUCCESS;
}

// Completes requests that NDIS finished later, and is also called directly for those that ended at
// once or were held and then failed. It takes the adapter lock, so callers must not hold it.
void protocolRequestComplete(NDIS_HANDLE context, nd::NdisRequest* request, NDIS_STATUS status) {
    auto* b = static_cast<BindingContext*>(context);
    // The address tells the driver's own MAC query from a forwarded request. No upper layer waits
    // for this one, so it must not reach completeUpperRequest. If it failed, the stored address
    // stays as it was.
    if (request == &b->macRequest) {
        if (status == nd::NDIS_STATUS_SUCCESS) {
            kk::SpinLockGuard lock(b->capture->lock);
            std::memcpy(b->capture->mac, b->macBuffer, kMacLength);
        }
        return;
    }
    {
        // Cleared before the upper layer hears of the result: once it does, it may send the next
        // request, and clearing afterwards would wipe that request's mark.
        kk::SpinLockGuard lock(b->capture->lock);
        b->requestOutstanding = false;
    }
    nd::NdisRequest& r = b->request;
    if (r.requestType == nd::NdisRequestQueryInformation && status == nd::NDIS_STATUS_SUCCESS) {
        if (r.oid == nd::OID_PNP_CAPABILITIES)
            answerPnpCapabilities(b, &status);
        // Read and written with memcpy, as the caller's buffer need not be aligned for a 32-bit
        // value.
        if (r.oid == nd::OID_GEN_MAC_OPTIONS && r.informationBufferLength >= sizeof(std::uint32_t)) {
            std::uint32_t options;
            std::memcpy(&options, r.informationBuffer, sizeof options);
            // With this bit set NDIS would loop packets back above the virtual miniport as well,
            // in addition to the loopback at the lower adapter.
            options &= ~nd::NDIS_MAC_OPTION_NO_LOOPBACK;
            std::memcpy(r.informationBuffer, &options, sizeof options);
        }
    }
    *b->bytesDone = r.bytesDone;
    *b->bytesNeeded = r.bytesNeeded;
    // Comes last, because the slot and the caller's counters may be reused as soon as the upper
    // layer is told.
    completeUpperRequest(b, status);
}

// Sends the request in the slot down; its answer comes through the completion.
void sendRequestDown(BindingContext* b) {
    NDIS_STATUS status;
    // NDIS calls the completion handler only for a pending request. Any other status is final, so
    // the handler is called by hand and both cases end the same way.
    nd::ndisRequest(&status, b->bindingHandle, &b->request);
    if (status != nd::NDIS_STATUS_PENDING)
        protocolRequestComplete(b, &b->request, status);
}

// There is one slot, which works because NDIS gives a miniport its next query or set after the
// previous one has completed. Once a request is accepted the result is pending, even if it
// finished inside the call, since the answer has then gone up through the completion.
NDIS_STATUS forwardRequest(BindingContext* b, nd::NDIS_REQUEST_TYPE type, nd::NDIS_OID oid, void* buffer,
                           std::uint32_t length, std::uint32_t* done, std::uint32_t* needed) {
    {
        kk::SpinLockGuard lock(b->capture->lock);
        // Refused before the slot is touched, so no completion follows and the returned failure is
        // the whole answer.
        if (b->unbinding || b->standingBy)
            return nd::NDIS_STATUS_FAILURE;
        b->request = {type, oid, buffer, length, 0, 0};
        b->bytesDone = done;
        b->bytesNeeded = needed;
        // Reached when the virtual miniport is back in D0, which clears standingBy, while the
        // lower adapter still sleeps.
        if (b->adapterPower > nd::NdisDeviceStateD0) {
            // Sent when the adapter is back in D0.
            b->requestHeld = true;
            return nd::NDIS_STATUS_PENDING;
        }
        // Marked under the lock before sending, so a power change that comes in between waits for
        // this request.
        b->requestOutstanding = true;
    }
    sendRequestDown(b);
    return nd::NDIS_STATUS_PENDING;
}

void failHeldRequest(BindingContext* b) {
    bool held;
    {
        kk::SpinLockGuard lock(b->capture->lock);
        // Test and clear happen in one locked step, so of unbind, power-down and power-up just one
        // can take a held request.
        held = b->requestHeld;
        b->requestHeld = false;
    }
    if (held)
        protocolRequestComplete(b, &b->request, nd::NDIS_STATUS_FAILURE);
}

// ---- miniport edge ----
NDIS_STATUS miniportInitialize(NDIS_STATUS*, std::uint32_t* selected, const nd::NDIS_MEDIUM* media,
                               std::uint32_t count, NDIS_HANDLE miniportHandle, NDIS_HANDLE) {
    auto* b = static_cast<BindingContext*>(nd::ndisIMGetDeviceContext(miniportHandle));
    // A WAN adapter is shown to the upper layers as Ethernet. If they offer {802.5, 802.3}, the
    // search ends with index 1.
    const nd::NDIS_MEDIUM wanted = b->medium == nd::NdisMediumWan ? nd::NdisMedium802_3 : b->medium;
    std::uint32_t i = 0;
    while (i < count && media[i] != wanted)
        ++i;
    NDIS_STATUS status = nd::NDIS_STATUS_SUCCESS;
    if (i == count) {
        status = nd::NDIS_STATUS_UNSUPPORTED_MEDIA;
    } else {
        *selected = i;
        // Passes the binding to NDIS as the context that the other miniport handlers get.
        // Deserialized means that NDIS does not queue or serialise sends, so the send path does
        // its own locking.
        nd::ndisMSetAttributesEx(miniportHandle, b, 0,
                                 nd::NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT |
                                     nd::NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT |
                                     nd::NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER | nd::NDIS_ATTRIBUTE_DESERIALIZE |
                                     nd::NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND,
                                 0);
        {
            // The receive paths of the lower adapter may already run: they read these under the lock.
            kk::SpinLockGuard lock(b->capture->lock);
            b->miniportHandle = miniportHandle;
            // Both start as connected, so nothing is indicated until the lower adapter reports a
            // change.
            b->lastIndicatedStatus = nd::NDIS_STATUS_MEDIA_CONNECT;
            b->latestUnindicatedStatus = nd::NDIS_STATUS_MEDIA_CONNECT;
            b->miniportPower = b->adapterPower = nd::NdisDeviceStateD0;
        }
        {
            kk::SpinLockGuard lock(g.lock);
            // From here on adapterOfName can find the binding, so its handle and power states had
            // to be filled in first.
            kk::insertHeadList(&g.bindings, &b->links);
        }
        // Called with the table lock released, as it takes that lock itself.
        registerControlDevice();
    }
    // Done on failure as well: protocolUnbind may be waiting for this event and would otherwise
    // wait for good.
    b->miniportInitializing = false;
    nd::ndisSetEvent(&b->miniportInitialized);
    return status;
}

// Can be called again after the adapter is closed: the null handle makes the second call do
// nothing. It may block, so no lock may be held.
void closeLowerAdapter(BindingContext* b) {
    if (!b->bindingHandle)
        return;
    // The reset has to come before the close, or it could erase the signal of a completion that is
    // already in. A timeout of 0 waits without limit.
    nd::ndisResetEvent(&b->event);
    NDIS_STATUS status;
    nd::ndisCloseAdapter(&status, b->bindingHandle);
    if (status == nd::NDIS_STATUS_PENDING)
        nd::ndisWaitEvent(&b->event, 0);
    b->bindingHandle = nullptr;
}

// Undoes miniportInitialize and then the bind itself: the name disappears first, waiting requests
// end, the adapter closes, and the binding's reference goes last.
void miniportHalt(NDIS_HANDLE context) {
    auto* b = static_cast<BindingContext*>(context);
    {
        kk::SpinLockGuard lock(g.lock);
        // Once off the list the record can gain no new handles; those already open keep it alive
        // through their own references.
        kk::removeEntryList(&b->links);
    }
    deregisterControlDevice();
    {
        // Requests still queued here would wait for packets and ticks that no longer come: a handle that
        // stays open could never end them.
        kk::SpinLockGuard lock(b->capture->lock);
        b->halted = true;
        for (NETGRAB_CHANNEL& c : b->capture->channels)
            CancelAllRequests(&c);
    }
    StopChannelTimer(b->capture);
    // Sends in flight finish before the close completes, and their completions still need the
    // miniport handle, so that is cleared afterwards.
    closeLowerAdapter(b);
    {
        kk::SpinLockGuard lock(b->capture->lock);
        b->miniportHandle = nullptr;
    }
    // Drops the reference the record was created with. Unless a handle is still open the record is
    // freed here, so nothing may use it after this.
    dereference(b);
}

NDIS_STATUS miniportQuery(NDIS_HANDLE context, nd::NDIS_OID oid, void* buffer, std::uint32_t length,
                          std::uint32_t* written, std::uint32_t* needed) {
    auto* b = static_cast<BindingContext*>(context);
    *written = *needed = 0;
    // Agreed to without asking the lower adapter, so a change of power state is not held up here.
    if (oid == nd::OID_PNP_QUERY_POWER)
        return nd::NDIS_STATUS_SUCCESS;
    if (oid == nd::OID_GEN_SUPPORTED_GUIDS)
        return nd::NDIS_STATUS_NOT_SUPPORTED;
    return forwardRequest(b, nd::NdisRequestQueryInformation, oid, buffer, length, written, needed);
}

// OID_PNP_SET_POWER on the virtual miniport.
NDIS_STATUS setMiniportPower(BindingContext* b, const void* buffer, std::uint32_t length, std::uint32_t* read,
                             std::uint32_t* needed) {
    if (length < sizeof(std::uint32_t)) {
        *needed = sizeof(std::uint32_t);
        return nd::NDIS_STATUS_INVALID_LENGTH;
    }
    std::uint32_t state;
    std::memcpy(&state, buffer, sizeof state);
    *read = sizeof state;
    bool indicate = false;
    NDIS_STATUS media;
    {
        kk::SpinLockGuard lock(b->capture->lock);
        b->miniportPower = static_cast<nd::NDIS_DEVICE_POWER_STATE>(state);
        // The device states rise with sleep depth, D0 being 1 and D3 being 4, so anything above D0
        // means standing by.
        b->standingBy = state > nd::NdisDeviceStateD0;
        media = b->latestUnindicatedStatus;
        // Catches up on a link change missed during sleep. If the cable came out, the latest
        // status is disconnect and the last indicated one connect: they differ, so it is reported
        // once and both agree again.
        if (!b->standingBy && media != b->lastIndicatedStatus) {
            indicate = true;
            b->lastIndicatedStatus = media;
        }
    }
    // Indicated without the lock, because the upper layers may call back into this driver from
    // here.
    if (indicate) {
        nd::ndisMIndicateStatus(b->miniportHandle, media, nullptr, 0);
        nd::ndisMIndicateStatusComplete(b->miniportHandle);
    }
    return nd::NDIS_STATUS_SUCCESS;
}

NDIS_STATUS miniportSet(NDIS_HANDLE context, nd::NDIS_OID oid, void* buffer, std::uint32_t length,
                        std::uint32_t* read, std::uint32_t* needed) {
    auto* b = static_cast<BindingContext*>(context);
    *read = *needed = 0;
    // Handled here and not sent down, since the lower adapter's power arrives separately through
    // protocolPnpEvent.
    if (oid == nd::OID_PNP_SET_POWER)
        return setMiniportPower(b, buffer, length, read, needed);
    return forwardRequest(b, nd::NdisRequestSetInformation, oid, buffer, length, read, needed);
}

// Each packet handed in ends in exactly one completion to the upper layer, either here at once or
// later from protocolSendComplete.
void miniportSendPackets(NDIS_HANDLE context, NdisPacket** packets, std::uint32_t count) {
    auto* b = static_cast<BindingContext*>(context);
    for (std::uint32_t i = 0; i < count; ++i) {
        NdisPacket* packet = packets[i];
        bool ok;
        {
            kk::SpinLockGuard lock(b->capture->lock);
            // Checked again for each packet, as power can change or a halt begin in the middle of
            // an array.
            ok = working(b) && !b->halted;
            if (ok)
                ++b->capture->statistics.packetsFromUpperLayer;
        }
        if (!ok) {
            nd::ndisMSendComplete(b->miniportHandle, packet, nd::NDIS_STATUS_FAILURE);
            continue;
        }
        bool stacks = false;
        nd::ndisIMGetCurrentPacketStack(packet, &stacks);
        // A free stack slot lets the caller's own packet travel down as it is. Its pool is then
        // neither of ours, which is how the completion recognises it.
        if (stacks) {
            b->pendingSends.fetch_add(1);
            nd::ndisSendPackets(b->bindingHandle, &packet, 1);
            continue;
        }
        NDIS_STATUS status;
        NdisPacket* mine = nullptr;
        nd::ndisAllocatePacket(&status, &mine, b->sendPool);
        if (status != nd::NDIS_STATUS_SUCCESS) {
            nd::ndisMSendComplete(b->miniportHandle, packet, status);
            continue;
        }
        // The copy remembers the caller's packet, the one that must be completed later, and
        // borrows its buffers without owning them.
        reinterpret_cast<SendReserved*>(nd::protocolReserved(mine))->original = packet;
        mine->head = packet->head;
        mine->tail = packet->tail;
        mine->flags = packet->flags;
        mine->oob = packet->oob;
        // Carries over the per-packet settings, which the lower adapter would otherwise not see on
        // the copy.
        nd::ndisIMCopySendPerPacketInfo(mine, packet);
        b->pendingSends.fetch_add(1);
        nd::ndisSendPackets(b->bindingHandle, &mine, 1);
    }
}

void miniportReturnPacket(NDIS_HANDLE context, NdisPacket* packet) {
    auto* b = static_cast<BindingContext*>(context);
    // A packet from another pool was indicated directly by protocolReceivePacket, so it goes back
    // to the lower adapter as it is.
    if (nd::ndisGetPoolFromPacket(packet) != b->receivePool) {
        nd::ndisReturnPackets(&packet, 1);
        return;
    }
    // Read before the packet is freed, because the pointer is stored inside it.
    NdisPacket* original = originalOfReceive(packet);
    packet->head = packet->tail = nullptr;  // the buffers are the lower packet's
    nd::ndisDprFreePacket(packet);
    nd::ndisReturnPackets(&original, 1);
}

NDIS_STATUS miniportTransferData(NdisPacket* packet, std::uint32_t* transferred, NDIS_HANDLE context,
                                 NDIS_HANDLE receiveContext, std::uint32_t offset, std::uint32_t bytes) {
    auto* b = static_cast<BindingContext*>(context);
    {
        kk::SpinLockGuard lock(b->capture->lock);
        if (!working(b))
            return nd::NDIS_STATUS_FAILURE;
    }
    NDIS_STATUS status;
    // Runs without the lock. A pending status goes back to the caller, and the end is then
    // reported through protocolTransferComplete.
    nd::ndisTransferData(&status, b->bindingHandle, receiveContext, offset, bytes, packet, transferred);
    return status;
}

void miniportCancelSend(NDIS_HANDLE context, void* cancelId) {
    nd::ndisCancelSendPackets(static_cast<BindingContext*>(context)->bindingHandle, cancelId);
}

void miniportPnpNotify(NDIS_HANDLE, std::uint32_t, void*, std::uint32_t) {}
void miniportShutdown(NDIS_HANDLE) {}

// ---- protocol edge ----
void protocolOpenComplete(NDIS_HANDLE context, NDIS_STATUS status, NDIS_STATUS) {
    auto* b = static_cast<BindingContext*>(context);
    // Stored before the event is set, so that the woken thread reads the final status.
    b->status = status;
    nd::ndisSetEvent(&b->event);
}

void protocolCloseComplete(NDIS_HANDLE context, NDIS_STATUS status) {
    protocolOpenComplete(context, status, 0);
}

void protocolSendComplete(NDIS_HANDLE context, NdisPacket* packet, NDIS_STATUS status) {
    auto* b = static_cast<BindingContext*>(context);
    // The packet's pool tells the three kinds of send apart: own resend frames, repackaged sends,
    // and packets passed down unchanged.
    const NDIS_HANDLE pool = nd::ndisGetPoolFromPacket(packet);
    if (pool == b->ownSendPool) {
        // A resend frame of ours: its buffer, its memory and the packet go.
        const auto reserved = *reinterpret_cast<OwnSendReserved*>(nd::protocolReserved(packet));
        nd::NdisBuffer* buffer = nullptr;
        nd::ndisUnchainBufferAtFront(packet, &buffer);
        nd::ndisFreeBuffer(buffer);
        nd::ndisFreeMemory(reserved.frame, reserved.length, 0);
        nd::ndisDprFreePacket(packet);
    } else if (pool == b->sendPool) {
        NdisPacket* original = reinterpret_cast<SendReserved*>(nd::protocolReserved(packet))->original;
        // Copied back before the packet is freed, as the results of the send sit in our copy while
        // the upper layer looks at its own packet.
        nd::ndisIMCopySendCompletePerPacketInfo(original, packet);
        // Detached before freeing, since the buffers belong to the original packet.
        packet->head = packet->tail = nullptr;
        nd::ndisDprFreePacket(packet);
        nd::ndisMSendComplete(b->miniportHandle, original, status);
    } else {
        nd::ndisMSendComplete(b->miniportHandle, packet, status);
    }
    // Counted down last, so when lowerSetPower sees zero the upper layer has been told about these
    // sends too.
    b->pendingSends.fetch_sub(1);
}

void protocolTransferComplete(NDIS_HANDLE context, NdisPacket* packet, NDIS_STATUS status,
                              std::uint32_t bytes) {
    auto* b = static_cast<BindingContext*>(context);
    // Without a miniport, before its initialise or after its halt, there is nobody to tell.
    if (b->miniportHandle)
        nd::ndisMTransferDataComplete(b->miniportHandle, packet, status, bytes);
}

void protocolResetComplete(NDIS_HANDLE, NDIS_STATUS) {}

// A received packet with its first buffer looked up once: the headers and, for a packet of one buffer, the
// payload are read in place.
struct ReceivedPacket {
    const NdisPacket* packet;
    const std::uint8_t* first;
    std::uint32_t firstLength;
};

const std::uint8_t* readPacket(void* frame, std::uint32_t offset, std::uint32_t length,
                               std::uint8_t* storage) {
    const auto* r = static_cast<const ReceivedPacket*>(frame);
    // The sum is made in 64 bits so that a large offset cannot wrap. With a first buffer of 60
    // bytes, 8 bytes at offset 42 end at 50 and are read in place; 20 bytes there end at 62 and
    // are copied.
    if (std::uint64_t{offset} + length <= r->firstLength)
        return r->first + offset;
    // The storage must hold the full length. A copy that comes out short means the packet ends
    // earlier, and the result is null.
    return nd::copyFromPacket(r->packet, offset, length, storage) == length ? storage : nullptr;
}

// Up in a packet of the receive pool that carries the lower packet's buffers, when it has no stack left for
// us. Returns whether the upper layer keeps it.
bool indicateRepackaged(BindingContext* b, NdisPacket* lower, NDIS_STATUS status) {
    NDIS_STATUS allocated;
    NdisPacket* mine = nullptr;
    nd::ndisDprAllocatePacket(&allocated, &mine, b->receivePool);
    // Without a descriptor the frame is dropped for the upper layers, and false lets the lower
    // adapter have its packet back at once.
    if (allocated != nd::NDIS_STATUS_SUCCESS)
        return false;
    originalOfReceive(mine) = lower;
    mine->head = lower->head;
    mine->tail = lower->tail;
    mine->oob = lower->oob;
    // A status of resources makes the upper layer copy the data during the call instead of keeping
    // the packet.
    mine->oob.status = status;
    std::copy(std::begin(lower->perPacketInfo), std::end(lower->perPacketInfo), mine->perPacketInfo);
    nd::ndisMIndicateReceivePacket(b->miniportHandle, &mine, 1);
    // The upper layer now owns the packet. It comes back through miniportReturnPacket, which frees
    // it and returns the lower one.
    if (status != nd::NDIS_STATUS_RESOURCES)
        return true;
    // In the resources case the packet is ours again when the indication returns; its buffers
    // still belong to the lower packet and are detached first.
    mine->head = mine->tail = nullptr;
    nd::ndisDprFreePacket(mine);
    return false;
}

// The result counts the returns still due: 1 means the packet will be given back later with
// ndisReturnPackets, 0 lets the lower adapter reuse it at once.
int protocolReceivePacket(NDIS_HANDLE context, NdisPacket* packet) {
    auto* b = static_cast<BindingContext*>(context);
    NETGRAB_ADAPTER_CONTEXT* capture = b->capture;
    // Receive handlers run at dispatch level already, so the cheaper form of the lock that leaves
    // the level alone is enough.
    capture->lock.acquireAtDpcLevel();
    if (b->miniportPower != nd::NdisDeviceStateD0 || !b->miniportHandle) {
        capture->lock.releaseFromDpcLevel();
        return 0;
    }
    // A packet without buffers keeps a null pointer and length 0, so nothing can be read in place.
    ReceivedPacket received{packet, nullptr, 0};
    if (const nd::NdisBuffer* first = packet->head) {
        received.first = static_cast<const std::uint8_t*>(kk::mdlVirtualAddress(first));
        received.firstLength = kk::mdlByteCount(first);
    }
    // With a single buffer its size is the frame length, which saves walking the chain.
    const std::uint32_t length =
        packet->head && !kk::mdlNext(packet->head) ? received.firstLength : nd::packetLength(packet);
    const FrameReader reader{&readPacket, &received, length, received.first,
                             std::min(received.firstLength, length)};
    // Runs under the adapter lock, which guards the capture state. True means the frame ends here
    // and does not go up.
    const bool swallowed = InspectReceivedFrame(capture, reader, kk::queryPerformanceCounter(nullptr));
    // Released before any indication: the upper layer may send from inside it, and the send path
    // takes this same lock.
    capture->lock.releaseFromDpcLevel();
    if (swallowed)
        return 0;
    bool stacks = false;
    nd::ndisIMGetCurrentPacketStack(packet, &stacks);
    if (stacks) {
        // Read first: the upper layer may give the packet back before the indication returns.
        const bool kept = packet->oob.status != nd::NDIS_STATUS_RESOURCES;
        nd::ndisMIndicateReceivePacket(b->miniportHandle, &packet, 1);
        return kept ? 1 : 0;
    }
    return indicateRepackaged(b, packet, packet->oob.status) ? 1 : 0;
}

NDIS_STATUS protocolReceive(NDIS_HANDLE context, NDIS_HANDLE receiveContext, void* header,
                            std::uint32_t headerSize, void* lookahead, std::uint32_t lookaheadSize,
                            std::uint32_t packetSize) {
    auto* b = static_cast<BindingContext*>(context);
    {
        kk::SpinLockGuard lock(b->capture->lock);
        // Counts each lookahead indication, even one refused just below or one that turns out to
        // have a packet. Frames on this path do not go through InspectReceivedFrame.
        ++b->capture->statistics.indicationsWithoutPacket;
        if (b->miniportPower != nd::NdisDeviceStateD0 || !b->miniportHandle)
            return nd::NDIS_STATUS_FAILURE;
    }
    if (NdisPacket* packet = nd::ndisGetReceivedPacket(b->bindingHandle, receiveContext)) {
        // The packet is borrowed for the length of this call, so it is indicated with the
        // resources status. Nothing is kept above, and the result can be ignored.
        indicateRepackaged(b, packet, nd::NDIS_STATUS_RESOURCES);
        return nd::NDIS_STATUS_SUCCESS;
    }
    // Remembered so that protocolReceiveComplete passes the end of a batch on only when a
    // lookahead indication came before it.
    b->indicateReceiveComplete = true;
    // Token Ring has its own indication call; the other media use the Ethernet one, including WAN,
    // which is shown above as 802.3.
    if (b->medium == nd::NdisMedium802_5) {
        nd::ndisMTrIndicateReceive(b->miniportHandle, receiveContext, header, headerSize, lookahead,
                                   lookaheadSize, packetSize);
    } else {
        nd::ndisMEthIndicateReceive(b->miniportHandle, receiveContext, header, headerSize, lookahead,
                                    lookaheadSize, packetSize);
    }
    return nd::NDIS_STATUS_SUCCESS;
}

void protocolReceiveComplete(NDIS_HANDLE context) {
    auto* b = static_cast<BindingContext*>(context);
    if (!b->indicateReceiveComplete || !b->miniportHandle)
        return;
    // Reset before indicating, so a batch is closed once and the next one starts clean.
    b->indicateReceiveComplete = false;
    if (b->medium == nd::NdisMedium802_5) {
        nd::ndisMTrIndicateReceiveComplete(b->miniportHandle);
    } else {
        nd::ndisMEthIndicateReceiveComplete(b->miniportHandle);
    }
}

bool isMediaStatus(NDIS_STATUS s) {
    return s == nd::NDIS_STATUS_MEDIA_CONNECT || s == nd::NDIS_STATUS_MEDIA_DISCONNECT;
}

void protocolStatus(NDIS_HANDLE context, NDIS_STATUS status, void* buffer, std::uint32_t length) {
    auto* b = static_cast<BindingContext*>(context);
    bool up;
    {
        kk::SpinLockGuard lock(b->capture->lock);
        // Decided under the lock but used after its release, as the indication must not run with
        // the lock held.
        up = b->miniportHandle && working(b);
        if (isMediaStatus(status)) {
            // Kept even while asleep, so setMiniportPower can report the change after waking. The
            // last indicated status follows only when this one really goes up.
            b->latestUnindicatedStatus = status;
            if (up)
                b->lastIndicatedStatus = status;
        }
    }
    if (up)
        nd::ndisMIndicateStatus(b->miniportHandle, status, buffer, length);
}

void protocolStatusComplete(NDIS_HANDLE context) {
    auto* b = static_cast<BindingContext*>(context);
    bool up;
    {
        kk::SpinLockGuard lock(b->capture->lock);
        up = b->miniportHandle && working(b);
    }
    if (up)
        nd::ndisMIndicateStatusComplete(b->miniportHandle);
}

NDIS_STATUS lowerSetPower(BindingContext* b, nd::NetPnpEvent* event) {
    // An event without a usable state value counts as a return to D0.
    std::uint32_t state = nd::NdisDeviceStateD0;
    if (event->buffer && event->bufferLength >= sizeof state)
        std::memcpy(&state, event->buffer, sizeof state);
    bool resend = false;
    {
        kk::SpinLockGuard lock(b->capture->lock);
        const auto previous = b->adapterPower;
        b->adapterPower = static_cast<nd::NDIS_DEVICE_POWER_STATE>(state);
        // standingBy changes just on the way out of or back into D0. Moving from one sleep state
        // to a deeper one leaves it alone.
        if (state > nd::NdisDeviceStateD0) {
            if (previous == nd::NdisDeviceStateD0)
                b->standingBy = true;
        } else {
            if (previous > nd::NdisDeviceStateD0)
                b->standingBy = false;
            // The held request becomes the outstanding one within the same locked step, so it
            // cannot be failed and sent at the same time.
            resend = b->requestHeld;
            b->requestHeld = false;
            if (resend)
                b->requestOutstanding = true;
        }
    }
    // The new state is already stored, so later sends and requests are turned away while the
    // earlier ones drain. The waits sleep, which needs passive level and no lock.
    if (state > nd::NdisDeviceStateD0) {
        // Sends and the request in flight finish before the adapter sleeps; a held request never goes.
        while (b->pendingSends.load() != 0)
            nd::ndisMSleep(2000);
        while (true) {
            bool outstanding;
            {
                kk::SpinLockGuard lock(b->capture->lock);
                outstanding = b->requestOutstanding;
            }
            if (!outstanding)
                break;
            nd::ndisMSleep(2000);
        }
        failHeldRequest(b);
    } else if (resend) {
        sendRequestDown(b);
    }
    // The protocols above the virtual miniport hear of the event after this driver has dealt with
    // it.
    return b->miniportHandle ? nd::ndisIMNotifyPnPEvent(b->miniportHandle, event) : nd::NDIS_STATUS_SUCCESS;
}

NDIS_STATUS protocolPnpEvent(NDIS_HANDLE context, nd::NetPnpEvent* event) {
    auto* b = static_cast<BindingContext*>(context);
    if (event->netEvent == nd::NetEventSetPower && b)
        return lowerSetPower(b, event);
    // An event without a binding concerns the whole protocol. Enumerating again makes NDIS offer
    // the adapters for binding once more.
    if (event->netEvent == nd::NetEventReconfigure && !b) {
        nd::ndisReEnumerateProtocolBindings(g.protocol);
        return nd::NDIS_STATUS_SUCCESS;
    }
    return b && b->miniportHandle ? nd::ndisIMNotifyPnPEvent(b->miniportHandle, event)
                                  : nd::NDIS_STATUS_SUCCESS;
}

// A zeroed binding context with both names behind it, or null.
BindingContext* createBinding(const nd::NdisString& upper, const nd::NdisString* device) {
    // One block holds the record and both names, so they live and die together. Names of 40 and 60
    // bytes add 100 to the size, which is kept for the final free.
    const std::uint32_t size = sizeof(BindingContext) + upper.length + device->length;
    void* memory = nullptr;
    if (nd::ndisAllocateMemoryWithTag(&memory, size, kContextTag) != nd::NDIS_STATUS_SUCCESS)
        return nullptr;
    // The parentheses zero the record: a bind that fails early relies on null handles and false
    // flags when it is taken apart.
    auto* b = new (memory) BindingContext();
    b->size = size;
    auto* behind = reinterpret_cast<std::uint8_t*>(b + 1);
    // The names are copied without a terminator, so their length must be used wherever they are
    // read.
    for (auto [from, to] : {std::pair{&upper, &b->upperBindings}, std::pair{device, &b->deviceName}}) {
        std::memcpy(behind, from->buffer, from->length);
        to->buffer = reinterpret_cast<char16_t*>(behind);
        to->length = to->maximumLength = from->length;
        behind += from->length;
    }
    // This reference belongs to the binding itself and is dropped by the halt, by an unbind
    // without a miniport or by a failed bind.
    b->referenceCount.store(1);
    b->miniportPower = b->adapterPower = nd::NdisDeviceStateD0;
    nd::ndisInitializeEvent(&b->event);
    nd::ndisInitializeEvent(&b->miniportInitialized);
    kk::initializeListHead(&b->links);
    return b;
}

// Returns at the first failure and undoes nothing: the caller's dereference leads to freeBinding,
// which releases whatever exists.
NDIS_STATUS allocatePools(BindingContext* b) {
    NDIS_STATUS status;
    nd::ndisAllocatePacketPoolEx(&status, &b->sendPool, kPoolDescriptors, kPoolOverflow, kPacketReserved);
    if (status != nd::NDIS_STATUS_SUCCESS)
        return status;
    nd::ndisAllocatePacketPoolEx(&status, &b->receivePool, kPoolDescriptors, kPoolOverflow, kPacketReserved);
    if (status != nd::NDIS_STATUS_SUCCESS)
        return status;
    nd::ndisAllocatePacketPoolEx(&status, &b->ownSendPool, kPoolDescriptors, kPoolOverflow, kOwnSendReserved);
    if (status != nd::NDIS_STATUS_SUCCESS)
        return status;
    nd::ndisAllocateBufferPool(&status, &b->bufferPool, kBufferDescriptors);
    b->bufferPoolValid = status == nd::NDIS_STATUS_SUCCESS;
    return status;
}

NDIS_STATUS openLowerAdapter(BindingContext* b, const nd::NdisString* device) {
    NDIS_STATUS status, openError;
    std::uint32_t selected = 0;
    // Reset before the open so that a completion arriving early is not lost. The same event serves
    // the close, which is fine as the two do not overlap.
    nd::ndisResetEvent(&b->event);
    nd::ndisOpenAdapter(&status, &openError, &b->bindingHandle, &selected, kLowerMedia,
                        std::size(kLowerMedia), g.protocol, b, device, 0, nullptr);
    if (status == nd::NDIS_STATUS_PENDING) {
        nd::ndisWaitEvent(&b->event, 0);
        status = b->status;
    }
    if (status != nd::NDIS_STATUS_SUCCESS) {
        // A null handle tells closeLowerAdapter that there is nothing to close.
        b->bindingHandle = nullptr;
        return status;
    }
    b->medium = kLowerMedia[selected];
    return status;
}

// Builds a binding step by step, each step running only if the one before succeeded. Any failure
// after the record exists ends in one place, which closes the adapter and drops the reference.
void protocolBind(NDIS_STATUS* result, NDIS_HANDLE, const nd::NdisString* device, void* systemSpecific1,
                  void*) {
    NDIS_HANDLE configuration = nullptr;
    NDIS_STATUS status;
    nd::ndisOpenProtocolConfiguration(&status, &configuration, systemSpecific1);
    if (status != nd::NDIS_STATUS_SUCCESS) {
        *result = status;
        return;
    }
    nd::NdisConfigurationParameter* upper = nullptr;
    nd::ndisReadConfiguration(&status, &upper, configuration, u"UpperBindings", nd::NdisParameterString);
    BindingContext* b =
        status == nd::NDIS_STATUS_SUCCESS ? createBinding(upper->stringData, device) : nullptr;
    // The parameter's memory belongs to the open configuration, so createBinding had to copy the
    // name before this.
    nd::ndisCloseConfiguration(configuration);
    if (status != nd::NDIS_STATUS_SUCCESS) {
        *result = status;
        return;
    }
    if (!b) {
        *result = nd::NDIS_STATUS_RESOURCES;
        return;
    }
    status = allocatePools(b);
    if (status == nd::NDIS_STATUS_SUCCESS) {
        // The real address is not known before the adapter is open, so the context starts with
        // zeros and the MAC query at the end fills it in.
        const std::uint8_t none[kMacLength] = {};
        b->capture = CreateAdapterContext(none);
        if (!b->capture)
            status = nd::NDIS_STATUS_RESOURCES;
    }
    if (status == nd::NDIS_STATUS_SUCCESS) {
        // Set before the adapter is opened, because frames may arrive straight away and the
        // callbacks find the binding through this pointer.
        b->capture->module = b;
        InitializeAdapterForAttach(b->capture);
        status = openLowerAdapter(b, device);
    }
    if (status == nd::NDIS_STATUS_SUCCESS) {
        // Set before the call, as miniportInitialize may run inside it and clears the flag itself.
        b->miniportInitializing = true;
        status = nd::ndisIMInitializeDeviceInstanceEx(g.miniportDriver, &b->upperBindings, b);
        if (status != nd::NDIS_STATUS_SUCCESS)
            b->miniportInitializing = false;
    }
    if (status == nd::NDIS_STATUS_SUCCESS) {
        // Has its own request record, so it cannot collide with a request from above that occupies
        // the forwarding slot.
        b->macRequest = {
            nd::NdisRequestQueryInformation, nd::OID_802_3_CURRENT_ADDRESS, b->macBuffer, kMacLength, 0, 0};
        NDIS_STATUS macStatus;
        nd::ndisRequest(&macStatus, b->bindingHandle, &b->macRequest);
        if (macStatus != nd::NDIS_STATUS_PENDING)
            protocolRequestComplete(b, &b->macRequest, macStatus);
    } else {
        // Closed before the reference goes, so that no callback from the lower adapter meets a
        // freed record.
        closeLowerAdapter(b);
        dereference(b);
    }
    *result = status;
}

void protocolUnbind(NDIS_STATUS* result, NDIS_HANDLE context, NDIS_HANDLE) {
    auto* b = static_cast<BindingContext*>(context);
    {
        // The name look-up of an opening handle reads the mark under the table's lock, the data paths under
        // the adapter's: it is set under both (table first, as nowhere takes them the other way round).
        kk::SpinLockGuard table(g.lock);
        kk::SpinLockGuard lock(b->capture->lock);
        b->unbinding = true;
    }
    StopChannelTimer(b->capture);
    // The upper layer still waits for a held request, and the power-up that would have sent it may
    // not come.
    failHeldRequest(b);
    if (b->miniportInitializing) {
        // A successful cancel means the initialise handler will not run. Otherwise it is already
        // under way, and its end must be awaited before the miniport handle can be judged.
        if (nd::ndisIMCancelInitializeDeviceInstance(g.miniportDriver, &b->upperBindings) ==
            nd::NDIS_STATUS_SUCCESS) {
            b->miniportInitializing = false;
        } else {
            nd::ndisWaitEvent(&b->miniportInitialized, 0);
        }
    }
    // The halt runs as part of this call, closes the adapter and may free the record, so the
    // function returns without touching it again.
    if (b->miniportHandle) {
        *result = nd::ndisIMDeInitializeDeviceInstance(b->miniportHandle);  // halt does the rest
        return;
    }
    // No miniport came up, so no halt will follow, and the adapter and the reference are released
    // here.
    closeLowerAdapter(b);
    dereference(b);
    *result = nd::NDIS_STATUS_SUCCESS;
}

void protocolUnload() {
    NDIS_STATUS status;
    // May be called by NDIS and again by driverUnload; the cleared handle makes the second call
    // harmless.
    if (g.protocol)
        nd::ndisDeregisterProtocol(&status, g.protocol);
    g.protocol = nullptr;
}

// The protocol goes first, since deregistering it unbinds the adapters and halts their miniports
// while the miniport driver is still registered. The wrapper both depend on goes last.
void driverUnload(kk::DriverObject*) {
    protocolUnload();
    nd::ndisIMDeregisterLayeredMiniport(g.miniportDriver);
    g.miniportDriver = nullptr;
    // Takes back the request made in DriverEntry, so the value has to be the same.
    kk::setTimerResolution(kTimerResolution, false);
    nd::ndisTerminateWrapper(g.wrapper);
    g.wrapper = nullptr;
}

}  // namespace

}  // namespace netgrab

// Registers the miniport edge before the protocol edge, because a bind creates its virtual
// miniport through the miniport driver handle. Later failures undo the earlier steps, so an error
// leaves nothing registered.
extern "C" __attribute__((visibility("default"))) kz::kernel::NTSTATUS DriverEntry(
    kz::kernel::DriverObject* driver, const char* registryPath) {
    namespace kk = kz::kernel;
    namespace nd = kz::kernel::ndis;
    using namespace netgrab;
    // The list head must point to itself before a bind or a look-up can walk it.
    kk::initializeListHead(&g.bindings);
    CaptureInitialize(&kBinding);
    nd::ndisInitializeWrapper(&g.wrapper, driver, registryPath);
    nd::MiniportCharacteristics miniport;
    miniport.initialize = &miniportInitialize;
    miniport.halt = &miniportHalt;
    miniport.queryInformation = &miniportQuery;
    miniport.setInformation = &miniportSet;
    miniport.sendPackets = &miniportSendPackets;
    miniport.returnPacket = &miniportReturnPacket;
    miniport.transferData = &miniportTransferData;
    miniport.cancelSendPackets = &miniportCancelSend;
    miniport.pnpEventNotify = &miniportPnpNotify;
    miniport.adapterShutdown = &miniportShutdown;
    nd::NDIS_STATUS status =
        nd::ndisIMRegisterLayeredMiniport(g.wrapper, &miniport, sizeof miniport, &g.miniportDriver);
    if (status == nd::NDIS_STATUS_SUCCESS) {
        nd::ndisMRegisterUnloadHandler(g.wrapper, &driverUnload);
        nd::ProtocolCharacteristics protocol;
        protocol.name = u"netgrab";
        protocol.openAdapterComplete = &protocolOpenComplete;
        protocol.closeAdapterComplete = &protocolCloseComplete;
        protocol.sendComplete = &protocolSendComplete;
        protocol.transferDataComplete = &protocolTransferComplete;
        protocol.resetComplete = &protocolResetComplete;
        protocol.requestComplete = &protocolRequestComplete;
        protocol.receive = &protocolReceive;
        protocol.receiveComplete = &protocolReceiveComplete;
        protocol.status = &protocolStatus;
        protocol.statusComplete = &protocolStatusComplete;
        protocol.bindAdapter = &protocolBind;
        protocol.unbindAdapter = &protocolUnbind;
        protocol.unload = &protocolUnload;
        protocol.receivePacket = &protocolReceivePacket;
        protocol.pnpEvent = &protocolPnpEvent;
        nd::ndisRegisterProtocol(&status, &g.protocol, &protocol, sizeof protocol);
        // Removes the miniport half again, as without the protocol no adapter would ever be bound
        // to it.
        if (status != nd::NDIS_STATUS_SUCCESS) {
            nd::ndisIMDeregisterLayeredMiniport(g.miniportDriver);
            g.miniportDriver = nullptr;
        } else {
            // Tells NDIS that both halves belong to one intermediate driver.
            nd::ndisIMAssociateMiniport(g.miniportDriver, g.protocol);
            const std::uint32_t granted = kk::setTimerResolution(kTimerResolution, true);
            kk::debugPrint(
                "%s: netgrab driver, build date: %s, build time: %s, desired timer resolution: %d, "
                "granted timer resolution: %d\n",
                "DriverEntry", __DATE__, __TIME__, static_cast<int>(kTimerResolution),
                static_cast<int>(granted));
        }
    }
    // Shared by both failures; the wrapper is released after anything registered through it.
    if (status != nd::NDIS_STATUS_SUCCESS) {
        nd::ndisTerminateWrapper(g.wrapper);
        g.wrapper = nullptr;
    }
    return status;
}
