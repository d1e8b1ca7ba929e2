#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/win32/NamedObject.h"
#include "platform/win32/Process.h"
#include "platform/win32/Sync.h"

namespace {

using win32::WaitResult;
using namespace std::chrono_literals;

// Names of this process only, so that parallel test processes never meet.
std::string uniqueName(const char* base) {
    static int counter = 0;
    return std::string(base) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

TEST(WaitAnyNamed, FirstSignalledNamedEventWinsAndOnlyItIsTaken) {
    auto manual = win32::createNamedEvent(uniqueName("manual"), true, false);
    auto automatic = win32::createNamedEvent(uniqueName("auto"), false, false);
    auto other = win32::createNamedEvent(uniqueName("other"), false, false);
    ASSERT_TRUE(manual && automatic && other);
    const std::array<win32::Handle, 3> all{manual, automatic, other};
    EXPECT_EQ(WaitResult::timeout, win32::waitAny(all, 0).result);
    EXPECT_EQ(WaitResult::timeout, win32::waitAny(all, 20).result);
    automatic->set();
    other->set();
    auto r = win32::waitAny(all, 0);
    EXPECT_EQ(WaitResult::signalled, r.result);
    EXPECT_EQ(1u, r.index);
    EXPECT_EQ(WaitResult::timeout, automatic->wait(0));  // taken
    EXPECT_EQ(WaitResult::signalled, other->wait(0));     // left alone
    manual->set();
    for (int i = 0; i < 2; ++i) {
        r = win32::waitAny(all, 0);
        EXPECT_EQ(WaitResult::signalled, r.result);
        EXPECT_EQ(0u, r.index);  // a manual-reset event stays set
    }
}

TEST(WaitAnyNamed, SetFromAnotherThreadEndsTheWaitAndLocalObjectsCannotJoin) {
    auto first = win32::createNamedEvent(uniqueName("first"), true, false);
    auto second = win32::createNamedEvent(uniqueName("second"), true, false);
    const std::array<win32::Handle, 2> both{first, second};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        second->set();
    });
    const auto r = win32::waitAny(both, 10000);
    setter.join();
    EXPECT_EQ(WaitResult::signalled, r.result);
    EXPECT_EQ(1u, r.index);
    const std::array<win32::Handle, 2> mixed{first, win32::createEvent(true, true)};
    EXPECT_EQ(WaitResult::failed, win32::waitAny(mixed, 0).result);
    const std::array<win32::Handle, 2> withNull{first, nullptr};
    EXPECT_EQ(WaitResult::failed, win32::waitAny(withNull, 0).result);
    // Named semaphores take part too: a unit is taken from the one that has it.
    auto semaphore = win32::createNamedSemaphore(uniqueName("semaphore"), 1, 2);
    const std::array<win32::Handle, 2> withSemaphore{first, semaphore};
    first->reset();
    const auto s = win32::waitAny(withSemaphore, 0);
    EXPECT_EQ(WaitResult::signalled, s.result);
    EXPECT_EQ(1u, s.index);
    EXPECT_EQ(WaitResult::timeout, win32::waitAny(withSemaphore, 10).result);
}

TEST(WaitAnyNamed, AWakeOfAnotherWaitersEventIsPassedOn) {
    // Two threads wait on the same auto-reset event, one of them through waitAny together with an event it
    // takes instead: the other thread still gets the first event.
    auto shared = win32::createNamedEvent(uniqueName("shared"), false, false);
    auto mine = win32::createNamedEvent(uniqueName("mine"), false, false);
    std::atomic<int> plainResult{-1};
    std::thread plain([&] { plainResult = static_cast<int>(shared->wait(10000)); });
    std::this_thread::sleep_for(20ms);
    mine->set();
    shared->set();
    const std::array<win32::Handle, 2> objects{mine, shared};
    const auto r = win32::waitAny(objects, 10000);
    EXPECT_EQ(WaitResult::signalled, r.result);
    plain.join();
    // One of the two waiters took `shared`; the other took `mine` or found `shared` left for it.
    const bool waitAnyTookShared = r.index == 1;
    EXPECT_EQ(waitAnyTookShared ? static_cast<int>(WaitResult::timeout) : static_cast<int>(WaitResult::signalled),
              plainResult.load());
}

TEST(Process, ExitedChildIsSignalledReapedOrNotLivingProcessesAreNot) {
    auto self = win32::openProcess(static_cast<std::uint32_t>(::getpid()));
    ASSERT_TRUE(self);
    EXPECT_EQ(WaitResult::timeout, self->wait(0));
    // Process 1 lives and usually belongs to another user.
    if (auto init = win32::openProcess(1)) {
        EXPECT_EQ(WaitResult::timeout, init->wait(0));
    }

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(0);
    auto process = win32::openProcess(static_cast<std::uint32_t>(child));
    ASSERT_TRUE(process);
    EXPECT_EQ(WaitResult::signalled, process->wait(10000));  // a zombie until reaped
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_EQ(WaitResult::signalled, process->wait(0));
    EXPECT_FALSE(win32::openProcess(static_cast<std::uint32_t>(child)));  // gone once reaped
    EXPECT_FALSE(win32::openProcess(0));
}

}  // namespace
