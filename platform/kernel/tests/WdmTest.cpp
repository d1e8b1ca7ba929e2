/*
 * Exercises a small WDM driver through win32-style device handles and checks what comes back to
 * the caller: data, error codes, cancellation, clean-up at close, device lifetime and timer ticks.
 * Each test runs on a fixture that installs and starts the driver first and stops it afterwards.
 * Requests travel from a DeviceFile call to the driver's dispatch routines. Those that the driver
 * holds are watched through an Overlapped record until a release, a cancel or a close ends them.
 * Counters of live packets, memory lists, devices and timers show whether anything was left
 * behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Timer.h"
#include "platform/kernel/Wdm.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/DeviceIo.h"
#include "KzTestPaths.h"

namespace {

namespace kk = kz::kernel;

// Builds the codes by the same formula as the driver, which keeps its own list, so both lists must
// change together.
constexpr std::uint32_t code(std::uint32_t function) {
    return kk::ctlCode(kk::FILE_DEVICE_NETWORK, function, kk::METHOD_BUFFERED, kk::FILE_ANY_ACCESS);
}
constexpr std::uint32_t kEcho = code(0x801), kHold = code(0x802), kReleaseAll = code(0x803),
                        kOverstate = code(0x804), kProcess = code(0x805), kStartTimer = code(0x806),
                        kTicks = code(0x807), kWaitAtDispatch = code(0x808), kFail = code(0x809);
constexpr const char* kPath = "\\\\.\\kzwdmtest";

class WdmDriver : public ::testing::Test {
protected:
    void SetUp() override {
        kk::Kernel::instance().installDriver({"kzwdmtest", KZ_WDM_TEST_DRIVER_PATH, {}});
        ASSERT_EQ(kk::STATUS_SUCCESS, kk::Kernel::instance().startDriver("kzwdmtest"));
    }
    void TearDown() override {
        // Some tests have already stopped the driver themselves, so this call has to tolerate a
        // second stop.
        kk::Kernel::instance().stopDriver("kzwdmtest");
        kk::flushIoWork();
        // Undoes the freeze of the timer test, so that a manual clock does not leak into the next
        // test.
        kk::thawClock();
    }
    // A pid of 0 stands for the test's own process. The check is an EXPECT because an ASSERT
    // cannot be used in a function that returns a value, so a failed open still hands back its
    // file.
    static win32::DeviceFile open(std::uint32_t pid = 0) {
        std::uint32_t error = 0;
        win32::DeviceFile f = win32::DeviceFile::openAsProcess(kPath, true, pid, &error);
        EXPECT_EQ(0u, error);
        return f;
    }
};

TEST_F(WdmDriver, OpensByLinkOnlyAndRecordsTheOpeningProcess) {
    std::uint32_t error = 0;
    EXPECT_FALSE(win32::DeviceFile::open("\\\\.\\nosuchdevice", false, &error).valid());
    EXPECT_EQ(win32::error::fileNotFound, error);
    for (std::uint32_t pid : {0u, 4242u}) {
        win32::DeviceFile f = open(pid);
        std::uint32_t got = 0, returned = 0;
        EXPECT_EQ(0u, f.control(kProcess, nullptr, 0, &got, 4, &returned));
        EXPECT_EQ(pid ? pid : static_cast<std::uint32_t>(::getpid()), got);
        EXPECT_EQ(4u, returned);
    }
}

// Echoing 3 bytes into a buffer of 5 reports 3 and leaves the last two at 0xAA.
TEST_F(WdmDriver, BufferedOutputIsCopiedBackOnSuccessOnly) {
    win32::DeviceFile f = open();
    const std::uint8_t in[3] = {1, 2, 3};
    std::vector<std::uint8_t> out(5, 0xAA);
    std::uint32_t returned = 0;
    EXPECT_EQ(0u, f.control(kEcho, in, 3, out.data(), 5, &returned));
    EXPECT_EQ(3u, returned);
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 0xAA, 0xAA}), out);
    // A warning copies what it reports; an error copies nothing, whatever its information.
    std::vector<std::uint8_t> small(2, 0xAA);
    EXPECT_EQ(win32::error::moreData, f.control(kEcho, in, 3, small.data(), 2, &returned));
    EXPECT_EQ((std::vector<std::uint8_t>{0xAA, 0xAA}), small);
    EXPECT_EQ(win32::error::invalidParameter, f.control(kFail, nullptr, 0, out.data(), 5, &returned));
    // The failing request filled its system buffer with 0xEE and reported 5 bytes, yet the earlier
    // echo must still stand here.
    EXPECT_EQ((std::vector<std::uint8_t>{1, 2, 3, 0xAA, 0xAA}), out);
}

// Two reads wait at once, and cancelling by the first record must leave the second pending. The
// release then completes that one with its full length, 7.
TEST_F(WdmDriver, DirectReadIsHeldAndCancelledByItsRecord) {
    win32::DeviceFile f = open();
    std::vector<std::uint8_t> a(100), b(7);
    win32::Overlapped first, second;
    std::uint32_t got = 0;
    EXPECT_EQ(win32::error::ioPending, f.read(a.data(), 100, &got, &first));
    EXPECT_EQ(win32::error::ioPending, f.read(b.data(), 7, &got, &second));
    EXPECT_EQ(0x5A, a[99]);  // written through the list, straight into the caller's memory
    f.cancelIoEx(&first);
    EXPECT_EQ(win32::error::operationAborted, win32::DeviceFile::overlappedResult(first, &got, true));
    EXPECT_EQ(0u, got);
    EXPECT_FALSE(second.completed());
    std::uint32_t returned = 0;
    EXPECT_EQ(0u, f.control(kReleaseAll, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(0u, win32::DeviceFile::overlappedResult(second, &got, true));
    EXPECT_EQ(7u, got);
    EXPECT_EQ(0u, kk::outstandingMdls());
}

TEST_F(WdmDriver, CancelIoTakesOnlyTheCallingThreadsRequests) {
    win32::DeviceFile f = open();
    win32::Overlapped mine, theirs;
    std::uint32_t returned = 0;
    EXPECT_EQ(win32::error::ioPending, f.control(kHold, nullptr, 0, nullptr, 0, &returned, &mine));
    // The second request is issued and its thread joined before cancelIo runs, so the request must
    // outlast the thread that made it. The later cancelIoEx without a record takes it regardless
    // of thread.
    std::thread([&] {
        EXPECT_EQ(win32::error::ioPending, f.control(kHold, nullptr, 0, nullptr, 0, &returned, &theirs));
    }).join();
    f.cancelIo();
    EXPECT_TRUE(mine.wait(5000));
    EXPECT_EQ(kk::STATUS_CANCELLED, mine.status());
    EXPECT_FALSE(theirs.completed());
    f.cancelIoEx();
    EXPECT_TRUE(theirs.wait(5000));
}

TEST_F(WdmDriver, DestructionCancelsAndWaitsAndCleanupRunsAtClose) {
    // Declared outside the block so that the record outlives the file and can be inspected after
    // the destructor has run.
    win32::Overlapped held;
    {
        win32::DeviceFile f = open();
        std::uint32_t returned = 0;
        EXPECT_EQ(win32::error::ioPending, f.control(kHold, nullptr, 0, nullptr, 0, &returned, &held));
    }
    EXPECT_TRUE(held.completed());
    EXPECT_EQ(kk::STATUS_CANCELLED, held.status());
    EXPECT_EQ(0u, kk::liveIrps());
}

// Here the handle is closed explicitly while another thread waits on the record. The driver's
// clean-up routine finds the packet by its file object and ends it as cancelled.
TEST_F(WdmDriver, ClosingBesideAWaitingRequestEndsItThroughCleanupAndRefusesNewOnes) {
    win32::DeviceFile f = open();
    win32::Overlapped held;
    std::uint32_t returned = 0;
    EXPECT_EQ(win32::error::ioPending, f.control(kHold, nullptr, 0, nullptr, 0, &returned, &held));
    bool ended = false;
    std::thread waiter([&] { ended = held.wait(5000); });
    f.closeHandle();
    waiter.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(kk::STATUS_CANCELLED, held.status());
    std::uint8_t out[4] = {};
    EXPECT_EQ(win32::error::invalidHandle, f.control(kEcho, out, 4, out, 4, &returned));
    EXPECT_EQ(0u, kk::liveIrps());
}

// Stopping the driver removes the link, so a new open fails, but the open handle keeps the device
// object counted until it closes.
TEST_F(WdmDriver, ADeviceDeletedWhileOpenGoesWithItsLastHandle) {
    win32::DeviceFile f = open();
    const std::size_t before = kk::liveDeviceObjects();
    kk::Kernel::instance().stopDriver("kzwdmtest");
    EXPECT_EQ(before, kk::liveDeviceObjects());
    std::uint32_t error = 0;
    EXPECT_FALSE(win32::DeviceFile::open(kPath, false, &error).valid());
    f.close();
    EXPECT_EQ(before - 1, kk::liveDeviceObjects());
}

TEST_F(WdmDriver, TimerDpcsRunAtDispatchLevelOnTheManualClock) {
    EXPECT_EQ(std::vector<std::uint32_t>{10000}, kk::timerResolutionRequests());
    // The clock is frozen before the timer starts, so that real time cannot add ticks.
    kk::freezeClock();
    win32::DeviceFile f = open();
    std::uint32_t returned = 0;
    EXPECT_EQ(0u, f.control(kStartTimer, nullptr, 0, nullptr, 0, &returned));
    std::uint32_t state[2] = {};
    kk::advanceClock(9'999);
    EXPECT_EQ(0u, f.control(kTicks, nullptr, 0, state, 8, &returned));
    EXPECT_EQ(0u, state[0]);
    // 9,999 plus 50,001 makes 60,000 units of 100 ns, or 6 ms. With the first tick due at 10,000
    // and a period of 1 ms, that gives exactly 6 ticks.
    kk::advanceClock(50'001);
    EXPECT_EQ(0u, f.control(kTicks, nullptr, 0, state, 8, &returned));
    EXPECT_EQ(6u, state[0]);
    EXPECT_EQ(kk::DISPATCH_LEVEL, state[1]);
    EXPECT_EQ(1u, kk::activeTimers());
    f.close();
    kk::Kernel::instance().stopDriver("kzwdmtest");
    EXPECT_EQ(0u, kk::activeTimers());
    EXPECT_TRUE(kk::timerResolutionRequests().empty());
}

TEST_F(WdmDriver, KernelDebugPrintReachesTheDebugOutput) {
    win32::DebugOutputCapture capture;
    // -1073741823 and 0xC0000001 are the same 32-bit pattern, printed once as signed and once as
    // hexadecimal.
    kk::debugPrint("%s(%d): %d(0x%08x)\n", "Routine", 143, -1073741823, 0xC0000001u);
    EXPECT_EQ("Routine(143): -1073741823(0xc0000001)\n", capture.text());
}

class WdmDriverDeath : public WdmDriver {
protected:
    void SetUp() override {
        // The threadsafe style runs the test program anew for the child, whereas a plain fork
        // would carry over just the calling thread.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        WdmDriver::SetUp();
    }
};

// With 4 bytes of output the driver reports 5, which must end the process with this message.
TEST_F(WdmDriverDeath, MoreInformationThanTheOutputStopsTheMachine) {
    EXPECT_DEATH(
        {
            win32::DeviceFile f = open();
            std::uint8_t out[4];
            std::uint32_t returned = 0;
            f.control(kOverstate, nullptr, 0, out, 4, &returned);
        },
        "more information than its output buffer");
}

// The driver waits up to 1 ms while it holds a spin lock, and that must end the process.
TEST_F(WdmDriverDeath, AWaitAtDispatchLevelStopsTheMachine) {
    EXPECT_DEATH(
        {
            win32::DeviceFile f = open();
            std::uint32_t returned = 0;
            f.control(kWaitAtDispatch, nullptr, 0, nullptr, 0, &returned);
        },
        "non-zero time-out at DISPATCH_LEVEL");
}

}  // namespace
