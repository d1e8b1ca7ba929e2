/*
 * Uses named mutexes, semaphores and events from several threads at once. Workers get a handle of
 * their own by name, so exclusion and wake-ups have to pass through the shared object rather than
 * through one common handle. The main thread keeps its handle open until the workers are joined,
 * which keeps the name alive, and it checks the results only after the join.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/NamedObject.h"

using win32::WaitResult;

namespace {

class NamedObjectThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KZ_NAMED_OBJECT_NAMESPACE", ("threaded-" + std::to_string(getpid())).c_str(), 1);
    }
};

}  // namespace

TEST_F(NamedObjectThreaded, HandlesOfOneNamedMutexExcludeEachOther) {
    constexpr int threads = 4;
    constexpr int rounds = 500;
    int counter = 0;  // guarded by the named mutex
    // Held for the whole test: were every handle closed between two workers, the next would create a new
    // mutex of that name, which excludes nothing of the old one.
    auto keep = win32::createNamedMutex("counter", false);
    ASSERT_TRUE(keep);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&counter] {
            auto mutex = win32::createNamedMutex("counter", false);
            ASSERT_TRUE(mutex);
            for (int i = 0; i < rounds; ++i) {
                ASSERT_EQ(mutex->wait(win32::infinite), WaitResult::signalled);
                // A plain int with no atomic access: if two handles failed to exclude each other,
                // updates could get lost and the total would miss 4 * 500 = 2000.
                ++counter;
                ASSERT_TRUE(mutex->release());
            }
        });
    }
    for (auto& w : workers) {
        w.join();
    }
    EXPECT_EQ(counter, threads * rounds);
}

TEST_F(NamedObjectThreaded, SemaphoreHandsOverEveryUnit) {
    // The maximum of 1000 is above the 400 units sent, so the producer can release them all even
    // if the consumer has not started yet.
    auto semaphore = win32::createNamedSemaphore("units", 0, 1000);
    ASSERT_TRUE(semaphore);
    constexpr int units = 400;
    std::vector<int> received;  // written by the consumer only, read after join
    std::thread consumer([&] {
        auto own = win32::openNamedSemaphore("units");
        ASSERT_TRUE(own);
        for (int i = 0; i < units; ++i) {
            ASSERT_EQ(own->wait(win32::infinite), WaitResult::signalled);
            received.push_back(i);
        }
    });
    for (int i = 0; i < units; ++i) {
        ASSERT_TRUE(semaphore->release(1, nullptr));
    }
    consumer.join();
    EXPECT_EQ(received.size(), static_cast<std::size_t>(units));
    // Nothing may be left over: 400 releases were met by 400 waits.
    EXPECT_EQ(semaphore->wait(0), WaitResult::timeout);
}

TEST_F(NamedObjectThreaded, ManualEventReleasesEveryWaiter) {
    auto event = win32::createNamedEvent("gate", true, false);
    ASSERT_TRUE(event);
    std::vector<std::thread> waiters;
    for (int t = 0; t < 4; ++t) {
        waiters.emplace_back([] {
            auto own = win32::openNamedEvent("gate");
            ASSERT_TRUE(own);
            EXPECT_EQ(own->wait(win32::infinite), WaitResult::signalled);
        });
    }
    // Some waiters may not have opened the event yet. It is manual reset and stays set, so late
    // ones pass too.
    event->set();
    for (auto& w : waiters) {
        w.join();
    }
}
