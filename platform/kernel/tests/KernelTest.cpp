/*
 * Runs the simulated kernel's events, timers, pool and MDL calls directly, and sends reads, writes
 * and controls through win32 device handles to a test driver bound to a simulated PCI camera. The
 * request and Plug and Play tests that need a bound driver build a TestDevice, whose constructor
 * takes the device from the bus to an interface path that open() then uses. The bus, the kernel
 * object, injected faults, the request recorder and the clock are reached through singletons or
 * free functions, so state left set can carry into a later test. Threads are mostly ordered by
 * polling a counter or an answer from the driver.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/kernel/Dma.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"
#include "platform/kernel/Timer.h"
#include "platform/win32/DeviceIo.h"
#include "tests/support/Eventually.h"
#include "KzTestPaths.h"

namespace {

namespace kk = kz::kernel;
namespace sim = kz::sim;
using namespace std::chrono_literals;

constexpr kk::Guid kTestInterface{0x1D2C3B4A, 0x5E6F, 0x4071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// Laid out as ctlCode in Wdm.h does it: device type 0x22, access 0, functions 0 to 4 and method 3.
// For example 0x00220013 is 0x22 << 16 | 4 << 2 | 3. The test driver has to use the same values.
constexpr std::uint32_t kHold = 0x00220003, kRelease = 0x00220007, kTimeout = 0x0022000B,
                        kLateRequests = 0x0022000F, kHolding = 0x00220013;
constexpr std::uint64_t kHoldOffset = 0xF000;  // a read the test driver holds until its file's clean-up

// A device with the test driver bound to it.
class TestDevice {
public:
    // The function is on the bus and the driver is registered before the rescan, so one scan can
    // find the node and bind it. Nothing is asserted here: without a match instanceId or path
    // stays empty, and a test has to notice through the path or an invalid file.
    TestDevice() {
        sim::QuillCameraConfig config;
        config.deviceId = 0x7777;
        function = std::make_shared<sim::QuillCamera>(config);
        sim::PciBus::instance().plugIn(function);
        kk::Kernel::instance().installDriver({"kztest", KZ_TEST_DRIVER_PATH, {"PCI\\VEN_4B5A&DEV_7777"}});
        kk::Kernel::instance().rescan();
        // A node may still be listed after its device was removed, so those are skipped; among the
        // live matches the last one wins. The comparison takes the last hardware ID, which
        // requires a list that is not empty.
        for (const auto& node : kk::Kernel::instance().deviceNodes()) {
            if (!node.removed && node.hardwareIds.back() == "PCI\\VEN_4B5A&DEV_7777") instanceId = node.instanceId;
        }
        const auto paths = kk::Kernel::instance().interfacePaths(kTestInterface, instanceId, true);
        if (!paths.empty()) path = paths.front();
    }
    // The rescan lets the kernel see the removal before it shuts down. Locals are destroyed in
    // reverse order, so a file declared after the TestDevice is gone before its device is pulled
    // out.
    ~TestDevice() {
        sim::PciBus::instance().pullOut(function);
        kk::Kernel::instance().rescan();
        kk::Kernel::instance().shutdown();
    }
    // The error code is dropped; callers check valid() on the result instead.
    win32::DeviceFile open(bool overlapped) const {
        std::uint32_t error = 0;
        return win32::DeviceFile::open(path, overlapped, &error);
    }
    std::shared_ptr<sim::QuillCamera> function;
    std::string instanceId, path;
};

TEST(KernelEvent, NotificationStaysSetSynchronizationReleasesOne) {
    kk::KernelEvent notification, synchronization;
    notification.initialize(kk::KernelEvent::Type::Notification, false);
    synchronization.initialize(kk::KernelEvent::Type::Synchronization, true);
    // A timeout of zero polls: the wait returns at once, with STATUS_TIMEOUT when the event is not
    // signalled.
    const std::int64_t zero = 0;
    EXPECT_EQ(kk::STATUS_TIMEOUT, notification.wait(kk::ProcessorMode::Kernel, false, &zero));
    // set() returns the state before the call, hence 0 for the first and 1 for the repeated one.
    EXPECT_EQ(0, notification.set());
    EXPECT_EQ(1, notification.set());
    EXPECT_EQ(kk::STATUS_SUCCESS, notification.wait(kk::ProcessorMode::Kernel, false, &zero));
    EXPECT_EQ(kk::STATUS_SUCCESS, notification.wait(kk::ProcessorMode::Kernel, false, &zero));
    // This event was initialized signalled. The first wait succeeds and resets it, so the second
    // one times out.
    EXPECT_EQ(kk::STATUS_SUCCESS, synchronization.wait(kk::ProcessorMode::Kernel, false, &zero));
    EXPECT_EQ(kk::STATUS_TIMEOUT, synchronization.wait(kk::ProcessorMode::Kernel, false, &zero));
}

TEST(KernelEvent, AlertableUserWaitsWakeForAlertsOnly) {
    kk::KernelEvent event;
    event.initialize(kk::KernelEvent::Type::Notification, false);
    for (bool apc : {false, true}) {
        kk::NTSTATUS result = kk::STATUS_PENDING;
        pthread_t thread{};
        std::atomic<bool> started{false};
        std::thread waiter([&] {
            thread = pthread_self();
            // Stored after the thread handle, so the main thread reads a handle that is already
            // written. The waiter may still be short of its wait at this point, which is why the
            // alert below is repeated until it reports success.
            started = true;
            // Without a timeout and with nobody setting the event, the alert or the APC is what
            // ends this wait.
            result = event.wait(kk::ProcessorMode::User, true, nullptr);
        });
        while (!started) std::this_thread::yield();
        while (!(apc ? kk::queueUserApc(thread) : kk::alertThread(thread))) std::this_thread::sleep_for(1ms);
        waiter.join();
        EXPECT_EQ(apc ? kk::STATUS_USER_APC : kk::STATUS_ALERTED, result);
    }
    EXPECT_FALSE(kk::alertThread(pthread_self()));  // not waiting
}

TEST(KernelEvent, ASetAtDispatchLevelSignalsAtOnceAndWakesItsWaiterOnceTheSetterDropsBelowIt) {
    kk::KernelEvent event;
    event.initialize(kk::KernelEvent::Type::Notification, false);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(kk::STATUS_SUCCESS, event.wait(kk::ProcessorMode::Kernel, false, nullptr));
        returned = true;
    });
    while (kk::kernelEventWaiters() == 0) std::this_thread::yield();
    // The loop above has seen the waiter counted, so the set below meets a thread that is already
    // waiting and not one that would find the event signalled on arrival.
    const kk::KIRQL old = kk::raiseIrql(kk::DISPATCH_LEVEL);
    EXPECT_EQ(0, event.set());
    EXPECT_TRUE(event.signalled());
    // Leaves a waiter that was woken too early the time to store returned; without the pause the
    // next check could pass merely because that thread had not run yet.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(returned);  // the spin lock holder's processor is not given up
    kk::lowerIrql(old);
    waiter.join();
    EXPECT_TRUE(returned);
}

TEST(KernelEvent, AWaiterMayEndTheEventsLifeAsSoonAsItsWaitReturns) {
    // Six successive rounds cover both event types with and without a raised setter: round 0 is a
    // raised notification, round 1 a plain synchronization, round 2 a plain notification and round
    // 3 a raised synchronization. The many repetitions vary how the two threads interleave.
    for (int round = 0; round < 500; ++round) {
        auto event = std::make_unique<kk::KernelEvent>();
        event->initialize(round % 2 ? kk::KernelEvent::Type::Synchronization : kk::KernelEvent::Type::Notification,
                          false);
        // Takes the raw pointer because the main thread destroys the event while this thread may
        // still be inside set(). That holds only if set() leaves the event's memory alone once the
        // waiter can return.
        std::thread setter([target = event.get(), raised = round % 3 == 0] {
            const kk::KIRQL old = raised ? kk::raiseIrql(kk::DISPATCH_LEVEL) : kk::currentIrql();
            target->set();
            if (raised) kk::lowerIrql(old);
        });
        // Negative timeouts are relative and count units of 100 ns: 100,000,000 of them make 10 s.
        // A lost wake-up thus fails the test instead of hanging it.
        const std::int64_t tenSeconds = -100'000'000;
        EXPECT_EQ(kk::STATUS_SUCCESS, event->wait(kk::ProcessorMode::Kernel, false, &tenSeconds));
        event.reset();  // while the setter may still be waking
        setter.join();
    }
}

// The threads a periodic timer's DPC ran on, in order.
struct DpcRuns {
    // Guards threads, which the DPC appends to while the test reads it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    // Returns at once when enough runs are already recorded, and false when 10 s pass without
    // reaching the count.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return threads.size() >= count; });
    }
};

TEST(Timer, AHostRunsDueDpcsInItsOwnWakeUpsAndHandsThemBackWhileItBlocksElsewhere) {
    DpcRuns runs;
    kk::Dpc dpc;
    kk::initializeDpc(
        &dpc,
        [](kk::Dpc*, void* context, void*, void*) {
            auto* r = static_cast<DpcRuns*>(context);
            std::lock_guard lock(r->mutex);
            r->threads.push_back(std::this_thread::get_id());
            r->changed.notify_all();
        },
        &runs);
    kk::Timer timer;
    kk::initializeTimer(&timer);
    enum Phase { Serving, Blocked, Done };
    std::atomic<int> phase{Serving}, sleeping{0};
    std::thread host([&] {
        kk::TimerHost timers;
        while (phase.load() == Serving) {
            // A negative result means that no timer is set, and it is passed on to wait() as the
            // due time.
            const std::int64_t due = timers.serve();
            // Published before the wait begins, so the timer below may be set just before the host
            // blocks as well as while it is blocked.
            sleeping.store(due < 0);
            timers.wait(-1, due);  // nothing set: only a set timer ends the wait
        }
        // The host thread and its TimerHost stay alive through the blocked phase, so it is
        // suspend() that moves the DPCs to the other thread, not the end of the host.
        timers.suspend();
        while (phase.load() == Blocked) std::this_thread::sleep_for(1ms);
    });
    while (!sleeping.load()) std::this_thread::sleep_for(1ms);
    // The first due time is 10,000 units of 100 ns, or 1 ms, from now; the timer then repeats,
    // which supplies the many runs counted below.
    kk::setTimer(&timer, -10000, 1, &dpc);
    ASSERT_TRUE(runs.waitFor(10));
    const std::thread::id hostId = host.get_id();
    {
        std::lock_guard lock(runs.mutex);
        for (const auto& id : runs.threads) EXPECT_EQ(id, hostId);  // the timer thread stayed asleep
    }
    std::size_t served;
    {
        std::lock_guard lock(runs.mutex);
        // Counted before the phase changes. A few more runs may still land on the host until it
        // suspends, so the test asks for 20 beyond this number, for example 32 after 12, and looks
        // at the last thread alone.
        served = runs.threads.size();
    }
    phase.store(Blocked);
    ASSERT_TRUE(runs.waitFor(served + 20));  // the timer thread took over
    {
        std::lock_guard lock(runs.mutex);
        EXPECT_NE(runs.threads.back(), hostId);
    }
    // The order matters because the DPC, the timer and runs are locals: cancelling stops new runs,
    // and the flush lets queued ones finish before the timer is deleted and the objects go out of
    // scope.
    kk::cancelTimer(&timer);
    phase.store(Done);
    host.join();
    kk::flushQueuedDpcs();
    kk::deleteTimer(&timer);
}

// Receive work taken in before a timer's due time, by a batch of its own or as a source's probe reports it:
// the timer runs only once the work was handed over.
TEST(Timer, ADueTimerWaitsForTheReceiveWorkThatArrivedBeforeIt) {
    std::atomic<int> runs{0};
    kk::Dpc dpc;
    kk::initializeDpc(
        &dpc, [](kk::Dpc*, void* context, void*, void*) { ++*static_cast<std::atomic<int>*>(context); }, &runs);
    kk::Timer timer;
    kk::initializeTimer(&timer);
    // With the clock frozen the timer cannot come due through real time passing, but has to wait
    // for advanceClock.
    kk::freezeClock();
    std::atomic<std::int64_t> probed{kk::kNoReceiveWork};
    const kk::ReceiveProbe probe([&] { return probed.load(); });
    for (const bool byProbe : {false, true}) {
        SCOPED_TRACE(byProbe ? "probe" : "batch");
        const int before = runs.load();
        // Optional, so that the batch can begin inside the loop and exists in the first round
        // alone; in the second round the probe's time stands for the pending work.
        std::optional<kk::ReceiveWork> batch;
        if (byProbe)
            probed.store(sim::machineCounter().now());
        else
            batch.emplace();
        // Set after the receive work began, so the work is older than the due time 1 ms later.
        // That order is what makes the timer wait.
        kk::setTimer(&timer, -10000, 0, &dpc);
        // Compared with a snapshot because the counter still includes the holds of the earlier
        // round.
        const std::uint64_t holds = kk::timerHoldsForReceive();
        // Runs on a thread of its own because the call must be free to block while the timer is
        // held. The count checked after the join relies on the DPC having run by the time
        // advanceClock returns.
        std::thread clock([] { kk::advanceClock(20000); });
        EXPECT_TRUE(kztest::eventually([&] { return kk::timerHoldsForReceive() > holds; }));
        EXPECT_EQ(before, runs.load());
        if (byProbe) {
            // The probe is merely a function that gets asked, so its new answer is stored first
            // and then announced; announced the other way round, a check could still read the old
            // time.
            probed.store(kk::kNoReceiveWork);
            kk::receiveHandedOver();
        } else {
            batch->handedOver();
        }
        clock.join();
        EXPECT_EQ(before + 1, runs.load());
    }
    kk::thawClock();
    kk::deleteTimer(&timer);
}

TEST(Pool, FaultsHitTheNthCallOnce) {
    constexpr std::uint32_t tag = kk::poolTag("TeSt");
    // Arms the second allocation from here, so a and c succeed and b fails.
    kk::injectFault(kk::FaultPoint::PoolAllocation, 2, kk::STATUS_INSUFFICIENT_RESOURCES);
    void* a = kk::allocatePool(kk::PoolType::NonPaged, 8, tag);
    void* b = kk::allocatePool(kk::PoolType::NonPaged, 8, tag);
    void* c = kk::allocatePool(kk::PoolType::NonPaged, 8, tag);
    EXPECT_NE(nullptr, a);
    EXPECT_EQ(nullptr, b);
    EXPECT_NE(nullptr, c);
    // The failed allocation is not counted, leaving a and c outstanding under this tag.
    EXPECT_EQ(2u, kk::outstandingPool(tag));
    kk::freePool(a, tag);
    kk::freePool(c, tag);
    EXPECT_EQ(0u, kk::outstandingPool(tag));
}

TEST(Mdl, ProbeRefusesPagesThatAreNotMapped) {
    // Three pages, taken as 4096 bytes each. The last is unmapped below, which leaves pages 0 and
    // 1 valid.
    void* region = ::mmap(nullptr, 3 * 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, region);
    auto* bytes = static_cast<std::uint8_t*>(region);
    ::munmap(bytes + 2 * 4096, 4096);  // a hole at the end
    // Bytes 100 to 4099 cross from page 0 into page 1, both mapped. The offset is 100 because mmap
    // returns a page-aligned address.
    kk::Mdl* inside = kk::allocateMdl(bytes + 100, 4000);
    ASSERT_NE(nullptr, inside);
    EXPECT_EQ(100u, kk::mdlByteOffset(inside));
    EXPECT_EQ(kk::STATUS_SUCCESS, kk::probeAndLockPages(inside, kk::ProcessorMode::User, kk::LockOperation::IoModifyAccess));
    // Starts on mapped page 1 and runs through the hole at page 2, so a probe of the first page
    // alone would miss the fault.
    kk::Mdl* across = kk::allocateMdl(bytes + 4096, 8192);
    EXPECT_EQ(kk::STATUS_ACCESS_VIOLATION,
              kk::probeAndLockPages(across, kk::ProcessorMode::User, kk::LockOperation::IoModifyAccess));
    // The refused probe left nothing locked. Hence one list is unlocked below, while both are
    // freed.
    EXPECT_EQ(1u, kk::lockedMdls());
    kk::unlockPages(inside);
    kk::freeMdl(inside);
    kk::freeMdl(across);
    EXPECT_EQ(0u, kk::outstandingMdls());
    ::munmap(bytes, 2 * 4096);
}

TEST(IoManager, SequentialQueueAnswersReadsAtTheirOffset) {
    TestDevice device;
    ASSERT_FALSE(device.path.empty());
    auto file = device.open(false);
    ASSERT_TRUE(file.valid());
    std::uint64_t value = 0;
    std::uint32_t read = 0;
    // The driver answers with the offset itself. This one needs 33 bits, so an offset cut to 32
    // bits on the way would show in the value.
    EXPECT_EQ(0u, file.readAt(&value, 8, 0x123456789ull, &read));
    EXPECT_EQ(8u, read);
    EXPECT_EQ(0x123456789ull, value);
}

TEST(IoManager, HeldRequestCompletesLaterThroughTheOverlappedRecord) {
    TestDevice device;
    auto file = device.open(true);
    ASSERT_TRUE(file.valid());
    auto event = win32::createEvent(true, false);
    // The answer arrives after control() has returned, so the record and out must both outlive the
    // request.
    win32::Overlapped overlapped(event);
    std::uint32_t out = 0, returned = 0;
    EXPECT_EQ(win32::error::ioPending, file.control(kHold, nullptr, 0, &out, 4, &returned, &overlapped));
    EXPECT_EQ(win32::error::ioIncomplete, win32::DeviceFile::overlappedResult(overlapped, &returned, false));
    // Releasing the held request completes it, which signals the event in its record; the result
    // then reports the 4 bytes of out.
    EXPECT_EQ(0u, file.control(kRelease, nullptr, 0, nullptr, 0, &returned));
    EXPECT_EQ(win32::WaitResult::signalled, event->wait(10000));
    EXPECT_EQ(0u, win32::DeviceFile::overlappedResult(overlapped, &returned, true));
    EXPECT_EQ(4u, returned);
}

// A control of a synchronous handle that the driver holds, sent from another thread.
std::thread holdControl(win32::DeviceFile& file, std::uint32_t& error) {
    // Captures file and error by reference: both must outlive the thread, and error may be read
    // only after the join.
    return std::thread([&file, &error] {
        std::uint32_t out = 0, returned = 0;
        error = file.control(kHold, nullptr, 0, &out, 4, &returned);
    });
}

TEST(IoManager, HeldRequestOfASynchronousHandleBlocksTheCaller) {
    TestDevice device;
    auto file = device.open(false);
    // Starts at a value other than the expected 0, so a result that was not stored cannot pass for
    // success.
    std::uint32_t error = 99;
    std::thread caller = holdControl(file, error);
    // The release goes through a second handle because the first is synchronous and busy with the
    // held control. It is repeated until it succeeds, as the hold may not have reached the driver
    // yet.
    auto other = device.open(false);
    std::uint32_t returned = 0;
    while (other.control(kRelease, nullptr, 0, nullptr, 0, &returned) != 0) std::this_thread::sleep_for(1ms);
    caller.join();
    EXPECT_EQ(0u, error);
}

// Asks the test driver through a handle of its own.
std::uint32_t askDriver(const TestDevice& device, std::uint32_t code) {
    auto file = device.open(false);
    std::uint32_t answer = 99, returned = 0;
    EXPECT_EQ(0u, file.control(code, nullptr, 0, &answer, 4, &returned));
    return answer;
}

// A read waiting behind a held one in the sequential queue passed the handle's check before the close: the
// close cancels it instead of letting it reach the driver after the clean-up.
TEST(IoManager, CloseCancelsARequestThatHasNotReachedTheDriver) {
    TestDevice device;
    auto file = device.open(false);
    // The record serves as a signal here: a request that appears in it is known to be under way.
    // Waiting for one entry before starting the second read keeps the held read ahead of it in the
    // queue.
    kk::startRecordingUserRequests();
    std::uint32_t heldError = 99, waitingError = 99;
    std::thread held([&] {
        std::uint64_t value = 0;
        std::uint32_t read = 0;
        heldError = file.readAt(&value, 8, kHoldOffset, &read);
    });
    while (kk::recordedUserRequests().size() < 1) std::this_thread::sleep_for(1ms);
    std::thread waiting([&] {
        std::uint64_t value = 0;
        std::uint32_t read = 0;
        waitingError = file.readAt(&value, 8, 0x10, &read);
    });
    while (kk::recordedUserRequests().size() < 2) std::this_thread::sleep_for(1ms);
    kk::stopRecordingUserRequests();
    // Closes the handle while two threads are still inside readAt, but leaves the DeviceFile
    // object itself alive for them and for the last check.
    file.closeHandle();
    held.join();
    waiting.join();
    EXPECT_EQ(win32::error::operationAborted, heldError);  // the driver's clean-up ended it
    EXPECT_EQ(win32::error::operationAborted, waitingError);
    // Asks the driver itself, since both reads would report operationAborted even if the second
    // had reached it after the clean-up.
    EXPECT_EQ(0u, askDriver(device, kLateRequests));
    std::uint64_t value = 0;
    std::uint32_t read = 0;
    EXPECT_EQ(win32::error::invalidHandle, file.readAt(&value, 8, 0x10, &read));
}

// The clean-up runs at once, but the file object, and with it the veto of a removal, stays until the request
// the driver holds returned.
TEST(IoManager, FileObjectOutlivesItsCloseUntilItsRequestsReturned) {
    TestDevice device;
    auto file = device.open(false);
    std::uint32_t error = 99;
    std::thread caller = holdControl(file, error);
    while (askDriver(device, kHolding) != 1) std::this_thread::sleep_for(1ms);
    file.closeHandle();
    EXPECT_EQ(kk::STATUS_INVALID_DEVICE_STATE, kk::Kernel::instance().disableDevice(device.instanceId));
    {
        // A scope of its own closes this handle before the device is disabled again; left open, it
        // would veto the removal by itself.
        auto other = device.open(false);
        std::uint32_t returned = 0;
        EXPECT_EQ(0u, other.control(kRelease, nullptr, 0, nullptr, 0, &returned));
    }
    caller.join();
    EXPECT_EQ(0u, error);
    EXPECT_EQ(kk::STATUS_SUCCESS, kk::Kernel::instance().disableDevice(device.instanceId));
    EXPECT_EQ(kk::STATUS_SUCCESS, kk::Kernel::instance().enableDevice(device.instanceId));
}

TEST(IoManager, SuccessClassStatusIsNoErrorAndShowsInTheRecord) {
    TestDevice device;
    auto file = device.open(false);
    win32::Overlapped overlapped;
    std::uint32_t returned = 0;
    EXPECT_EQ(0u, file.control(kTimeout, nullptr, 0, nullptr, 0, &returned, &overlapped));
    // STATUS_TIMEOUT counts as success, so the call returns 0 and the exact status can be seen in
    // the record alone.
    EXPECT_EQ(kk::STATUS_TIMEOUT, overlapped.status());
    // A code outside the five the tests define, which the driver rejects.
    EXPECT_EQ(win32::error::invalidFunction, file.control(0x0022FFFF, nullptr, 0, nullptr, 0, &returned));
}

TEST(IoManager, UserRequestFaultsHitTheNthRequestOfTheirKindAndEveryRequestIsRecorded) {
    TestDevice device;
    auto file = device.open(false);
    kk::startRecordingUserRequests();
    // Faults are counted per kind: the read at 0x48 is the second read and fails, while the
    // control further down is the first of its kind.
    kk::injectUserRequestFault(kk::UserRequestKind::Read, 2, kk::STATUS_UNSUCCESSFUL);
    kk::injectUserRequestFault(kk::UserRequestKind::DeviceControl, 1, kk::STATUS_INVALID_DEVICE_REQUEST);
    std::uint64_t value = 0;
    std::uint32_t done = 0;
    EXPECT_EQ(0u, file.readAt(&value, 8, 0x40, &done));
    EXPECT_EQ(win32::error::genFailure, file.readAt(&value, 8, 0x48, &done));
    EXPECT_EQ(0u, done);
    EXPECT_EQ(0u, file.readAt(&value, 4, 0x50, &done));  // the fault hit once
    std::uint32_t out = 0;
    // The same code succeeds in the test above, so the failure here comes from the injected fault.
    EXPECT_EQ(win32::error::invalidFunction, file.control(kTimeout, nullptr, 0, &out, 4, &done));
    file.writeAt(&value, 4, 0x60, &done);  // the test driver has no write queue; the request is recorded all the same
    kk::stopRecordingUserRequests();
    // Sent after recording stopped, so six requests leave five entries.
    EXPECT_EQ(0u, file.readAt(&value, 4, 0x70, &done));
    const auto log = kk::recordedUserRequests();
    ASSERT_EQ(5u, log.size());
    // The fields are kind, offset, length and code. Both faulted requests appear too, and the
    // control's length of 4 is that of its output, as it has no input.
    const kk::UserRequestRecord expected[] = {{kk::UserRequestKind::Read, 0x40, 8, 0},
                                              {kk::UserRequestKind::Read, 0x48, 8, 0},
                                              {kk::UserRequestKind::Read, 0x50, 4, 0},
                                              {kk::UserRequestKind::DeviceControl, 0, 4, kTimeout},
                                              {kk::UserRequestKind::Write, 0x60, 4, 0}};
    for (std::size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(expected[i].kind, log[i].kind) << i;
        EXPECT_EQ(expected[i].offset, log[i].offset) << i;
        EXPECT_EQ(expected[i].length, log[i].length) << i;
        EXPECT_EQ(expected[i].code, log[i].code) << i;
    }
    // Faults are not tied to this test's device, so they are cleared before another test sends
    // requests.
    kk::clearFaults();
}

TEST(Pnp, DisableIsVetoedWhileAFileIsOpen) {
    TestDevice device;
    auto file = device.open(false);
    EXPECT_EQ(kk::STATUS_INVALID_DEVICE_STATE, kk::Kernel::instance().disableDevice(device.instanceId));
    file.close();
    EXPECT_EQ(kk::STATUS_SUCCESS, kk::Kernel::instance().disableDevice(device.instanceId));
    EXPECT_TRUE(kk::Kernel::instance().interfacePaths(kTestInterface, device.instanceId, true).empty());
    std::uint32_t error = 0;
    // The path found before the disabling no longer opens anything. Once the device is enabled
    // again the same string works, as the last check shows.
    EXPECT_FALSE(win32::DeviceFile::open(device.path, false, &error).valid());
    EXPECT_EQ(win32::error::fileNotFound, error);
    EXPECT_EQ(kk::STATUS_SUCCESS, kk::Kernel::instance().enableDevice(device.instanceId));
    EXPECT_TRUE(device.open(false).valid());
}

TEST(Pnp, DeviceWithoutDriverIsListedUnbound) {
    sim::QuillCameraConfig config;
    // The test driver is installed for device 7777, so this ID finds no match and the node stays
    // without a service.
    config.deviceId = 0x1234;
    auto function = std::make_shared<sim::QuillCamera>(config);
    sim::PciBus::instance().plugIn(function);
    kk::Kernel::instance().rescan();
    bool found = false;
    for (const auto& node : kk::Kernel::instance().deviceNodes()) {
        if (node.hardwareIds.back() != "PCI\\VEN_4B5A&DEV_1234") continue;
        found = true;
        EXPECT_TRUE(node.service.empty());
        EXPECT_FALSE(node.started);
        // Position 0 makes this a prefix check; the part after the last backslash is left open.
        // The subsystem and revision come from the camera's default configuration, as the test
        // sets the device ID alone.
        EXPECT_EQ(0, node.instanceId.find("PCI\\VEN_4B5A&DEV_1234&SUBSYS_01134B5A&REV_04\\"));
    }
    EXPECT_TRUE(found);
    // No TestDevice cleans up here, so the test takes its function off the bus and lets the kernel
    // notice.
    sim::PciBus::instance().pullOut(function);
    kk::Kernel::instance().rescan();
}

}  // namespace
