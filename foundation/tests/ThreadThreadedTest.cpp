/*
 * Checks the life of a thread object: starting, asking it to stop, joining and priority. The
 * running flag is a request the procedure may poll, not a sign that the thread is alive, and end()
 * clears it before waiting.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>

#include "foundation/SyncObj.h"
#include "foundation/Thread.h"
#include "platform/win32/Faults.h"

namespace {

unsigned waitForGate(void* p) {
    static_cast<kz::CEvent*>(p)->wait(kz::waitInfinite);
    return 0;
}

TEST(CThread, EndWithoutThreadReturnsAtOnce) {
    kz::CThread t;
    EXPECT_TRUE(t.end(0));
    EXPECT_FALSE(t.isRunning());
}

TEST(CThread, BeginReportsAThreadThatCouldNotBeCreated) {
    kz::CThread t;
    win32::failCall(win32::Fault::startThread);
    EXPECT_FALSE(t.beginDefault([](void*) -> unsigned { return 0; }, nullptr));
    // After a failed start nothing is attached, so there is nothing to wait for.
    EXPECT_TRUE(t.end(0));
}

TEST(CThread, EndTimesOutAndKeepsTheThreadUntilItReturns) {
    kz::CEvent gate(true, false);
    kz::CThread t;
    ASSERT_TRUE(t.beginDefault(&waitForGate, &gate));
    EXPECT_TRUE(t.isRunning());
    // The gate is still shut, so the wait runs out. The stop request stands, but the thread stays
    // attached for the second end() to join.
    EXPECT_FALSE(t.end(0));
    EXPECT_FALSE(t.isRunning());
    gate.set();
    EXPECT_TRUE(t.end(kz::waitInfinite));
    EXPECT_TRUE(t.end(0));  // nothing attached any more
}

TEST(CThread, RunningFlagOutlivesAProcedureThatReturnedOnItsOwn) {
    std::atomic<bool> returned{false};
    kz::CThread t;
    ASSERT_TRUE(t.begin(
        [](void* p) -> unsigned {
            static_cast<std::atomic<bool>*>(p)->store(true);
            return 0;
        },
        64 * 1024, &returned));
    while (!returned.load())
        kz::CEvent(true, false).wait(1);
    // The procedure has finished its work, yet only end() or clearRunningFlag() resets the flag.
    EXPECT_TRUE(t.isRunning());
    t.clearRunningFlag();
    EXPECT_FALSE(t.isRunning());
    EXPECT_TRUE(t.end(kz::waitInfinite));
}

TEST(CThread, ProcedureLoopsUntilEnd) {
    struct Work {
        kz::CThread thread;
        std::atomic<int> rounds{0};
    } work;
    ASSERT_TRUE(work.thread.beginDefault(
        [](void* p) -> unsigned {
            auto* w = static_cast<Work*>(p);
            while (w->thread.isRunning()) {
                w->rounds.fetch_add(1);
                kz::CEvent(true, false).wait(1);
            }
            return 0;
        },
        &work));
    // Waits for one full entry into the loop; an earlier end() could clear the flag before the
    // procedure first looks at it.
    while (work.rounds.load() == 0)
        kz::CEvent(true, false).wait(1);
    EXPECT_TRUE(work.thread.end(kz::waitInfinite));
}

TEST(CThread, UnknownPriorityAppliesNormal) {
    kz::CEvent gate(true, false);
    kz::CThread t;
    // Set before the start, so the new thread must take it over. It shows as a positive nice
    // value, meaning below normal.
    t.setPriority(1);
    ASSERT_TRUE(t.beginDefault(&waitForGate, &gate));
    const auto tid = static_cast<id_t>(t.threadId());
    EXPECT_GT(getpriority(PRIO_PROCESS, tid), 0);
    t.setPriority(9);
    // The number is kept as given, although an unknown one acts as normal, which is nice value 0.
    EXPECT_EQ(t.priority(), 9);
    if (geteuid() == 0) {  // raising the priority back needs the privilege
        EXPECT_EQ(getpriority(PRIO_PROCESS, tid), 0);
    }
    gate.set();
    EXPECT_TRUE(t.end(kz::waitInfinite));
}

}  // namespace
