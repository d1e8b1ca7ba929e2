#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/win32/Sync.h"

// Hand-overs racing with time-outs: waiters with short limits on single events and on wait-any sets
// while setters hand the events over. Under the sanitizers these also prove that nothing touches a
// waiter's stack after its wait returned.
namespace {

using win32::WaitResult;

constexpr size_t kEvents = 4;
constexpr int kWaiters = 6;
constexpr int kSetters = 3;
constexpr int kAttempts = 3000;

struct Board {
    std::array<std::shared_ptr<win32::Event>, kEvents> events;
    std::array<win32::Handle, kEvents> handles;
    // An event is set only while no set of it is outstanding, so each set is a separate hand-over.
    std::array<std::atomic<bool>, kEvents> outstanding{};
    std::array<std::atomic<int>, kEvents> sets{};
    std::array<std::atomic<int>, kEvents> taken{};

    Board() {
        for (size_t i = 0; i < kEvents; ++i) {
            events[i] = win32::createEvent(false, false);
            handles[i] = events[i];
        }
    }

    void consume(size_t i) {
        taken[i].fetch_add(1);
        outstanding[i].store(false);
    }
};

// Waiter w waits on one event or on a set of two or all, with limits of 0 to 2 ms, until stopped and idle.
void waitLoop(Board& board, int w, const std::atomic<bool>& stop) {
    for (unsigned round = 0;; ++round) {
        const uint32_t ms = round % 3;
        const size_t first = (w + round) % kEvents;
        WaitResult result;
        size_t index = 0;
        switch (round % 3) {
            case 0:
                result = board.events[first]->wait(ms);
                index = first;
                break;
            case 1: {
                const win32::Handle pair[] = {board.handles[first], board.handles[(first + 1) % kEvents]};
                const win32::WaitAnyResult r = win32::waitAny(pair, ms);
                result = r.result;
                index = r.index == 0 ? first : (first + 1) % kEvents;
                break;
            }
            default: {
                const win32::WaitAnyResult r = win32::waitAny(board.handles, ms);
                result = r.result;
                index = r.index;
                break;
            }
        }
        if (result == WaitResult::signalled) {
            board.consume(index);
        } else {
            ASSERT_EQ(result, WaitResult::timeout);
            if (stop.load())
                return;
        }
    }
}

TEST(WaitHandOver, EverySetOfAnAutoResetEventIsTakenExactlyOnceDespiteTimeOuts) {
    Board board;
    std::atomic<bool> stop{false};
    std::vector<std::thread> waiters;
    for (int w = 0; w < kWaiters; ++w)
        waiters.emplace_back([&, w] { waitLoop(board, w, stop); });
    std::vector<std::thread> setters;
    for (int s = 0; s < kSetters; ++s) {
        setters.emplace_back([&, s] {
            for (int a = 0; a < kAttempts; ++a) {
                const size_t i = (s + a) % kEvents;
                bool idle = false;
                if (board.outstanding[i].compare_exchange_strong(idle, true)) {
                    board.sets[i].fetch_add(1);
                    board.events[i]->set();
                } else {
                    std::this_thread::yield();
                }
            }
        });
    }
    for (std::thread& t : setters)
        t.join();
    stop.store(true);
    for (std::thread& t : waiters)
        t.join();

    for (size_t i = 0; i < kEvents; ++i) {
        // A set still pending when the waiters stopped is taken here; none may be left or lost.
        if (board.events[i]->wait(0) == WaitResult::signalled)
            board.consume(i);
        EXPECT_EQ(board.events[i]->wait(0), WaitResult::timeout) << i;
        EXPECT_GT(board.sets[i].load(), 0) << i;
        EXPECT_EQ(board.taken[i].load(), board.sets[i].load()) << i;
    }
}

TEST(WaitHandOver, MutexHandedOverAmongTimedWaitersIsOwnedByOneAtATime) {
    auto mutex = win32::createMutex(false);
    auto never = win32::createEvent(true, false);
    const win32::Handle set[] = {never, mutex};
    int inside = 0;  // plain: only the owner touches it, which the sanitizer checks
    std::atomic<int> owned{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWaiters; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kAttempts / 4; ++round) {
                const uint32_t ms = (t + round) % 3;
                const win32::WaitAnyResult r =
                    round % 2 == 0 ? win32::WaitAnyResult{mutex->wait(ms), 1} : win32::waitAny(set, ms);
                if (r.result == WaitResult::timeout)
                    continue;
                ASSERT_EQ(r.result, WaitResult::signalled);
                ASSERT_EQ(r.index, 1u);
                ++inside;
                owned.fetch_add(1);
                ASSERT_TRUE(mutex->release());
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(inside, owned.load());
    EXPECT_GT(owned.load(), 0);
    EXPECT_EQ(mutex->wait(0), WaitResult::signalled);
}

TEST(WaitHandOver, WaiterMayDestroyTheEventAsSoonAsItsWaitReturns) {
    for (int round = 0; round < 1000; ++round) {
        std::shared_ptr<win32::Event> event = win32::createEvent(false, false);
        win32::Event* raw = event.get();  // the setter borrows it, as a request's done event is borrowed
        std::thread setter([raw] { raw->set(); });
        ASSERT_EQ(event->wait(win32::infinite), WaitResult::signalled);
        event.reset();  // the last handle: set() must not touch the event once its waiter can return
        setter.join();
    }
}

}  // namespace
