/*
 * Tests a lock that admits many readers or one writer, both by its internal counts and by stress.
 * Holder threads enter and stay until told to leave, while the test polls the counts to know when
 * another thread is queued, so the order of entry is fixed without relying on sleeps. The counts
 * read as waiting readers, waiting writers and active, where active is -1 for a writer and
 * otherwise the number of readers inside. The last test drops this choreography and lets six
 * threads compete.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "producer_pcie/SingleWriteMultipleReadAccess.h"

namespace kz {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in namespace kz, where
// Counts lives.
void PrintTo(const CSingleWriteMultipleReadAccess::Counts& c, std::ostream* os) {
    *os << "{waitingReaders " << c.waitingReaders << ", waitingWriters " << c.waitingWriters << ", active "
        << c.active << "}";
}

}  // namespace kz

namespace {

using Guard = kz::CSingleWriteMultipleReadAccess;
using Counts = Guard::Counts;

// Waits until the guard's counts satisfy the condition: a thread counted as waiting has left the count
// lock and blocks (or is about to block) on its semaphore.
void waitFor(Guard& guard, const std::function<bool(const Counts&)>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition(guard.countsForTest())) {
        // A fatal assertion returns only from this helper; the calling test carries on after a
        // timeout and fails further on its own checks.
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the guard never reached the expected counts";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// A thread that enters the guard, says so, and leaves when told.
class Holder {
public:
    // The thread uses this and the guard by reference, so the guard must be declared before its
    // holders in order to outlive them. Entering and leaving happen on the same thread.
    Holder(Guard& guard, bool exclusive) : thread_([this, &guard, exclusive] {
        exclusive ? guard.lockExclusive() : guard.lockShared();
        inside_ = true;
        while (!leave_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        guard.unlock();
    }) {}
    ~Holder() {
        leave_ = true;
        thread_.join();
    }
    bool inside() const { return inside_; }
    // Gives up silently after 30 seconds, so callers confirm the entry through inside() or the
    // counts.
    void waitInside() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!inside_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void leave() { leave_ = true; }

private:
    std::atomic<bool> inside_{false};
    std::atomic<bool> leave_{false};
    // Declared last so that both flags are initialised before the thread that uses them starts.
    std::thread thread_;
};

TEST(SingleWriteMultipleReadAccess, AFreeGuardIsEnteredAtOnceAndLeavingItChangesNothing) {
    Guard guard;
    guard.lockExclusive();
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, -1}));
    guard.unlock();
    guard.lockShared();
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 1}));
    guard.unlock();
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 0}));
    // An unlock with nobody inside must leave the counts at zero rather than push active to -1 or
    // 1.
    guard.unlock();
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 0}));
}

TEST(SingleWriteMultipleReadAccess, AWaitingWriterHoldsBackNewReadersAndEntersFirst) {
    Guard guard;
    Holder first(guard, false);
    Holder second(guard, false);
    first.waitInside();
    second.waitInside();
    ASSERT_EQ(guard.countsForTest(), (Counts{0, 0, 2}));

    Holder writer(guard, true);
    waitFor(guard, [](const Counts& c) { return c.waitingWriters == 1; });
    Holder third(guard, false);  // blocks behind the waiting writer although only readers are inside
    waitFor(guard, [](const Counts& c) { return c.waitingReaders == 1; });
    EXPECT_EQ(guard.countsForTest(), (Counts{1, 1, 2}));

    first.leave();
    waitFor(guard, [](const Counts& c) { return c.active == 1; });
    EXPECT_FALSE(writer.inside());
    second.leave();
    writer.waitInside();
    EXPECT_TRUE(writer.inside());
    // The second reader's exit let the writer in: active went from 1 to 0 and then -1, with the
    // third thread still queued as a reader.
    EXPECT_EQ(guard.countsForTest(), (Counts{1, 0, -1}));
    EXPECT_FALSE(third.inside());

    writer.leave();
    third.waitInside();
    EXPECT_TRUE(third.inside());
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 1}));
}

TEST(SingleWriteMultipleReadAccess, ALeavingWriterAdmitsAllWaitingReadersAtOnce) {
    Guard guard;
    guard.lockExclusive();
    Holder first(guard, false);
    Holder second(guard, false);
    waitFor(guard, [](const Counts& c) { return c.waitingReaders == 2; });
    EXPECT_EQ(guard.countsForTest(), (Counts{2, 0, -1}));

    // The leaving writer does the counting for those it wakes, turning {2, 0, -1} into {0, 0, 2}
    // within this call.
    guard.unlock();
    // Both counted in by the leaving writer, before either has woken.
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 2}));
    first.waitInside();
    second.waitInside();
    EXPECT_TRUE(first.inside());
    EXPECT_TRUE(second.inside());
}

TEST(SingleWriteMultipleReadAccess, ReadersAndWritersNeverMeetInside) {
    Guard guard;
    // Plain data guarded only by the guard: a missing hand-over shows as a race under ThreadSanitizer.
    int64_t value = 0;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> violations{0};
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                guard.lockExclusive();
                if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0)
                    ++violations;
                ++value;
                // The marker is lowered before the unlock; afterwards, the next thread to enter
                // could still see it and count a false violation.
                writersInside.fetch_sub(1);
                guard.unlock();
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Declared first in the loop body, so it is released at the end of the round,
                // after readersInside has gone down.
                kz::CSharedAccessGuard shared(guard);
                readersInside.fetch_add(1);
                if (writersInside.load() != 0)
                    ++violations;
                if (value < 0)
                    ++violations;
                readersInside.fetch_sub(1);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(violations.load(), 0);
    // Two writers with 2000 rounds each make 4000; a lost increment would leave less.
    EXPECT_EQ(value, 2 * kRounds);
    EXPECT_EQ(guard.countsForTest(), (Counts{0, 0, 0}));
}

}  // namespace
