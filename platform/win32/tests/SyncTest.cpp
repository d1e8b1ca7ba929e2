/*
 * Checks the win32 events, semaphores, mutexes, wait-any and lookup by id through their public
 * calls alone. A wait with limit 0 serves as the probe: it answers at once and, where it succeeds
 * on an auto-reset event, a semaphore or a mutex, it also takes the signal, so the order of the
 * expectations matters. Threads get raw pointers to objects of the test body, which therefore
 * waits for a thread to end before those objects go.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

namespace {

using win32::WaitResult;

// The event starts signalled. The first wait uses that signal up, so the second finds nothing, and
// a set made before the last wait is kept for it.
TEST(Event, AutoResetWakesOneWaitAndResets) {
    auto e = win32::createEvent(false, true);
    EXPECT_EQ(e->wait(0), WaitResult::signalled);
    EXPECT_EQ(e->wait(0), WaitResult::timeout);
    e->set();
    EXPECT_EQ(e->wait(win32::infinite), WaitResult::signalled);
}

TEST(Event, ManualResetStaysSignalledUntilReset) {
    auto e = win32::createEvent(true, false);
    EXPECT_EQ(e->wait(0), WaitResult::timeout);
    e->set();
    EXPECT_EQ(e->wait(0), WaitResult::signalled);
    EXPECT_EQ(e->wait(0), WaitResult::signalled);
    e->reset();
    EXPECT_EQ(e->wait(1), WaitResult::timeout);
}

TEST(Event, SetFromAnotherThreadEndsTheWait) {
    auto e = win32::createEvent(false, false);
    auto t = win32::startThread(
        [](void* p) -> unsigned {
            static_cast<win32::Event*>(p)->set();
            return 0;
        },
        e.get(), 0);
    // Without a thread nobody would set the event, and the infinite wait below would hang.
    ASSERT_TRUE(t);
    EXPECT_EQ(e->wait(win32::infinite), WaitResult::signalled);
    EXPECT_EQ(t->wait(win32::infinite), WaitResult::signalled);
}

TEST(Semaphore, CountsAndReportsThePreviousCount) {
    auto s = win32::createSemaphore(1, 3);
    // Starts at a value no count can have, so the 1 read later must have been written by release.
    int32_t previous = -1;
    // 1 + 2 = 3 just reaches the maximum. One more would make 4 and is refused as a whole.
    EXPECT_TRUE(s->release(2, &previous));
    EXPECT_EQ(previous, 1);
    EXPECT_FALSE(s->release(1, &previous));  // would exceed the maximum
    EXPECT_FALSE(s->release(0, nullptr));
    // Exactly three waits succeed, which shows that the refused releases left the count at 3.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(s->wait(0), WaitResult::signalled);
    EXPECT_EQ(s->wait(0), WaitResult::timeout);
}

TEST(Semaphore, RejectsInvalidCounts) {
    // Initial count first, then maximum: 2 is above 1, a maximum of 0 is refused, and so is a
    // negative start.
    EXPECT_FALSE(win32::createSemaphore(2, 1));
    EXPECT_FALSE(win32::createSemaphore(0, 0));
    EXPECT_FALSE(win32::createSemaphore(-1, 1));
}

struct MutexProbe {
    std::shared_ptr<win32::Mutex> mutex;
    // Starts as failed, a value no test expects, so a thread that never ran cannot pass for a
    // result.
    WaitResult seen = WaitResult::failed;
};

unsigned tryMutex(void* p) {
    auto* probe = static_cast<MutexProbe*>(p);
    probe->seen = probe->mutex->wait(0);
    // Gives the mutex back before the thread ends, since ending as its owner would abandon it.
    if (probe->seen == WaitResult::signalled)
        probe->mutex->release();
    return 0;
}

unsigned takeAndEnd(void* p) {
    static_cast<win32::Mutex*>(p)->wait(win32::infinite);
    return 0;  // ends while holding the mutex
}

TEST(Mutex, IsRecursiveForItsOwnerAndExclusiveForOthers) {
    MutexProbe probe{win32::createMutex(true)};
    EXPECT_EQ(probe.mutex->wait(0), WaitResult::signalled);  // second level
    // The attempt has to come from another thread, as the owner's own wait would just add a level.
    auto t = win32::startThread(&tryMutex, &probe, 0);
    // Waiting for the end of the thread also orders its write of seen before the read below.
    t->wait(win32::infinite);
    EXPECT_EQ(probe.seen, WaitResult::timeout);
    EXPECT_TRUE(probe.mutex->release());
    EXPECT_TRUE(probe.mutex->release());
    EXPECT_FALSE(probe.mutex->release());  // no longer the owner
    t = win32::startThread(&tryMutex, &probe, 0);
    t->wait(win32::infinite);
    EXPECT_EQ(probe.seen, WaitResult::signalled);
}

TEST(Mutex, OwnerThatEndsAbandonsIt) {
    auto m = win32::createMutex(false);
    auto t = win32::startThread(&takeAndEnd, m.get(), 0);
    // The thread must have ended first; while it lives and owns the mutex, a wait of 0 would time
    // out.
    ASSERT_EQ(t->wait(win32::infinite), WaitResult::signalled);
    // An abandoned mutex still passes to the waiter, which is why the release that follows
    // succeeds.
    EXPECT_EQ(m->wait(0), WaitResult::abandoned);
    EXPECT_TRUE(m->release());
    EXPECT_EQ(m->wait(0), WaitResult::signalled);  // reported once only
    EXPECT_TRUE(m->release());
}

TEST(WaitAny, FirstSignalledObjectWinsAndOnlyItIsTaken) {
    auto a = win32::createEvent(false, false);
    auto b = win32::createEvent(false, true);
    auto c = win32::createEvent(false, true);
    const win32::Handle objects[] = {a, b, c};
    const win32::WaitAnyResult r = win32::waitAny(objects, 0);
    EXPECT_EQ(r.result, WaitResult::signalled);
    // a is not signalled, so b at index 1 is the first that is.
    EXPECT_EQ(r.index, 1u);
    EXPECT_EQ(c->wait(0), WaitResult::signalled);  // c was left signalled
}

TEST(WaitAny, NullObjectFails) {
    // The first object is signalled, yet the null one makes the whole call fail.
    const win32::Handle objects[] = {win32::createEvent(true, true), nullptr};
    EXPECT_EQ(win32::waitAny(objects, 0).result, WaitResult::failed);
}

TEST(WaitAny, HandsOneAutoResetEventToExactlyOneOfManyWaiters) {
    struct Shared {
        std::shared_ptr<win32::Event> e = win32::createEvent(false, false);
        std::atomic<int> woken{0};
    } shared;
    // Captures nothing, so it converts to the plain function pointer a thread procedure needs; the
    // shared data comes in through p.
    auto waiter = [](void* p) -> unsigned {
        auto* s = static_cast<Shared*>(p);
        if (s->e->wait(win32::infinite) == WaitResult::signalled)
            s->woken.fetch_add(1);
        return 0;
    };
    std::vector<std::shared_ptr<win32::Thread>> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(win32::startThread(waiter, &shared, 0));
    for (int i = 0; i < 4; ++i)
        shared.e->set();  // each set wakes one, or is kept for a later waiter
    for (auto& t : threads)
        EXPECT_EQ(t->wait(win32::infinite), WaitResult::signalled);
    EXPECT_EQ(shared.woken.load(), 4);
    EXPECT_EQ(shared.e->wait(0), WaitResult::timeout);
}

TEST(ObjectById, FindsLiveObjectsOnly) {
    auto e = win32::createEvent(true, false);
    const uint64_t id = e->id();
    EXPECT_EQ(win32::objectById(id), e);
    // Drops the last shared pointer, not the event's signal. The id was read earlier because the
    // object is gone after this.
    e.reset();
    EXPECT_FALSE(win32::objectById(id));
}

}  // namespace
