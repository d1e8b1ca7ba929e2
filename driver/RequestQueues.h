#pragma once

#include "driver/CRQItem.h"
#include "foundation/Queue.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kz {

class CEvent;

// The queues of one driver's request road: the request queue (application threads to the worker), the
// completion queue (last stage, device threads and methods to the worker), both signalling one shared
// event so that the worker waits on them together, and the result queues (worker to the application).
//
// Threads: every queue is thread-safe. Only the worker thread waits on the shared event and takes items
// from the request and completion queues. The result queues are made in the driver's constructor and
// dropped in its cleanup, while no other thread runs.
class RequestQueues {
 public:
  static constexpr uint64_t kRequestQueueLimit = 0x7FFFFFFF;

  RequestQueues();
  RequestQueues(const RequestQueues&) = delete;
  RequestQueues& operator=(const RequestQueues&) = delete;

  CQueue<CRQItem>& requestQueue() { return m_requestQueue; }
  CQueue<CRQItem>& completionQueue() { return m_completionQueue; }

  void createResultQueues(int count);
  void clearResultQueues() { m_resultQueues.clear(); }
  int resultQueueCount() const { return int(m_resultQueues.size()); }
  // Null for a number outside 0 to count - 1.
  CQueue<CRQItem>* resultQueue(int index) const;

  // The worker's wait: arms the completion queue and, when it accepts requests, the request queue, then
  // takes one item of the queue that signalled (the request queue first when both hold items). Returns
  // CQueue::popItem with the item, else the wait's time-out.
  int waitForWork(bool acceptRequests, unsigned ms, CRQItem& item);

 private:
  CQueueEvent<CRQItem> m_event;  // before the queues that signal it
  CQueue<CRQItem> m_requestQueue;
  CQueue<CRQItem> m_completionQueue;
  std::vector<std::unique_ptr<CQueue<CRQItem>>> m_resultQueues;
};

// What the worker thread counts during one run; touched by the worker thread alone.
struct WorkerCounters {
  uint64_t requestsReceived = 0;
  uint64_t requestsDeleted = 0;
  uint64_t resultsProduced = 0;
  uint64_t resultsDeleted = 0;
  uint64_t itemsDiscarded = 0;
  uint64_t requestsInProgress = 0;  // handed to the device, not yet completed
  bool abortPending = false;        // a reset waits for the requests in progress
  std::vector<CEvent*> pendingDoneEvents;  // not owned: the resetting threads' events
};

}  // namespace kz
