/*
 * Checks how waitForWork chooses between the request queue and the completion queue, and how
 * result queues are numbered. Its first argument says whether requests may be taken. The tests
 * push items, then wait with a timeout of 0, so an empty result comes back as waitTimeout instead
 * of blocking.
 */
#include "driver/RequestQueues.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

using Queue = CQueue<CRQItem>;

CRQItem item(int function, int value = 0) {
  CRQItem i;
  i.function = function;
  i.value = value;
  return i;
}

TEST(RequestQueues, TheRequestQueueIsServedFirstWhenBothHoldItems) {
  RequestQueues queues;
  // The completion is pushed first but comes out second, so the order comes from queue priority,
  // not from arrival.
  ASSERT_EQ(queues.completionQueue().push(item(CRQItem::rqProcessed)), Queue::pushOk);
  ASSERT_EQ(queues.requestQueue().push(item(CRQItem::rqImageRequest)), Queue::pushOk);
  CRQItem out;
  ASSERT_EQ(queues.waitForWork(true, 0, out), Queue::popItem);
  EXPECT_EQ(out.function, CRQItem::rqImageRequest);
  ASSERT_EQ(queues.waitForWork(true, 0, out), Queue::popItem);
  EXPECT_EQ(out.function, CRQItem::rqProcessed);
  EXPECT_EQ(queues.waitForWork(true, 0, out), CSyncObj::waitTimeout);
}

TEST(RequestQueues, RequestsWaitWhileTheWorkerTakesNone) {
  RequestQueues queues;
  ASSERT_EQ(queues.requestQueue().push(item(CRQItem::rqImageRequest)), Queue::pushOk);
  CRQItem out;
  // The request is present but not eligible, so the wait times out. A completion is still
  // delivered, and the request stays queued for a later call.
  EXPECT_EQ(queues.waitForWork(false, 0, out), CSyncObj::waitTimeout);
  ASSERT_EQ(queues.completionQueue().push(item(CRQItem::rqWakeUp)), Queue::pushOk);
  ASSERT_EQ(queues.waitForWork(false, 0, out), Queue::popItem);
  EXPECT_EQ(out.function, CRQItem::rqWakeUp);
  EXPECT_EQ(queues.requestQueue().count(), 1u);
}

TEST(RequestQueues, ResultQueuesAreNumberedFromZero) {
  RequestQueues queues;
  queues.createResultQueues(2);
  EXPECT_EQ(queues.resultQueueCount(), 2);
  EXPECT_NE(queues.resultQueue(0), nullptr);
  EXPECT_NE(queues.resultQueue(1), nullptr);
  // Two queues have the numbers 0 and 1; a number on either side of that range yields null.
  EXPECT_EQ(queues.resultQueue(2), nullptr);
  EXPECT_EQ(queues.resultQueue(-1), nullptr);
  ASSERT_EQ(queues.resultQueue(1)->push(item(CRQItem::rqResultReady, 7)), Queue::pushOk);
  EXPECT_EQ(queues.resultQueue(0)->count(), 0u);
  EXPECT_EQ(queues.resultQueue(1)->count(), 1u);
}

TEST(RequestQueues, AClosedCompletionQueueRefusesPushes) {
  RequestQueues queues;
  queues.completionQueue().close();
  EXPECT_EQ(queues.completionQueue().push(item(CRQItem::rqReset)), Queue::pushClosed);
}

}  // namespace
}  // namespace kz::test
