/*
 * Checks the results of integer queues and of an event that several queues share. A table of short
 * scripts runs on one thread with pops of limit 0, which return at once when there is nothing to
 * take. Consumer then runs one blocking pop on its own thread, to show how a wake, a close and a
 * push end it. The last group gives queues an event at construction and waits on that event, which
 * reports the item and the queue it came from.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "foundation/Queue.h"
#include "foundation/Thread.h"

namespace {

using Queue = kz::CQueue<int>;
using QueueEvent = kz::CQueueEvent<int>;

// One step on a queue and what it must give.
struct Step {
    enum Op { push, pop, close, wake, popEven, popOdd } op;
    int value;   // pushed, or expected from a pop
    int result;  // expected result
};

Step Push(int v, int r = Queue::pushOk) {
    return {Step::push, v, r};
}
// The default of -1 equals the value that the runner puts in its output variable before a pop, so
// a pop expected to give no item also checks that the output is left untouched.
Step Pop(int r, int v = -1) {
    return {Step::pop, v, r};
}
Step Close() {
    return {Step::close, 0, 0};
}
Step Wake() {
    return {Step::wake, 0, 0};
}
// A pop that takes only an even (or odd) item.
Step PopEven(int r, int v = -1) {
    return {Step::popEven, v, r};
}
Step PopOdd(int r, int v = -1) {
    return {Step::popOdd, v, r};
}

// One script for a fresh queue. The two flags default to the behaviour in which a stale wake is
// dropped and a closed empty queue just times out.
struct Case {
    const char* name;
    uint64_t limit;
    std::vector<Step> steps;
    // Passed on inverted, since the queue's own option is to discard stale wakes.
    bool keepStaleWake = false;
    bool wakeWhenClosed = false;
};

// The order of steps carries the meaning. With limit 1, a push after Push(1) and Close() reports
// full, so fullness takes precedence over being closed. A kept wake is used up once: after Wake()
// and Push(4) the pops give 4, then popWoken, then popTimeout. A closed queue that wakes its pops
// differs, as it answers popWoken again and again once it is empty.
const Case kCases[] = {
    {"empty pop times out", Queue::unlimited, {Pop(Queue::popTimeout)}},
    {"first in first out",
     Queue::unlimited,
     {Push(1), Push(2), Pop(Queue::popItem, 1), Pop(Queue::popItem, 2)}},
    {"stale wake is dropped", Queue::unlimited, {Wake(), Pop(Queue::popTimeout)}},
    {"wake does not hide an item",
     Queue::unlimited,
     {Push(7), Wake(), Pop(Queue::popItem, 7), Pop(Queue::popTimeout)}},
    {"full", 2, {Push(1), Push(2), Push(3, Queue::pushFull), Pop(Queue::popItem, 1), Push(3)}},
    {"full and closed reports full", 1, {Push(1), Close(), Push(2, Queue::pushFull)}},
    {"closed refuses but keeps what it holds",
     Queue::unlimited,
     {Push(1), Close(), Push(2, Queue::pushClosed), Pop(Queue::popItem, 1), Pop(Queue::popTimeout)}},
    {"a stale wake kept ends the next empty pop",
     Queue::unlimited,
     {Wake(), Push(4), Pop(Queue::popItem, 4), Pop(Queue::popWoken), Pop(Queue::popTimeout)},
     true},
    {"a refused item stays at the front",
     Queue::unlimited,
     {Push(1), Push(2), PopEven(Queue::popRefused), Pop(Queue::popItem, 1), PopEven(Queue::popItem, 2),
      PopOdd(Queue::popTimeout)}},
    {"a closed empty queue wakes its pops",
     Queue::unlimited,
     {Push(3), Close(), Pop(Queue::popItem, 3), Pop(Queue::popWoken), Pop(Queue::popWoken)},
     false,
     true},
    {"without the option a closed empty queue times out",
     Queue::unlimited,
     {Close(), Pop(Queue::popTimeout)}},
};

TEST(CQueue, EdgeCases) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Queue q(c.limit);
        // Both options are set before the first step, because a Wake or Close step already depends
        // on them.
        q.setDiscardStaleWake(!c.keepStaleWake);
        q.setWakeWhenClosed(c.wakeWhenClosed);
        for (const Step& s : c.steps) {
            switch (s.op) {
                case Step::push:
                    EXPECT_EQ(q.push(s.value), s.result);
                    break;
                case Step::pop: {
                    int out = -1;
                    EXPECT_EQ(q.pop(0, &out), s.result);
                    EXPECT_EQ(out, s.value);
                    break;
                }
                case Step::close:
                    q.close();
                    break;
                case Step::wake:
                    q.wakeWaiters();
                    break;
                case Step::popEven:
                case Step::popOdd: {
                    const int parity = s.op == Step::popEven ? 0 : 1;
                    int out = -1;
                    // The predicate sees only the front item. With 1 and 2 queued, an even pop is
                    // refused although 2 would fit, and 1 stays in place for the next plain pop.
                    EXPECT_EQ(q.popIf(0, &out, [&](const int& item) { return item % 2 == parity; }),
                              s.result);
                    EXPECT_EQ(out, s.value);
                    break;
                }
            }
        }
    }
}

TEST(CQueue, PopWithoutTargetDropsTheItem) {
    Queue q;
    // With no target the item is still removed and the result is still popItem, so the count falls
    // from 1 to 0.
    q.push(1);
    EXPECT_EQ(q.pop(0, nullptr), Queue::popItem);
    EXPECT_EQ(q.count(), 0u);
}

// Runs a single blocking pop on its own thread. The result is atomic because a test may poll it
// while the thread runs; item is a plain int and may be read only after the thread has been ended.
struct Consumer {
    Queue queue;
    // Stays at -1 until the pop has returned, which the polling loop takes as "still waiting";
    // this relies on pop results not being negative.
    std::atomic<int> result{-1};
    int item = -1;
    kz::CThread thread;

    void start() {
        thread.beginDefault(
            [](void* p) -> unsigned {
                auto* c = static_cast<Consumer*>(p);
                c->result.store(c->queue.pop(kz::waitInfinite, &c->item));
                return 0;
            },
            this);
    }
};

TEST(CQueue, WakeEndsABlockedPopWithoutItem) {
    Consumer c;
    c.start();
    // A wake-up that comes before the pop starts waiting is dropped; repeat until one lands.
    while (c.result.load() < 0) {
        c.queue.wakeWaiters();
        // This event is never set, so waiting on it is just a short pause between two wake-ups.
        kz::CEvent(true, false).wait(1);
    }
    EXPECT_TRUE(c.thread.end(kz::waitInfinite));
    EXPECT_EQ(c.result.load(), Queue::popWoken);
}

TEST(CQueue, CloseEndsABlockedPopWhenTheQueueWakesWhenClosed) {
    Consumer c;
    c.queue.setWakeWhenClosed(true);
    c.start();
    // One close is enough, whether it comes before or after the pop starts waiting: unlike a
    // wake-up, the closed state lasts and a later pop still sees it.
    c.queue.close();
    EXPECT_TRUE(c.thread.end(kz::waitInfinite));
    EXPECT_EQ(c.result.load(), Queue::popWoken);
}

TEST(CQueue, PushEndsABlockedPopWithTheItem) {
    Consumer c;
    c.start();
    c.queue.push(5);
    // Joining first makes the plain read of item below well defined.
    EXPECT_TRUE(c.thread.end(kz::waitInfinite));
    EXPECT_EQ(c.result.load(), Queue::popItem);
    EXPECT_EQ(c.item, 5);
}

TEST(CQueueEvent, LastArmedOfTwoFilledQueuesWins) {
    QueueEvent ev;
    // Both queues report to the same event, which is declared first and so outlives them.
    Queue a(Queue::unlimited, &ev), b(Queue::unlimited, &ev);
    a.push(1);
    b.push(2);
    Queue* const queues[] = {&a, &b};
    Queue* from = nullptr;
    int item = 0;
    // Both queues hold an item before the wait begins. One call hands over a single item, here the
    // 2 from b, the last in the list; the 1 in a needs a second call.
    EXPECT_EQ(ev.waitForQueues(queues, 0, &item, &from), Queue::popItem);
    EXPECT_EQ(from, &b);
    EXPECT_EQ(item, 2);
    EXPECT_EQ(a.count(), 1u);  // kept for the next pass
    EXPECT_EQ(ev.waitForQueues(queues, 0, &item, &from), Queue::popItem);
    EXPECT_EQ(from, &a);
    EXPECT_EQ(item, 1);
}

TEST(CQueueEvent, EmptyQueuesTimeOutAndDisarm) {
    QueueEvent ev;
    Queue a(Queue::unlimited, &ev);
    Queue* const queues[] = {&a};
    int item = 0;
    EXPECT_EQ(ev.waitForQueues(queues, 0, &item), kz::CSyncObj::waitTimeout);
    a.push(1);  // disarmed: the event stays unsignalled
    EXPECT_EQ(ev.wait(0), kz::CSyncObj::waitTimeout);
}

TEST(CQueueEvent, QueueWithoutNotifyEventStaysUnarmed) {
    Queue a;
    // Without an event there is nothing to arm, so the call must do no harm and a push must still
    // succeed.
    a.enableNotification();
    EXPECT_EQ(a.push(1), Queue::pushOk);
}

// Several producers, two queues, one consumer waiting on both through one event: each item arrives once.
TEST(CQueueEvent, ProducersAndOneConsumerOverTwoQueues) {
    constexpr int kProducers = 4;
    constexpr int kPerProducer = 2000;
    struct Shared {
        QueueEvent ev;
        Queue q0{Queue::unlimited, &ev};
        Queue q1{Queue::unlimited, &ev};
        std::atomic<int> next{0};
    } shared;
    struct Producer {
        Shared* shared;
        int index;
        kz::CThread thread;
    };
    // Sized once and not grown afterwards: each thread receives the address of its element, which
    // a reallocation would leave dangling.
    std::vector<Producer> producers(kProducers);
    for (int i = 0; i < kProducers; ++i) {
        producers[i].shared = &shared;
        producers[i].index = i;
    }
    for (Producer& p : producers) {
        ASSERT_TRUE(p.thread.beginDefault(
            [](void* arg) -> unsigned {
                auto* self = static_cast<Producer*>(arg);
                // Even producers feed q0 and odd ones q1, so two threads push to each queue at the
                // same time.
                Queue& q = self->index % 2 == 0 ? self->shared->q0 : self->shared->q1;
                for (int k = 0; k < kPerProducer; ++k) {
                    if (q.push(self->index * kPerProducer + k) != Queue::pushOk)
                        return 1;
                }
                return 0;
            },
            &p));
    }

    // Plain integers are enough, as only the consuming test thread touches them.
    std::vector<int> seen(kProducers * kPerProducer, 0);
    Queue* const queues[] = {&shared.q0, &shared.q1};
    // Advances only when an item arrives, so wake-ups without one do not use up the expected
    // number of items.
    for (int received = 0; received < kProducers * kPerProducer;) {
        int item = -1;
        Queue* from = nullptr;
        const int r = shared.ev.waitForQueues(queues, 10000, &item, &from);
        ASSERT_NE(r, kz::CSyncObj::waitTimeout) << "lost wake-up after " << received << " items";
        // The event may end the wait without an item, for instance when it was set for something
        // already taken. That is no failure, only a timeout is.
        if (r != Queue::popItem)
            continue;
        ASSERT_GE(item, 0);
        ASSERT_LT(item, kProducers * kPerProducer);
        // The producer's index is recovered from the item: 5000 / 2000 is 2, which is even, so the
        // item must have come from q0.
        EXPECT_EQ(from, (item / kPerProducer) % 2 == 0 ? &shared.q0 : &shared.q1);
        ++seen[item];
        ++received;
    }
    for (Producer& p : producers)
        EXPECT_TRUE(p.thread.end(kz::waitInfinite));
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i], 1) << "item " << i;
    EXPECT_EQ(shared.q0.count() + shared.q1.count(), 0u);
}

}  // namespace
