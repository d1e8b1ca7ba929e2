#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/EthernetAdapter.h"
#include "platform/kernel/Ndis5.h"

// The test side of the NDIS 5 layer: simulated adapters as lower miniports, binds and unbinds of the
// registered protocol as triggers, packet and lookahead indications, status and PnP events, and above each
// virtual miniport a protocol stub that records what comes up, sends packets down and queries and sets OIDs.
// Indications run on the calling thread at DISPATCH_LEVEL. Thread-safe.

namespace kz::kernel::ndis {

struct PacketIndicateOptions {
    bool stackSpace = true;            // the packets have a stack location left for the intermediate driver
    std::uint32_t lookaheadEvery = 0;  // non-zero: every n-th frame comes through the lookahead path instead
    bool fetchable = false;            // a lookahead frame's packet can be fetched with ndisGetReceivedPacket
};

struct LowerAdapterOptions {
    bool upperBindings = true;  // the protocol configuration of the binding holds "UpperBindings"
    bool openPends = false;     // open and close of the adapter complete later, from another thread
    NDIS_STATUS openStatus = NDIS_STATUS_SUCCESS;
    // The device instance's initialise waits for startDeferredInitialize.
    bool deferMiniportInitialize = false;
    PacketIndicateOptions wire;  // how the frames of an adapter with a wire are indicated
};

enum class UpperIndication { Packet, EthernetLookahead, TokenRingLookahead };

struct UpperFrame {
    std::vector<std::uint8_t> bytes;
    UpperIndication kind = UpperIndication::Packet;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;  // a packet's out-of-band status
};

struct UpperRequestResult {
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    std::uint32_t bytesDone = 0, bytesNeeded = 0;
    std::vector<std::uint8_t> buffer;
};

// The protocol bound to one virtual miniport.
class UpperProtocol {
public:
    virtual ~UpperProtocol() = default;
    virtual std::vector<UpperFrame> received() const = 0;
    virtual std::uint32_t receiveCompletes() const = 0;
    virtual void clearReceived() = 0;
    // Sends the frames in one call; returns the completions (status per frame) once all came back.
    virtual std::vector<NDIS_STATUS> send(const std::vector<std::vector<std::uint8_t>>& frames,
                                          bool stackSpace) = 0;
    // Query (set false) or set; waits for a pending answer up to `waitMs` (0: returns pending at once).
    virtual UpperRequestResult request(bool set, NDIS_OID oid, std::vector<std::uint8_t> buffer,
                                       std::uint32_t waitMs = 10000) = 0;
    // The answer of the last request that pended, once it completes.
    virtual UpperRequestResult pendingResult(std::uint32_t waitMs) = 0;
    virtual std::vector<NDIS_STATUS> statusIndications() const = 0;
    virtual std::vector<NET_PNP_EVENT_CODE> pnpEvents() const = 0;
    // Transfer data on the frame of the last lookahead indication.
    virtual NDIS_STATUS transferData(std::uint32_t offset, std::uint32_t length,
                                     std::vector<std::uint8_t>* out) = 0;
};

class Ndis5Machine {
public:
    static Ndis5Machine& instance();
    virtual ~Ndis5Machine() = default;

    virtual void plug(std::shared_ptr<sim::EthernetAdapter> adapter, LowerAdapterOptions options = {}) = 0;
    // Unbinds first when bound.
    virtual void unplug(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual LowerAdapterOptions& options(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // How the wire's frames are indicated from now on.
    virtual void setWireOptions(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                                const PacketIndicateOptions& options) = 0;
    // The registered protocol's bind and unbind of the adapter.
    virtual NDIS_STATUS bind(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual NDIS_STATUS unbind(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual bool bound(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // The virtual miniport above the adapter is initialised (and not halted).
    virtual bool miniportUp(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // Runs an initialise held by deferMiniportInitialize; false when none is waiting.
    virtual bool startDeferredInitialize(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // The device name "UpperBindings" gives the adapter's virtual miniport.
    virtual std::string upperBindingsName(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;

    // Returns when the indication returned and every packet came back.
    virtual void indicate(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                          const std::vector<std::vector<std::uint8_t>>& frames,
                          const PacketIndicateOptions& options = {}) = 0;
    virtual void indicateStatus(const std::shared_ptr<sim::EthernetAdapter>& adapter, NDIS_STATUS status) = 0;
    // A PnP event of the adapter (setting power: the state); null adapter: an event without binding.
    virtual NDIS_STATUS pnpEvent(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                                 NET_PNP_EVENT_CODE event,
                                 NDIS_DEVICE_POWER_STATE power = NdisDeviceStateD0) = 0;
    // Requests of the driver that reach the adapter from now on pend until released.
    // Receive work that reaches the adapter from now on (indications, the wire's blocks) waits until
    // released, as a receive thread held off does; timers due after it arrived wait for it too.
    virtual void holdReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) = 0;
    // Indications waiting for the release (a wire counts 1 while its ring holds a block).
    virtual std::size_t heldReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual void holdRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) = 0;
    virtual std::size_t heldRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // Sends of the driver that reach the adapter from now on complete only when released (before it closes).
    virtual void holdSends(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) = 0;
    virtual std::size_t heldSends(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // The control device's deregistration waits from now on until released.
    virtual void holdDeviceDeregistration(bool hold) = 0;
    virtual std::uint32_t deviceDeregistrationsWaiting() = 0;
    virtual UpperProtocol& upper(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual std::uint32_t reEnumerations() = 0;

    // Pools, packets and buffers not freed yet, and the counts each live pool was made with.
    struct PoolCounts {
        std::uint32_t descriptors, overflow, reserved;
    };
    virtual std::vector<PoolCounts> packetPools() = 0;
    virtual std::vector<std::uint32_t> bufferPools() = 0;
    virtual std::size_t outstandingPackets() = 0;
    virtual std::size_t outstandingBuffers() = 0;
    virtual bool protocolRegistered() = 0;
    virtual bool miniportRegistered() = 0;
    virtual std::string stateDump() = 0;
};

}  // namespace kz::kernel::ndis
