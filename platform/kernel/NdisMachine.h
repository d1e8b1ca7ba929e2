#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/EthernetAdapter.h"
#include "platform/kernel/Ndis.h"

// The test side of the network layer: adapters plugged into the machine, the filter modules NDIS attaches above
// them, and above each adapter a protocol stub that records what comes up, sends frames down and issues
// information requests. Thread-safe; each adapter's indications run one at a time.

namespace kz::kernel::ndis {

struct ReceivedFrame {
    std::vector<std::uint8_t> bytes;
    std::uint32_t port = 0;
    std::uint32_t receiveFlags = 0;
};

struct IndicateOptions {
    bool lowResources = false;
    std::uint32_t mdlSplit = 0;  // non-zero: each frame's memory is split into MDLs of this many bytes
    std::uint32_t port = 0;
};

struct SendCompletion {
    std::vector<std::uint8_t> bytes;
    NDIS_STATUS status = NDIS_STATUS_SUCCESS;
};

struct OidResult {
    NDIS_STATUS status = NDIS_STATUS_PENDING;
    std::uint32_t bytesWritten = 0, bytesRead = 0, bytesNeeded = 0;
    std::vector<std::uint8_t> buffer;
};

enum class ModuleState { Detached, Paused, Running };

class ProtocolStub {
public:
    virtual ~ProtocolStub() = default;
    virtual std::vector<ReceivedFrame> received() const = 0;
    virtual void clearReceived() = 0;
    // Sends frames down in one chain; completions are recorded in order.
    virtual void send(const std::vector<std::vector<std::uint8_t>>& frames, std::uint32_t port,
                      std::uint32_t flags) = 0;
    virtual std::vector<SendCompletion> sendCompletions() const = 0;
    // Issues a request; returns its id. The result fills in when it completes.
    virtual void* request(NDIS_REQUEST_TYPE type, NDIS_OID oid, std::vector<std::uint8_t> buffer,
                          std::uint32_t inputLength = 0) = 0;
    virtual OidResult result(void* requestId, bool wait) = 0;
    virtual void cancelRequest(void* requestId) = 0;
};

class NdisMachine {
public:
    static NdisMachine& instance();
    virtual ~NdisMachine() = default;

    // A plugged adapter gets every registered filter attached and restarted.
    virtual void plug(std::shared_ptr<sim::EthernetAdapter> adapter) = 0;
    virtual void unplug(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // Per adapter, for every registered filter: attach (and restart) or pause and detach; pause; restart.
    virtual NDIS_STATUS attach(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual void detach(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual void pause(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual void restart(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // The next attach on any adapter hands the filter a context that is not the one it registered.
    virtual void passForeignContextOnce() = 0;
    virtual ModuleState moduleState(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // The last attach's status on that adapter.
    virtual NDIS_STATUS lastAttachStatus(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual std::uint32_t lastLookahead(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;

    // Indicates the frames as one batch at DISPATCH_LEVEL, one indication at a time per adapter (as from its
    // receive DPC); returns when the indication returned and every list came back.
    virtual void indicate(const std::shared_ptr<sim::EthernetAdapter>& adapter,
                          const std::vector<std::vector<std::uint8_t>>& frames, const IndicateOptions& options) = 0;
    // Receive work that reaches the adapter from now on (indications, the wire's blocks) waits until
    // released, as a receive thread held off does; timers due after it arrived wait for it too.
    virtual void holdReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) = 0;
    // Indications waiting for the release (a wire counts 1 while its ring holds a block).
    virtual std::size_t heldReceives(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // Requests that reach the adapter from now on pend until released (or cancelled).
    virtual void holdRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter, bool hold) = 0;
    virtual std::size_t heldRequests(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    virtual ProtocolStub& protocol(const std::shared_ptr<sim::EthernetAdapter>& adapter) = 0;
    // Adapters, modules and registered filters, one line each.
    virtual std::string stateDump() = 0;
};

}  // namespace kz::kernel::ndis
