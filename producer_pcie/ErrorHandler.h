#pragma once

#include <atomic>
#include <cstdint>

#include "foundation/Queue.h"
#include "producer_pcie/TransportLayerPort.h"

// The error-event source of one device: its queue of error records and how many were posted.
namespace kz {

// The EVENT_ERROR data: a GenTL code and a zero-terminated text.
struct ErrorRecord {
    int32_t code = 0;
    char text[512] = {};
};

class ErrorHandler : public LockableProducerModule {
public:
    // A wait on the queue ends once it is closed, so that closing never waits for an endless wait.
    ErrorHandler() { queue_.setWakeWhenClosed(true); }
    ErrorHandler(const ErrorHandler&) = delete;
    ErrorHandler& operator=(const ErrorHandler&) = delete;
    // Closes the queue and frees every record still in it.
    ~ErrorHandler() override;

    CQueue<ErrorRecord*>& queue() { return queue_; }
    uint64_t firedCount() const { return fired_.load(); }
    // Queues a record (null: a kill) and counts it.
    void Post(ErrorRecord* record);

private:
    CQueue<ErrorRecord*> queue_;
    std::atomic<uint64_t> fired_{0};
};

}  // namespace kz
