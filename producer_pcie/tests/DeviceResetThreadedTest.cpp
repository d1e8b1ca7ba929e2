// The interface's watcher thread carrying out DeviceReset writes beside the export thread: a reset of an
// open camera, a request left pending while the camera is closed, and closes that stop the watcher while it
// waits for the process lock.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PcieStreamRig.h"
#include "platform/kernel/Fault.h"
#include "producer_pcie/CallerElevation.h"
#include "producer_pcie/ErrorHandler.h"
#include "producer_pcie/InterfaceModulePCIE.h"

namespace {

constexpr uint64_t kDeviceReset = 0x10B0000;

// Holds the watcher before its tries for the process lock while armed.
struct WatcherLatch {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool arrived = false;
    unsigned releases = 0;  // a held watcher goes on at the next release, even when armed again at once

    static WatcherLatch& instance() {
        static WatcherLatch latch;
        return latch;
    }
    static void hook() {
        WatcherLatch& latch = instance();
        std::unique_lock guard(latch.lock);
        if (!latch.armed) {
            return;
        }
        latch.arrived = true;
        latch.changed.notify_all();
        const unsigned seen = latch.releases;
        latch.changed.wait(guard, [&] { return latch.releases != seen; });
    }
    void arm() {
        std::lock_guard guard(lock);
        armed = true;
        arrived = false;
    }
    void waitArrived() {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return arrived; });
    }
    void release() {
        std::lock_guard guard(lock);
        armed = false;
        ++releases;
        changed.notify_all();
    }
};

class DeviceReset : public PcieRig {
protected:
    void SetUp() override {
        PcieRig::SetUp();
        sleeps_ = std::make_unique<ManualSleeps>();
        kz::pcibus::resetSeam();
        kz::setElevationOverrideForTest(kz::ElevationOverride::elevated);
        kz::InterfaceModulePCIE::setWatcherLockHookForTest(&WatcherLatch::hook);
        plug({rigCamera(4, 0xA0)});
        openInterface();
    }
    void TearDown() override {
        WatcherLatch::instance().release();
        kz::kernel::clearFaults();
        PcieRig::TearDown();
        kz::InterfaceModulePCIE::setWatcherLockHookForTest(nullptr);
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        kz::pcibus::resetSeam();
        sleeps_.reset();
    }

    // Waits until the watcher has reset the device through its library and ended the restart of the PCI
    // device, which the caller checks: a failed restart shows at once, with its call log.
    bool waitForReset(kz::DeviceModulePCIE& device) {
        for (int i = 0; i < 2000; ++i) {
            if (occurrences(calls(), "GenTLInterfaceDeviceReset") > 0 && !device.resetPending()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    struct Acquisition {
        DEV_HANDLE device = nullptr;
        std::vector<BUFFER_HANDLE> buffers;
        DS_HANDLE stream = nullptr;
        EVENT_HANDLE newBuffers = nullptr;
    };

    // The first camera opened for control and its stream acquiring into `count` buffers, all in the driver
    // while the camera holds them.
    void startAcquisition(Acquisition& run, size_t count) {
        run.device = openDevice(0);
        ASSERT_NE(run.device, nullptr);
        char id[256] = {};
        size_t size = sizeof id;
        ASSERT_EQ(DevGetDataStreamID(run.device, 0, id, &size), GC_ERR_SUCCESS) << lastErrorText();
        ASSERT_EQ(DevOpenDataStream(run.device, id, &run.stream), GC_ERR_SUCCESS) << lastErrorText();
        run.buffers.resize(count);
        for (auto& buffer : run.buffers) {
            ASSERT_EQ(DSAllocAndAnnounceBuffer(run.stream, kRawSize, nullptr, &buffer), GC_ERR_SUCCESS)
                << lastErrorText();
        }
        cameras_.at(0)->dma().setPacing(kz::sim::Pacing::Manual);
        for (BUFFER_HANDLE buffer : run.buffers) {
            ASSERT_EQ(DSQueueBuffer(run.stream, buffer), GC_ERR_SUCCESS) << lastErrorText();
        }
        ASSERT_EQ(GCRegisterEvent(run.stream, EVENT_NEW_BUFFER, &run.newBuffers), GC_ERR_SUCCESS)
            << lastErrorText();
        ASSERT_EQ(DSStartAcquisition(run.stream, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS)
            << lastErrorText();
        ASSERT_EQ(write32(remotePort(run.device), kAcquisitionCommand, 1), GC_ERR_SUCCESS) << lastErrorText();
    }

    std::unique_ptr<ManualSleeps> sleeps_;
};

TEST_F(DeviceReset, TheWatcherResetsAnOpenCameraThatStaysClosedUntilItsNextOpen) {
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    const std::string id = deviceID(0);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_TRUE(waitForReset(pcieOf(device))) << calls();
    expectDeviceRestart(0);
    EXPECT_FALSE(pcieOf(device).IsOpen());
    expectUnpluggedRecord(errors, id);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_ERROR), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_NE(calls().find("GenTLInterfaceKzEmbeddedDestroyWithoutAccess"), std::string::npos);
    EXPECT_EQ(DevClose(device), GC_ERR_NOT_INITIALIZED);
    DEV_HANDLE again = nullptr;
    ASSERT_EQ(IFOpenDevice(if_, id.c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_SUCCESS)
        << lastErrorText();
    EXPECT_TRUE(pcieOf(again).HasFirmware());
    EXPECT_EQ(DevClose(again), GC_ERR_SUCCESS);
}

TEST_F(DeviceReset, ARequestPendingWhileTheCameraIsClosedIsCarriedOutOnceItIsOpenAgain) {
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    WatcherLatch& latch = WatcherLatch::instance();
    latch.arm();
    latch.waitArrived();
    ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);
    latch.release();
    // A few passes of the watcher over no open camera.
    for (int pass = 0; pass < 3; ++pass) {
        latch.arm();
        latch.waitArrived();
        latch.release();
    }
    EXPECT_EQ(occurrences(calls(), "GenTLInterfaceDeviceReset"), 0u);
    EXPECT_TRUE(kz::pcibus::callLog().empty());
    device = openDevice(0);
    ASSERT_NE(device, nullptr);
    ASSERT_TRUE(waitForReset(pcieOf(device))) << calls();
    expectDeviceRestart(0);
}

// The FLUSHED and CORRUPT state bits of a delivered buffer, and whether it holds new data.
struct ReturnedBuffer {
    bool flushed, corrupt, fresh;
};
ReturnedBuffer returnedBuffer(DS_HANDLE stream, BUFFER_HANDLE buffer) {
    uint8_t full[kz::bufferInfoFullSize] = {};
    INFO_DATATYPE type = 0;
    size_t size = sizeof full;
    EXPECT_EQ(DSGetBufferInfo(stream, buffer, 1000, &type, full, &size), GC_ERR_SUCCESS);
    bool8_t fresh = 1;
    size = sizeof fresh;
    EXPECT_EQ(DSGetBufferInfo(stream, buffer, BUFFER_INFO_NEW_DATA, &type, &fresh, &size), GC_ERR_SUCCESS);
    return {full[16] == 1, full[168] == 1, fresh != 0};
}

// The reset lets go of the driver while the engine thread waits for a transfer: the driver's clean-up ends
// that wait, so every buffer comes back flushed and corrupt, none as a frame, and the disable is not vetoed.
// Queued again while the camera has no library (its raw size reads 0), each comes back corrupt at once.
TEST_F(DeviceReset, AResetDuringAnAcquisitionReturnsEveryBufferAndRestartsTheCamera) {
    Acquisition run;
    startAcquisition(run, 4);
    ASSERT_FALSE(HasFatalFailure());
    const auto& [device, buffers, stream, newBuffers] = run;

    ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_TRUE(waitForReset(pcieOf(device))) << calls();
    expectDeviceRestart(0);
    EXPECT_EQ(log().find("Failed to rescan the bus"), std::string::npos) << log();

    for (const bool queuedAgain : {false, true}) {
        SCOPED_TRACE(queuedAgain ? "queued again without a library" : "in the driver at the reset");
        std::set<BUFFER_HANDLE> seen;
        for (size_t i = 0; i < buffers.size(); ++i) {
            EVENT_NEW_BUFFER_DATA data{};
            size_t size = sizeof data;
            ASSERT_EQ(EventGetData(newBuffers, &data, &size, 5000), GC_ERR_SUCCESS) << lastErrorText();
            EXPECT_TRUE(seen.insert(data.BufferHandle).second);
            const ReturnedBuffer returned = returnedBuffer(stream, data.BufferHandle);
            EXPECT_EQ(returned.flushed, !queuedAgain);
            EXPECT_TRUE(returned.corrupt);
            EXPECT_FALSE(returned.fresh);
        }
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        EXPECT_EQ(EventGetData(newBuffers, &data, &size, 0), GC_ERR_TIMEOUT);
        if (!queuedAgain) {
            EXPECT_FALSE(pcieOf(device).HasFirmware());
            for (BUFFER_HANDLE buffer : buffers) {
                ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS) << lastErrorText();
            }
        }
    }
    EXPECT_EQ(log().find("Error in chunk data format"), std::string::npos) << "no trailer was read";
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS) << lastErrorText();
}

// The engine thread that the clean-up woke in the driver comes out late. Its request keeps the closed
// handle's file, which vetoes a disable, so the reset waits for it before restarting the device.
TEST_F(DeviceReset, AnEngineThreadLateOutOfTheDriverDoesNotVetoTheRestart) {
    Acquisition run;
    startAcquisition(run, 2);
    ASSERT_FALSE(HasFatalFailure());
    const auto& [device, buffers, stream, newBuffers] = run;
    kz::kernel::delayFileReleaseAfter(quill::IOCTL_FPGAUIO_WAIT_BUFFER, 100);

    ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_TRUE(waitForReset(pcieOf(device))) << calls();
    expectDeviceRestart(0);
    EXPECT_EQ(log().find("Failed to rescan the bus"), std::string::npos) << log();
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS) << lastErrorText();
}

// A consumer thread grabs, queues every returned buffer again and reads a camera register while the watcher
// resets the camera. Register reads answer the camera's value until its library goes, then "Firmware library
// is not loaded"; every buffer comes back flushed from the driver or refused without a library, none as a
// frame and none lost.
TEST_F(DeviceReset, AConsumerGrabbingAndReadingRegistersDuringAResetLosesNoBuffer) {
    constexpr uint64_t kPayloadSize = 0x100047C;
    Acquisition run;
    startAcquisition(run, 4);
    ASSERT_FALSE(HasFatalFailure());
    const auto& [device, buffers, stream, newBuffers] = run;
    PORT_HANDLE port = remotePort(device);
    const uint32_t payload = read32(port, kPayloadSize);

    std::atomic<bool> stop{false}, refusedARead{false};
    std::atomic<size_t> returnedCount{0};
    std::vector<ReturnedBuffer> returned;  // the consumer's until it is joined
    std::set<GC_ERROR> readResults;
    bool readTheCameraValue = true;
    size_t outstanding = buffers.size();
    std::thread consumer([&] {
        while (!stop.load()) {
            uint32_t value = 0;
            size_t length = sizeof value;
            const GC_ERROR read = GCReadPort(port, kPayloadSize, &value, &length);
            readResults.insert(read);
            if (read == GC_ERR_NOT_INITIALIZED)
                refusedARead = true;
            if (read == GC_ERR_SUCCESS && value != payload)
                readTheCameraValue = false;
            EVENT_NEW_BUFFER_DATA data{};
            length = sizeof data;
            if (EventGetData(newBuffers, &data, &length, 5) != GC_ERR_SUCCESS)
                continue;
            --outstanding;
            returned.push_back(returnedBuffer(stream, data.BufferHandle));
            ++returnedCount;
            if (DSQueueBuffer(stream, data.BufferHandle) == GC_ERR_SUCCESS)
                ++outstanding;
        }
    });
    ASSERT_EQ(write32(port, kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    const bool reset = waitForReset(pcieOf(device));
    // Until the consumer has seen buffers come back after the reset, some of them refused without a library.
    for (int i = 0; i < 2000 && reset; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (refusedARead.load() && returnedCount.load() >= 2 * buffers.size())
            break;
    }
    stop = true;
    consumer.join();
    ASSERT_TRUE(reset) << calls();
    expectDeviceRestart(0);
    while (outstanding > 0) {
        EVENT_NEW_BUFFER_DATA data{};
        size_t size = sizeof data;
        ASSERT_EQ(EventGetData(newBuffers, &data, &size, 5000), GC_ERR_SUCCESS) << lastErrorText();
        --outstanding;
        returned.push_back(returnedBuffer(stream, data.BufferHandle));
    }
    size_t flushed = 0, refused = 0;
    for (const ReturnedBuffer& buffer : returned) {
        EXPECT_TRUE(buffer.corrupt);
        EXPECT_FALSE(buffer.fresh);
        ++(buffer.flushed ? flushed : refused);
    }
    EXPECT_EQ(flushed, buffers.size()) << "the buffers in the driver at the reset";
    EXPECT_GE(refused, buffers.size());
    EXPECT_TRUE(readTheCameraValue);
    EXPECT_EQ(readResults.count(GC_ERR_NOT_INITIALIZED), 1u);
    for (GC_ERROR result : readResults)
        EXPECT_TRUE(result == GC_ERR_SUCCESS || result == GC_ERR_NOT_INITIALIZED) << result;
    uint32_t value = 0;
    size_t size = sizeof value;
    EXPECT_EQ(GCReadPort(port, kPayloadSize, &value, &size), GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(log().find("GenTL::portAccess: Firmware library is not loaded."), std::string::npos) << log();
    EXPECT_EQ(DSClose(stream), GC_ERR_SUCCESS) << lastErrorText();
}

// IFClose and GCCloseLib stop the watcher under the process lock while it waits to try for that lock.
TEST_F(DeviceReset, ACloseWhileTheWatcherWaitsForTheLockEndsAndRunsNoReset) {
    for (const bool wholeLibrary : {false, true}) {
        SCOPED_TRACE(wholeLibrary ? "GCCloseLib" : "IFClose");
        if (wholeLibrary) {
            // A re-opened interface keeps its watcher stopped: a new library cycle makes a new one.
            ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
            tl_ = nullptr;
            openInterface();
        }
        DEV_HANDLE device = openDevice(0);
        ASSERT_NE(device, nullptr);
        kz::InterfaceModulePCIE* iface = kz::InterfaceModulePCIE::instance();
        WatcherLatch& latch = WatcherLatch::instance();
        latch.arm();
        latch.waitArrived();
        ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
        GC_ERROR closed = GC_ERR_ERROR;
        std::thread closer([&] { closed = wholeLibrary ? GCCloseLib() : IFClose(if_); });
        while (iface->watcherRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        latch.release();
        closer.join();
        EXPECT_EQ(closed, GC_ERR_SUCCESS);
        EXPECT_EQ(occurrences(calls(), "GenTLInterfaceDeviceReset"), 0u);
        EXPECT_TRUE(kz::pcibus::callLog().empty());
    }
    tl_ = nullptr;
}

}  // namespace
