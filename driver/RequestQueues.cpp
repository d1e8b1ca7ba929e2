#include "driver/RequestQueues.h"

#include <array>
#include <span>

namespace kz {

RequestQueues::RequestQueues()
    : m_requestQueue(kRequestQueueLimit, &m_event), m_completionQueue(kRequestQueueLimit, &m_event) {}

void RequestQueues::createResultQueues(int count) {
  m_resultQueues.clear();
  for (int i = 0; i < count; ++i) m_resultQueues.push_back(std::make_unique<CQueue<CRQItem>>());
}

CQueue<CRQItem>* RequestQueues::resultQueue(int index) const {
  if (index < 0 || index >= resultQueueCount()) return nullptr;
  return m_resultQueues[size_t(index)].get();
}

int RequestQueues::waitForWork(bool acceptRequests, unsigned ms, CRQItem& item) {
  // Armed in this order, so that the request queue (armed last) wins when both hold items.
  const std::array<CQueue<CRQItem>*, 2> queues = {&m_completionQueue, &m_requestQueue};
  const std::span<CQueue<CRQItem>* const> armed(queues.data(), acceptRequests ? 2 : 1);
  return m_event.waitForQueues(armed, ms, &item);
}

}  // namespace kz
