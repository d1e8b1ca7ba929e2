// The NDIS 5 layer: the wrapper, layered miniports and protocols, bindings to the simulated adapters, packet
// and buffer pools, requests, status and PnP events, and the protocol stub above each virtual miniport.

#include "platform/kernel/Ndis5.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/hardware/PacketRing.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"
#include "platform/kernel/Ndis5Machine.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Timer.h"

namespace kz::kernel::ndis {

namespace {

// Tags both the packet descriptors and the frame copies made by layerPacket. The frees in
// ndisFreePacket and freeLayerPacket pass the same tag, so allocation and release have to change
// together.
constexpr std::uint32_t kPacketTag = poolTag("NDpk");
// Two 6-byte addresses and a 2-byte type make 14 bytes. The lookahead path splits frames at this
// point, and transfer offsets count from it.
constexpr std::uint32_t kEthernetHeader = 14;

// Widens each byte to one UTF-16 unit and decodes nothing, so the text has to be plain ASCII: a
// multi-byte UTF-8 character would become several unrelated units.
std::u16string utf16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The NdisString points into `storage` and owns nothing, so `storage` must outlive it and stay
// unmodified. Lengths are in bytes and leave out the terminator: a name of 10 characters gives
// length 20. The 16-bit field limits a name to 32767 characters.
void setString(std::u16string& storage, NdisString& string, const std::string& text) {
    storage = utf16(text);
    string.buffer = storage.data();
    string.length = static_cast<std::uint16_t>(storage.size() * 2);
    string.maximumLength = string.length;
}

// The limits of one pool and its count of packets out. The pool holds no ready descriptors:
// ndisAllocatePacket allocates each one and checks the count against descriptors + overflow. The
// handle given to the driver is this object's address, which a std::list element keeps while other
// pools come and go.
struct PacketPool {
    std::uint32_t descriptors, overflow, reserved;
    std::size_t outstanding = 0;  // guarded by mutex5
    bool internal = false;        // the layer's own, for the adapters' and the upper protocols' packets
};

// Here `descriptors` is a hard limit without overflow. Which pool a buffer came from is kept in
// bufferOwners, because a buffer is a bare Mdl, unlike a packet, which carries its pool.
struct BufferPool {
    std::uint32_t descriptors;
    std::size_t outstanding = 0;  // guarded by mutex5
};

// The registered driver with copies of its two handler tables. One object serves three handles:
// the address goes out as the wrapper handle, as the layered miniport's driver handle and as the
// protocol handle.
struct Wrapper {
    DriverObject* driver = nullptr;
    MiniportCharacteristics miniport;
    bool miniportRegistered = false;
    ProtocolCharacteristics protocol;
    bool protocolRegistered = false;
};

struct Lower;

class UpperImpl;

// The virtual miniport instance; its address is the handle the driver gets. It is created by
// ndisIMInitializeDeviceInstanceEx, is either deferred or initialised at once, and is destroyed
// when initialise fails, when a deferred instance is cancelled or when halt has returned. After
// that the handle is dangling.
struct Miniport {
    Lower* lower = nullptr;
    NDIS_HANDLE deviceContext = nullptr;
    NDIS_HANDLE context = nullptr;  // the driver's, from ndisMSetAttributesEx
    bool initializing = false, initialized = false, deferred = false;
};

// One simulated adapter as a lower miniport, with the binding of the protocol and the virtual miniport above.
struct Lower {
    // Shared with the caller that plugged it. The pointer's identity is the key by which lowerOf
    // finds this entry.
    std::shared_ptr<sim::EthernetAdapter> adapter;
    LowerAdapterOptions options;
    std::u16string deviceName;
    NdisString deviceString;
    // ndisOpenProtocolConfiguration recognises this member by its address and not by its text, so
    // the Lower must stay where it is between the bind and that call.
    std::string configName;  // what a bind passes as systemSpecific1
    std::string upperName;   // "UpperBindings"
    bool open = false;
    // What the protocol passed to ndisOpenAdapter. It doubles as the bound test for sends,
    // indications, status and PnP events: ndisCloseAdapter sets it to null, and from then on
    // frames from below go nowhere.
    NDIS_HANDLE protocolContext = nullptr;
    std::unique_ptr<Miniport> miniport;
    std::unique_ptr<UpperImpl> upper;
    // Requests that got NDIS_STATUS_PENDING while holdRequests was set. The pointers are the
    // protocol's own, so each request must stay valid until its completion on release.
    std::vector<NdisRequest*> held;
    bool holdRequests = false;
    std::vector<NdisPacket*> heldSends;  // sent, their completion waiting for holdSends(false)
    bool holdSends = false;
    std::vector<std::thread> completers;  // pending open and close completions
    // The frame of the lookahead indication in progress (transfer data and the fetched packet read it).
    std::vector<std::uint8_t> lookaheadFrame;
    bool lookaheadFetchable = false;
    NdisPacket* fetched = nullptr;  // the lookahead frame's packet handed out; the adapter's, freed after it
    // Indications hold it shared; closing the adapter takes it, so that none runs into a closed binding.
    std::shared_mutex indicating;
    // Receive work waits while this is set (changed under mutex5, with changed5); indications waiting.
    std::atomic<bool> holdReceives{false};
    std::size_t heldIndications = 0;  // guarded by mutex5
    // An adapter with a wire: its receive thread indicates each retired ring block.
    std::atomic<bool> wireStop{false};
    std::thread wireThread;
};

// Recursive because functions that hold it call others that lock it again, for example
// ndisGetReceivedPacket through layerPacket into ndisAllocatePacket. A wait on changed5 gives up
// one level only, so a thread must hold the mutex exactly once when it starts to wait, or no other
// thread could change the condition.
std::recursive_mutex mutex5;
// The _any variant, since std::condition_variable works only with a plain std::mutex.
std::condition_variable_any changed5;
bool holdDeregistration5 = false;  // guarded by mutex5
std::uint32_t deregistrationsWaiting5 = 0;
std::unique_ptr<Wrapper> wrapper;  // guarded by mutex5
// A list and not a vector, because the addresses of the elements are the binding handles, and
// threads, miniports and upper protocols keep pointers to them. Adding or removing one adapter
// must not move the others.
std::list<Lower> lowers;           // guarded by mutex5
std::list<PacketPool> packetPools;
std::list<BufferPool> bufferPools;
std::map<const Mdl*, BufferPool*> bufferOwners;
std::size_t packetsOut = 0, buffersOut = 0;
std::uint32_t reEnumerated = 0;
PacketPool* layerPool = nullptr;  // the layer's own packets

// Returns null for an adapter that is not plugged. The pointer is used after the lock is released;
// it stays good until unplug removes the entry.
Lower* lowerOf(const std::shared_ptr<sim::EthernetAdapter>& adapter) {
    std::lock_guard lock(mutex5);
    for (auto& l : lowers) {
        if (l.adapter == adapter)
            return &l;
    }
    return nullptr;
}

// The reference outlives the lock taken here, so the driver must not terminate its wrapper while a
// call through one of its handlers is in progress.
Wrapper& wrapperOrDie() {
    std::lock_guard lock(mutex5);
    if (!wrapper)
        bugCheck("the network layer has no NDIS 5 driver");
    return *wrapper;
}

// Made on first use. The limit of 0xFFFFFFFF descriptors is no limit in practice, and 16 reserved
// bytes follow each descriptor. Marking the pool internal keeps its packets out of packetsOut and
// away from fault injection, so the outstanding counts show the driver's packets alone.
PacketPool* makeLayerPool() {
    std::lock_guard lock(mutex5);
    if (!layerPool) {
        packetPools.push_back({0xFFFFFFFFu, 0, 16});
        layerPool = &packetPools.back();
        layerPool->internal = true;
    }
    return layerPool;
}

// A packet of the layer's own over a copy of `bytes` (freed with freeLayerPacket).
NdisPacket* layerPacket(const std::vector<std::uint8_t>& bytes, bool stackSpace) {
    NDIS_STATUS status;
    NdisPacket* packet = nullptr;
    // The status can be ignored because a failed allocation leaves the packet null, which is
    // tested next.
    ndisAllocatePacket(&status, &packet, makeLayerPool());
    if (!packet)
        bugCheck("no memory for a packet of the network layer");
    // At least one byte is allocated, so that an empty frame still has a block behind its MDL for
    // freeLayerPacket to release.
    auto* copy = static_cast<std::uint8_t*>(
        allocatePool(PoolType::NonPaged, std::max<std::size_t>(bytes.size(), 1), kPacketTag));
    if (!copy)
        bugCheck("no memory for a packet of the network layer");
    if (!bytes.empty())
        std::memcpy(copy, bytes.data(), bytes.size());
    Mdl* mdl = allocateMdl(copy, static_cast<std::uint32_t>(bytes.size()));
    mmBuildMdlForNonPagedPool(mdl);
    packet->head = packet->tail = mdl;
    // The count decides what ndisIMGetCurrentPacketStack answers: with 1 the driver gets the
    // packet's stack location, with 0 it gets null and has to do without.
    packet->stackLocationsLeft = stackSpace ? 1 : 0;
    packet->oob.headerSize = kEthernetHeader;
    return packet;
}

// The adapter's miniport-reserved mark of a packet over memory the layer does not own (a ring frame, a test's
// frame for the length of an indication).
constexpr std::uint8_t kBorrowedFrame = 1;
// Its second byte while the protocol has it: set by the indication, cleared (with mutex5) by the return of a
// packet the protocol kept; changed5 tells the return.
constexpr std::size_t kWithProtocol = 1;

// Like layerPacket but without a copy: the MDL describes the caller's bytes directly, so `data`
// must stay valid until the packet is back. The const_cast is there because an MDL describes
// writable memory; it gives no leave to write to the frame.
NdisPacket* borrowedPacket(const std::uint8_t* data, std::uint32_t length, bool stackSpace) {
    NDIS_STATUS status;
    NdisPacket* packet = nullptr;
    ndisAllocatePacket(&status, &packet, makeLayerPool());
    // Skips the MDL when there is no packet, so the single null test below covers both
    // allocations.
    Mdl* mdl = packet ? allocateMdl(const_cast<std::uint8_t*>(data), length) : nullptr;
    if (!mdl)
        bugCheck("no memory for a packet of the network layer");
    mmBuildMdlForNonPagedPool(mdl);
    packet->head = packet->tail = mdl;
    packet->stackLocationsLeft = stackSpace ? 1 : 0;
    packet->oob.headerSize = kEthernetHeader;
    // Without this mark freeLayerPacket would pass memory the layer does not own to freePool, and
    // ndisReturnPackets would reject the packet.
    packet->miniportReserved[0] = kBorrowedFrame;
    return packet;
}

// The same descriptor and buffer over the next frame of an indication: each frame's packet is back before the
// next one goes up, so one indication needs only one of each.
void reuseBorrowedPacket(NdisPacket* packet, Mdl* mdl, const std::uint8_t* data, std::uint32_t length,
                         bool stackSpace) {
    // Saved first because the memset below wipes the descriptor, and ndisFreePacket needs the pool
    // to count the packet back.
    const NDIS_HANDLE pool = packet->pool;
    // A fresh descriptor is all zero but for what is set below.
    static_assert(std::is_trivially_copyable_v<NdisPacket>);
    // Clears the descriptor and the protocol's reserved area right behind it (16 bytes for the
    // layer's pool), so nothing the protocol stored for the previous frame shows up in the next
    // one.
    std::memset(static_cast<void*>(packet), 0, sizeof(NdisPacket) + static_cast<PacketPool*>(pool)->reserved);
    packet->pool = pool;
    // The link is cut because the protocol may have chained another buffer behind this one while
    // it had the packet.
    setMdlNext(mdl, nullptr);
    mmInitializeMdl(mdl, const_cast<std::uint8_t*>(data), length);
    mmBuildMdlForNonPagedPool(mdl);
    packet->head = packet->tail = mdl;
    packet->stackLocationsLeft = stackSpace ? 1 : 0;
    packet->oob.headerSize = kEthernetHeader;
    packet->miniportReserved[0] = kBorrowedFrame;
}

// Frees the chain, then the descriptor. The frame bytes are freed only for packets that
// layerPacket made, where the MDL's address is the start of the pool block. The chain must
// therefore be the one the layer built, which is why indicateFrames restores it before calling
// this.
void freeLayerPacket(NdisPacket* packet) {
    const bool borrowed = packet->miniportReserved[0] == kBorrowedFrame;
    for (Mdl* m = packet->head; m;) {
        // Read before freeMdl, after which the link can no longer be followed.
        Mdl* next = mdlNext(m);
        if (!borrowed)
            freePool(mdlVirtualAddress(m), kPacketTag);
        freeMdl(m);
        m = next;
    }
    packet->head = packet->tail = nullptr;
    ndisFreePacket(packet);
}

// Flattens the chain into one vector: packetLength sizes it, so copyFromPacket fills it
// completely.
std::vector<std::uint8_t> bytesOf(const NdisPacket* packet) {
    std::vector<std::uint8_t> out(packetLength(packet));
    copyFromPacket(packet, 0, static_cast<std::uint32_t>(out.size()), out.data());
    return out;
}

// The protocol bound to a virtual miniport.
class UpperImpl final : public UpperProtocol {
public:
    // The back pointer is not owning. Lower owns this object through `upper`, so it is valid for
    // this object's whole life.
    explicit UpperImpl(Lower* lower) : lower_(lower) {}

    std::vector<UpperFrame> received() const override {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::uint32_t receiveCompletes() const override {
        std::lock_guard lock(mutex_);
        return receiveCompletes_;
    }
    void clearReceived() override {
        std::lock_guard lock(mutex_);
        received_.clear();
        receiveCompletes_ = 0;
    }

    // Copies every frame before any packet goes back, because a returned packet belongs to the
    // driver again and may be reused at once. With three packets of which the second has
    // NDIS_STATUS_RESOURCES, three frames are recorded and the first and third go through
    // miniportReturn.
    void indicatePackets(NdisPacket** packets, std::uint32_t count) {
        {
            std::lock_guard lock(mutex_);
            for (std::uint32_t i = 0; i < count; ++i) {
                received_.push_back({bytesOf(packets[i]), UpperIndication::Packet, packets[i]->oob.status});
            }
        }
        // Packets indicated with NDIS_STATUS_RESOURCES are the driver's again when the call returns.
        for (std::uint32_t i = 0; i < count; ++i) {
            if (packets[i]->oob.status != NDIS_STATUS_RESOURCES)
                miniportReturn(packets[i]);
        }
    }

    void indicateLookahead(UpperIndication kind, NDIS_HANDLE receiveContext, const void* header,
                           std::uint32_t headerSize, const void* lookahead, std::uint32_t lookaheadSize) {
        // Header and lookahead arrive as two separate pieces and are joined, so that received()
        // shows one continuous frame whichever way it was indicated.
        std::vector<std::uint8_t> bytes(static_cast<const std::uint8_t*>(header),
                                        static_cast<const std::uint8_t*>(header) + headerSize);
        bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(lookahead),
                     static_cast<const std::uint8_t*>(lookahead) + lookaheadSize);
        std::lock_guard lock(mutex_);
        received_.push_back({std::move(bytes), kind, NDIS_STATUS_SUCCESS});
        // transferData hands this back to the miniport to name the frame it wants. A later
        // indication replaces it, so a transfer refers to the latest lookahead.
        receiveContext_ = receiveContext;
    }
    void indicateReceiveComplete() {
        std::lock_guard lock(mutex_);
        ++receiveCompletes_;
    }

    // A blocking send: it returns one status per frame, in the order of `frames`, once the driver
    // has completed every packet. The wait has no time limit, so a packet that is not completed
    // keeps the caller here.
    std::vector<NDIS_STATUS> send(const std::vector<std::vector<std::uint8_t>>& frames,
                                  bool stackSpace) override {
        std::vector<NdisPacket*> packets;
        for (const auto& f : frames)
            packets.push_back(layerPacket(f, stackSpace));
        {
            std::lock_guard lock(mutex_);
            // Entered as pending before the driver sees the packets, because it may call
            // ndisMSendComplete from inside sendPackets or from another thread before that call
            // returns. sendComplete stops the machine on a packet it does not find here.
            for (NdisPacket* p : packets)
                sends_[p] = NDIS_STATUS_PENDING;
        }
        Miniport* m = miniport();
        if (!m)
            return std::vector<NDIS_STATUS>(frames.size(), NDIS_STATUS_FAILURE);
        wrapperOrDie().miniport.sendPackets(m->context, packets.data(),
                                            static_cast<std::uint32_t>(packets.size()));
        std::vector<NDIS_STATUS> out;
        std::unique_lock lock(mutex_);
        for (NdisPacket* p : packets) {
            // Packets may complete in any order. Waiting for them one by one still works, since
            // the status of an early one stays in the map until its turn.
            changed_.wait(lock, [&] { return sends_[p] != NDIS_STATUS_PENDING; });
            out.push_back(sends_[p]);
            sends_.erase(p);
            freeLayerPacket(p);
        }
        return out;
    }
    // Reached from ndisMSendComplete. It only records the status; send() removes the entry and
    // frees the packet, so the packet must not be touched by the driver after this.
    void sendComplete(NdisPacket* packet, NDIS_STATUS status) {
        std::lock_guard lock(mutex_);
        auto it = sends_.find(packet);
        if (it == sends_.end())
            bugCheck("a send completed that the protocol above did not send");
        it->second = status;
        changed_.notify_all();
    }

    // Issues one query or set and waits up to waitMs for its completion. There is a single
    // current_ slot, so the next request should be issued after the previous one is done;
    // otherwise a completion would be credited to the wrong one.
    UpperRequestResult request(bool set, NDIS_OID oid, std::vector<std::uint8_t> buffer,
                               std::uint32_t waitMs) override {
        Miniport* m = miniport();
        // Shared, so that the buffer and counters the driver writes to outlive this call when the
        // wait runs out: current_ keeps them until the next request replaces it.
        auto pending = std::make_shared<Pending>();
        pending->buffer = std::move(buffer);
        // Both counters start at a nonzero fill, so a driver that leaves them untouched gives a
        // different result from one that writes zero.
        pending->bytesDone = pending->bytesNeeded = 0xDEAD;
        {
            // Published before the driver is called, since requestComplete may run during that
            // call and looks the request up through current_.
            std::lock_guard lock(mutex_);
            current_ = pending;
        }
        if (!m)
            return {NDIS_STATUS_FAILURE, 0, 0, pending->buffer};
        // An empty buffer goes down as a null pointer with length 0.
        void* data = pending->buffer.empty() ? nullptr : pending->buffer.data();
        const auto length = static_cast<std::uint32_t>(pending->buffer.size());
        const MiniportCharacteristics& c = wrapperOrDie().miniport;
        const NDIS_STATUS status =
            set ? c.setInformation(m->context, oid, data, length, &pending->bytesDone, &pending->bytesNeeded)
                : c.queryInformation(m->context, oid, data, length, &pending->bytesDone,
                                     &pending->bytesNeeded);
        // A request answered at once is marked done here, as no completion call follows. On
        // NDIS_STATUS_PENDING the record is left to requestComplete, which may already have filled
        // it in.
        if (status != NDIS_STATUS_PENDING) {
            std::lock_guard lock(mutex_);
            pending->status = status;
            pending->done = true;
        }
        return waitFor(pending, waitMs);
    }
    // Waits again for the latest request, for a caller whose request() came back pending. Without
    // any request so far the result is a default one.
    UpperRequestResult pendingResult(std::uint32_t waitMs) override {
        std::shared_ptr<Pending> p;
        {
            std::lock_guard lock(mutex_);
            p = current_;
        }
        return p ? waitFor(p, waitMs) : UpperRequestResult{};
    }
    // Serves queries and sets alike. A completion with nothing issued, or a second one for the
    // same request, stops the machine.
    void requestComplete(NDIS_STATUS status) {
        std::lock_guard lock(mutex_);
        if (!current_ || current_->done)
            bugCheck("a request completed that the protocol above did not issue");
        current_->status = status;
        current_->done = true;
        changed_.notify_all();
    }

    void status(NDIS_STATUS s) {
        std::lock_guard lock(mutex_);
        statuses_.push_back(s);
    }
    std::vector<NDIS_STATUS> statusIndications() const override {
        std::lock_guard lock(mutex_);
        return statuses_;
    }
    void pnp(NET_PNP_EVENT_CODE e) {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
    }
    std::vector<NET_PNP_EVENT_CODE> pnpEvents() const override {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Asks the miniport for part of the frame of the latest lookahead and returns when the bytes
    // are there, whether the driver answers at once or through ndisMTransferDataComplete.
    NDIS_STATUS transferData(std::uint32_t offset, std::uint32_t length,
                             std::vector<std::uint8_t>* out) override {
        Miniport* m = miniport();
        NDIS_HANDLE receiveContext;
        {
            // The transfer is marked pending before the driver is called. Marking it afterwards
            // could overwrite a completion that arrived during the call, and the wait below would
            // not end.
            std::lock_guard lock(mutex_);
            receiveContext = receiveContext_;
            transfer_ = NDIS_STATUS_PENDING;
        }
        if (!m)
            return NDIS_STATUS_FAILURE;
        // The destination is a zero-filled packet of exactly `length` bytes with a stack location;
        // its contents are thrown away with it after the copy to `out`.
        NdisPacket* packet = layerPacket(std::vector<std::uint8_t>(length), true);
        std::uint32_t transferred = 0;
        NDIS_STATUS status = wrapperOrDie().miniport.transferData(packet, &transferred, m->context,
                                                                  receiveContext, offset, length);
        // An immediate answer reports its byte count through `transferred`; a pending one delivers
        // both status and count through transferComplete.
        if (status == NDIS_STATUS_PENDING) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return transfer_ != NDIS_STATUS_PENDING; });
            status = transfer_;
            transferred = transferredBytes_;
        }
        if (out) {
            *out = bytesOf(packet);
            // Cuts off the part that was not filled: a request for 100 bytes that transferred 60
            // yields 60 bytes and not 40 trailing zeros.
            out->resize(std::min<std::size_t>(out->size(), transferred));
        }
        freeLayerPacket(packet);
        return status;
    }
    void transferComplete(NDIS_STATUS status, std::uint32_t bytes) {
        std::lock_guard lock(mutex_);
        transfer_ = status;
        transferredBytes_ = bytes;
        changed_.notify_all();
    }

private:
    // One request's buffer, counters and outcome. `done` is separate from `status` so that the end
    // of a request does not depend on the status value.
    struct Pending {
        std::vector<std::uint8_t> buffer;
        std::uint32_t bytesDone = 0, bytesNeeded = 0;
        NDIS_STATUS status = NDIS_STATUS_PENDING;
        bool done = false;
    };

    // Null until initialise has succeeded, so sends, requests and transfers fail cleanly before
    // that. The lock is gone when the caller uses the pointer, so the miniport must not be halted
    // during such a call.
    Miniport* miniport() const {
        std::lock_guard lock(mutex5);
        return lower_->miniport && lower_->miniport->initialized ? lower_->miniport.get() : nullptr;
    }
    // The miniport's handle is valid from its initialise to the return of its halt: a packet indicated while
    // it initialises or halts comes back to it as well (no protocol above keeps it).
    void miniportReturn(NdisPacket* packet) {
        // Tests for the context and not for `initialized`, unlike miniport(): packets must also
        // find their way back while initialise is still running. The context is copied so that
        // returnPacket runs without mutex5.
        NDIS_HANDLE context = nullptr;
        {
            std::lock_guard lock(mutex5);
            if (lower_->miniport)
                context = lower_->miniport->context;
        }
        if (!context)
            bugCheck("a packet indicated by a miniport without its attributes");
        wrapperOrDie().miniport.returnPacket(context, packet);
    }
    // With waitMs 0 it only looks and does not wait. When time runs out the result is
    // NDIS_STATUS_PENDING with the counters and buffer as they stand, and the request stays open
    // for pendingResult.
    UpperRequestResult waitFor(const std::shared_ptr<Pending>& p, std::uint32_t waitMs) {
        std::unique_lock lock(mutex_);
        if (waitMs)
            changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return p->done; });
        return {p->done ? p->status : NDIS_STATUS_PENDING, p->bytesDone, p->bytesNeeded, p->buffer};
    }

    Lower* lower_;
    // Guards the records below. It is released before each call into the driver, because the
    // driver may complete or indicate from inside that call and this mutex is not recursive. Where
    // both locks are needed it is taken before mutex5, as when send() frees its packets; the
    // opposite order could deadlock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UpperFrame> received_;
    std::uint32_t receiveCompletes_ = 0;
    std::map<NdisPacket*, NDIS_STATUS> sends_;
    std::shared_ptr<Pending> current_;
    std::vector<NDIS_STATUS> statuses_;
    std::vector<NET_PNP_EVENT_CODE> events_;
    NDIS_HANDLE receiveContext_ = nullptr;
    NDIS_STATUS transfer_ = NDIS_STATUS_SUCCESS;
    std::uint32_t transferredBytes_ = 0;
};

// A plain cast: apart from null nothing is checked, so the handle must belong to a miniport that
// still exists.
Miniport* miniportOf(NDIS_HANDLE handle) {
    if (!handle)
        bugCheck("a call on a null miniport handle");
    return static_cast<Miniport*>(handle);
}
// The binding handle is the address of the Lower, as ndisOpenAdapter gave it out. Only null is
// caught here.
Lower* bindingOf(NDIS_HANDLE handle) {
    if (!handle)
        bugCheck("a call on a null binding handle");
    return static_cast<Lower*>(handle);
}

// Runs the virtual miniport's initialise.
NDIS_STATUS initializeMiniport(Lower* lower) {
    Miniport* m;
    {
        std::lock_guard lock(mutex5);
        m = lower->miniport.get();
        m->initializing = true;
        // Cleared before the driver is called, so from here on
        // ndisIMCancelInitializeDeviceInstance no longer finds this instance and cannot destroy it
        // under the running initialise.
        m->deferred = false;
    }
    static const NDIS_MEDIUM kOffered[] = {NdisMedium802_3, NdisMedium802_5, NdisMediumFddi, NdisMediumWan};
    NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
    std::uint32_t selected = 0;
    const NDIS_STATUS status = wrapperOrDie().miniport.initialize(&openError, &selected, kOffered, 4, m, m);
    std::lock_guard lock(mutex5);
    m->initializing = false;
    if (status == NDIS_STATUS_SUCCESS) {
        if (!m->context)
            bugCheck("a miniport initialised without its attributes");
        m->initialized = true;
    } else {
        // Destroys the object behind `m`, so the handle the driver received is invalid after a
        // failed initialise, and a new attempt at the same device may start.
        lower->miniport.reset();
    }
    changed5.notify_all();
    return status;
}

}  // namespace

// ---- packets and buffers ----
std::uint8_t* protocolReserved(NdisPacket* packet) {
    // The area lies directly behind the descriptor in the same allocation. Its size is the pool's
    // `reserved` value; writing beyond it runs off the end of the block.
    return reinterpret_cast<std::uint8_t*>(packet + 1);
}

// The sum over the whole chain, and 0 for a packet without buffers.
std::uint32_t packetLength(const NdisPacket* packet) {
    std::uint32_t n = 0;
    for (const Mdl* m = packet->head; m; m = mdlNext(m))
        n += mdlByteCount(m);
    return n;
}

// Copies a range that may span several buffers and returns the bytes copied, fewer than `length`
// when the packet ends first. With buffers of 14 and 100 bytes, offset 20 and length 50, the first
// buffer is skipped, the offset becomes 6, and 50 bytes are taken from byte 6 of the second.
std::uint32_t copyFromPacket(const NdisPacket* packet, std::uint32_t offset, std::uint32_t length,
                             void* out) {
    std::uint32_t copied = 0;
    for (const Mdl* m = packet->head; m && copied < length; m = mdlNext(m)) {
        const std::uint32_t n = mdlByteCount(m);
        // With >= and not >, a buffer that ends exactly at the offset is skipped too, as is an
        // empty one.
        if (offset >= n) {
            offset -= n;
            continue;
        }
        const std::uint32_t take = std::min(n - offset, length - copied);
        std::memcpy(static_cast<std::uint8_t*>(out) + copied,
                    static_cast<const std::uint8_t*>(mdlVirtualAddress(m)) + offset, take);
        copied += take;
        // The offset applies to the first buffer that is copied from; the following ones are read
        // from their start.
        offset = 0;
    }
    return copied;
}

void ndisAllocatePacketPoolEx(NDIS_STATUS* status, NDIS_HANDLE* pool, std::uint32_t descriptors,
                              std::uint32_t overflowDescriptors, std::uint32_t reserved) {
    *pool = nullptr;
    if (faultHit(FaultPoint::PacketPool, nullptr)) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    // Creating a pool only records its limits. The memory for a descriptor is taken when a packet
    // is allocated, so that call can still fail below the limit.
    std::lock_guard lock(mutex5);
    packetPools.push_back({descriptors, overflowDescriptors, reserved});
    *pool = &packetPools.back();
    *status = NDIS_STATUS_SUCCESS;
}

// Null is ignored. A packet still out would keep a pointer to a pool that is gone, so freeing a
// pool with packets outstanding stops the machine.
void ndisFreePacketPool(NDIS_HANDLE handle) {
    if (!handle)
        return;
    std::lock_guard lock(mutex5);
    auto* pool = static_cast<PacketPool*>(handle);
    if (pool->outstanding)
        bugCheck("a packet pool freed with packets outstanding");
    // Matches by address, because two pools may have identical limits.
    packetPools.remove_if([&](const PacketPool& p) { return &p == pool; });
}

void ndisAllocatePacket(NDIS_STATUS* status, NdisPacket** packet, NDIS_HANDLE handle) {
    *packet = nullptr;
    auto* pool = static_cast<PacketPool*>(handle);
    if (!pool)
        bugCheck("a packet allocated from a null pool");
    // The layer's own packets skip the injected failure: layerPacket and borrowedPacket treat a
    // failed allocation as fatal, so an injected one would stop the machine instead of testing the
    // driver.
    if (!pool->internal && faultHit(FaultPoint::PacketAllocation, nullptr)) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    std::lock_guard lock(mutex5);
    // Added in 64 bits, since two 32-bit limits can wrap: 0xFFFFFFFF + 1 would become 0 and refuse
    // every packet.
    if (pool->outstanding >= std::uint64_t{pool->descriptors} + pool->overflow) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    // One block for the descriptor and the protocol's reserved bytes, which is what
    // protocolReserved relies on.
    void* memory = allocatePool(PoolType::NonPaged, sizeof(NdisPacket) + pool->reserved, kPacketTag);
    if (!memory) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    *packet = new (memory) NdisPacket();
    (*packet)->pool = pool;
    ++pool->outstanding;
    if (!pool->internal)
        ++packetsOut;
    *status = NDIS_STATUS_SUCCESS;
}

void ndisDprAllocatePacket(NDIS_STATUS* status, NdisPacket** packet, NDIS_HANDLE pool) {
    ndisAllocatePacket(status, packet, pool);
}

// Gives back the descriptor and not the buffers: whatever is still chained to the packet must be
// unchained and freed by the caller. Null is ignored.
void ndisFreePacket(NdisPacket* packet) {
    if (!packet)
        return;
    std::lock_guard lock(mutex5);
    auto* pool = static_cast<PacketPool*>(packet->pool);
    if (!pool || pool->outstanding == 0)
        bugCheck("a packet freed that no pool has out");
    --pool->outstanding;
    if (!pool->internal)
        --packetsOut;
    // The packet was built with placement new, so its destructor is called by hand and the memory
    // goes back through freePool.
    packet->~NdisPacket();
    freePool(packet, kPacketTag);
}

void ndisDprFreePacket(NdisPacket* packet) {
    ndisFreePacket(packet);
}
NDIS_HANDLE ndisGetPoolFromPacket(const NdisPacket* packet) {
    return packet ? packet->pool : nullptr;
}

void ndisAllocateBufferPool(NDIS_STATUS* status, NDIS_HANDLE* pool, std::uint32_t descriptors) {
    *pool = nullptr;
    if (faultHit(FaultPoint::BufferPool, nullptr)) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    std::lock_guard lock(mutex5);
    bufferPools.push_back({descriptors});
    *pool = &bufferPools.back();
    *status = NDIS_STATUS_SUCCESS;
}

// Follows the rule of packet pools: null is ignored, and a buffer still out stops the machine,
// since bufferOwners would point to a pool that is gone.
void ndisFreeBufferPool(NDIS_HANDLE handle) {
    if (!handle)
        return;
    std::lock_guard lock(mutex5);
    auto* pool = static_cast<BufferPool*>(handle);
    if (pool->outstanding)
        bugCheck("a buffer pool freed with buffers outstanding");
    bufferPools.remove_if([&](const BufferPool& p) { return &p == pool; });
}

void ndisAllocateBuffer(NDIS_STATUS* status, NdisBuffer** buffer, NDIS_HANDLE handle, void* virtualAddress,
                        std::uint32_t length) {
    *buffer = nullptr;
    auto* pool = static_cast<BufferPool*>(handle);
    std::lock_guard lock(mutex5);
    // A null pool is an ordinary failure here, whereas ndisAllocatePacket treats it as fatal.
    if (!pool || pool->outstanding >= pool->descriptors) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    Mdl* mdl = allocateMdl(virtualAddress, length);
    if (!mdl) {
        *status = NDIS_STATUS_RESOURCES;
        return;
    }
    // Describes memory that must already be non-paged. The buffer refers to it and does not own
    // it.
    mmBuildMdlForNonPagedPool(mdl);
    // The entry is how ndisFreeBuffer finds the pool to credit and recognises a buffer that was
    // not handed out here.
    bufferOwners[mdl] = pool;
    ++pool->outstanding;
    ++buffersOut;
    *buffer = mdl;
    *status = NDIS_STATUS_SUCCESS;
}

// Frees the descriptor and leaves the memory it describes to its owner. The layer's own MDLs come
// straight from allocateMdl and are not in the map, so passing one of them here stops the machine.
void ndisFreeBuffer(NdisBuffer* buffer) {
    if (!buffer)
        return;
    std::lock_guard lock(mutex5);
    auto it = bufferOwners.find(buffer);
    if (it == bufferOwners.end())
        bugCheck("a buffer freed that no buffer pool gave out");
    --it->second->outstanding;
    --buffersOut;
    bufferOwners.erase(it);
    freeMdl(buffer);
}

// Appends exactly one buffer: its link is cleared first, so anything that was chained behind it is
// dropped. The tail pointer makes this independent of the chain's length, and the other functions
// have to keep it in step with head.
void ndisChainBufferAtBack(NdisPacket* packet, NdisBuffer* buffer) {
    setMdlNext(buffer, nullptr);
    if (packet->tail) {
        setMdlNext(packet->tail, buffer);
    } else {
        packet->head = buffer;
    }
    packet->tail = buffer;
}

// Hands out null when the packet is empty. The buffer's link is cleared so that it leaves on its
// own and does not drag the rest of the chain along.
void ndisUnchainBufferAtFront(NdisPacket* packet, NdisBuffer** buffer) {
    *buffer = packet->head;
    if (!packet->head)
        return;
    packet->head = mdlNext(packet->head);
    // Taking out the last buffer must clear the tail as well, or the next ndisChainBufferAtBack
    // would append to a buffer that has left the packet.
    if (!packet->head)
        packet->tail = nullptr;
    setMdlNext(*buffer, nullptr);
}

// Reads the count without reducing it, so asking twice for the same packet gives the same
// location.
NdisPacketStack* ndisIMGetCurrentPacketStack(NdisPacket* packet, bool* stacksRemaining) {
    *stacksRemaining = packet->stackLocationsLeft > 0;
    return *stacksRemaining ? &packet->stack : nullptr;
}

void ndisIMCopySendPerPacketInfo(NdisPacket* destination, const NdisPacket* source) {
    std::copy(std::begin(source->perPacketInfo), std::end(source->perPacketInfo), destination->perPacketInfo);
}
void ndisIMCopySendCompletePerPacketInfo(NdisPacket* destination, const NdisPacket* source) {
    ndisIMCopySendPerPacketInfo(destination, source);
}

// ---- wrapper and registration ----
void ndisInitializeWrapper(NDIS_HANDLE* wrapperHandle, DriverObject* driver, const char*) {
    std::lock_guard lock(mutex5);
    if (wrapper)
        bugCheck("a second NDIS 5 driver in one process");
    // The layer holds one driver at a time; a second call before ndisTerminateWrapper stops the
    // machine.
    wrapper = std::make_unique<Wrapper>();
    wrapper->driver = driver;
    *wrapperHandle = wrapper.get();
}

// Drops the handler tables together with the wrapper, and every handle made from it becomes
// invalid. A handle that is not the current wrapper's is ignored.
void ndisTerminateWrapper(NDIS_HANDLE wrapperHandle) {
    std::lock_guard lock(mutex5);
    if (wrapper.get() == wrapperHandle)
        wrapper.reset();
}

NDIS_STATUS ndisIMRegisterLayeredMiniport(NDIS_HANDLE wrapperHandle, const MiniportCharacteristics* c,
                                          std::uint32_t size, NDIS_HANDLE* driverHandle) {
    auto* w = static_cast<Wrapper*>(wrapperHandle);
    // The layer later calls these handlers without a null test, so a table lacking one is refused
    // here. A size larger than the structure is accepted, a smaller one is not.
    if (!w || !c || size < sizeof *c || c->majorNdisVersion != 5 || !c->initialize || !c->halt ||
        !c->queryInformation || !c->setInformation || !c->sendPackets || !c->returnPacket ||
        !c->transferData) {
        return NDIS_STATUS_INVALID_PARAMETER;
    }
    std::lock_guard lock(mutex5);
    // Copied, so the driver may build its table on the stack.
    w->miniport = *c;
    w->miniportRegistered = true;
    *driverHandle = w;
    return NDIS_STATUS_SUCCESS;
}

void ndisIMDeregisterLayeredMiniport(NDIS_HANDLE driverHandle) {
    std::lock_guard lock(mutex5);
    if (auto* w = static_cast<Wrapper*>(driverHandle))
        w->miniportRegistered = false;
}

void ndisMRegisterUnloadHandler(NDIS_HANDLE wrapperHandle, DriverUnload unload) {
    auto* w = static_cast<Wrapper*>(wrapperHandle);
    if (w)
        setDriverUnload(w->driver, unload);
}

void ndisRegisterProtocol(NDIS_STATUS* status, NDIS_HANDLE* protocolHandle, const ProtocolCharacteristics* c,
                          std::uint32_t size) {
    *protocolHandle = nullptr;
    // The default for an injected failure; the fault point may replace it with a status of its
    // own.
    NTSTATUS injected = NDIS_STATUS_RESOURCES;
    if (faultHit(FaultPoint::ProtocolRegistration, &injected)) {
        *status = injected;
        return;
    }
    std::lock_guard lock(mutex5);
    // These are the handlers a binding cannot do without. The status, statusComplete and pnpEvent
    // handlers may be null, because their callers test for that.
    if (!wrapper || !c || size < sizeof *c || c->majorNdisVersion != 5 || !c->bindAdapter ||
        !c->unbindAdapter || !c->receivePacket || !c->sendComplete || !c->requestComplete ||
        !c->openAdapterComplete || !c->closeAdapterComplete || !c->name) {
        *status = NDIS_STATUS_INVALID_PARAMETER;
        return;
    }
    wrapper->protocol = *c;
    wrapper->protocolRegistered = true;
    *protocolHandle = wrapper.get();
    *status = NDIS_STATUS_SUCCESS;
}

void ndisDeregisterProtocol(NDIS_STATUS* status, NDIS_HANDLE protocolHandle) {
    // Every binding is unbound first, as the system does when a protocol goes.
    std::vector<std::shared_ptr<sim::EthernetAdapter>> bound;
    {
        // The adapters are collected under the lock and unbound after it is released: unbind runs
        // the protocol's handler and joins completion threads, which may need mutex5 themselves.
        // The shared pointers keep the adapters alive in between.
        std::lock_guard lock(mutex5);
        for (auto& l : lowers) {
            if (l.protocolContext)
                bound.push_back(l.adapter);
        }
    }
    for (auto& a : bound)
        Ndis5Machine::instance().unbind(a);
    std::lock_guard lock(mutex5);
    if (auto* w = static_cast<Wrapper*>(protocolHandle))
        w->protocolRegistered = false;
    *status = NDIS_STATUS_SUCCESS;
}

void ndisIMAssociateMiniport(NDIS_HANDLE, NDIS_HANDLE) {}

// ---- configuration ----
namespace {
// An open configuration handle. `parameter` points into `value`, so what ndisReadConfiguration
// returned is good until the next successful read or the close of the handle.
struct Configuration {
    Lower* lower;
    std::u16string value;
    NdisConfigurationParameter parameter;
};
}  // namespace

void ndisOpenProtocolConfiguration(NDIS_STATUS* status, NDIS_HANDLE* handle, void* systemSpecific1) {
    *handle = nullptr;
    std::lock_guard lock(mutex5);
    for (auto& l : lowers) {
        // Compares addresses: the argument must be the very pointer that bind passed to
        // bindAdapter, and an equal string elsewhere is not found.
        if (&l.configName == systemSpecific1) {
            *handle = new Configuration{&l, {}, {}};  // ndisCloseConfiguration
            *status = NDIS_STATUS_SUCCESS;
            return;
        }
    }
    *status = NDIS_STATUS_FAILURE;
}

void ndisReadConfiguration(NDIS_STATUS* status, NdisConfigurationParameter** value, NDIS_HANDLE handle,
                           const char16_t* keyword, NDIS_PARAMETER_TYPE type) {
    *value = nullptr;
    auto* c = static_cast<Configuration*>(handle);
    std::lock_guard lock(mutex5);
    // One keyword is known, and it must be asked for as a string. Turning off
    // options.upperBindings makes it fail as if the value were missing.
    if (!c || !keyword || std::u16string(keyword) != u"UpperBindings" || type != NdisParameterString ||
        !c->lower->options.upperBindings) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    // Stored in the handle first, so that the buffer pointer set below refers to memory that
    // outlives this call.
    c->value = utf16(c->lower->upperName);
    c->parameter.parameterType = NdisParameterString;
    c->parameter.stringData.buffer = c->value.data();
    c->parameter.stringData.length = c->parameter.stringData.maximumLength =
        static_cast<std::uint16_t>(c->value.size() * 2);
    *value = &c->parameter;
    *status = NDIS_STATUS_SUCCESS;
}

void ndisCloseConfiguration(NDIS_HANDLE handle) {
    delete static_cast<Configuration*>(handle);
}

// ---- the lower edge ----
void ndisOpenAdapter(NDIS_STATUS* status, NDIS_STATUS* openErrorStatus, NDIS_HANDLE* bindingHandle,
                     std::uint32_t* selectedMediumIndex, const NDIS_MEDIUM* mediumArray,
                     std::uint32_t mediumArraySize, NDIS_HANDLE, NDIS_HANDLE protocolBindingContext,
                     const NdisString* adapterName, std::uint32_t, void*) {
    *openErrorStatus = NDIS_STATUS_SUCCESS;
    *bindingHandle = nullptr;
    std::lock_guard lock(mutex5);
    Lower* lower = nullptr;
    for (auto& l : lowers) {
        // Both lengths are in bytes, which is also what memcmp takes. The match is exact,
        // including upper and lower case.
        if (adapterName && adapterName->length == l.deviceString.length &&
            std::memcmp(adapterName->buffer, l.deviceString.buffer, adapterName->length) == 0) {
            lower = &l;
        }
    }
    if (!lower) {
        *status = static_cast<NDIS_STATUS>(0xC0010006);  // NDIS_STATUS_ADAPTER_NOT_FOUND
        return;
    }
    const auto medium = static_cast<NDIS_MEDIUM>(lower->adapter->config().medium);
    // The array size stands for not found, as no valid index can equal it. If the adapter's medium
    // is the third entry offered, the protocol gets index 2.
    std::uint32_t index = mediumArraySize;
    for (std::uint32_t i = 0; i < mediumArraySize; ++i) {
        if (mediumArray[i] == medium) {
            index = i;
            break;
        }
    }
    if (index == mediumArraySize) {
        *status = NDIS_STATUS_UNSUPPORTED_MEDIA;
        return;
    }
    // The failure a test asked for comes after the name and medium checks and before any state
    // changes, so the adapter stays unbound.
    if (lower->options.openStatus != NDIS_STATUS_SUCCESS) {
        *status = lower->options.openStatus;
        return;
    }
    *selectedMediumIndex = index;
    *bindingHandle = lower;
    // Handle, flag and context are in place before a completion can run, since the protocol may
    // use the binding as soon as it hears of it.
    lower->open = true;
    lower->protocolContext = protocolBindingContext;
    if (!lower->options.openPends) {
        *status = NDIS_STATUS_SUCCESS;
        return;
    }
    *status = NDIS_STATUS_PENDING;
    const auto complete = wrapper->protocol.openAdapterComplete;
    // The completion runs on a thread of its own and may reach the protocol before this function
    // has returned. bind joins it through joinCompleters.
    lower->completers.emplace_back([complete, protocolBindingContext] {
        complete(protocolBindingContext, NDIS_STATUS_SUCCESS, NDIS_STATUS_SUCCESS);
    });
}

void ndisCloseAdapter(NDIS_STATUS* status, NDIS_HANDLE bindingHandle) {
    Lower* lower = bindingOf(bindingHandle);
    // Waits until running indications have ended and keeps new ones out while the binding is
    // cleared. Taken before mutex5, in the same order as indicateFrames. A protocol must not close
    // from inside an indication on the same thread, which would wait for itself.
    std::unique_lock quiet(lower->indicating);
    std::lock_guard lock(mutex5);
    // Saved because the field is cleared below while the pending completion still needs the
    // context.
    NDIS_HANDLE context = lower->protocolContext;
    lower->open = false;
    lower->protocolContext = nullptr;
    changed5.notify_all();
    // The same option makes open and close pend; without it the close is finished here and no
    // completion handler is called.
    if (!lower->options.openPends) {
        *status = NDIS_STATUS_SUCCESS;
        return;
    }
    *status = NDIS_STATUS_PENDING;
    const auto complete = wrapper->protocol.closeAdapterComplete;
    lower->completers.emplace_back([complete, context] { complete(context, NDIS_STATUS_SUCCESS); });
}

namespace {
// Translates between the NDIS request and the adapter's answer. For a set the buffer's length goes
// in as input and bytesDone reports the bytes read; for a query the input length is 0 and
// bytesDone reports the bytes written.
NDIS_STATUS answerRequest(Lower* lower, NdisRequest* request) {
    const int type = request->requestType == NdisRequestSetInformation ? 1 : 0;
    std::uint32_t written = 0, read = 0, needed = 0;
    const NDIS_STATUS status = lower->adapter->answer(
        type, request->oid, request->informationBuffer, type ? request->informationBufferLength : 0,
        request->informationBufferLength, &written, &read, &needed);
    request->bytesDone = type ? read : written;
    request->bytesNeeded = needed;
    return status;
}
}  // namespace

void ndisRequest(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NdisRequest* request) {
    Lower* lower = bindingOf(bindingHandle);
    {
        std::lock_guard lock(mutex5);
        if (!lower->open) {
            *status = NDIS_STATUS_FAILURE;
            return;
        }
        // Test and queueing happen under one lock, so a request is either answered now or found by
        // the release in holdRequests.
        if (lower->holdRequests) {
            lower->held.push_back(request);
            *status = NDIS_STATUS_PENDING;
            return;
        }
    }
    *status = answerRequest(lower, request);
}

namespace {
// The adapter puts the packet on its wire and completes it to the protocol bound to it.
void completeSend(Lower* lower, NDIS_HANDLE context, NdisPacket* packet) {
    // A packet sent without a binding is not recorded and completes with failure. Otherwise the
    // adapter's answer to recordSent decides the status.
    const bool sent = context && lower->adapter->recordSent({bytesOf(packet), 0, packet->flags});
    wrapperOrDie().protocol.sendComplete(context, packet, sent ? NDIS_STATUS_SUCCESS : NDIS_STATUS_FAILURE);
}
}  // namespace

// Completes each packet inside this call unless sends are held, so the protocol must expect
// sendComplete before ndisSendPackets returns. The packets are not to be touched after their
// completion.
void ndisSendPackets(NDIS_HANDLE bindingHandle, NdisPacket** packets, std::uint32_t count) {
    Lower* lower = bindingOf(bindingHandle);
    NDIS_HANDLE context;
    {
        std::lock_guard lock(mutex5);
        context = lower->protocolContext;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        {
            // Checked per packet, so a hold set in the middle of a batch catches the rest of it.
            // The lock is released before completeSend, which calls the protocol.
            std::lock_guard lock(mutex5);
            if (context && lower->holdSends) {
                lower->heldSends.push_back(packets[i]);
                continue;
            }
        }
        completeSend(lower, context, packets[i]);
    }
}

// The adapter completes every send at once or when the test releases it: nothing is left to cancel there.
void ndisCancelSendPackets(NDIS_HANDLE, void*) {}

void ndisTransferData(NDIS_STATUS* status, NDIS_HANDLE bindingHandle, NDIS_HANDLE, std::uint32_t byteOffset,
                      std::uint32_t bytesToTransfer, NdisPacket* packet, std::uint32_t* bytesTransferred) {
    Lower* lower = bindingOf(bindingHandle);
    std::lock_guard lock(mutex5);
    *bytesTransferred = 0;
    // Offsets count from the end of the header, as the lookahead does.
    const std::uint64_t start = std::uint64_t{kEthernetHeader} + byteOffset;
    if (start > lower->lookaheadFrame.size()) {
        *status = NDIS_STATUS_FAILURE;
        return;
    }
    // Cuts the request to what the frame has left. For a frame of 114 bytes, offset 20 and 200
    // bytes wanted, the start is 34 and 80 bytes remain. A start exactly at the end succeeds with
    // 0 bytes.
    std::uint32_t n = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(bytesToTransfer, lower->lookaheadFrame.size() - start));
    std::uint32_t done = 0;
    // The destination's buffers are filled in turn; if they hold less than `n`, the count returned
    // is what fitted.
    for (Mdl* m = packet->head; m && done < n; m = mdlNext(m)) {
        const std::uint32_t take = std::min(mdlByteCount(m), n - done);
        std::memcpy(mdlVirtualAddress(m), lower->lookaheadFrame.data() + start + done, take);
        done += take;
    }
    *bytesTransferred = done;
    *status = NDIS_STATUS_SUCCESS;
}

NdisPacket* ndisGetReceivedPacket(NDIS_HANDLE bindingHandle, NDIS_HANDLE) {
    Lower* lower = bindingOf(bindingHandle);
    std::lock_guard lock(mutex5);
    if (!lower->lookaheadFetchable)
        return nullptr;
    // Cleared so that one indication gives out its packet once; a second call gets null. The
    // packet is a copy of the frame without a stack location, and indicateFrames frees it after
    // receiveComplete.
    lower->lookaheadFetchable = false;
    lower->fetched = layerPacket(lower->lookaheadFrame, false);
    return lower->fetched;
}

void ndisReturnPackets(NdisPacket** packets, std::uint32_t count) {
    std::lock_guard lock(mutex5);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Only a frame's packet can be kept (a fetched one goes up with NDIS_STATUS_RESOURCES); it belongs to
        // its indication, which reuses it for the next frame.
        if (packets[i]->miniportReserved[0] != kBorrowedFrame ||
            packets[i]->miniportReserved[kWithProtocol] == 0)
            bugCheck("a packet returned that the protocol did not keep");
        packets[i]->miniportReserved[kWithProtocol] = 0;
    }
    changed5.notify_all();
}

void ndisReEnumerateProtocolBindings(NDIS_HANDLE) {
    std::lock_guard lock(mutex5);
    ++reEnumerated;
}

// ---- the virtual miniport ----
NDIS_STATUS ndisIMInitializeDeviceInstanceEx(NDIS_HANDLE, const NdisString* deviceInstance,
                                             NDIS_HANDLE deviceContext) {
    Lower* lower = nullptr;
    {
        std::lock_guard lock(mutex5);
        for (auto& l : lowers) {
            const std::u16string name = utf16(l.upperName);
            if (deviceInstance && deviceInstance->length == name.size() * 2 &&
                std::memcmp(deviceInstance->buffer, name.data(), deviceInstance->length) == 0) {
                lower = &l;
            }
        }
        if (!lower)
            return static_cast<NDIS_STATUS>(0xC0010006);  // NDIS_STATUS_ADAPTER_NOT_FOUND
        // One instance per device at a time: a second call is refused while the first exists, even
        // if that one is only deferred.
        if (lower->miniport)
            return NDIS_STATUS_FAILURE;
        lower->miniport = std::make_unique<Miniport>();
        lower->miniport->lower = lower;
        lower->miniport->deviceContext = deviceContext;
        // The instance stays parked until startDeferredInitialize runs it or
        // ndisIMCancelInitializeDeviceInstance removes it.
        if (lower->options.deferMiniportInitialize) {
            lower->miniport->deferred = true;
            return NDIS_STATUS_SUCCESS;
        }
    }
    // Runs outside the lock, as it calls the driver. Whether initialise succeeded shows in
    // lower->miniport, which is gone after a failure, and not in the status returned here.
    initializeMiniport(lower);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ndisIMCancelInitializeDeviceInstance(NDIS_HANDLE, const NdisString* deviceInstance) {
    std::lock_guard lock(mutex5);
    for (auto& l : lowers) {
        const std::u16string name = utf16(l.upperName);
        // Only an instance still waiting for its initialise can be cancelled; for a running or
        // finished one the call fails and the instance stays.
        if (l.miniport && l.miniport->deferred && deviceInstance &&
            deviceInstance->length == name.size() * 2 &&
            std::memcmp(deviceInstance->buffer, name.data(), deviceInstance->length) == 0) {
            l.miniport.reset();
            return NDIS_STATUS_SUCCESS;
        }
    }
    return NDIS_STATUS_FAILURE;
}

NDIS_STATUS ndisIMDeInitializeDeviceInstance(NDIS_HANDLE miniportHandle) {
    Miniport* m = miniportOf(miniportHandle);
    NDIS_HANDLE context;
    {
        std::lock_guard lock(mutex5);
        if (!m->initialized)
            return NDIS_STATUS_FAILURE;
        context = m->context;
    }
    // Called without mutex5, and with the miniport and its context still in place, so packets the
    // driver indicates while halting can be returned to it.
    wrapperOrDie().miniport.halt(context);
    std::lock_guard lock(mutex5);
    // From here the handle is dead, and the device may be initialised anew.
    m->lower->miniport.reset();
    changed5.notify_all();
    return NDIS_STATUS_SUCCESS;
}

NDIS_HANDLE ndisIMGetDeviceContext(NDIS_HANDLE miniportHandle) {
    return miniportOf(miniportHandle)->deviceContext;
}

void ndisMSetAttributesEx(NDIS_HANDLE miniportHandle, NDIS_HANDLE context, std::uint32_t,
                          std::uint32_t attributes, std::uint32_t) {
    if (!(attributes & NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER))
        bugCheck("a layered miniport without its attribute");
    std::lock_guard lock(mutex5);
    // Must happen during initialise: initializeMiniport insists on a context afterwards, and
    // packets indicated meanwhile are returned through it.
    miniportOf(miniportHandle)->context = context;
}

// This and the following calls from the miniport all take the same way: from the handle to its
// Lower and on to the protocol stub above, which records the event or wakes the waiting caller.
void ndisMSendComplete(NDIS_HANDLE miniportHandle, NdisPacket* packet, NDIS_STATUS status) {
    miniportOf(miniportHandle)->lower->upper->sendComplete(packet, status);
}
void ndisMIndicateReceivePacket(NDIS_HANDLE miniportHandle, NdisPacket** packets, std::uint32_t count) {
    miniportOf(miniportHandle)->lower->upper->indicatePackets(packets, count);
}
void ndisMEthIndicateReceive(NDIS_HANDLE miniportHandle, NDIS_HANDLE receiveContext, const void* header,
                             std::uint32_t headerSize, const void* lookahead, std::uint32_t lookaheadSize,
                             std::uint32_t) {
    miniportOf(miniportHandle)
        ->lower->upper->indicateLookahead(UpperIndication::EthernetLookahead, receiveContext, header,
                                          headerSize, lookahead, lookaheadSize);
}
void ndisMTrIndicateReceive(NDIS_HANDLE miniportHandle, NDIS_HANDLE receiveContext, const void* header,
                            std::uint32_t headerSize, const void* lookahead, std::uint32_t lookaheadSize,
                            std::uint32_t) {
    miniportOf(miniportHandle)
        ->lower->upper->indicateLookahead(UpperIndication::TokenRingLookahead, receiveContext, header,
                                          headerSize, lookahead, lookaheadSize);
}
void ndisMEthIndicateReceiveComplete(NDIS_HANDLE miniportHandle) {
    miniportOf(miniportHandle)->lower->upper->indicateReceiveComplete();
}
void ndisMTrIndicateReceiveComplete(NDIS_HANDLE miniportHandle) {
    miniportOf(miniportHandle)->lower->upper->indicateReceiveComplete();
}
// The packet is not needed to find the transfer, because the stub above has one transfer in
// progress at a time.
void ndisMTransferDataComplete(NDIS_HANDLE miniportHandle, NdisPacket*, NDIS_STATUS status,
                               std::uint32_t bytes) {
    miniportOf(miniportHandle)->lower->upper->transferComplete(status, bytes);
}
void ndisMQueryInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status) {
    miniportOf(miniportHandle)->lower->upper->requestComplete(status);
}
void ndisMSetInformationComplete(NDIS_HANDLE miniportHandle, NDIS_STATUS status) {
    miniportOf(miniportHandle)->lower->upper->requestComplete(status);
}
void ndisMIndicateStatus(NDIS_HANDLE miniportHandle, NDIS_STATUS status, void*, std::uint32_t) {
    miniportOf(miniportHandle)->lower->upper->status(status);
}
void ndisMIndicateStatusComplete(NDIS_HANDLE) {}
NDIS_STATUS ndisIMNotifyPnPEvent(NDIS_HANDLE miniportHandle, NetPnpEvent* event) {
    miniportOf(miniportHandle)->lower->upper->pnp(event->netEvent);
    return NDIS_STATUS_SUCCESS;
}

// ---- control device, memory, sleeping ----
NDIS_STATUS ndisMRegisterDevice(NDIS_HANDLE wrapperHandle, const char* deviceName, const char* symbolicName,
                                DriverDispatch* majorFunctions, DeviceObject** device,
                                NDIS_HANDLE* deviceHandle) {
    auto* w = static_cast<Wrapper*>(wrapperHandle);
    if (!w)
        return NDIS_STATUS_INVALID_PARAMETER;
    return registerNetworkControlDevice(w->driver, deviceName, symbolicName, majorFunctions, 0, device,
                                        deviceHandle);
}

NDIS_STATUS ndisMDeregisterDevice(NDIS_HANDLE deviceHandle) {
    {
        // Registers as waiting and then blocks while a test holds deregistration, which lets the
        // test observe a driver caught in the middle of its teardown. The wait releases mutex5,
        // and the device itself is removed after the lock is gone.
        std::unique_lock lock(mutex5);
        ++deregistrationsWaiting5;
        changed5.notify_all();
        changed5.wait(lock, [] { return !holdDeregistration5; });
        --deregistrationsWaiting5;
    }
    ndisDeregisterDeviceEx(deviceHandle);
    return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS ndisAllocateMemoryWithTag(void** memory, std::uint32_t length, std::uint32_t tag) {
    *memory = ndisAllocateMemoryWithTagPriority(nullptr, length, tag, EX_POOL_PRIORITY::NormalPoolPriority);
    return *memory ? NDIS_STATUS_SUCCESS : NDIS_STATUS_RESOURCES;
}

void ndisMSleep(std::uint32_t microseconds) {
    std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

// ---- the machine ----
namespace {

// Holds what reaches the adapter from now on, or takes what it held for the caller to complete.
template <typename T>
std::vector<T*> setHold(Lower* lower, bool hold, bool Lower::*holding, std::vector<T*> Lower::*held,
                        NDIS_HANDLE* context) {
    // Flag and list change under one lock: once the flag is off nothing more is queued, so the
    // swap takes everything held. Setting a hold returns an empty vector. The caller completes
    // what it gets outside the lock, with the context read here.
    std::vector<T*> release;
    std::lock_guard lock(mutex5);
    lower->*holding = hold;
    if (!hold)
        release.swap(lower->*held);
    *context = lower->protocolContext;
    return release;
}

// Waits for the pending open and close completions. The threads are moved out under the lock and
// joined without it, because a completion handler may call functions that need mutex5. It must not
// run on one of these threads, which would then join itself.
void joinCompleters(Lower* lower) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex5);
        threads.swap(lower->completers);
    }
    for (auto& t : threads)
        t.join();
}

// One indication of frames, in order: packets over the frames' own memory, or through the lookahead path as
// the options say. Returns when every packet came back.
void indicateFrames(Lower* lower, const std::vector<sim::PacketRing::Frame>& frames,
                    const PacketIndicateOptions& options) {
    // Held for the whole indication, so ndisCloseAdapter waits until the last packet is back
    // before it clears the binding.
    std::shared_lock indication(lower->indicating);
    ProtocolCharacteristics protocol;
    NDIS_HANDLE context;
    {
        std::lock_guard lock(mutex5);
        context = lower->protocolContext;
        if (!context)
            return;  // not bound: the frames go nowhere
        // A copy, so that the handlers can be called without holding mutex5.
        protocol = wrapper->protocol;
    }
    // The handlers run at dispatch level, as in a receive interrupt's deferred part. The early
    // return for an unbound adapter lies before this line, so each raise is matched by the
    // lowerIrql at the end.
    const KIRQL old = raiseIrql(DISPATCH_LEVEL);
    NdisPacket* packet = nullptr;  // the frames' one descriptor and buffer, made for the first
    Mdl* buffer = nullptr;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const sim::PacketRing::Frame& frame = frames[i];
        // Counts from 1: with lookaheadEvery 3 the third, sixth and ninth frame take this path,
        // with 0 none does. A frame shorter than 14 bytes has no full header to split off and goes
        // up as a packet.
        if (options.lookaheadEvery && (i + 1) % options.lookaheadEvery == 0 &&
            frame.length >= kEthernetHeader) {
            {
                std::lock_guard lock(mutex5);
                // A copy for ndisTransferData and ndisGetReceivedPacket, which look here while the
                // handler below is running.
                lower->lookaheadFrame.assign(frame.data, frame.data + frame.length);
                lower->lookaheadFetchable = options.fetchable;
            }
            // The whole payload is offered as lookahead, so lookahead size and packet size are
            // equal: a 60-byte frame gives a 14-byte header and 46 bytes.
            const std::uint32_t size = frame.length - kEthernetHeader;
            protocol.receive(context, lower, const_cast<std::uint8_t*>(frame.data), kEthernetHeader,
                             const_cast<std::uint8_t*>(frame.data + kEthernetHeader), size, size);
            protocol.receiveComplete(context);
            std::lock_guard lock(mutex5);
            // Closes the window in which the frame can be fetched. A packet that was fetched is
            // freed next, so the protocol must be finished with it when receiveComplete returns.
            lower->lookaheadFetchable = false;
            if (lower->fetched)
                freeLayerPacket(std::exchange(lower->fetched, nullptr));
            continue;
        }
        if (packet) {
            reuseBorrowedPacket(packet, buffer, frame.data, frame.length, options.stackSpace);
        } else {
            packet = borrowedPacket(frame.data, frame.length, options.stackSpace);
            // Remembered apart from the packet, since the protocol may change the packet's chain
            // while it has it.
            buffer = packet->head;
        }
        // Set before the call, because a protocol that keeps the packet may return it from another
        // thread before receivePacket itself has returned.
        packet->miniportReserved[kWithProtocol] = 1;
        // Zero means that the protocol is done with the packet already. Any other value means it
        // kept it, and the loop stops until the return, because the next frame reuses the same
        // descriptor.
        if (protocol.receivePacket(context, packet) == 0) {
            packet->miniportReserved[kWithProtocol] = 0;
        } else {
            // Kept: the protocol gives it back with ndisReturnPackets.
            std::unique_lock lock(mutex5);
            changed5.wait(lock, [&] { return packet->miniportReserved[kWithProtocol] == 0; });
        }
    }
    if (packet) {
        // Restores the one buffer made for this indication, so that freeLayerPacket frees exactly
        // that and not something the protocol chained in.
        packet->head = packet->tail = buffer;
        freeLayerPacket(packet);
    }
    lowerIrql(old);
}

// The receive thread of an adapter with a wire: every retired ring block is one indication.
void runWire(Lower* lower) {
    sim::PacketRing& ring = *lower->adapter->wire();
    sim::PacketRing::Block block;
    // The ring's blocks are receive work ahead of the timers due after their first frames.
    const ReceiveProbe probe([&ring] {
        // A negative time means that no block is waiting; otherwise the ring's wall-clock time is
        // converted to the counter time that the timers use.
        const std::int64_t since = ring.pendingSinceNs();
        return since < 0 ? kNoReceiveWork : counterTimeOfWallClock(since);
    });
    while (!lower->wireStop.load()) {
        if (lower->holdReceives.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // When no block came the loop starts over, which is where a stop or a hold is noticed.
        if (!ring.next(block, 20))
            continue;
        // A hold set while the thread waited for the block keeps it in hand (the timers see it there).
        while (lower->holdReceives.load() && !lower->wireStop.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Read anew for each block, so setWireOptions takes effect with the next block and not in
        // the middle of one.
        PacketIndicateOptions options;
        {
            std::lock_guard lock(mutex5);
            options = lower->options.wire;
        }
        if (!block.frames.empty())
            indicateFrames(lower, block.frames, options);
        ring.handedOver();
        receiveHandedOver();
        // Last, because the packets of the indication point straight into the block's memory,
        // which the ring may refill after this.
        ring.release(block);
    }
}

class Machine5 final : public Ndis5Machine {
public:
    void plug(std::shared_ptr<sim::EthernetAdapter> adapter, LowerAdapterOptions options) override {
        std::lock_guard lock(mutex5);
        // Built in place in the list, since its address is needed at once by the upper protocol,
        // the wire thread and later the handles.
        Lower& l = lowers.emplace_back();
        l.adapter = std::move(adapter);
        l.options = options;
        const std::string& guid = l.adapter->config().guid;
        setString(l.deviceName, l.deviceString, l.adapter->baseMiniportName());
        l.configName = "netgrab\\Parameters\\Adapters\\" + guid;
        l.upperName = "\\DEVICE\\netgrab_" + guid;
        l.upper = std::make_unique<UpperImpl>(&l);
        // Started after everything else is set, as the thread reads the adapter and the options
        // right away. The pointer is captured by value because the reference ends with this
        // function.
        if (l.adapter->wire())
            l.wireThread = std::thread([lower = &l] { runWire(lower); });
    }

    // The order matters: the wire thread is stopped first so that nothing is indicated any more,
    // then the binding is closed, then completions are joined, and only then is the entry removed.
    // Destroying a Lower with a joinable thread would end the process. An adapter that is not
    // plugged is ignored.
    void unplug(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Lower* lower = lowerOf(adapter);
        if (!lower)
            return;
        if (lower->wireThread.joinable()) {
            lower->wireStop.store(true);
            lower->wireThread.join();
        }
        if (bound(adapter))
            unbind(adapter);
        joinCompleters(lower);
        std::lock_guard lock(mutex5);
        lowers.remove_if([&](const Lower& l) { return &l == lower; });
    }

    // The live options and not a copy. Changes through the reference take no lock, so make them
    // while nothing is using the adapter; the reference ends with unplug.
    LowerAdapterOptions& options(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        return lowerOrDie(adapter)->options;
    }

    void setWireOptions(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                        const PacketIndicateOptions& options) override {
        Lower* lower = lowerOrDie(adapter);
        std::lock_guard lock(mutex5);
        // Field by field: g++ 12 misreads the copy of the whole record here as an overflow.
        PacketIndicateOptions& wire = lower->options.wire;
        wire.stackSpace = options.stackSpace;
        wire.lookaheadEvery = options.lookaheadEvery;
        wire.fetchable = options.fetchable;
    }

    NDIS_STATUS bind(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Lower* lower = lowerOrDie(adapter);
        ProtocolCharacteristics protocol;
        {
            std::lock_guard lock(mutex5);
            if (!wrapper || !wrapper->protocolRegistered)
                return NDIS_STATUS_FAILURE;
            protocol = wrapper->protocol;
        }
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        // The address of configName travels as systemSpecific1 and comes back in
        // ndisOpenProtocolConfiguration. The handler runs without mutex5, since it calls back into
        // this layer.
        protocol.bindAdapter(&status, lower, &lower->deviceString, &lower->configName, nullptr);
        // Makes bind synchronous: a pending open has been completed to the protocol when this
        // returns.
        joinCompleters(lower);
        return status;
    }

    NDIS_STATUS unbind(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Lower* lower = lowerOrDie(adapter);
        NDIS_HANDLE context;
        ProtocolCharacteristics protocol;
        {
            std::lock_guard lock(mutex5);
            context = lower->protocolContext;
            // An adapter whose binding is closed already gives a failure and the handler is not
            // called.
            if (!context || !wrapper)
                return NDIS_STATUS_FAILURE;
            protocol = wrapper->protocol;
        }
        NDIS_STATUS status = NDIS_STATUS_SUCCESS;
        protocol.unbindAdapter(&status, context, nullptr);
        joinCompleters(lower);
        return status;
    }

    // False for an adapter that is not plugged, where lowerOrDie would stop the machine. unplug
    // relies on it to decide whether to unbind.
    bool bound(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        std::lock_guard lock(mutex5);
        Lower* lower = lowerOf(adapter);
        return lower && lower->open;
    }

    bool miniportUp(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        std::lock_guard lock(mutex5);
        Lower* lower = lowerOf(adapter);
        return lower && lower->miniport && lower->miniport->initialized;
    }

    // Runs the parked initialise on the calling thread. True says that it ran, not that it
    // succeeded; miniportUp tells that.
    bool startDeferredInitialize(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Lower* lower = lowerOrDie(adapter);
        {
            std::lock_guard lock(mutex5);
            if (!lower->miniport || !lower->miniport->deferred)
                return false;
        }
        initializeMiniport(lower);
        return true;
    }

    std::string upperBindingsName(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        std::lock_guard lock(mutex5);
        return lowerOrDie(adapter)->upperName;
    }

    void indicate(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                  const std::vector<std::vector<std::uint8_t>>& frames,
                  const PacketIndicateOptions& options) override {
        // Views over the caller's vectors without copying. That is enough because indicateFrames
        // returns after the last packet is back, while `frames` is still alive.
        std::vector<sim::PacketRing::Frame> views;
        for (const auto& f : frames)
            views.push_back({f.data(), static_cast<std::uint32_t>(f.size())});
        Lower* lower = lowerOrDie(adapter);
        const ReceiveWork work;  // taken in now: timers due from now on wait until it is handed over
        {
            std::unique_lock lock(mutex5);
            // The caller blocks here while receives are held and is counted in heldIndications.
            // Its ReceiveWork exists already, so timers due meanwhile keep waiting for it.
            if (lower->holdReceives.load()) {
                ++lower->heldIndications;
                changed5.wait(lock, [&] { return !lower->holdReceives.load(); });
                --lower->heldIndications;
            }
        }
        indicateFrames(lower, views, options);
    }

    void indicateStatus(const std::shared_ptr<sim::EthernetAdapter>& adapter, NDIS_STATUS status) override {
        Lower* lower = lowerOrDie(adapter);
        ProtocolCharacteristics protocol;
        NDIS_HANDLE context;
        {
            std::lock_guard lock(mutex5);
            context = lower->protocolContext;
            if (!context)
                return;
            protocol = wrapper->protocol;
        }
        if (protocol.status)
            protocol.status(context, status, nullptr, 0);
        if (protocol.statusComplete)
            protocol.statusComplete(context);
    }

    NDIS_STATUS pnpEvent(const std::shared_ptr<sim::EthernetAdapter>& adapter, NET_PNP_EVENT_CODE event,
                         NDIS_DEVICE_POWER_STATE power) override {
        NDIS_HANDLE context = nullptr;
        ProtocolCharacteristics protocol;
        {
            std::lock_guard lock(mutex5);
            if (!wrapper)
                return NDIS_STATUS_FAILURE;
            protocol = wrapper->protocol;
            // Without an adapter the event goes to the protocol with a null context, so it is not
            // tied to a binding. With one, the adapter must be bound.
            if (adapter) {
                context = lowerOf(adapter)->protocolContext;
                if (!context)
                    return NDIS_STATUS_FAILURE;
            }
        }
        NetPnpEvent e;
        e.netEvent = event;
        // Points to a local value, so the protocol may read it during the call and must not keep
        // the pointer.
        e.buffer = &power;
        e.bufferLength = sizeof power;
        return protocol.pnpEvent ? protocol.pnpEvent(context, &e) : NDIS_STATUS_SUCCESS;
    }

    void holdRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) override {
        Lower* lower = lowerOrDie(adapter);
        NDIS_HANDLE context;
        ProtocolCharacteristics protocol;
        // Setting the hold returns nothing to complete; releasing it returns the queued requests,
        // which are answered now, on this thread and in the order they came.
        const auto release = setHold(lower, hold, &Lower::holdRequests, &Lower::held, &context);
        {
            std::lock_guard lock(mutex5);
            if (wrapper)
                protocol = wrapper->protocol;
        }
        for (NdisRequest* r : release)
            protocol.requestComplete(context, r, answerRequest(lower, r));
    }

    void holdSends(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) override {
        Lower* lower = lowerOrDie(adapter);
        NDIS_HANDLE context;
        // Held sends reach the adapter only here. If the binding was closed meanwhile the context
        // is null, and completeSend reports failure for them.
        for (NdisPacket* p : setHold(lower, hold, &Lower::holdSends, &Lower::heldSends, &context))
            completeSend(lower, context, p);
    }

    void holdDeviceDeregistration(bool hold) override {
        std::lock_guard lock(mutex5);
        holdDeregistration5 = hold;
        changed5.notify_all();
    }

    std::uint32_t deviceDeregistrationsWaiting() override {
        std::lock_guard lock(mutex5);
        return deregistrationsWaiting5;
    }

    std::size_t heldSends(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        std::lock_guard lock(mutex5);
        return lowerOrDie(adapter)->heldSends.size();
    }

    std::size_t heldRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        std::lock_guard lock(mutex5);
        return lowerOrDie(adapter)->held.size();
    }

    void holdReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) override {
        Lower* lower = lowerOrDie(adapter);
        std::lock_guard lock(mutex5);
        // Releasing wakes the callers blocked in indicate() through changed5; the wire thread
        // polls the flag by itself.
        lower->holdReceives.store(hold);
        changed5.notify_all();
    }

    std::size_t heldReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        Lower* lower = lowerOrDie(adapter);
        std::lock_guard lock(mutex5);
        // Waiting blocks of the ring count as one in total, however many there are: two blocked
        // indicate() calls and a ring with five blocks give 3.
        const bool wireHeld =
            lower->holdReceives.load() && lower->adapter->wire() &&
            lower->adapter->wire()->pendingSinceNs() >= 0;
        return lower->heldIndications + (wireHeld ? 1 : 0);
    }

    UpperProtocol& upper(const std::shared_ptr<sim::EthernetAdapter>& adapter) override {
        return *lowerOrDie(adapter)->upper;
    }

    std::uint32_t reEnumerations() override {
        std::lock_guard lock(mutex5);
        return reEnumerated;
    }

    std::vector<PoolCounts> packetPools() override {
        std::lock_guard lock(mutex5);
        std::vector<PoolCounts> out;
        // Qualified because this method has the same name as the list and would hide it. The
        // layer's own pool is left out, so the result shows what the driver created.
        for (const auto& p : ndis::packetPools) {
            if (!p.internal)
                out.push_back({p.descriptors, p.overflow, p.reserved});
        }
        return out;
    }
    std::vector<std::uint32_t> bufferPools() override {
        std::lock_guard lock(mutex5);
        std::vector<std::uint32_t> out;
        for (const auto& p : ndis::bufferPools)
            out.push_back(p.descriptors);
        return out;
    }
    std::size_t outstandingPackets() override {
        std::lock_guard lock(mutex5);
        return packetsOut;
    }
    std::size_t outstandingBuffers() override {
        std::lock_guard lock(mutex5);
        return buffersOut;
    }
    bool protocolRegistered() override {
        std::lock_guard lock(mutex5);
        return wrapper && wrapper->protocolRegistered;
    }
    bool miniportRegistered() override {
        std::lock_guard lock(mutex5);
        return wrapper && wrapper->miniportRegistered;
    }

    // One line for the driver with its packets and buffers outstanding, then for each adapter its
    // own dump and its binding. The held count is that of requests; held sends are not shown.
    std::string stateDump() override {
        std::lock_guard lock(mutex5);
        std::string out = wrapper ? "ndis5 driver" : "no ndis5 driver";
        out += " packets " + std::to_string(packetsOut) + " buffers " + std::to_string(buffersOut) + "\n";
        for (const auto& l : lowers) {
            out += l.adapter->stateDump();
            out += std::string("  ") + (l.open ? "bound" : "unbound") +
                   (l.miniport && l.miniport->initialized ? " miniport up" : "") + " held " +
                   std::to_string(l.held.size()) + "\n";
        }
        return out;
    }

private:
    // For calls where an unplugged adapter is a mistake of the caller. The queries that must
    // answer for one use lowerOf directly.
    static Lower* lowerOrDie(const std::shared_ptr<sim::EthernetAdapter>& adapter) {
        Lower* lower = lowerOf(adapter);
        if (!lower)
            bugCheck("an NDIS 5 call on an adapter that is not plugged");
        return lower;
    }
};

}  // namespace

Ndis5Machine& Ndis5Machine::instance() {
    // Created on first use, which the language makes thread-safe. The object has no data of its
    // own: its state is in the variables of this file, shared with the NDIS functions above.
    static Machine5 machine;
    return machine;
}

}  // namespace kz::kernel::ndis
