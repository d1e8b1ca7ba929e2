// The network layer: filter drivers and their modules above the simulated adapters, buffer lists, send and
// receive paths, information requests, the control device and NDIS memory.

#include "platform/kernel/Ndis.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "platform/hardware/PacketRing.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/NdisMachine.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Timer.h"

namespace kz::kernel::ndis {

namespace {

// Carries buffer lists and information requests through a stack of filter modules between one
// simulated adapter and the protocol stub above it. Sends and returned receives walk down by
// module index; indications and send completions walk up, passing over modules without the
// matching handler. The shared records are guarded by machineMutex, which the code releases before
// it calls a filter's handler, so that handlers can call back in. A module is inserted paused,
// then restarted, and is paused again before it is detached. Receive lists are counted out before
// an indication and counted back at the adapter, and their memory is reused only after that.
std::u16string utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The address of this record is the handle a driver gets from registration. filterDrivers owns it
// until deregistration, and modules point to it, so its modules have to be detached before it is
// erased.
struct FilterDriverRecord {
    DriverObject* driver = nullptr;
    NDIS_HANDLE context = nullptr;
    FilterDriverCharacteristics characteristics;
    std::u16string uniqueName;
};

struct Stack;

// The address of this record is the handle the driver uses in its calls, so it stays in one heap
// block from attach to detach. Each NdisString points into the u16string of the same name beside
// it. Copying the record, or assigning one of those strings without setString, would leave the
// NdisString pointing at the old storage.
struct ModuleRecord {
    FilterDriverRecord* driver = nullptr;
    Stack* stack = nullptr;
    NDIS_HANDLE context = nullptr;
    ModuleState state = ModuleState::Detached;
    std::u16string moduleName, instanceName, miniportName;
    NdisString moduleString, instanceString, miniportString;
};

// A request waiting at the adapter. The issuer is kept with it because the release or the
// cancellation runs on another path, which must still know whose completion handler to call.
struct HeldRequest {
    NdisOidRequest* request;
    ModuleRecord* issuer;  // null: the protocol stub
};

// Lists built by the layer itself (adapter receive lists, the protocol's sends): frame bytes with an MDL
// chain.
struct OwnList {
    // Has to stay the first member: freeOwnList, sendComplete and returnDown receive only the
    // address of the list and cast it back to the OwnList around it.
    NetBufferList list;
    NetBuffer buffer;
    std::vector<std::uint8_t> bytes;  // empty for a wire list, whose one MDL describes a frame in the ring
    std::vector<Mdl*> mdls;
    bool wire = false;
    std::vector<Mdl> pieces;  // a test indication's descriptors, over the caller's frame: no allocation
};

class ProtocolStubImpl;

// One adapter with the modules above it (lowest first) and the protocol on top.
struct Stack {
    std::shared_ptr<sim::EthernetAdapter> adapter;
    std::vector<std::unique_ptr<ModuleRecord>> modules;  // guarded by the machine's mutex
    std::unique_ptr<ProtocolStubImpl> protocol;
    // Result of the latest attachAll run: the last failure among the drivers it tried, or success
    // when it had nothing to attach.
    NDIS_STATUS lastAttach = NDIS_STATUS_SUCCESS;
    // The lookahead size that the last restart handler left in the restart attributes; written
    // even when that restart failed.
    std::uint32_t lastLookahead = 0;
    bool holdRequests = false;
    std::vector<HeldRequest> held;  // guarded by the machine's mutex
    // The receive thread reads this without the mutex, hence the atomic. Changing it under the
    // mutex keeps a thread that has just tested it in indicate() from missing the wake-up.
    std::atomic<bool> holdReceives{false};  // changed under the machine's mutex
    std::size_t heldIndications = 0;        // guarded by the machine's mutex
    std::condition_variable_any receivesReleased;  // with machineMutex
    // Counts lists of test indications only; lists from the wire have their own counter, so that
    // each kind of indicating thread waits for its own lists.
    std::size_t outstandingReceives = 0;  // lists indicated and not returned; guarded by the machine's mutex
    // Signalled for both counters, so a waiter tests its own counter again after each wake-up, and
    // the signal has to reach all waiters.
    std::condition_variable_any returned;  // with machineMutex

    // Held by a test indication while the drivers see it, as the adapter's one receive DPC.
    std::mutex receiveDpc;

    // An adapter with a wire: its receive thread indicates each retired ring block. A pause takes
    // `indicating` exclusively, so that no module is paused (or detached) under an indication of the wire.
    std::shared_mutex indicating;
    std::size_t wireOutstanding = 0;  // wire lists indicated and not returned; guarded by the machine's mutex
    std::atomic<bool> wireStop{false};
    std::thread wireThread;

    // The lists of test indications, kept from one to the next.
    std::mutex spareMutex;
    std::vector<std::unique_ptr<OwnList>> spare;  // guarded by spareMutex
};

// Taken for bookkeeping only. Where `indicating` is needed too, that one is taken first, as in
// pauseModule and runWire; the opposite order could deadlock the two. The condition variables
// release a single level of this recursive mutex, so a thread must not already hold it when it
// starts a wait.
std::recursive_mutex machineMutex;
std::vector<std::unique_ptr<FilterDriverRecord>> filterDrivers;  // guarded by machineMutex
// A list, because modules, protocol stubs and the receive thread keep pointers to a Stack, and its
// mutexes make it immovable. An element keeps its address until unplug removes it.
std::list<Stack> stacks;                                         // guarded by machineMutex
std::atomic<std::size_t> poolCount{0}, listCount{0};
// Set by passForeignContextOnce and consumed by the next attach through an exchange, so that
// exactly one attach sees the foreign context.
std::atomic<bool> foreignContextOnce{false};

// The lock covers the search only. The pointer stays good after it until unplug removes the stack;
// an adapter that is not plugged gives null.
Stack* stackOf(const std::shared_ptr<sim::EthernetAdapter>& adapter) {
    std::lock_guard lock(machineMutex);
    for (auto& s : stacks) {
        if (s.adapter == adapter) return &s;
    }
    return nullptr;
}

// Position of a module in its stack: its index, or (not inserted yet) the top.
std::size_t positionOf(const ModuleRecord* module) {
    std::lock_guard lock(machineMutex);
    const auto& modules = module->stack->modules;
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (modules[i].get() == module) return i;
    }
    // Reached while the attach handler runs, before the module is inserted. With two modules in
    // the stack the result is 2: calls down start at index 1, and calls up start at 3, past the
    // end, and so go to the protocol.
    return modules.size();
}

// Null past the end, which callers read as "no module here, go on to the protocol". The lock
// covers the lookup only, so the pointer is usable just as long as the module is not detached.
ModuleRecord* moduleAt(Stack* stack, std::size_t index) {
    std::lock_guard lock(machineMutex);
    return index < stack->modules.size() ? stack->modules[index].get() : nullptr;
}

std::size_t moduleCount(Stack* stack) {
    std::lock_guard lock(machineMutex);
    return stack->modules.size();
}

// One module that is not running stops the whole stack. A stack without modules counts as running,
// so a bare adapter exchanges frames directly with the protocol.
bool running(Stack* stack) {
    std::lock_guard lock(machineMutex);
    for (const auto& m : stack->modules) {
        if (m->state != ModuleState::Running) return false;
    }
    return true;
}

// Flattens the data of a buffer into one vector. ndisGetDataBuffer writes to the vector only when
// the data spans descriptors; for contiguous data it returns a pointer into the frame, and the
// copy is made here. Data that cannot be mapped gives an empty vector.
std::vector<std::uint8_t> bytesOf(NetBuffer* buffer) {
    std::vector<std::uint8_t> out(buffer->dataLength);
    if (out.empty()) return out;
    void* data = ndisGetDataBuffer(buffer, buffer->dataLength, out.data());
    if (!data) return {};
    if (data != out.data()) std::memcpy(out.data(), data, out.size());
    return out;
}

// Copies the frame and lays a chain of descriptors over the copy, one per `split` bytes, or a
// single one for 0. A 10-byte frame with split 4 gives pieces of 4, 4 and 2 bytes. The descriptors
// point into `bytes`, so that vector must not be resized afterwards. An empty frame has no
// descriptor and a data length of 0.
OwnList* buildList(const std::vector<std::uint8_t>& frame, std::uint32_t split) {
    auto* own = new OwnList;  // freeOwnList
    own->bytes = frame;
    const std::uint32_t piece = split ? split : static_cast<std::uint32_t>(std::max<std::size_t>(frame.size(), 1));
    for (std::size_t at = 0; at < own->bytes.size(); at += piece) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(piece, own->bytes.size() - at));
        Mdl* mdl = allocateMdl(own->bytes.data() + at, n);
        mmBuildMdlForNonPagedPool(mdl);
        if (!own->mdls.empty()) setMdlNext(own->mdls.back(), mdl);
        own->mdls.push_back(mdl);
    }
    own->buffer.currentMdl = own->mdls.empty() ? nullptr : own->mdls.front();
    own->buffer.dataLength = static_cast<std::uint32_t>(own->bytes.size());
    own->list.firstNetBuffer = &own->buffer;
    return own;
}

// For lists from buildList only: it deletes the record. The lists of the receive thread and of
// test indications belong to unique_ptrs and must not come here.
void freeOwnList(NetBufferList* list) {
    auto* own = reinterpret_cast<OwnList*>(list);
    for (Mdl* m : own->mdls) freeMdl(m);
    delete own;
}

// A list as fresh as a new one, field by field: the compiler turns a whole-record fill into a string store,
// whose start-up costs more than the record, once per frame.
static_assert(sizeof(NetBufferList) == 88, "a field added to the list is cleared in clearList too");
void clearList(NetBufferList& list) {
    list.next = nullptr;
    list.firstNetBuffer = nullptr;
    list.sourceHandle = nullptr;
    list.status = NDIS_STATUS_SUCCESS;
    for (void*& p : list.protocolReserved)
        p = nullptr;
    for (void*& p : list.miniportReserved)
        p = nullptr;
    list.pool = nullptr;
}

// A kept list of a test indication over the caller's frame, which outlives the indication, in pieces of
// `split` bytes (0: one).
void describe(OwnList& own, const std::vector<std::uint8_t>& frame, std::uint32_t split) {
    auto* data = const_cast<std::uint8_t*>(frame.data());
    const std::size_t size = frame.size();
    // Per frame of every test indication: no division where the frame is one piece.
    const std::size_t piece = split ? split : std::max<std::size_t>(size, 1);
    // Rounds up: 100 bytes in pieces of 40 give (100 + 39) / 40 = 3 descriptors of 40, 40 and 20
    // bytes. An empty frame gives 0 with or without a split.
    const std::size_t count = split ? (size + piece - 1) / piece : (size != 0 ? 1 : 0);
    // Has to grow before the loop, as growing moves the descriptors and would break links already
    // set between them. It never shrinks, so a later frame with fewer pieces allocates nothing.
    if (own.pieces.size() < count)
        own.pieces.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        Mdl* m = &own.pieces[k];
        // A kept descriptor may still link to a piece of an earlier, longer frame; without this
        // reset the chain could run on past the end of this one.
        setMdlNext(m, nullptr);
        mmInitializeMdl(m, data + k * piece, static_cast<std::uint32_t>(std::min(piece, size - k * piece)));
        mmBuildMdlForNonPagedPool(m);
        if (k != 0)
            setMdlNext(&own.pieces[k - 1], m);
    }
    clearList(own.list);
    own.buffer.next = nullptr;
    own.buffer.currentMdlOffset = 0;
    own.buffer.currentMdl = count ? &own.pieces.front() : nullptr;
    own.buffer.dataLength = static_cast<std::uint32_t>(size);
    own.list.firstNetBuffer = &own.buffer;
}

// Links the lists in vector order and returns the first, or null for none. The last link is left
// alone, so the lists have to arrive with `next` cleared, as buildList and describe leave them.
NetBufferList* chain(const std::vector<OwnList*>& lists) {
    for (std::size_t i = 0; i + 1 < lists.size(); ++i) lists[i]->list.next = &lists[i + 1]->list;
    return lists.empty() ? nullptr : &lists.front()->list;
}

// Handlers may take the dispatch-level flag as a promise about the current IRQL, so it is passed
// on only when the IRQL really is at or above that level.
std::uint32_t dispatchFlag(std::uint32_t flag) { return currentIrql() >= DISPATCH_LEVEL ? flag : 0; }

// ---- routing ----
void returnDown(Stack* stack, std::size_t position, NetBufferList* lists, std::uint32_t flags);
void completeSendUp(Stack* stack, std::size_t position, NetBufferList* lists, std::uint32_t flags);
void completeOidUp(Stack* stack, ModuleRecord* issuer, NdisOidRequest* request, NDIS_STATUS status);

// The protocol above an adapter.
class ProtocolStubImpl final : public ProtocolStub {
public:
    explicit ProtocolStubImpl(Stack* stack) : stack_(stack) {}

    std::vector<ReceivedFrame> received() const override {
        std::lock_guard lock(mutex_);
        return received_;
    }
    void clearReceived() override {
        std::lock_guard lock(mutex_);
        received_.clear();
    }

    // Records one entry per net buffer, so a list with two buffers gives two frames. The bytes are
    // copied before the lists go back, because their memory is reused after that, and the mutex is
    // released first, so that a filter's return handler never runs under it.
    void receive(NetBufferList* lists, NDIS_PORT_NUMBER port, std::uint32_t flags) {
        {
            std::lock_guard lock(mutex_);
            for (NetBufferList* l = lists; l; l = l->next) {
                for (NetBuffer* b = l->firstNetBuffer; b; b = b->next) received_.push_back({bytesOf(b), port, flags});
            }
        }
        // Lists indicated with low resources go back when the indication returns.
        if (!(flags & NDIS_RECEIVE_FLAGS_RESOURCES)) {
            returnDown(stack_, moduleCount(stack_), lists, dispatchFlag(NDIS_RETURN_FLAGS_DISPATCH_LEVEL));
        }
    }

    // Makes one list per frame, sends them as a single chain through the top module, and gets each
    // back in sendComplete, which frees it. Without frames nothing is sent and no completion is
    // recorded.
    void send(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t port, std::uint32_t flags) override {
        std::vector<OwnList*> lists;
        for (const auto& f : frames) lists.push_back(buildList(f, 0));
        NetBufferList* head = chain(lists);
        if (!head) return;
        for (auto* l : lists) l->list.sourceHandle = this;
        const std::size_t top = moduleCount(stack_);
        // A stack that is not running never sees the lists: they complete here with the paused
        // status, so the caller still finds one completion per frame.
        if (!running(stack_)) {
            for (auto* l : lists) l->list.status = NDIS_STATUS_PAUSED;
            sendComplete(head);
            return;
        }
        if (ModuleRecord* module = top ? moduleAt(stack_, top - 1) : nullptr;
            module && module->driver->characteristics.sendNetBufferLists) {
            module->driver->characteristics.sendNetBufferLists(module->context, head, port, flags);
        } else {
            ndisSendFrom(top, head, port, flags);
        }
    }

    // Sends from a position down to the next module or to the adapter.
    void ndisSendFrom(std::size_t position, NetBufferList* lists, NDIS_PORT_NUMBER port, std::uint32_t flags);

    // Ends the life of lists made by send(): stores a copy of the bytes and the status, then frees
    // the list. The cast to OwnList means that a list a filter allocated itself must never get
    // this far.
    void sendComplete(NetBufferList* lists) {
        std::lock_guard lock(mutex_);
        for (NetBufferList* l = lists; l;) {
            // Read before freeOwnList deletes the record that holds the link.
            NetBufferList* next = l->next;
            completions_.push_back({reinterpret_cast<OwnList*>(l)->bytes, l->status});
            freeOwnList(l);
            l = next;
        }
    }

    std::vector<SendCompletion> sendCompletions() const override {
        std::lock_guard lock(mutex_);
        return completions_;
    }

    // The request points into `buffer`, and the address of this record serves as the request id.
    // The record therefore sits in its own heap block, `buffer` must not be resized once the
    // request is sent, and the entry stays in pending_ until the stub is destroyed, so an old id
    // can still be looked up.
    struct Pending {
        NdisOidRequest request;
        std::vector<std::uint8_t> buffer;
        OidResult result;
        bool done = false;
    };

    // Issues a request from the top of the stack and returns its id at once, whether it finished
    // or not. A status other than pending is recorded here; a pending request is recorded when its
    // completion comes up through complete().
    void* request(NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<std::uint8_t> buffer,
                  std::uint32_t inputLength) override {
        auto pending = std::make_unique<Pending>();
        Pending* p = pending.get();
        p->buffer = std::move(buffer);
        p->request.requestType = type;
        p->request.oid = oid;
        // The id is the address of the record: result() and the cancel path find the request by
        // comparing it.
        p->request.requestId = p;
        // What a caller leaves in the counters before the request: the layers below overwrite every one.
        p->request.bytesWritten = p->request.bytesRead = p->request.bytesNeeded = 0xDEAD;
        p->request.informationBuffer = p->buffer.empty() ? nullptr : p->buffer.data();
        const auto size = static_cast<std::uint32_t>(p->buffer.size());
        p->request.informationBufferLength = size;
        p->request.inputBufferLength = inputLength;
        p->request.outputBufferLength = size;
        {
            // Stored before the request goes out: a pending request may be completed by another
            // thread before the call below returns, and complete() has to find it in pending_.
            std::lock_guard lock(mutex_);
            pending_.push_back(std::move(pending));
        }
        const std::size_t top = moduleCount(stack_);
        ModuleRecord* module = top ? moduleAt(stack_, top - 1) : nullptr;
        NDIS_STATUS status;
        if (module && module->driver->characteristics.oidRequest) {
            status = module->driver->characteristics.oidRequest(module->context, &p->request);
        } else {
            status = answerAtAdapter(stack_, nullptr, &p->request);
        }
        if (status != NDIS_STATUS_PENDING) complete(&p->request, status);
        return p;
    }

    static NDIS_STATUS answerAtAdapter(Stack* stack, ModuleRecord* issuer, NdisOidRequest* request);

    // Matches by the address of the request, so a filter that sent a clone down has to complete
    // the original, not the clone. The counters and the buffer are copied into the result at this
    // moment; a request the stub did not issue changes no entry.
    void complete(NdisOidRequest* request, NDIS_STATUS status) {
        std::lock_guard lock(mutex_);
        for (auto& p : pending_) {
            if (&p->request != request) continue;
            p->result.status = status;
            p->result.bytesWritten = request->bytesWritten;
            p->result.bytesRead = request->bytesRead;
            p->result.bytesNeeded = request->bytesNeeded;
            p->result.buffer = p->buffer;
            p->done = true;
        }
        changed_.notify_all();
    }

    // Without `wait` the result is returned as it stands, which is the default one until
    // complete() has filled it in. An id that matches no request also gives a default result.
    OidResult result(void* requestId, bool wait) override {
        std::unique_lock lock(mutex_);
        for (auto& p : pending_) {
            if (p.get() != requestId) continue;
            if (wait) changed_.wait(lock, [&] { return p->done; });
            return p->result;
        }
        return {};
    }

    // Only passes the wish down. The request ends when its completion arrives at complete(), so
    // the outcome has to be read through result().
    void cancelRequest(void* requestId) override {
        const std::size_t top = moduleCount(stack_);
        ModuleRecord* module = top ? moduleAt(stack_, top - 1) : nullptr;
        if (module && module->driver->characteristics.cancelOidRequest) {
            module->driver->characteristics.cancelOidRequest(module->context, requestId);
        } else {
            ndisCancelBelow(top, requestId);
        }
    }

    static void ndisCancelBelowOf(Stack* stack, std::size_t position, void* requestId);
    void ndisCancelBelow(std::size_t position, void* requestId) { ndisCancelBelowOf(stack_, position, requestId); }

private:
    Stack* stack_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<ReceivedFrame> received_;        // guarded by mutex_
    std::vector<SendCompletion> completions_;    // guarded by mutex_
    std::vector<std::unique_ptr<Pending>> pending_;  // guarded by mutex_
};

// `position` is exclusive: a module passes its own index and so skips itself, and the protocol
// passes the module count. The handler found takes over the whole chain and continues it with its
// own call to ndisFSendNetBufferLists.
void sendDownFrom(Stack* stack, std::size_t position, NetBufferList* lists, NDIS_PORT_NUMBER port,
                  std::uint32_t flags) {
    // The next module below with a send handler, else the adapter.
    for (std::size_t i = position; i-- > 0;) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.sendNetBufferLists) {
            m->driver->characteristics.sendNetBufferLists(m->context, lists, port, flags);
            return;
        }
    }
    for (NetBufferList* l = lists; l; l = l->next) {
        // One status covers the whole list: it starts as success, and a single buffer the adapter
        // refuses turns it to failure, while the remaining buffers are still offered.
        l->status = NDIS_STATUS_SUCCESS;
        for (NetBuffer* b = l->firstNetBuffer; b; b = b->next) {
            if (!stack->adapter->recordSent({bytesOf(b), port, flags}))
                l->status = NDIS_STATUS_FAILURE;
        }
    }
    // The adapter completes within the send call, so a filter can get its completion before its
    // own call to send has returned. It must not hold a lock across the send that its completion
    // handler needs, nor touch the lists afterwards.
    completeSendUp(stack, 0, lists, dispatchFlag(NDIS_SEND_COMPLETE_FLAGS_DISPATCH_LEVEL));
}

// Completions go up from `position` (the first module at or above it with a handler), else to the protocol.
void completeSendUp(Stack* stack, std::size_t position, NetBufferList* lists, std::uint32_t flags) {
    const std::size_t count = moduleCount(stack);
    for (std::size_t i = position; i < count; ++i) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.sendNetBufferListsComplete) {
            m->driver->characteristics.sendNetBufferListsComplete(m->context, lists, flags);
            return;
        }
    }
    // No module at or above `position` handles completions. Lists arriving here have to be the
    // ones the protocol sent, since the stub casts and frees them.
    stack->protocol->sendComplete(lists);
}

// `position` is inclusive: the adapter starts at 0, a module at its own index plus one. The
// handler found owns the chain from then on and decides whether the modules above it see the
// frames.
void indicateUpFrom(Stack* stack, std::size_t position, NetBufferList* lists, NDIS_PORT_NUMBER port,
                    std::uint32_t count, std::uint32_t flags) {
    const std::size_t modules = moduleCount(stack);
    for (std::size_t i = position; i < modules; ++i) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.receiveNetBufferLists) {
            m->driver->characteristics.receiveNetBufferLists(m->context, lists, port, count, flags);
            return;
        }
    }
    stack->protocol->receive(lists, port, flags);
}

// The way back of an indication, with `position` exclusive as for sends. A filter that made lists
// of its own has to take them out in its handler: whatever reaches the adapter is cast to an
// OwnList.
void returnDown(Stack* stack, std::size_t position, NetBufferList* lists, std::uint32_t flags) {
    for (std::size_t i = position; i-- > 0;) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.returnNetBufferLists) {
            m->driver->characteristics.returnNetBufferLists(m->context, lists, flags);
            return;
        }
    }
    // The lists are back at the adapter. The `wire` flag selects the counter for each one, and the
    // indicating thread, which waits until its counter is zero, may reuse the memory as soon as
    // the lock is released.
    std::lock_guard lock(machineMutex);
    for (NetBufferList* l = lists; l; l = l->next)
        --(reinterpret_cast<OwnList*>(l)->wire ? stack->wireOutstanding : stack->outstandingReceives);
    stack->returned.notify_all();
}

// A null issuer stands for the protocol. An issuer without a completion handler is treated the
// same way, and the stub then ignores the request unless it is one of its own.
void completeOidUp(Stack* stack, ModuleRecord* issuer, NdisOidRequest* request, NDIS_STATUS status) {
    if (issuer && issuer->driver->characteristics.oidRequestComplete) {
        issuer->driver->characteristics.oidRequestComplete(issuer->context, request, status);
    } else {
        stack->protocol->complete(request, status);
    }
}

// Looks below `position` for a module that handles requests and returns that handler's status
// directly. The issuer matters only at the adapter, which stores it if the request is held; a
// handler that forwards the request becomes the issuer of its own call.
NDIS_STATUS requestFrom(Stack* stack, std::size_t position, ModuleRecord* issuer, NdisOidRequest* request) {
    for (std::size_t i = position; i-- > 0;) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.oidRequest) return m->driver->characteristics.oidRequest(m->context, request);
    }
    return ProtocolStubImpl::answerAtAdapter(stack, issuer, request);
}

void ProtocolStubImpl::ndisSendFrom(std::size_t position, NetBufferList* lists, NDIS_PORT_NUMBER port,
                                    std::uint32_t flags) {
    sendDownFrom(stack_, position, lists, port, flags);
}

NDIS_STATUS ProtocolStubImpl::answerAtAdapter(Stack* stack, ModuleRecord* issuer, NdisOidRequest* request) {
    {
        std::lock_guard lock(machineMutex);
        // A held request is answered with pending, and its issuer hears of it again through
        // completeOidUp, after holdRequests(false) or a cancellation. The test and the insertion
        // share one lock, so a release cannot slip in between and leave the request behind.
        if (stack->holdRequests) {
            stack->held.push_back({request, issuer});
            return NDIS_STATUS_PENDING;
        }
    }
    // The adapter takes the kind of request as a number: 2 for a method, 1 for a set, 0 for
    // anything else, which is treated as a query.
    int type = request->requestType == NdisRequestMethod ? 2 : request->requestType == NdisRequestSetInformation ? 1 : 0;
    // How much of the buffer is input depends on the kind. A method with 8 bytes in and 64 out
    // passes 8 and 64, a set of 4 bytes passes 4 and 4, and a query with 16 bytes of room passes 0
    // and 16.
    const std::uint32_t inLength =
        type == 2 ? request->inputBufferLength : (type == 1 ? request->informationBufferLength : 0);
    const std::uint32_t outLength = type == 2 ? request->outputBufferLength : request->informationBufferLength;
    return stack->adapter->answer(type, request->oid, request->informationBuffer, inLength, outLength,
                                  &request->bytesWritten, &request->bytesRead, &request->bytesNeeded);
}

// The first module below with a cancel handler takes over and has to pass the wish on itself. If
// there is none, the adapter looks among its held requests. An id not found there is ignored: the
// request may already have been answered.
void ProtocolStubImpl::ndisCancelBelowOf(Stack* stack, std::size_t position, void* requestId) {
    for (std::size_t i = position; i-- > 0;) {
        ModuleRecord* m = moduleAt(stack, i);
        if (m && m->driver->characteristics.cancelOidRequest) {
            m->driver->characteristics.cancelOidRequest(m->context, requestId);
            return;
        }
    }
    HeldRequest found{nullptr, nullptr};
    {
        std::lock_guard lock(machineMutex);
        auto it = std::find_if(stack->held.begin(), stack->held.end(),
                               [&](const HeldRequest& h) { return h.request->requestId == requestId; });
        if (it == stack->held.end()) return;
        // Copied and erased under the lock, completed after it. Once the entry is out of the list
        // a concurrent release cannot complete the same request again, and the completion handler
        // runs without the mutex.
        found = *it;
        stack->held.erase(it);
    }
    completeOidUp(stack, found.issuer, found.request, NDIS_STATUS_REQUEST_ABORTED);
}

}  // namespace

// ---- buffers ----
void* ndisGetDataBuffer(NetBuffer* buffer, std::uint32_t length, void* storage) {
    // Callers can rely on null for a length beyond the data of this buffer, even where the
    // descriptors describe more memory than that.
    if (!buffer || length > buffer->dataLength) return nullptr;
    Mdl* mdl = buffer->currentMdl;
    std::uint32_t offset = buffer->currentMdlOffset;
    if (!mdl) return length == 0 ? storage : nullptr;
    auto* first = static_cast<std::uint8_t*>(mmGetSystemAddressForMdlSafe(mdl, PagePriority::Normal));
    // The first descriptor alone covers the range, so a pointer into the frame is returned and
    // nothing is copied. With offset 14 in a 64-byte descriptor, 50 bytes remain: a length of 20
    // is served here, a length of 60 is not.
    if (first && mdlByteCount(mdl) - offset >= length) return first + offset;
    if (!storage) return nullptr;
    auto* out = static_cast<std::uint8_t*>(storage);
    std::uint32_t copied = 0;
    // Gathers the pieces into the caller's storage. The offset applies to the first descriptor
    // only: for length 60 with 50 bytes left in the first, it takes those 50 and then 10 from the
    // start of the second. A chain that ends early gives null, with the storage partly written.
    for (; mdl && copied < length; mdl = mdlNext(mdl), offset = 0) {
        auto* data = static_cast<std::uint8_t*>(mmGetSystemAddressForMdlSafe(mdl, PagePriority::Normal));
        if (!data) return nullptr;
        const std::uint32_t n = std::min(mdlByteCount(mdl) - offset, length - copied);
        std::memcpy(out + copied, data + offset, n);
        copied += n;
    }
    return copied == length ? storage : nullptr;
}

namespace {
// Lives in pool memory under the driver's tag; its address is the pool handle. `lists` counts the
// buffer lists taken from this pool and not freed yet.
struct PoolRecord {
    std::uint32_t tag;
    std::atomic<std::size_t> lists{0};
};
// List and buffer share one allocation, so one free releases both. The list has to stay first,
// because ndisFreeNetBufferList casts its address back to this record.
struct PooledList {
    NetBufferList list;
    NetBuffer buffer;
};
}  // namespace

// Null for missing parameters, an injected fault or exhausted pool memory. The counter rises only
// on success, so that it balances with ndisFreeNetBufferListPool.
NDIS_HANDLE ndisAllocateNetBufferListPool(NDIS_HANDLE, const NetBufferListPoolParameters* parameters) {
    if (!parameters || faultHit(FaultPoint::NetBufferListPool, nullptr)) return nullptr;
    void* memory = allocatePool(PoolType::NonPaged, sizeof(PoolRecord), parameters->poolTag);
    if (!memory) return nullptr;
    auto* pool = new (memory) PoolRecord{parameters->poolTag};
    poolCount.fetch_add(1);
    return pool;
}

void ndisFreeNetBufferListPool(NDIS_HANDLE handle) {
    if (!handle) return;
    auto* pool = static_cast<PoolRecord*>(handle);
    // Each outstanding list points back to the pool and needs its tag when it is freed, so the
    // pool has to outlive its lists.
    if (pool->lists.load() != 0) bugCheck("a buffer-list pool freed with lists outstanding");
    // Saved first, because the record that holds the tag is destroyed before its memory is given
    // back.
    const std::uint32_t tag = pool->tag;
    pool->~PoolRecord();
    freePool(pool, tag);
    poolCount.fetch_sub(1);
}

// Describes the caller's descriptor chain without copying or owning it: freeing the list leaves
// the chain for the caller to free. The two ignored parameters are the context size and backfill,
// for which no room is reserved.
NetBufferList* ndisAllocateNetBufferAndNetBufferList(NDIS_HANDLE handle, std::uint16_t, std::uint16_t,
                                                     Mdl* mdlChain, std::uint32_t dataOffset,
                                                     std::size_t dataLength) {
    auto* pool = static_cast<PoolRecord*>(handle);
    if (!pool || faultHit(FaultPoint::NetBufferListAllocation, nullptr)) return nullptr;
    void* memory = allocatePool(PoolType::NonPaged, sizeof(PooledList), pool->tag);
    if (!memory) return nullptr;
    auto* pooled = new (memory) PooledList;
    pooled->buffer.currentMdl = mdlChain;
    pooled->buffer.currentMdlOffset = dataOffset;
    pooled->buffer.dataLength = static_cast<std::uint32_t>(dataLength);
    pooled->list.firstNetBuffer = &pooled->buffer;
    pooled->list.pool = pool;
    pool->lists.fetch_add(1);
    listCount.fetch_add(1);
    return &pooled->list;
}

void ndisFreeNetBufferList(NetBufferList* list) {
    if (!list) return;
    auto* pool = static_cast<PoolRecord*>(list->pool);
    // Catches a list of the layer itself, whose `pool` is null: a filter must return or complete
    // such a list, not free it.
    if (!pool) bugCheck("a buffer list freed that no pool of this driver allocated");
    auto* pooled = reinterpret_cast<PooledList*>(list);
    pooled->~PooledList();
    freePool(pooled, pool->tag);
    // Last, after the final use of the tag: while the count is not zero the pool cannot be freed,
    // so the record can still be read above.
    pool->lists.fetch_sub(1);
    listCount.fetch_sub(1);
}

NDIS_HANDLE ndisGetPoolFromNetBufferList(const NetBufferList* list) { return list ? list->pool : nullptr; }
std::size_t outstandingNetBufferListPools() { return poolCount.load(); }
std::size_t outstandingNetBufferLists() { return listCount.load(); }

// ---- filter drivers and modules ----
NDIS_STATUS ndisFRegisterFilterDriver(DriverObject* driver, NDIS_HANDLE context,
                                      const FilterDriverCharacteristics* characteristics, NDIS_HANDLE* handle) {
    // Attach, detach, restart and pause are required because the layer calls them without testing
    // them. The other handlers are optional: the routing tests for each before it calls it.
    if (!driver || !characteristics || !handle || !characteristics->attach || !characteristics->detach ||
        !characteristics->restart || !characteristics->pause || characteristics->majorNdisVersion != 6) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    auto record = std::make_unique<FilterDriverRecord>();
    record->driver = driver;
    record->context = context;
    // A copy, so the driver's table need not outlive this call, and changing that table later has
    // no effect.
    record->characteristics = *characteristics;
    if (characteristics->uniqueName) record->uniqueName = characteristics->uniqueName;
    // Only records the driver. Its modules are attached later by attachAll: when the driver's
    // start is reported, when an adapter is plugged, or on an explicit attach.
    std::lock_guard lock(machineMutex);
    *handle = record.get();
    filterDrivers.push_back(std::move(record));
    return NDIS_STATUS_SUCCESS;
}

namespace {

// Does nothing unless the module is running, so it can be repeated, and detachModule can call it
// without looking at the state.
void pauseModule(ModuleRecord* m) {
    {
        std::lock_guard lock(machineMutex);
        if (m->state != ModuleState::Running) return;
    }
    // Waits until the receive thread has its block back and keeps it out until the state has
    // changed. machineMutex is not held here, since that thread needs it to finish.
    std::unique_lock quiet(m->stack->indicating);
    FilterPauseParameters parameters;
    m->driver->characteristics.pause(m->context, &parameters);
    std::lock_guard lock(machineMutex);
    m->state = ModuleState::Paused;
}

// Acts on a paused module only. The handler sees the link attributes and may change the lookahead
// size, which is read back after the call. If it fails, the module stays paused, and with it the
// whole stack stops passing frames.
void restartModule(ModuleRecord* m) {
    {
        std::lock_guard lock(machineMutex);
        if (m->state != ModuleState::Paused) return;
    }
    RestartGeneralAttributes general;
    // Both directions get the same speed: the configured value times 100, so 50 becomes 5000.
    general.maxXmitLinkSpeed = general.maxRcvLinkSpeed = m->stack->adapter->config().linkSpeed * 100;
    RestartAttributes attributes;
    attributes.oid = OID_GEN_MINIPORT_RESTART_ATTRIBUTES;
    attributes.dataLength = sizeof general;
    attributes.data = &general;
    FilterRestartParameters parameters;
    parameters.miniportMediaType = static_cast<NDIS_MEDIUM>(m->stack->adapter->config().medium);
    parameters.restartAttributes = &attributes;
    const NDIS_STATUS status = m->driver->characteristics.restart(m->context, &parameters);
    std::lock_guard lock(machineMutex);
    m->stack->lastLookahead = general.lookaheadSize;
    if (status == NDIS_STATUS_SUCCESS) m->state = ModuleState::Running;
}

// The pause comes first, so the driver gets no detach while running. Erasing the entry destroys
// the record, so `m` and the handle the driver holds are invalid afterwards.
void detachModule(ModuleRecord* m) {
    pauseModule(m);
    m->driver->characteristics.detach(m->context);
    std::lock_guard lock(machineMutex);
    auto& modules = m->stack->modules;
    modules.erase(std::remove_if(modules.begin(), modules.end(), [&](const auto& p) { return p.get() == m; }),
                  modules.end());
}

// The NdisString borrows the characters of `storage`, so the two have to live and stay together.
// Lengths are in bytes without a terminator: "abc" gives 6. The 16-bit field holds at most 32767
// characters.
void setString(std::u16string& storage, NdisString& string, const std::string& text) {
    storage = utf16(text);
    string.buffer = storage.data();
    string.length = static_cast<std::uint16_t>(storage.size() * 2);
    string.maximumLength = string.length;
}

// Makes the record, lets the driver accept it, inserts it on top and restarts it. If the driver
// refuses, the record is dropped and the stack is unchanged. A failed restart is not reported
// here: the result is still success, and the module remains in the stack, paused.
NDIS_STATUS attachModule(Stack* stack, FilterDriverRecord* driver) {
    auto module = std::make_unique<ModuleRecord>();
    module->driver = driver;
    module->stack = stack;
    const auto& config = stack->adapter->config();
    std::string unique(driver->uniqueName.begin(), driver->uniqueName.end());
    setString(module->moduleName, module->moduleString, config.guid + "-" + unique + "-0000");
    setString(module->instanceName, module->instanceString, config.instanceName);
    setString(module->miniportName, module->miniportString, stack->adapter->baseMiniportName());
    FilterAttachParameters parameters;
    parameters.baseMiniportIfIndex = config.interfaceIndex;
    parameters.miniportMediaType = static_cast<NDIS_MEDIUM>(config.medium);
    parameters.baseMiniportName = &module->miniportString;
    parameters.baseMiniportInstanceName = &module->instanceString;
    parameters.filterModuleGuidName = &module->moduleString;
    std::memcpy(parameters.currentMacAddress, config.mac.data(), 6);
    parameters.macAddressLength = 6;
    int foreign = 0;
    NDIS_HANDLE context = foreignContextOnce.exchange(false) ? &foreign : driver->context;
    const NDIS_STATUS status = driver->characteristics.attach(module.get(), context, &parameters);
    if (status != NDIS_STATUS_SUCCESS) return status;
    // A handler that succeeds must have called ndisFSetAttributes: that context is what every
    // later handler call for this module passes.
    if (!module->context) bugCheck("a filter attached without setting its module attributes");
    ModuleRecord* m = module.get();
    {
        std::lock_guard lock(machineMutex);
        // Paused before it becomes visible in the stack, since restartModule accepts only that
        // state. Until the restart succeeds running() is false, so no frames are admitted past a
        // half-ready module.
        module->state = ModuleState::Paused;
        stack->modules.push_back(std::move(module));
    }
    restartModule(m);
    return NDIS_STATUS_SUCCESS;
}

bool attachedTo(Stack* stack, FilterDriverRecord* driver) {
    std::lock_guard lock(machineMutex);
    return std::any_of(stack->modules.begin(), stack->modules.end(),
                       [&](const auto& m) { return m->driver == driver; });
}

// Attaches the registered drivers this stack does not have yet, in order of registration, so later
// drivers sit higher. One failure does not stop the others, and repeating the call retries only
// the drivers that are missing. The drivers are copied first, so that their handlers run without
// the mutex.
NDIS_STATUS attachAll(Stack* stack) {
    std::vector<FilterDriverRecord*> drivers;
    {
        std::lock_guard lock(machineMutex);
        for (auto& d : filterDrivers) drivers.push_back(d.get());
    }
    NDIS_STATUS result = NDIS_STATUS_SUCCESS;
    for (FilterDriverRecord* d : drivers) {
        if (attachedTo(stack, d)) continue;
        const NDIS_STATUS status = attachModule(stack, d);
        if (status != NDIS_STATUS_SUCCESS) result = status;
    }
    std::lock_guard lock(machineMutex);
    stack->lastAttach = result;
    return result;
}

// Top module first, which is the order for pausing and detaching; restart walks the result
// backwards. A null driver selects all modules. It is a copy, so the caller can detach modules
// while it goes through it.
std::vector<ModuleRecord*> modulesOf(Stack* stack, FilterDriverRecord* driver) {
    std::lock_guard lock(machineMutex);
    std::vector<ModuleRecord*> out;
    for (auto it = stack->modules.rbegin(); it != stack->modules.rend(); ++it) {
        if (!driver || (*it)->driver == driver) out.push_back(it->get());
    }
    return out;
}

}  // namespace

void ndisFDeregisterFilterDriver(NDIS_HANDLE handle) {
    auto* driver = static_cast<FilterDriverRecord*>(handle);
    std::vector<Stack*> all;
    {
        std::lock_guard lock(machineMutex);
        for (auto& s : stacks) all.push_back(&s);
    }
    for (Stack* s : all) {
        // The modules have to go before the record is erased below, because each of them still
        // calls handlers through it.
        for (ModuleRecord* m : modulesOf(s, driver)) detachModule(m);
    }
    std::lock_guard lock(machineMutex);
    filterDrivers.erase(std::remove_if(filterDrivers.begin(), filterDrivers.end(),
                                       [&](const auto& d) { return d.get() == driver; }),
                        filterDrivers.end());
}

// Called from within the attach handler, with the handle passed to it; attachModule checks
// afterwards that a context was set. A null context is refused, so that the check can tell the two
// cases apart.
NDIS_STATUS ndisFSetAttributes(NDIS_HANDLE filterHandle, NDIS_HANDLE context) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    if (!m || !context) return NDIS_STATUS_INVALID_PARAMETER;
    m->context = context;
    return NDIS_STATUS_SUCCESS;
}

// Starts below the calling module, so a filter does not get back what it sends itself.
void ndisFSendNetBufferLists(NDIS_HANDLE filterHandle, NetBufferList* lists, NDIS_PORT_NUMBER port,
                             std::uint32_t flags) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    sendDownFrom(m->stack, positionOf(m), lists, port, flags);
}

// Passes completions to the modules above the caller. The index is looked up on each call, because
// modules below may have been detached since the last one.
void ndisFSendNetBufferListsComplete(NDIS_HANDLE filterHandle, NetBufferList* lists, std::uint32_t flags) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    completeSendUp(m->stack, positionOf(m) + 1, lists, flags);
}

void ndisFCancelSendNetBufferLists(NDIS_HANDLE filterHandle, void* cancelId) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    for (std::size_t i = positionOf(m); i-- > 0;) {
        ModuleRecord* below = moduleAt(m->stack, i);
        if (below && below->driver->characteristics.cancelSendNetBufferLists) {
            below->driver->characteristics.cancelSendNetBufferLists(below->context, cancelId);
            return;
        }
    }
    // The adapter completes every send at once: nothing is left to cancel there.
}

// Hands the lists to the module above, or to the protocol from the top module. An empty indication
// is dropped, so the handlers above can rely on at least one list.
void ndisFIndicateReceiveNetBufferLists(NDIS_HANDLE filterHandle, NetBufferList* lists, NDIS_PORT_NUMBER port,
                                        std::uint32_t count, std::uint32_t flags) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    if (!lists || count == 0) return;
    indicateUpFrom(m->stack, positionOf(m) + 1, lists, port, count, flags);
}

// The counterpart for a filter that kept an indication: the lists go to the modules below it and
// end at the adapter's count. Lists indicated with the resources flag must not be returned this
// way, as the indicating side takes them back itself.
void ndisFReturnNetBufferLists(NDIS_HANDLE filterHandle, NetBufferList* lists, std::uint32_t flags) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    if (!lists) return;
    returnDown(m->stack, positionOf(m), lists, flags);
}

// The caller is recorded as issuer, so if the adapter holds the request, its own completion
// handler is called later. Any status other than pending is final, and no completion follows it.
NDIS_STATUS ndisFOidRequest(NDIS_HANDLE filterHandle, NdisOidRequest* request) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    return requestFrom(m->stack, positionOf(m), m, request);
}

// Goes to the module directly above; from the top module, where the lookup gives null, the request
// goes to the protocol. A filter that forwarded a clone passes the original request here.
void ndisFOidRequestComplete(NDIS_HANDLE filterHandle, NdisOidRequest* request, NDIS_STATUS status) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    ModuleRecord* above = moduleAt(m->stack, positionOf(m) + 1);
    completeOidUp(m->stack, above, request, status);
}

// Searches below the caller by request id. A clone carries the id of its original, so the id the
// protocol used also finds a clone that is held at the adapter.
void ndisFCancelOidRequest(NDIS_HANDLE filterHandle, void* requestId) {
    auto* m = static_cast<ModuleRecord*>(filterHandle);
    ProtocolStubImpl::ndisCancelBelowOf(m->stack, positionOf(m), requestId);
}

// Copies the fields only: the clone uses the same information buffer as the original, so the
// original must not be completed while the clone is in use. The reserved fields are cleared to
// give the filter room for its own link. On failure the clone pointer is null.
NDIS_STATUS ndisAllocateCloneOidRequest(NDIS_HANDLE, NdisOidRequest* request, std::uint32_t tag,
                                        NdisOidRequest** clone) {
    *clone = nullptr;
    if (faultHit(FaultPoint::CloneOidRequest, nullptr)) return NDIS_STATUS_RESOURCES;
    void* memory = ndisAllocateMemoryWithTagPriority(nullptr, sizeof(NdisOidRequest), tag,
                                                     EX_POOL_PRIORITY::NormalPoolPriority);
    if (!memory) return NDIS_STATUS_RESOURCES;
    *clone = new (memory) NdisOidRequest(*request);
    (*clone)->sourceReserved[0] = (*clone)->sourceReserved[1] = nullptr;
    return NDIS_STATUS_SUCCESS;
}

// Frees the request record alone, not the information buffer it shares with the original. Length
// and tag do not matter here, since ndisFreeMemory takes the tag from its header.
void ndisFreeCloneOidRequest(NDIS_HANDLE, NdisOidRequest* clone) {
    if (clone) ndisFreeMemory(clone, sizeof(NdisOidRequest), 0);
}

// ---- control device ----
namespace {
// What deregistration needs to undo: the device, and the name of its link, which is empty when
// none was made.
struct DeviceHandle {
    DeviceObject* device;
    std::string link;
};
constexpr std::uint32_t kReservedExtension = 16;  // NDIS's own part in front of the driver's
}  // namespace

NDIS_STATUS ndisRegisterDeviceEx(NDIS_HANDLE filterDriverHandle, const DeviceObjectAttributes* attributes,
                                 DeviceObject** device, NDIS_HANDLE* deviceHandle) {
    auto* driver = static_cast<FilterDriverRecord*>(filterDriverHandle);
    if (!driver || !attributes)
        return NDIS_STATUS_INVALID_PARAMETER;
    return registerNetworkControlDevice(driver->driver, attributes->deviceName, attributes->symbolicName,
                                        attributes->majorFunctions, attributes->extensionSize, device,
                                        deviceHandle);
}

// Reverses the registration: the link goes first, so that the name never leads to a deleted
// device. The handle is freed here and must not be used again.
void ndisDeregisterDeviceEx(NDIS_HANDLE deviceHandle) {
    auto* handle = static_cast<DeviceHandle*>(deviceHandle);
    if (!handle) return;
    if (!handle->link.empty()) ioDeleteSymbolicLink(handle->link.c_str());
    ioDeleteDevice(handle->device);
    delete handle;
}

// Skips the layer's part and returns the start of the driver's own. A driver that asked for 32
// bytes has an extension of 48, and its part begins at byte 16. Null for a device without an
// extension.
void* ndisGetDeviceReservedExtension(DeviceObject* device) {
    return device && device->deviceExtension ? static_cast<std::uint8_t*>(device->deviceExtension) + kReservedExtension
                                             : nullptr;
}

// ---- events and memory ----
void ndisInitializeEvent(NdisEvent* event) { event->event.initialize(KernelEvent::Type::Notification, false); }
void ndisSetEvent(NdisEvent* event) { event->event.set(); }
void ndisResetEvent(NdisEvent* event) { event->event.clear(); }
// Converts milliseconds to 100 ns units, negative for a time relative to now: 5 ms becomes -50000.
// A wait of 0 passes no time-out at all and so lasts until the event is set. False means that the
// wait ended in another way.
bool ndisWaitEvent(NdisEvent* event, std::uint32_t msToWait) {
    const std::int64_t timeout = -std::int64_t{msToWait} * 10000;
    return event->event.wait(ProcessorMode::Kernel, false, msToWait ? &timeout : nullptr) == STATUS_SUCCESS;
}

namespace {
constexpr std::size_t kMemoryHeader = 16;  // keeps the tag, and the caller's block 16-byte aligned
}  // namespace

// Stores the tag in front of the block, so a block at 0x1000 is handed out as 0x1010. The memory
// therefore has to be freed with ndisFreeMemory; the pool would not recognise the shifted address.
void* ndisAllocateMemoryWithTagPriority(NDIS_HANDLE, std::uint32_t length, std::uint32_t tag, EX_POOL_PRIORITY) {
    auto* block = static_cast<std::uint8_t*>(allocatePool(PoolType::NonPaged, kMemoryHeader + length, tag));
    if (!block) return nullptr;
    std::memcpy(block, &tag, sizeof tag);
    return block + kMemoryHeader;
}

// Steps back over the header and takes the tag from there, ignoring the length and the flags
// passed in. Null is accepted.
void ndisFreeMemory(void* memory, std::uint32_t, std::uint32_t) {
    if (!memory) return;
    auto* block = static_cast<std::uint8_t*>(memory) - kMemoryHeader;
    std::uint32_t tag;
    std::memcpy(&tag, block, sizeof tag);
    freePool(block, tag);
}

// ---- the machine ----
namespace {

// The adapter's receive DPC for a test indication: one at a time per adapter, at DISPATCH_LEVEL, on the
// indicating thread. A thread of the adapter's own would cost two context switches per indication where the
// two share a processor, more than the frames of a 64-frame batch; the driver sees the same either way.
template <class Work>
void asReceiveDpc(Stack* stack, Work work) {
    // Taken before the IRQL is raised, so that waiting for another indication happens at the
    // caller's own level.
    std::lock_guard lock(stack->receiveDpc);
    const KIRQL old = raiseIrql(DISPATCH_LEVEL);
    work();
    lowerIrql(old);
}

// The receive thread of an adapter with a wire: every retired ring block is one indication whose lists point
// into the ring, and the block goes back to the kernel once every list came back. It hosts the timers too:
// while one is due within a beat, the thread sleeps until then and takes the blocks retired meanwhile in the
// same wake-up, so that the ring and a 1 ms timer cost one wake-up per millisecond, not two. A block then
// waits at most one timer period longer than the ring's retire time-out.
void runWire(Stack* stack) {
    constexpr std::int64_t kBeat = 20'000;      // 2 ms in 100 ns units: a timer at least this frequent sets the pace
    constexpr std::int64_t kLongest = 200'000;  // 20 ms: how long a wait may be before the stop flag is read
    constexpr std::int64_t kHeldLook = 10'000;  // 1 ms: how often a held receive thread looks for its release
    sim::PacketRing& ring = *stack->adapter->wire();
    sim::PacketRing::Block block;
    // Grows to the largest number of frames seen in a block and is reused from block to block.
    // That is possible only because the loop waits for every list to come back before it takes the
    // next block.
    std::vector<std::unique_ptr<OwnList>> lists;
    // The ring's blocks are receive work ahead of the timers due after their first frames.
    const ReceiveProbe probe([&ring] {
        // Negative means that no block is waiting. Otherwise the wall-clock time is converted to
        // the counter's time, so that it can be compared with the timers' due times.
        const std::int64_t since = ring.pendingSinceNs();
        return since < 0 ? kNoReceiveWork : counterTimeOfWallClock(since);
    });
    TimerHost timers;
    while (!stack->wireStop.load()) {
        const std::int64_t due = timers.serve();
        if (stack->holdReceives.load()) {
            timers.wait(-1, kHeldLook);
            continue;
        }
        // No block is ready, so the thread sleeps. With a timer due in 15,000 units (1.5 ms) it
        // sleeps exactly that long and ignores the ring. With one due in 300,000, or none, it
        // watches the ring for at most 200,000, which also bounds how long unplug waits for the
        // stop flag to be read.
        if (!ring.take(block)) {
            if (due >= 0 && due <= kBeat)
                timers.wait(-1, due);
            else
                timers.wait(ring.descriptor(), due >= 0 ? std::min(due, kLongest) : kLongest);
            continue;
        }
        // A hold set after the look above keeps the block in hand (the timers see it there).
        while (stack->holdReceives.load() && !stack->wireStop.load()) {
            timers.serve();
            timers.wait(-1, kHeldLook);
        }
        // Held until the block is released. pauseModule changes the state under the exclusive
        // lock, so once running() has said yes below, no module of this stack can be paused during
        // the indication.
        std::shared_lock indication(stack->indicating);
        if (block.frames.empty() || !running(stack)) {  // a paused stack drops what the wire brings
            ring.handedOver();
            ring.release(block);
            continue;
        }
        // Each list keeps its descriptor from block to block: no allocation per frame.
        while (lists.size() < block.frames.size()) {
            auto own = std::make_unique<OwnList>();
            // Address and length here only serve to get a descriptor; the loop below sets both for
            // each frame before use.
            Mdl* mdl = allocateMdl(const_cast<std::uint8_t*>(block.frames[lists.size()].data), 1);
            if (!mdl)
                break;  // no descriptor: the frames past here are lost, as an adapter out of resources loses
                        // them
            own->mdls.assign(1, mdl);
            own->wire = true;
            lists.push_back(std::move(own));
        }
        std::size_t count = 0;
        for (const auto& frame : block.frames) {
            // Fewer lists than frames: with 60 descriptors for 64 frames the last 4 are dropped,
            // but go back to the ring with the block.
            if (count == lists.size())
                break;
            OwnList& own = *lists[count++];
            Mdl* mdl = own.mdls.front();
            mmInitializeMdl(mdl, const_cast<std::uint8_t*>(frame.data), frame.length);
            mmBuildMdlForNonPagedPool(mdl);
            clearList(own.list);
            own.buffer.next = nullptr;
            own.buffer.currentMdlOffset = 0;
            own.buffer.currentMdl = mdl;
            own.buffer.dataLength = frame.length;
            own.list.firstNetBuffer = &own.buffer;
            // Links the previous list to this one: at count 2, list 0 points to list 1. clearList
            // has already cut the link of the new list, so the last one ends the chain.
            if (count > 1)
                lists[count - 2]->list.next = &own.list;
        }
        if (count != 0) {
            {
                // Counted before the indication, because the protocol may return the lists within
                // that call; counting afterwards would take the counter below zero.
                std::lock_guard lock(machineMutex);
                stack->wireOutstanding += count;
            }
            const KIRQL old = raiseIrql(DISPATCH_LEVEL);
            indicateUpFrom(stack, 0, &lists.front()->list, 0, static_cast<std::uint32_t>(count),
                           NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL);
            lowerIrql(old);
            ring.handedOver();
            receiveHandedOver();
            std::unique_lock lock(machineMutex);
            // The lists point into the ring, so the block cannot be released while one of them is
            // still out.
            if (stack->wireOutstanding != 0) {  // a protocol keeps lists: the timer thread serves meanwhile
                timers.suspend();
                stack->returned.wait(lock, [&] { return stack->wireOutstanding == 0; });
                timers.resume();
            }
        }
        ring.handedOver();  // also when no list could be made
        ring.release(block);
    }
    // These lists are freed by their unique_ptrs, which do not know about the descriptor, so it
    // has to be freed here.
    for (auto& own : lists)
        freeMdl(own->mdls.front());
}

class MachineImpl final : public NdisMachine {
public:
    // Builds the stack and attaches the registered filters before the receive thread starts, so
    // the first frames from the wire already pass through them.
    void plug(std::shared_ptr<sim::EthernetAdapter> adapter) override {
        Stack* stack;
        {
            std::lock_guard lock(machineMutex);
            stack = &stacks.emplace_back();
            stack->adapter = std::move(adapter);
            stack->protocol = std::make_unique<ProtocolStubImpl>(stack);
        }
        attachAll(stack);
        if (stack->adapter->wire())
            stack->wireThread = std::thread([stack] { runWire(stack); });
    }

    void unplug(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        if (!stack) return;
        // The thread has to end first, as it uses the modules and the ring. It also leaves a
        // receive hold when the stop flag is set, but it still waits for lists that are out, so a
        // protocol or filter that keeps lists delays the unplug.
        if (stack->wireThread.joinable()) {
            stack->wireStop.store(true);
            stack->wireThread.join();
        }
        for (ModuleRecord* m : modulesOf(stack, nullptr)) detachModule(m);
        std::lock_guard lock(machineMutex);
        stacks.remove_if([&](const Stack& s) { return &s == stack; });
    }

    NDIS_STATUS attach(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        return stack ? attachAll(stack) : NDIS_STATUS_INVALID_PARAMETER;
    }
    void detach(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        if (Stack* stack = stackOf(adapter)) {
            for (ModuleRecord* m : modulesOf(stack, nullptr)) detachModule(m);
        }
    }
    void pause(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        if (Stack* stack = stackOf(adapter)) {
            for (ModuleRecord* m : modulesOf(stack, nullptr)) pauseModule(m);
        }
    }
    // Lowest module first, the reverse of pausing, so a module starts after the modules it sends
    // through.
    void restart(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        if (Stack* stack = stackOf(adapter)) {
            auto modules = modulesOf(stack, nullptr);
            for (auto it = modules.rbegin(); it != modules.rend(); ++it) restartModule(*it);
        }
    }
    void passForeignContextOnce() override { foreignContextOnce.store(true); }
    // Reports the top module alone: a running top module above a paused one gives Running,
    // although the stack passes no frames. Detached stands for an unknown adapter or an empty
    // stack.
    ModuleState moduleState(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        std::lock_guard lock(machineMutex);
        if (!stack || stack->modules.empty()) return ModuleState::Detached;
        return stack->modules.back()->state;
    }
    NDIS_STATUS lastAttachStatus(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        std::lock_guard lock(machineMutex);
        return stack ? stack->lastAttach : NDIS_STATUS_INVALID_PARAMETER;
    }
    std::uint32_t lastLookahead(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        std::lock_guard lock(machineMutex);
        return stack ? stack->lastLookahead : 0;
    }

    // Plays the adapter: sends the frames up as one chain on the calling thread and, without low
    // resources, does not return until the lists have come back. The lists point straight at the
    // caller's frames, which is why it has to wait. Nothing happens for an unknown adapter, no
    // frames or a paused stack.
    void indicate(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                  const std::vector<std::vector<std::uint8_t>>& frames, const IndicateOptions& options) override {
        Stack* stack = stackOf(adapter);
        if (!stack || frames.empty()) return;
        if (!running(stack)) return;  // a paused stack takes no indications: the adapter drops them
        ReceiveWork work;  // taken in now: timers due from now on wait until it is handed over
        {
            std::unique_lock lock(machineMutex);
            if (stack->holdReceives.load()) {
                ++stack->heldIndications;
                // The mutex is given up during the wait, so holdReceives can change the flag. The
                // counter around it is what heldReceives reports, and lets a test see that the
                // indication has arrived here.
                stack->receivesReleased.wait(lock, [&] { return !stack->holdReceives.load(); });
                --stack->heldIndications;
            }
        }
        std::vector<std::unique_ptr<OwnList>> kept;
        {
            std::lock_guard lock(stack->spareMutex);
            // Takes lists from the end of the spare ones: with 5 spare and 3 frames, the last 3
            // move out and 2 stay for a concurrent indication. If there are too few, new ones are
            // made below.
            const std::size_t take = std::min(frames.size(), stack->spare.size());
            kept.assign(std::make_move_iterator(stack->spare.end() - static_cast<std::ptrdiff_t>(take)),
                        std::make_move_iterator(stack->spare.end()));
            stack->spare.resize(stack->spare.size() - take);
        }
        while (kept.size() < frames.size())
            kept.push_back(std::make_unique<OwnList>());
        std::vector<OwnList*> lists;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            describe(*kept[i], frames[i], options.mdlSplit);
            lists.push_back(kept[i].get());
        }
        // After describe, which clears each list and with it the link set here.
        NetBufferList* head = chain(lists);
        {
            // Before the indication, as the lists may come back while it is still running.
            std::lock_guard lock(machineMutex);
            stack->outstandingReceives += lists.size();
        }
        std::uint32_t flags = NDIS_RECEIVE_FLAGS_DISPATCH_LEVEL;
        if (options.lowResources) flags |= NDIS_RECEIVE_FLAGS_RESOURCES;
        asReceiveDpc(stack, [&] {
            indicateUpFrom(stack, 0, head, options.port, static_cast<std::uint32_t>(lists.size()), flags);
            work.handedOver();
        });
        std::unique_lock lock(machineMutex);
        if (options.lowResources) {
            stack->outstandingReceives -= lists.size();
        } else {
            stack->returned.wait(lock, [&] { return stack->outstandingReceives == 0; });
        }
        lock.unlock();
        // The lists become spare only now, when no driver holds them any longer: the next
        // indication rewrites their descriptors at once.
        std::lock_guard spare(stack->spareMutex);
        for (auto& l : kept)
            stack->spare.push_back(std::move(l));
    }

    void holdRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) override {
        Stack* stack = stackOf(adapter);
        if (!stack) return;
        std::vector<HeldRequest> release;
        {
            std::lock_guard lock(machineMutex);
            stack->holdRequests = hold;
            // Swapping the held requests out under the lock makes this call their only owner, so a
            // cancellation no longer finds them. They are answered without the mutex, because
            // completion handlers may issue further requests.
            if (!hold) release.swap(stack->held);
        }
        for (const HeldRequest& h : release) {
            const NDIS_STATUS status = ProtocolStubImpl::answerAtAdapter(stack, h.issuer, h.request);
            completeOidUp(stack, h.issuer, h.request, status);
        }
    }
    // Setting the hold stops the next indications, not one already under way. The release wakes
    // the threads waiting in indicate(); the receive thread is not signalled and finds out at its
    // next look.
    void holdReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) override {
        Stack* stack = stackOf(adapter);
        if (!stack) return;
        std::lock_guard lock(machineMutex);
        stack->holdReceives.store(hold);
        stack->receivesReleased.notify_all();
    }
    // Counts waiting test indications, plus one if the wire has frames pending during a hold,
    // however many blocks that is. Two waiting threads and a pending ring give 3.
    std::size_t heldReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        std::lock_guard lock(machineMutex);
        if (!stack) return 0;
        const bool wireHeld =
            stack->holdReceives.load() && stack->adapter->wire() &&
            stack->adapter->wire()->pendingSinceNs() >= 0;
        return stack->heldIndications + (wireHeld ? 1 : 0);
    }
    std::size_t heldRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        std::lock_guard lock(machineMutex);
        return stack ? stack->held.size() : 0;
    }

    // The reference is valid until the adapter is unplugged, as the stub belongs to its stack.
    ProtocolStub& protocol(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Stack* stack = stackOf(adapter);
        if (!stack) bugCheck("no protocol above an adapter that is not plugged");
        return *stack->protocol;
    }

    std::string stateDump() override {
        std::lock_guard lock(machineMutex);
        std::string out;
        for (const auto& d : filterDrivers) out += "filter " + std::string(d->uniqueName.begin(), d->uniqueName.end()) + "\n";
        for (auto& s : stacks) {
            out += s.adapter->stateDump();
            for (const auto& m : s.modules) {
                out += "  module " + std::string(m->moduleName.begin(), m->moduleName.end()) + " state " +
                       std::to_string(static_cast<int>(m->state)) + "\n";
            }
        }
        return out;
    }
};

}  // namespace

NdisMachine& NdisMachine::instance() {
    static MachineImpl machine;
    return machine;
}

}  // namespace kz::kernel::ndis

namespace kz::kernel {

NTSTATUS registerNetworkControlDevice(DriverObject* driver, const char* deviceName, const char* symbolicName,
                                      const DriverDispatch* majorFunctions, std::uint32_t extensionSize,
                                      DeviceObject** device, void** deviceHandle) {
    if (!driver || !deviceName || !majorFunctions)
        return ndis::NDIS_STATUS_INVALID_PARAMETER;
    DeviceObject* created = nullptr;
    // The extension is enlarged by the layer's reserved part, which ndisGetDeviceReservedExtension
    // later skips.
    NTSTATUS status = ioCreateDevice(driver, ndis::kReservedExtension + extensionSize, deviceName,
                                     FILE_DEVICE_NETWORK, 0, false, &created);
    if (!ntSuccess(status))
        return status;
    // Copies the whole table, one entry per major function, so the caller's table must have
    // IRP_MJ_MAXIMUM_FUNCTION + 1 entries.
    std::copy(majorFunctions, majorFunctions + IRP_MJ_MAXIMUM_FUNCTION + 1, created->majorFunction);
    if (symbolicName) {
        status = ioCreateSymbolicLink(symbolicName, deviceName);
        if (!ntSuccess(status)) {
            // Without its link the registration counts as failed, so the device is removed again
            // and the caller has nothing to undo.
            ioDeleteDevice(created);
            return status;
        }
    }
    // Cleared last, once the dispatch table and the link are in place: the flag marks a device
    // that is not ready to be opened.
    created->flags &= ~DO_DEVICE_INITIALIZING;
    *device = created;
    *deviceHandle =
        new ndis::DeviceHandle{created, symbolicName ? symbolicName : ""};  // ndisDeregisterDeviceEx
    return STATUS_SUCCESS;
}

// Called after a driver's entry point. It does nothing for a driver that registered no filter;
// otherwise it runs attachAll on each plugged adapter, which skips the filters already attached
// there. The stacks are collected first, so that attach handlers run without the mutex.
void ndisDriverStarted(DriverObject* driver) {
    std::vector<ndis::Stack*> all;
    bool registered = false;
    {
        std::lock_guard lock(ndis::machineMutex);
        for (auto& d : ndis::filterDrivers) registered |= d->driver == driver;
        for (auto& s : ndis::stacks) all.push_back(&s);
    }
    if (!registered) return;
    for (ndis::Stack* s : all) ndis::attachAll(s);
}

}  // namespace kz::kernel
