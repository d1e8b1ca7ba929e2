// The NDIS 6 lightweight filter: driver entry and unload, the control device, attach and detach, pause and
// restart, the send and receive hooks and information requests.

#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "GigEVision/NDIS6FilterDriver/FilterModule.h"
#include "GigEVision/capture/BlockRequests.h"
#include "GigEVision/capture/ControlInterface.h"
#include "GigEVision/capture/ReceivePath.h"
#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Framework.h"

namespace netgrab2 {

namespace kk = kz::kernel;
namespace nd = kz::kernel::ndis;
using netgrab::NETGRAB_ADAPTER_CONTEXT;
using netgrab::NETGRAB_HANDLE_CONTEXT;
using nd::NDIS_STATUS;
using kk::NTSTATUS;

namespace {

constexpr std::uint32_t kModuleTag = netgrab::kContextTag;
constexpr std::uint32_t kBufferListPoolTag = kk::poolTag("kzRP");
constexpr std::uint32_t kCloneTag = kk::poolTag("kzFT");
constexpr std::uint32_t kDeviceSignature = kk::poolTag("RDTF");  // "RDTF" in memory order
constexpr std::uint32_t kCapabilities = 0x007FD7FF;
constexpr std::uint32_t kTimerResolution = 10000;  // 100 ns units: 1 ms
constexpr std::uint32_t kLookaheadSize = 128;
// The driver's own requests carry "zkTR" as their id.
void* const kOwnRequestId = reinterpret_cast<void*>(std::uintptr_t{0x7A6B5452});

// Lives in the memory NDIS reserves behind the control device. registerDevice fills it once the
// device exists, with a signature and the filter-driver handle.
struct DeviceExtension {
    std::uint32_t signature;
    nd::NDIS_HANDLE filterDriverHandle;
};

// State shared by the whole driver. Attach and detach change the module list, attach adds to the
// adapter list and unload empties it. The handles and the device are set during DriverEntry and
// cleared again by filterUnload.
struct Globals {
    kk::DriverObject* driver = nullptr;
    nd::NDIS_HANDLE filterDriverHandle = nullptr;
    kk::DeviceObject* controlDevice = nullptr;
    nd::NDIS_HANDLE controlDeviceHandle = nullptr;
    kk::ListEntry modules;   // guarded by lock
    kk::ListEntry adapters;  // guarded by lock
    kk::SpinLock lock;       // the global lock: never held together with another lock
};
Globals g;
int driverContext;  // the filter-driver context NDIS hands back at attach: its address marks it as ours

// Goes from the list entry embedded in a record back to the record, so it must not be given the
// list head, which is a bare entry in Globals.
FilterModule* moduleOf(kk::ListEntry* e) { return kk::containingRecord<FilterModule, &FilterModule::links>(e); }
NETGRAB_ADAPTER_CONTEXT* adapterOf(kk::ListEntry* e) {
    return kk::containingRecord<NETGRAB_ADAPTER_CONTEXT, &NETGRAB_ADAPTER_CONTEXT::links>(e);
}

// ---- what this binding answers for the capture logic ----
NETGRAB_ADAPTER_CONTEXT* adapterOfHandle(const NETGRAB_HANDLE_CONTEXT* handle) {
    // The match is by hardware address and not by a stored pointer, so a handle finds the same
    // context again after its adapter was detached and attached anew. The result may be used after
    // the lock is released because contexts are freed only at unload.
    kk::SpinLockGuard lock(g.lock);
    for (kk::ListEntry* e = g.adapters.flink; e != &g.adapters; e = e->flink) {
        if (std::memcmp(adapterOf(e)->mac, handle->adapterMac, 6) == 0) return adapterOf(e);
    }
    return nullptr;
}

// Walks the attachments and compares the stored miniport name with the start of the caller's
// bytes. Input may be longer than the name: 42 bytes match a stored name of 40 when the first 40
// agree, so a trailing terminator does no harm. When nothing matches, *adapter is left untouched.
NTSTATUS adapterOfName(const std::uint8_t* name, std::uint32_t bytes, NETGRAB_ADAPTER_CONTEXT** adapter,
                       void** binding) {
    *binding = nullptr;  // adapter contexts live until unload: a handle needs no reference
    kk::SpinLockGuard lock(g.lock);
    for (kk::ListEntry* e = g.modules.flink; e != &g.modules; e = e->flink) {
        const nd::NdisString& stored = moduleOf(e)->miniportName;
        if (name && bytes >= stored.length && std::memcmp(name, stored.buffer, stored.length) == 0) {
            *adapter = moduleOf(e)->adapter;
            return kk::STATUS_SUCCESS;
        }
    }
    return kk::STATUS_INVALID_HANDLE;
}

// Writes one entry per attachment: a 16-bit byte length, then the name without terminator. Entries
// that no longer fit are still counted, so the caller learns the size it needs. With names of 40
// and 60 bytes and 50 bytes of output, the first entry takes 42 bytes, the second is skipped, and
// the answer is 104 with STATUS_BUFFER_TOO_SMALL.
NTSTATUS listAdapters(std::uint8_t* output, std::uint32_t outputLength, std::uint64_t* information) {
    kk::SpinLockGuard lock(g.lock);
    std::uint64_t total = 0;
    for (kk::ListEntry* e = g.modules.flink; e != &g.modules; e = e->flink) {
        const nd::NdisString& name = moduleOf(e)->moduleName;
        const std::uint64_t entry = sizeof(std::uint16_t) + name.length;
        // Once an entry does not fit, total is already past outputLength, so no later and shorter
        // entry can slip in. The output holds an unbroken run of whole entries from the start of
        // the list.
        if (output && total + entry <= outputLength) {
            std::memcpy(output + total, &name.length, sizeof name.length);
            std::memcpy(output + total + sizeof name.length, name.buffer, name.length);
        }
        total += entry;
    }
    *information = total;
    return total > outputLength ? kk::STATUS_BUFFER_TOO_SMALL : kk::STATUS_SUCCESS;
}

// Answers success without looking at the adapter: this binding has no state of its own that would
// refuse the call.
NTSTATUS channelCodeState(NETGRAB_ADAPTER_CONTEXT*) { return kk::STATUS_SUCCESS; }

// The module pointer is set by filterAttach and cleared by filterDetach, while the context itself
// stays. An adapter without a module is therefore known but currently detached.
bool adapterAttached(NETGRAB_ADAPTER_CONTEXT* adapter) { return adapter->module != nullptr; }

// Wraps a frame in a descriptor and a buffer list and sends it down from this filter. On success
// the frame belongs to the send and filterSendComplete frees it with its descriptor and list. On
// failure the frame is not freed here and stays with the caller.
NTSTATUS sendOwnFrame(NETGRAB_ADAPTER_CONTEXT* adapter, std::uint8_t* frame, std::uint32_t length) {
    // A length of 14 is refused and 15 is the first that passes.
    constexpr std::uint32_t kShortestFrame = 15;
    if (length < kShortestFrame) return kk::STATUS_INVALID_PARAMETER;
    auto* module = static_cast<FilterModule*>(adapter->module);
    if (!module) return kk::STATUS_INSUFFICIENT_RESOURCES;
    kk::Mdl* mdl = kk::ioAllocateMdl(frame, length, false, nullptr);
    if (!mdl) return kk::STATUS_INSUFFICIENT_RESOURCES;
    // Fills in the physical pages without locking them, which is valid only for non-paged memory;
    // the frame has to come from there.
    kk::mmBuildMdlForNonPagedPool(mdl);
    // Taking the list from the module's own pool is what marks it: filterSendComplete compares the
    // pool to tell these lists from those of the protocols above.
    nd::NetBufferList* list = nd::ndisAllocateNetBufferAndNetBufferList(module->bufferListPool, 0, 0, mdl, 0, length);
    if (!list) {
        kk::ioFreeMdl(mdl);
        return kk::STATUS_INSUFFICIENT_RESOURCES;
    }
    // NDIS uses the source handle to route the completion back to the filter that originated the
    // list.
    list->sourceHandle = module->filterHandle;
    // The dispatch flag must tell the truth about the current IRQL, so it is worked out at each
    // call; this function may run at either level.
    const std::uint32_t flags = nd::NDIS_SEND_FLAGS_CHECK_FOR_LOOPBACK |
                                (kk::currentIrql() >= kk::DISPATCH_LEVEL ? nd::NDIS_SEND_FLAGS_DISPATCH_LEVEL : 0);
    nd::ndisFSendNetBufferLists(module->filterHandle, list, 0, flags);
    return kk::STATUS_SUCCESS;
}

// Serves the copy that afterOpen stored and sends no request itself. A buffer that is too short
// gets no partial data, and the reported length stays 0.
NTSTATUS rssParameters(NETGRAB_ADAPTER_CONTEXT* adapter, std::uint8_t* output, std::uint32_t outputLength,
                       std::uint64_t* information) {
    *information = 0;
    if (!adapter->rssValid) return kk::STATUS_INVALID_DEVICE_REQUEST;
    if (outputLength < adapter->rssLength) return kk::STATUS_BUFFER_TOO_SMALL;
    std::memcpy(output, adapter->rssParameters, adapter->rssLength);
    *information = adapter->rssLength;
    return kk::STATUS_SUCCESS;
}

// Reads the parameters into a temporary buffer and stores them in the adapter context. A failed
// allocation or request leaves rssValid as it was, so a later open tries again.
void queryReceiveScaleParameters(FilterModule* module, NETGRAB_ADAPTER_CONTEXT* adapter) {
    auto* buffer = static_cast<std::uint8_t*>(nd::ndisAllocateMemoryWithTagPriority(
        g.filterDriverHandle, netgrab::kRssParametersCapacity, kModuleTag, nd::EX_POOL_PRIORITY::NormalPoolPriority));
    if (!buffer) return;
    const nd::NdisObjectHeader header{nd::NDIS_OBJECT_TYPE_RSS_PARAMETERS, 1, 28};
    std::memcpy(buffer, &header, sizeof header);
    std::uint32_t written = 0;
    const NDIS_STATUS status = OwnRequest(module, nd::NdisRequestQueryInformation, nd::OID_GEN_RECEIVE_SCALE_PARAMETERS,
                                          buffer, netgrab::kRssParametersCapacity, &written);
    if (status == nd::NDIS_STATUS_SUCCESS) {
        // The lock is taken only for the copy, because the request before it may wait and waiting
        // is not allowed under a spin lock. OwnRequest limits written to the buffer size, so the
        // copy stays inside the temporary buffer.
        kk::SpinLockGuard lock(adapter->lock);
        std::memcpy(adapter->rssParameters, buffer, written);
        adapter->rssLength = written;
        adapter->rssValid = 1;
    } else {
        kk::debugPrint("%s(%d): Failed to read OID_GEN_RECEIVE_SCALE_PARAMETERS: %d(0x%08x)\n",
                       "QueryNDIS_RECEIVE_SCALE_PARAMETERS", 143, status, static_cast<std::uint32_t>(status));
    }
    nd::ndisFreeMemory(buffer, netgrab::kRssParametersCapacity, 0);
}

// Only prints the capability flags for diagnosis. Nothing is stored, and a failure has no effect
// on the open.
void queryAndDumpReceiveScaleCapabilities(FilterModule* module) {
    constexpr std::uint32_t kCapabilitiesSize = 16, kFlagsOffset = 4;
    std::uint8_t capabilities[kCapabilitiesSize] = {};
    const nd::NdisObjectHeader header{nd::NDIS_OBJECT_TYPE_RSS_CAPABILITIES, 1, kCapabilitiesSize};
    std::memcpy(capabilities, &header, sizeof header);
    std::uint32_t written = 0;
    const NDIS_STATUS status = OwnRequest(module, nd::NdisRequestQueryInformation, nd::OID_GEN_RECEIVE_SCALE_CAPABILITIES,
                                          capabilities, kCapabilitiesSize, &written);
    const char* routine = "QueryAndDump_NDIS_RECEIVE_SCALE_CAPABILITIES";
    if (status == nd::NDIS_STATUS_SUCCESS) {
        std::uint32_t flags;
        // Copied byte by byte because the capabilities are held as a plain byte array, which has
        // no alignment guarantee for a 32-bit read.
        std::memcpy(&flags, capabilities + kFlagsOffset, sizeof flags);
        kk::debugPrint("%s(%d): Flags: 0x%08x\n", routine, 162, flags);
    } else {
        kk::debugPrint("%s(%d): Failed to read RSS capabilities: %d(0x%08x)\n", routine, 166, status,
                       static_cast<std::uint32_t>(status));
    }
}

// After an open: the receive-side-scaling parameters, when not known yet.
void afterOpen(NETGRAB_ADAPTER_CONTEXT* adapter) {
    FilterModule* module;
    {
        // The module is read and its count raised under one hold of the adapter lock. Detach
        // clears adapter->module under the same lock, so it either sees this count and waits, or
        // this code sees null and leaves.
        kk::SpinLockGuard lock(adapter->lock);
        if (adapter->rssValid) return;
        module = static_cast<FilterModule*>(adapter->module);
        if (module) module->ownRequestsOutside.fetch_add(1);
    }
    if (!module) return;
    // Both queries may wait for the miniport, so they run with no lock held; the raised count
    // alone keeps the module alive.
    queryReceiveScaleParameters(module, adapter);
    queryAndDumpReceiveScaleCapabilities(module);
    // Must stay the last use of the module: as soon as the count reaches 0, a waiting detach frees
    // it.
    module->ownRequestsOutside.fetch_sub(1);
}

// Has nothing to release, since adapterOfName hands out a null binding and takes no reference.
void releaseBinding(void*) {}

// The table of callbacks and settings DriverEntry gives to the capture logic. It is filled by
// position, so the order must follow the declaration of CaptureBinding.
const netgrab::CaptureBinding kBinding{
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
    0,
    false,
    false,
};

// ---- own requests ----
struct OwnOidRequest {
    nd::NdisOidRequest request;  // first: the completion finds the record from it
    // Set by filterOidRequestComplete and waited for by OwnRequest when the request pends.
    nd::NdisEvent event;
    NDIS_STATUS status = nd::NDIS_STATUS_SUCCESS;
};

// Both conditions are needed. A clone carries the original request in sourceReserved[0], so it is
// never taken for one of the driver's own, even if the request above happens to use the same id.
bool isOwnRequest(const nd::NdisOidRequest* request) {
    return request->sourceReserved[0] == nullptr && request->requestId == kOwnRequestId;
}

// Used when no clone could be made: the request goes back with its failure and must not report
// bytes left over from earlier.
void zeroCounters(nd::NdisOidRequest* request) {
    request->bytesWritten = request->bytesRead = request->bytesNeeded = 0;
}

// Moves the results of a finished clone to the request it stands for. The request type decides
// which counters carry a result: a set reports bytes read, a query bytes written, a method both.
// The other types fall under the query case.
void copyCounters(nd::NdisOidRequest* to, const nd::NdisOidRequest* from) {
    switch (to->requestType) {
        case nd::NdisRequestSetInformation:
            to->bytesRead = from->bytesRead;
            to->bytesNeeded = from->bytesNeeded;
            break;
        case nd::NdisRequestMethod:
            to->bytesWritten = from->bytesWritten;
            to->bytesRead = from->bytesRead;
            to->bytesNeeded = from->bytesNeeded;
            break;
        default:
            to->bytesWritten = from->bytesWritten;
            to->bytesNeeded = from->bytesNeeded;
            break;
    }
}

// ---- filter handlers ----
void filterOidRequestComplete(nd::NDIS_HANDLE context, nd::NdisOidRequest* request, NDIS_STATUS status);

// Builds the module record, reads the adapter's hardware address and joins the module to the
// adapter context of that address, creating the context at the first attachment. The module enters
// the global list last, when nothing can fail any more; until then each failure goes through
// discard.
NDIS_STATUS filterAttach(nd::NDIS_HANDLE filterHandle, nd::NDIS_HANDLE filterDriverContext,
                         nd::FilterAttachParameters* parameters) {
    // The address given at registration comes back here; a different one means the call is not for
    // this filter.
    if (filterDriverContext != &driverContext) return nd::NDIS_STATUS_INVALID_PARAMETER;
    const auto medium = parameters->miniportMediaType;
    if (medium != nd::NdisMedium802_3 && medium != nd::NdisMediumWan && medium != nd::NdisMediumWirelessWan) {
        return nd::NDIS_STATUS_INVALID_PARAMETER;
    }
    const nd::NdisString* names[3] = {parameters->filterModuleGuidName, parameters->baseMiniportInstanceName,
                                      parameters->baseMiniportName};
    std::uint32_t size = sizeof(FilterModule);
    // One block holds the record and its names. Names of 40, 60 and 70 bytes add 170 bytes and
    // start at 0, 40 and 100 behind the record. Detach computes the same sum from the stored
    // lengths.
    for (const nd::NdisString* n : names) size += n ? n->length : 0;
    void* memory = nd::ndisAllocateMemoryWithTagPriority(g.filterDriverHandle, size, kModuleTag,
                                                         nd::EX_POOL_PRIORITY::LowPoolPriority);
    if (!memory) return nd::NDIS_STATUS_RESOURCES;
    // The empty parentheses zero the plain members first. discard relies on that to see a null
    // pool, and a missing name keeps length 0.
    auto* module = new (memory) FilterModule();
    auto* behind = reinterpret_cast<std::uint8_t*>(module + 1);
    nd::NdisString* copies[3] = {&module->moduleName, &module->instanceName, &module->miniportName};
    for (int i = 0; i < 3; ++i) {
        if (!names[i]) continue;
        // Lengths are in bytes and no terminator is added, so a stored name may be read only
        // together with its length.
        std::memcpy(behind, names[i]->buffer, names[i]->length);
        copies[i]->buffer = reinterpret_cast<char16_t*>(behind);
        copies[i]->length = copies[i]->maximumLength = names[i]->length;
        behind += names[i]->length;
    }
    module->filterHandle = filterHandle;
    module->interfaceIndex = parameters->baseMiniportIfIndex;
    module->state = ModuleState::Paused;
    // Undoes what has been built so far. It may be used only while neither the adapter context nor
    // the global list points at the module, since it frees the record.
    auto discard = [&](NDIS_STATUS status) {
        if (module->bufferListPool) nd::ndisFreeNetBufferListPool(module->bufferListPool);
        module->~FilterModule();
        nd::ndisFreeMemory(module, size, 0);
        return status;
    };
    // From here on NDIS passes the module as the context of the other handlers.
    NDIS_STATUS status = nd::ndisFSetAttributes(filterHandle, module);
    if (status != nd::NDIS_STATUS_SUCCESS) return discard(status);
    nd::NetBufferListPoolParameters pool;
    pool.protocolId = 0;
    pool.allocateNetBuffer = true;
    pool.contextSize = 0;
    pool.poolTag = kBufferListPoolTag;
    module->bufferListPool = nd::ndisAllocateNetBufferListPool(g.filterDriverHandle, &pool);
    if (!module->bufferListPool) return discard(nd::NDIS_STATUS_RESOURCES);
    std::uint8_t mac[6] = {};
    std::uint32_t written = 0;
    // The address is the key of the adapter context, so it has to be known before the lookup.
    // OwnRequest may wait, which is why this runs before a lock is taken.
    status = OwnRequest(module, nd::NdisRequestQueryInformation, nd::OID_802_3_CURRENT_ADDRESS, mac, sizeof mac, &written);
    if (status != nd::NDIS_STATUS_SUCCESS) return discard(status);

    NETGRAB_ADAPTER_CONTEXT* adapter = nullptr;
    {
        // Lookup and insertion share one hold of the lock. Otherwise two attachments with the same
        // address could both find nothing and create two contexts.
        kk::SpinLockGuard lock(g.lock);
        for (kk::ListEntry* e = g.adapters.flink; e != &g.adapters; e = e->flink) {
            if (std::memcmp(adapterOf(e)->mac, mac, 6) == 0) adapter = adapterOf(e);
        }
        if (!adapter) {
            adapter = netgrab::CreateAdapterContext(mac);
            if (adapter) kk::insertHeadList(&g.adapters, &adapter->links);
        }
    }
    if (!adapter) return discard(nd::NDIS_STATUS_RESOURCES);
    {
        // The global lock has been released by now, as the two locks are not nested. The context
        // may be an old one from an earlier attachment, so it is prepared again before it is tied
        // to this module.
        kk::SpinLockGuard lock(adapter->lock);
        netgrab::InitializeAdapterForAttach(adapter);
        adapter->module = module;
        module->adapter = adapter;
    }
    // Linked only after module->adapter is set, because adapterOfName hands out that pointer for
    // each module it finds in the list.
    kk::SpinLockGuard lock(g.lock);
    kk::insertHeadList(&g.modules, &module->links);
    return nd::NDIS_STATUS_SUCCESS;
}

// Takes the module apart in the reverse direction: first out of the global list, so no open finds
// it by name, then away from the adapter, and only then freed. The adapter context remains for a
// later attachment.
void filterDetach(nd::NDIS_HANDLE context) {
    auto* module = static_cast<FilterModule*>(context);
    {
        kk::SpinLockGuard lock(g.lock);
        kk::removeEntryList(&module->links);
    }
    NETGRAB_ADAPTER_CONTEXT* adapter = module->adapter;
    {
        kk::SpinLockGuard lock(adapter->lock);
        // Requests still held could not finish without the module, so they are cancelled here. The
        // count buffer pointer is cleared after the free because the context lives on and the next
        // detach would otherwise free it twice.
        for (netgrab::NETGRAB_CHANNEL& channel : adapter->channels) {
            netgrab::CancelAllRequests(&channel);
            if (channel.countBuffer) {
                kk::freePool(channel.countBuffer, netgrab::kContextTag);
                channel.countBuffer = nullptr;
            }
        }
        nd::ndisFreeNetBufferListPool(module->bufferListPool);
        // Under the adapter lock, so afterOpen cannot pick up the module after this point and the
        // count waited for below can only fall.
        adapter->module = nullptr;
    }
    // An open's own requests may still run on this module: it goes when they are done.
    while (module->ownRequestsOutside.load() != 0) std::this_thread::yield();
    // Must equal the size computed in filterAttach, and is read before the destructor runs because
    // the lengths lie in the record itself.
    std::uint32_t size = sizeof(FilterModule) + module->moduleName.length + module->instanceName.length +
                         module->miniportName.length;
    module->~FilterModule();
    nd::ndisFreeMemory(module, size, 0);
}

// Finishes within the call and so returns success, not pending. Receive inspection holds the same
// module lock, so a batch under inspection is completed before the channel timer is stopped.
NDIS_STATUS filterPause(nd::NDIS_HANDLE context, nd::FilterPauseParameters*) {
    auto* module = static_cast<FilterModule*>(context);
    kk::SpinLockGuard lock(module->lock);
    module->state = ModuleState::Pausing;
    netgrab::StopChannelTimer(module->adapter);
    module->state = ModuleState::Paused;
    return nd::NDIS_STATUS_SUCCESS;
}

NDIS_STATUS filterRestart(nd::NDIS_HANDLE context, nd::FilterRestartParameters* parameters) {
    auto* module = static_cast<FilterModule*>(context);
    // The attribute list is optional and may hold other entries, so it is searched for the general
    // attributes; without them the lookahead size is left alone.
    for (nd::RestartAttributes* a = parameters ? parameters->restartAttributes : nullptr; a; a = a->next) {
        if (a->oid == nd::OID_GEN_MINIPORT_RESTART_ATTRIBUTES && a->data) {
            static_cast<nd::RestartGeneralAttributes*>(a->data)->lookaheadSize = kLookaheadSize;
        }
    }
    kk::SpinLockGuard lock(module->lock);
    // The module lock has already raised the IRQL, so the adapter lock is taken without raising it
    // again. The order, module before adapter, is the same as in filterReceive and must stay so to
    // avoid a deadlock.
    module->adapter->lock.acquireAtDpcLevel();
    netgrab::RestartChannelTimer(module->adapter);
    module->adapter->lock.releaseFromDpcLevel();
    module->state = ModuleState::Running;
    return nd::NDIS_STATUS_SUCCESS;
}

// Lists from above go down uncloned, so the same lists come back in filterSendComplete and can be
// handed up as they are.
void filterSend(nd::NDIS_HANDLE context, nd::NetBufferList* lists, nd::NDIS_PORT_NUMBER port, std::uint32_t flags) {
    nd::ndisFSendNetBufferLists(static_cast<FilterModule*>(context)->filterHandle, lists, port, flags);
}

// Splits the completed lists. Those from this module's pool were made by sendOwnFrame and end
// here; the rest are chained anew in their old order and completed to the layer above, which would
// not recognise ours.
void filterSendComplete(nd::NDIS_HANDLE context, nd::NetBufferList* lists, std::uint32_t flags) {
    auto* module = static_cast<FilterModule*>(context);
    nd::NetBufferList* head = nullptr;
    nd::NetBufferList** tail = &head;
    for (nd::NetBufferList* list = lists; list;) {
        // Read first, because the list may be freed below and its link is cleared.
        nd::NetBufferList* next = list->next;
        list->next = nullptr;
        if (nd::ndisGetPoolFromNetBufferList(list) == module->bufferListPool) {
            // A resend frame of ours: its descriptor, its memory and the list go.
            kk::Mdl* mdl = list->firstNetBuffer->currentMdl;
            // Address and length are taken from the descriptor before it is freed, since nothing
            // else records them.
            void* frame = kk::mdlVirtualAddress(mdl);
            const std::uint32_t length = kk::mdlByteCount(mdl);
            kk::ioFreeMdl(mdl);
            nd::ndisFreeMemory(frame, length, 0);
            nd::ndisFreeNetBufferList(list);
        } else {
            *tail = list;
            // tail points at the link to fill next, at first head itself, so an empty chain needs
            // no special case.
            tail = &list->next;
        }
        list = next;
    }
    if (head) nd::ndisFSendNetBufferListsComplete(module->filterHandle, head, flags);
}

void filterCancelSend(nd::NDIS_HANDLE context, void* cancelId) {
    nd::ndisFCancelSendNetBufferLists(static_cast<FilterModule*>(context)->filterHandle, cancelId);
}

// Returns length bytes at offset in the frame, either as a pointer into the mapped frame or
// gathered into storage, which must hold length bytes. Null means that the range exceeds the frame
// or that the data could not be reached.
const std::uint8_t* readFrame(void* frame, std::uint32_t offset, std::uint32_t length, std::uint8_t* storage) {
    auto* buffer = static_cast<nd::NetBuffer*>(frame);
    // The sum is made in 64 bits: in 32 bits, offset 0xFFFFFFFF plus length 2 would wrap to 1 and
    // pass the check.
    if (std::uint64_t{offset} + length > buffer->dataLength) return nullptr;
    // The bytes inside the first descriptor (a wire frame has only one): no chain to walk, nothing to gather.
    if (kk::Mdl* first = buffer->currentMdl;
        first && std::uint64_t{buffer->currentMdlOffset} + offset + length <= kk::mdlByteCount(first)) {
        if (auto* base = static_cast<const std::uint8_t*>(kk::mmGetSystemAddressForMdlSafe(first, kk::PagePriority::Normal)))
            return base + buffer->currentMdlOffset + offset;
    }
    // Works on a copy, so moving to the offset does not change the position in the real buffer,
    // which is still to be passed on.
    nd::NetBuffer view = *buffer;
    // Skip to the offset by walking the chain.
    kk::Mdl* mdl = view.currentMdl;
    // With descriptors of 14 and 100 bytes and offset 20, the first is skipped and 6 remain, which
    // is the position in the second. An offset equal to the size of a descriptor also moves on, to
    // position 0 of the next.
    std::uint32_t skip = view.currentMdlOffset + offset;
    while (mdl && skip >= kk::mdlByteCount(mdl)) {
        skip -= kk::mdlByteCount(mdl);
        mdl = kk::mdlNext(mdl);
    }
    view.currentMdl = mdl;
    view.currentMdlOffset = skip;
    // The view begins offset bytes later and so must be shorter by as much, or its length would
    // reach past the end of the frame.
    view.dataLength = buffer->dataLength - offset;
    return static_cast<const std::uint8_t*>(nd::ndisGetDataBuffer(&view, length, storage));
}

// The frame as the capture logic reads it: its bytes inside the first descriptor mapped once, in place.
netgrab::FrameReader frameReader(nd::NetBuffer* buffer) {
    netgrab::FrameReader reader{&readFrame, buffer, buffer->dataLength};
    kk::Mdl* first = buffer->currentMdl;
    // Without a descriptor, or with the data starting beyond the first one, nothing can be offered
    // in place and reads go through readFrame. The test also keeps the subtraction below from
    // going under zero.
    if (!first || buffer->currentMdlOffset >= kk::mdlByteCount(first))
        return reader;
    if (auto* base = static_cast<const std::uint8_t*>(
            kk::mmGetSystemAddressForMdlSafe(first, kk::PagePriority::Normal))) {
        reader.inPlace = base + buffer->currentMdlOffset;
        // Limited by both the frame and the descriptor. A 1500-byte frame at position 100 of a
        // 2048-byte descriptor is in place as a whole; at position 14 of a 200-byte one, only 186
        // bytes are.
        reader.inPlaceLength = std::min(buffer->dataLength, kk::mdlByteCount(first) - buffer->currentMdlOffset);
    }
    return reader;
}

// Lets the capture logic inspect each list under the module and adapter locks and sorts the lists
// into two chains. Kept ones go back to the miniport at once, the others travel on up in their old
// order.
void filterReceive(nd::NDIS_HANDLE context, nd::NetBufferList* lists, nd::NDIS_PORT_NUMBER port,
                   std::uint32_t count, std::uint32_t flags) {
    auto* module = static_cast<FilterModule*>(context);
    // With this flag the miniport takes the lists back when the call returns, so the filter may
    // not hold or return them itself. They go up uninspected.
    if (flags & nd::NDIS_RECEIVE_FLAGS_RESOURCES) {
        nd::ndisFIndicateReceiveNetBufferLists(module->filterHandle, lists, port, count, flags);
        return;
    }
    const bool atDispatch = flags & nd::NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL;
    kk::KIRQL old = kk::PASSIVE_LEVEL;
    // At dispatch level the cheaper acquire is enough; otherwise the old IRQL is saved and must be
    // restored by the matching release below.
    if (atDispatch) {
        module->lock.acquireAtDpcLevel();
    } else {
        old = module->lock.acquireReturningIrql();
    }
    NETGRAB_ADAPTER_CONTEXT* adapter = module->adapter;
    adapter->lock.acquireAtDpcLevel();
    nd::NetBufferList* kept = nullptr;
    nd::NetBufferList** keptTail = &kept;
    nd::NetBufferList* passed = nullptr;
    nd::NetBufferList** passedTail = &passed;
    std::uint32_t keptCount = 0;
    // Taken once, so the frames of one batch share the same receive time.
    const std::int64_t receiveTime = kk::queryPerformanceCounter(nullptr);
    for (nd::NetBufferList* list = lists; list;) {
        nd::NetBufferList* next = list->next;
        list->next = nullptr;
        if (list->firstNetBuffer &&
            netgrab::InspectReceivedFrame(adapter, frameReader(list->firstNetBuffer), receiveTime)) {
            *keptTail = list;
            keptTail = &list->next;
            ++keptCount;
        } else {
            *passedTail = list;
            passedTail = &list->next;
        }
        list = next;
    }
    adapter->lock.releaseFromDpcLevel();
    if (atDispatch) {
        module->lock.releaseFromDpcLevel();
    } else {
        module->lock.releaseToIrql(old);
    }
    // Both chains are handed over after the locks are released, since these calls run other
    // drivers' code. Of 5 lists with 2 kept, 2 are returned here and 3 are indicated with a count
    // of 3.
    if (kept) {
        nd::ndisFReturnNetBufferLists(module->filterHandle, kept, atDispatch ? nd::NDIS_RETURN_FLAGS_DISPATCH_LEVEL : 0);
    }
    if (passed) nd::ndisFIndicateReceiveNetBufferLists(module->filterHandle, passed, port, count - keptCount, flags);
}

// The lists passed up by filterReceive come back here from above and go on down. Kept lists do not
// take this way, having been returned already.
void filterReturn(nd::NDIS_HANDLE context, nd::NetBufferList* lists, std::uint32_t flags) {
    nd::ndisFReturnNetBufferLists(static_cast<FilterModule*>(context)->filterHandle, lists, flags);
}

// Sends a clone down in place of the request, as NDIS requires of a filter. If the clone cannot be
// allocated, the request fails here directly; after that point its result is delivered through
// filterOidRequestComplete.
NDIS_STATUS filterOidRequest(nd::NDIS_HANDLE context, nd::NdisOidRequest* request) {
    auto* module = static_cast<FilterModule*>(context);
    nd::NdisOidRequest* clone = nullptr;
    const NDIS_STATUS status = nd::ndisAllocateCloneOidRequest(module->filterHandle, request, kCloneTag, &clone);
    if (status != nd::NDIS_STATUS_SUCCESS) {
        zeroCounters(request);
        return status;
    }
    // Leads the completion back to the original. The copied id lets a later cancel from above
    // match the clone.
    clone->sourceReserved[0] = request;
    clone->requestId = request->requestId;
    {
        kk::SpinLockGuard lock(module->lock);
        // Recorded before sending, because the completion can run before ndisFOidRequest returns
        // and has to find the entry in order to clear it.
        module->requestInFlight = clone;
    }
    const NDIS_STATUS sent = nd::ndisFOidRequest(module->filterHandle, clone);
    // An immediate result takes the same path as a late one, so the original is completed by that
    // call. The answer must then be pending even if the clone has finished, or the request would
    // be completed twice.
    if (sent != nd::NDIS_STATUS_PENDING) filterOidRequestComplete(module, clone, sent);
    return nd::NDIS_STATUS_PENDING;
}

// Handles two kinds of request. One of the driver's own just wakes the waiting OwnRequest; a clone
// passes its counters and status to the original, which is then completed to the layer above.
void filterOidRequestComplete(nd::NDIS_HANDLE context, nd::NdisOidRequest* request, NDIS_STATUS status) {
    auto* module = static_cast<FilterModule*>(context);
    if (isOwnRequest(request)) {
        auto* own = reinterpret_cast<OwnOidRequest*>(request);
        // The status is stored before the event is set, because the waiter owns the record on its
        // stack and may be gone right after it wakes.
        own->status = status;
        nd::ndisSetEvent(&own->event);
        return;
    }
    auto* original = static_cast<nd::NdisOidRequest*>(request->sourceReserved[0]);
    {
        kk::SpinLockGuard lock(module->lock);
        if (module->requestInFlight == request) module->requestInFlight = nullptr;
    }
    // The counters are copied while the clone still exists. Completing the original comes last, as
    // it may not be touched afterwards.
    copyCounters(original, request);
    nd::ndisFreeCloneOidRequest(module->filterHandle, request);
    nd::ndisFOidRequestComplete(module->filterHandle, original, status);
}

// Passes a cancel on only if it names the request now in flight; other ids are ignored.
void filterCancelOidRequest(nd::NDIS_HANDLE context, void* requestId) {
    auto* module = static_cast<FilterModule*>(context);
    bool ours;
    {
        kk::SpinLockGuard lock(module->lock);
        ours = module->requestInFlight && module->requestInFlight->requestId == requestId;
    }
    // Sent below outside the lock: the cancelled clone completes through the completion handler, which takes it.
    if (ours) nd::ndisFCancelOidRequest(module->filterHandle, requestId);
}

// ---- driver ----
NTSTATUS registerDevice() {
    static kk::DriverDispatch dispatch[kk::IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    dispatch[kk::IRP_MJ_CREATE] = &netgrab::DispatchCreate;
    dispatch[kk::IRP_MJ_CLEANUP] = &netgrab::DispatchCleanup;
    dispatch[kk::IRP_MJ_CLOSE] = &netgrab::DispatchClose;
    dispatch[kk::IRP_MJ_READ] = &netgrab::DispatchRead;
    dispatch[kk::IRP_MJ_DEVICE_CONTROL] = &netgrab::DispatchDeviceControl;
    nd::DeviceObjectAttributes attributes;
    attributes.deviceName = "\\Device\\netgrab2";
    attributes.symbolicName = "\\DosDevices\\netgrab2";
    attributes.majorFunctions = dispatch;
    attributes.extensionSize = sizeof(DeviceExtension);
    const NDIS_STATUS status =
        nd::ndisRegisterDeviceEx(g.filterDriverHandle, &attributes, &g.controlDevice, &g.controlDeviceHandle);
    if (status != nd::NDIS_STATUS_SUCCESS) return status;
    // Direct I/O makes read buffers arrive as locked pages described by an Mdl, so results can be
    // written into the caller's own memory.
    g.controlDevice->flags |= kk::DO_DIRECT_IO;
    auto* extension = static_cast<DeviceExtension*>(nd::ndisGetDeviceReservedExtension(g.controlDevice));
    extension->signature = kDeviceSignature;
    extension->filterDriverHandle = g.filterDriverHandle;
    return kk::STATUS_SUCCESS;
}

// The device goes first so that no new open arrives, then the filter registration, which detaches
// the remaining modules. Adapter contexts are freed after that because filterDetach still uses
// them.
void filterUnload(kk::DriverObject*) {
    nd::ndisDeregisterDeviceEx(g.controlDeviceHandle);
    g.controlDeviceHandle = nullptr;
    g.controlDevice = nullptr;
    nd::ndisFDeregisterFilterDriver(g.filterDriverHandle);
    g.filterDriverHandle = nullptr;
    kk::setTimerResolution(kTimerResolution, false);
    // Adapter contexts outlive their attachments; they go with the driver.
    kk::ListEntry adapters;
    kk::initializeListHead(&adapters);
    {
        // The contexts are moved to a local list under the lock and freed outside it, so
        // FreeAdapterContext does not run with the global lock held.
        kk::SpinLockGuard lock(g.lock);
        while (!kk::isListEmpty(&g.adapters)) kk::insertTailList(&adapters, kk::removeHeadList(&g.adapters));
    }
    while (!kk::isListEmpty(&adapters)) netgrab::FreeAdapterContext(adapterOf(kk::removeHeadList(&adapters)));
}

}  // namespace

NDIS_STATUS OwnRequest(FilterModule* module, nd::NDIS_REQUEST_TYPE type, nd::NDIS_OID oid, void* buffer,
                       std::uint32_t size, std::uint32_t* bytes) {
    // Lies on the stack, so the function may not return while the request is pending. That is why
    // the wait has no time limit.
    OwnOidRequest own;
    own.request.requestType = type;
    own.request.oid = oid;
    own.request.requestId = kOwnRequestId;
    own.request.informationBuffer = buffer;
    own.request.informationBufferLength = size;
    // Queries and sets use the information length, methods the input and output lengths. Filling
    // them all lets one routine serve each type.
    own.request.inputBufferLength = size;
    own.request.outputBufferLength = size;
    nd::ndisInitializeEvent(&own.event);
    NDIS_STATUS status = nd::ndisFOidRequest(module->filterHandle, &own.request);
    if (status == nd::NDIS_STATUS_PENDING) {
        nd::ndisWaitEvent(&own.event, 0);
        // own.status is valid only after the completion has run. A request that finishes at once
        // reports through the return value instead and leaves the event unset.
        status = own.status;
    }
    std::uint32_t n = own.request.bytesWritten;
    if (type == nd::NdisRequestSetInformation) n = own.request.bytesRead;
    // The count comes from the driver below and is limited to the buffer: a report of 8 for a
    // 6-byte buffer becomes 6. Callers copy that many bytes without a check of their own.
    if (bytes) *bytes = n < size ? n : size;
    return status;
}

}  // namespace netgrab2

extern "C" __attribute__((visibility("default"))) kz::kernel::NTSTATUS DriverEntry(kz::kernel::DriverObject* driver,
                                                                                  const char*) {
    namespace kk = kz::kernel;
    namespace nd = kz::kernel::ndis;
    using namespace netgrab2;
    g.driver = driver;
    // Lists and capture logic are made ready before the registration, because NDIS may call
    // filterAttach as soon as the filter is known.
    kk::initializeListHead(&g.modules);
    kk::initializeListHead(&g.adapters);
    netgrab::CaptureInitialize(&kBinding);
    nd::FilterDriverCharacteristics characteristics;
    characteristics.majorNdisVersion = 6;
    characteristics.minorNdisVersion = 0;
    characteristics.majorDriverVersion = 1;
    characteristics.minorDriverVersion = 0;
    characteristics.friendlyName = u"HOLVENT GigE Vision LightWeight Filter";
    characteristics.uniqueName = u"{5AE7BE79-4F8A-4533-A7C4-0C74762239DB}";
    characteristics.serviceName = u"netgrab2";
    characteristics.attach = &filterAttach;
    characteristics.detach = &filterDetach;
    characteristics.restart = &filterRestart;
    characteristics.pause = &filterPause;
    characteristics.sendNetBufferLists = &filterSend;
    characteristics.sendNetBufferListsComplete = &filterSendComplete;
    characteristics.cancelSendNetBufferLists = &filterCancelSend;
    characteristics.receiveNetBufferLists = &filterReceive;
    characteristics.returnNetBufferLists = &filterReturn;
    characteristics.oidRequest = &filterOidRequest;
    characteristics.oidRequestComplete = &filterOidRequestComplete;
    characteristics.cancelOidRequest = &filterCancelOidRequest;
    kk::NTSTATUS status = nd::ndisFRegisterFilterDriver(driver, &driverContext, &characteristics, &g.filterDriverHandle);
    if (status != nd::NDIS_STATUS_SUCCESS) return status;
    // Set before the device is registered. If that registration fails, the filter is deregistered
    // right here, as the unload routine does not run for a driver whose entry failed.
    kk::setDriverUnload(driver, &filterUnload);
    status = registerDevice();
    if (!kk::ntSuccess(status)) {
        nd::ndisFDeregisterFilterDriver(g.filterDriverHandle);
        g.filterDriverHandle = nullptr;
        return status;
    }
    // Requested last, so the failure paths above have nothing to give back; filterUnload releases
    // it with the same value.
    kk::setTimerResolution(kTimerResolution, true);
    return kk::STATUS_SUCCESS;
}
