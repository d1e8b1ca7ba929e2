/*
 * Stresses integer queues from several threads through pops with a time limit. The first test
 * bounces one item between two queues, so each side depends on the other's push to go on. The
 * second lets several producers and poppers share one queue and counts the arrivals of each item.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "foundation/Queue.h"

// Items handed between threads by direct pops: the event is set after the queue's lock, so a popper may
// see a set whose item another popper took. Every item must still arrive exactly once, and no wake-up
// may be lost.
namespace {

using Queue = kz::CQueue<int>;

TEST(CQueueHandOver, PingPongBetweenTwoThreadsLosesNoWakeUp) {
    constexpr int kRounds = 5000;
    Queue there;
    Queue back;
    std::thread echo([&] {
        for (int i = 0; i < kRounds; ++i) {
            int item = -1;
            ASSERT_EQ(there.pop(10000, &item), Queue::popItem) << "lost wake-up in round " << i;
            ASSERT_EQ(back.push(item + 1), Queue::pushOk);
        }
    });
    // One item is in flight per round: 2 * i goes out and 2 * i + 1 comes back, so round 3 sends 6
    // and must get 7.
    for (int i = 0; i < kRounds; ++i) {
        ASSERT_EQ(there.push(2 * i), Queue::pushOk);
        int item = -1;
        ASSERT_EQ(back.pop(10000, &item), Queue::popItem) << "lost wake-up in round " << i;
        ASSERT_EQ(item, 2 * i + 1);
    }
    echo.join();
}

TEST(CQueueHandOver, PoppersWithShortLimitsTakeEveryItemOnce) {
    constexpr int kProducers = 3;
    constexpr int kPoppers = 4;
    constexpr int kPerProducer = 3000;
    constexpr int kItems = kProducers * kPerProducer;
    Queue queue;
    std::vector<std::atomic<int>> seen(kItems);
    std::atomic<int> received{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPoppers; ++p) {
        threads.emplace_back([&, p] {
            // The limit cycles through 0, 1 and 2, starting at p % 3, so polls and short waits
            // mix. The shared count ends the loop, because no popper can tell which item is the
            // last.
            for (unsigned round = p; received.load() < kItems; ++round) {
                int item = -1;
                const int r = queue.pop(round % 3, &item);
                if (r == Queue::popItem) {
                    seen[size_t(item)].fetch_add(1);
                    received.fetch_add(1);
                } else {
                    ASSERT_EQ(r, Queue::popTimeout);
                }
            }
        });
    }
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (int k = 0; k < kPerProducer; ++k)
                ASSERT_EQ(queue.push(p * kPerProducer + k), Queue::pushOk);
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Producer 1 sends 3000 to 5999, so no two pushes share a slot. A count of 0 means a lost
    // item, 2 one that was delivered twice.
    for (size_t i = 0; i < seen.size(); ++i)
        ASSERT_EQ(seen[i].load(), 1) << "item " << i;
    EXPECT_EQ(queue.count(), 0u);
}

}  // namespace
