#pragma once

#include <cstdint>

#include "foundation/Queue.h"
#include "producer_pcie/TransportLayerPort.h"

// The error-event source of one device: its queue of error records and how many were posted. The event
// exports come with the events.
namespace kz {

// The EVENT_ERROR data: a GenTL code and a zero-terminated text.
struct ErrorRecord {
    int32_t code = 0;
    char text[512] = {};
};

class ErrorHandler : public LockableProducerModule {
public:
    ErrorHandler() = default;
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;
    // Closes the queue and frees every record still in it.
    ~ErrorHandler() override;

    CQueue<ErrorRecord*>& queue() { return queue_; }
    uint64_t firedCount() const { return fired_; }

private:
    CQueue<ErrorRecord*> queue_;
    uint64_t fired_ = 0;
};

}  // namespace kz
