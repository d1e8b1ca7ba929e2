// Port writes whose after-write work takes the process lock, against a system that is opened and closed
// by another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "GenTLFixture.h"
#include "TestEnumerator.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/PortAccessHooks.h"

namespace {

constexpr uint64_t kInterfaceUpdateList = 0x01000038;

class PortWriteThreaded : public GenTLFixture {
protected:
    void SetUp() override {
        GenTLFixture::SetUp();
        enumerators_ = std::make_unique<TestEnumerators>(std::vector<std::string>{"IF_A", "IF_B"});
        ASSERT_EQ(GCInitLib(), GC_ERR_SUCCESS);
    }

    // The hook goes first because the second test's hook captures locals that no longer exist
    // here. The library is closed while the enumerators are still alive, and only then are they
    // released.
    void TearDown() override {
        kz::portAccessHooks().beforeAfterWriteLockHook = nullptr;
        GCCloseLib();
        enumerators_.reset();
        GenTLFixture::TearDown();
    }

    std::unique_ptr<TestEnumerators> enumerators_;
};

// The writer may see null, an open handle or one already closed, because current keeps the old
// value after TLClose until the next round stores a new one. Hence both success and
// GC_ERR_INVALID_HANDLE are right answers, and the test ends only if neither thread blocks the
// other for good.
TEST_F(PortWriteThreaded, UpdateCommandsWhileTheSystemOpensAndClosesEnd) {
    constexpr int kRounds = 300;
    std::atomic<TL_HANDLE> current{nullptr};
    std::atomic<bool> done{false};
    std::thread writer([&] {
        while (!done.load()) {
            uint32_t command = 1;
            size_t size = sizeof command;
            const GC_ERROR result = GCWritePort(current.load(), kInterfaceUpdateList, &command, &size);
            EXPECT_TRUE(result == GC_ERR_SUCCESS || result == GC_ERR_INVALID_HANDLE) << result;
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        TL_HANDLE tl = nullptr;
        ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
        current.store(tl);
        std::this_thread::yield();
        ASSERT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    }
    done.store(true);
    writer.join();
}

// Forces one interleaving: the writer parks in the hook inside GCWritePort, the main thread closes
// the system, then the writer goes on and must report an invalid handle.
TEST_F(PortWriteThreaded, AWriteWhoseModuleWentMeanwhileRunsNoWork) {
    TL_HANDLE tl = nullptr;
    ASSERT_EQ(TLOpen(&tl), GC_ERR_SUCCESS);
    std::mutex lock;
    std::condition_variable changed;
    bool reached = false;
    bool go = false;
    kz::portAccessHooks().beforeAfterWriteLockHook = [&] {
        std::unique_lock<std::mutex> guard(lock);
        reached = true;
        changed.notify_all();
        // Waiting releases the mutex, so the main thread can see reached and later set go while
        // the writer is parked.
        changed.wait(guard, [&] { return go; });
    };
    clearLog();
    GC_ERROR result = GC_ERR_SUCCESS;
    std::thread writer([&] {
        uint32_t command = 1;
        size_t size = sizeof command;
        result = GCWritePort(tl, kInterfaceUpdateList, &command, &size);
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return reached; });
    }
    EXPECT_EQ(TLClose(tl), GC_ERR_SUCCESS);
    {
        std::lock_guard<std::mutex> guard(lock);
        go = true;
    }
    changed.notify_all();
    // The join also makes it safe to read result, which the writer sets without a lock.
    writer.join();
    EXPECT_EQ(result, GC_ERR_INVALID_HANDLE);
    EXPECT_NE(log().find("GenTL::portAccess: Invalid handle(source pointer: "), std::string::npos) << log();
    EXPECT_EQ(log().find("Detected interfaces"), std::string::npos) << log();
}

}  // namespace
