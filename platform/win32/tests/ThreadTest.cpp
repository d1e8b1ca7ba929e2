#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

namespace {

using win32::WaitResult;

unsigned waitForGate(void* gate) {
    static_cast<win32::Event*>(gate)->wait(win32::infinite);
    return 0;
}

// A thread that runs until the gate is set.
std::shared_ptr<win32::Thread> startGated(win32::Event& gate) {
    return win32::startThread(&waitForGate, &gate, 0);
}

TEST(Thread, IsSignalledWhenItsProcedureReturnsAndKeepsTheExitCode) {
    auto gate = win32::createEvent(true, false);
    auto t = win32::startThread(
        [](void* p) -> unsigned {
            static_cast<win32::Event*>(p)->wait(win32::infinite);
            return 42;
        },
        gate.get(), 0);
    ASSERT_TRUE(t);
    EXPECT_NE(t->threadId(), 0u);
    uint32_t code = 0;
    EXPECT_EQ(t->wait(0), WaitResult::timeout);
    EXPECT_FALSE(t->exitCode(code));
    gate->set();
    EXPECT_EQ(t->wait(win32::infinite), WaitResult::signalled);
    EXPECT_TRUE(t->exitCode(code));
    EXPECT_EQ(code, 42u);
}

// The thread's last code: the destructor of a thread-local object, which runs after the procedure has
// returned. It lingers a little, so that a wait that returned before the thread was gone would find it
// still running; the check itself does not depend on the time.
struct LastCode {
    std::atomic<int>* finished = nullptr;
    ~LastCode() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (finished)
            finished->fetch_add(1);
    }
};

unsigned leaveLastCode(void* finished) {
    thread_local LastCode last;
    last.finished = static_cast<std::atomic<int>*>(finished);
    return 7;
}

TEST(Thread, IsSignalledOnlyOnceNothingOfItRunsAnyMore) {
    // A waiter may unload the library of the thread's code as soon as the wait returns.
    constexpr int kThreads = 4;
    std::atomic<int> finished[kThreads] = {};
    std::vector<std::shared_ptr<win32::Thread>> threads;
    for (auto& f : finished) {
        threads.push_back(win32::startThread(&leaveLastCode, &f, 0));
        ASSERT_TRUE(threads.back());
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_EQ(threads[i]->wait(win32::infinite), WaitResult::signalled);
        EXPECT_EQ(finished[i].load(), 1) << i;
        uint32_t code = 0;
        EXPECT_TRUE(threads[i]->exitCode(code));
        EXPECT_EQ(code, 7u);
    }
}

TEST(Thread, ForkedChildStillSeesItsThreadsEnd) {
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "ThreadSanitizer starts no thread in the child of a threaded process";
#endif
    // The parent's threads have been joined by a thread the child does not inherit.
    auto first = win32::startThread([](void*) -> unsigned { return 0; }, nullptr, 0);
    ASSERT_TRUE(first);
    ASSERT_EQ(first->wait(win32::infinite), WaitResult::signalled);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto t = win32::startThread([](void*) -> unsigned { return 3; }, nullptr, 0);
        uint32_t code = 0;
        _exit(t && t->wait(win32::infinite) == WaitResult::signalled && t->exitCode(code) && code == 3 ? 0
                                                                                                       : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(Thread, SmallStackIsRaisedToTheMinimum) {
    struct Probe {
        size_t stack = 0;
    } probe;
    auto t = win32::startThread(
        [](void* p) -> unsigned {
            pthread_attr_t attr;
            pthread_getattr_np(pthread_self(), &attr);
            pthread_attr_getstacksize(&attr, &static_cast<Probe*>(p)->stack);
            pthread_attr_destroy(&attr);
            return 0;
        },
        &probe, 1);
    ASSERT_TRUE(t);
    t->wait(win32::infinite);
    EXPECT_GE(probe.stack, win32::minimumThreadStackSize());
}

TEST(Thread, NameIsCutTo15Characters) {
    auto gate = win32::createEvent(true, false);
    auto t = startGated(*gate);
    EXPECT_TRUE(t->setName("a-very-long-thread-name"));
    char name[32] = {};
    const std::string path = "/proc/self/task/" + std::to_string(t->threadId()) + "/comm";
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(std::fgets(name, sizeof name, f), nullptr);
    std::fclose(f);
    EXPECT_EQ(std::string(name), "a-very-long-thr\n");
    gate->set();
    t->wait(win32::infinite);
}

TEST(Thread, PriorityIsAppliedWhereTheOsAllows) {
    auto gate = win32::createEvent(true, false);
    auto t = startGated(*gate);
    EXPECT_TRUE(t->setPriority(win32::ThreadPriority::lowest));
    EXPECT_GT(getpriority(PRIO_PROCESS, static_cast<id_t>(t->threadId())), 0);
    EXPECT_TRUE(t->setPriority(win32::ThreadPriority::normal));  // may be refused without privilege
    if (geteuid() == 0) {
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(t->threadId())), 0);
    }
    gate->set();
    t->wait(win32::infinite);
    EXPECT_TRUE(t->setPriority(win32::ThreadPriority::highest));  // ended: accepted, nothing applied
}

}  // namespace
