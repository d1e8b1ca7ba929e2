#pragma once

#include <cstdint>

#include "producer_pcie/TransportLayerPort.h"

// The generic data stream as far as its device holds it: a port with its module guard, stopped and
// deleted by the device. The acquisition engine comes with the stream classes.
namespace kz {

class DataStreamModule : public TransportLayerLibInternalPort {
public:
    explicit DataStreamModule(TransportLayerBasePort* device)
        : TransportLayerLibInternalPort(portTypeDataStream, device, PortKind::dataStream) {}

    // Ends acquisition when it runs, ends the engine thread and refuses later deliveries.
    virtual void Terminate() = 0;

    // The output queue's legacy-kill flag, which the device sets from the producer-wide legacy mode.
    void setOutputQueueLegacyKill(bool legacyKill) { outputQueueLegacyKill_ = legacyKill; }
    bool outputQueueLegacyKill() const { return outputQueueLegacyKill_; }

private:
    bool outputQueueLegacyKill_ = true;
};

}  // namespace kz
