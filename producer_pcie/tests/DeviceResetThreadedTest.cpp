// The interface's watcher thread carrying out DeviceReset writes beside the export thread: a reset of an
// open camera, a request left pending while the camera is closed, and closes that stop the watcher while it
// waits for the process lock.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "PcieStreamRig.h"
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
        PcieRig::TearDown();
        kz::InterfaceModulePCIE::setWatcherLockHookForTest(nullptr);
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        kz::pcibus::resetSeam();
        sleeps_.reset();
    }

    // Waits until the watcher has reset the device through its library and restarted it.
    bool waitForReset(kz::DeviceModulePCIE& device) {
        for (int i = 0; i < 2000; ++i) {
            if (occurrences(calls(), "GenTLInterfaceDeviceReset") > 0 && !device.resetPending() &&
                kz::pcibus::callLog().size() >= 4) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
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
    kz::ErrorRecord record;
    size_t size = sizeof record;
    ASSERT_EQ(EventGetData(errors, &record, &size, 0), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(record.code, GC_ERR_ACCESS_DENIED);
    EXPECT_EQ(std::string(record.text), "Device " + id + " has been unplugged.");
    size = sizeof record;
    EXPECT_EQ(EventGetData(errors, &record, &size, 0), GC_ERR_TIMEOUT);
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

// The reset lets go of the driver while the engine thread waits for a transfer: the driver's clean-up ends
// that wait, so every buffer comes back flushed and corrupt, none as a frame, and the disable is not vetoed.
TEST_F(DeviceReset, AResetDuringAnAcquisitionReturnsEveryBufferAndRestartsTheCamera) {
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    char id[256] = {};
    size_t size = sizeof id;
    ASSERT_EQ(DevGetDataStreamID(device, 0, id, &size), GC_ERR_SUCCESS) << lastErrorText();
    DS_HANDLE stream = nullptr;
    ASSERT_EQ(DevOpenDataStream(device, id, &stream), GC_ERR_SUCCESS) << lastErrorText();
    std::vector<BUFFER_HANDLE> buffers(4);
    for (auto& buffer : buffers) {
        ASSERT_EQ(DSAllocAndAnnounceBuffer(stream, kRawSize, nullptr, &buffer), GC_ERR_SUCCESS)
            << lastErrorText();
    }
    cameras_.at(0)->dma().setPacing(kz::sim::Pacing::Manual);
    for (BUFFER_HANDLE buffer : buffers) {
        ASSERT_EQ(DSQueueBuffer(stream, buffer), GC_ERR_SUCCESS) << lastErrorText();
    }
    EVENT_HANDLE newBuffers = nullptr;
    ASSERT_EQ(GCRegisterEvent(stream, EVENT_NEW_BUFFER, &newBuffers), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(DSStartAcquisition(stream, ACQ_START_FLAGS_DEFAULT, kForever), GC_ERR_SUCCESS)
        << lastErrorText();
    ASSERT_EQ(write32(remotePort(device), kAcquisitionCommand, 1), GC_ERR_SUCCESS) << lastErrorText();

    ASSERT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_TRUE(waitForReset(pcieOf(device))) << calls();
    expectDeviceRestart(0);
    EXPECT_EQ(log().find("Failed to rescan the bus"), std::string::npos) << log();

    std::set<BUFFER_HANDLE> seen;
    for (size_t i = 0; i < buffers.size(); ++i) {
        EVENT_NEW_BUFFER_DATA data{};
        size = sizeof data;
        ASSERT_EQ(EventGetData(newBuffers, &data, &size, 5000), GC_ERR_SUCCESS) << lastErrorText();
        EXPECT_TRUE(seen.insert(data.BufferHandle).second);
        uint8_t full[kz::bufferInfoFullSize] = {};
        INFO_DATATYPE type = 0;
        size = sizeof full;
        ASSERT_EQ(DSGetBufferInfo(stream, data.BufferHandle, 1000, &type, full, &size), GC_ERR_SUCCESS);
        EXPECT_EQ(full[16], 1) << "FLUSHED";
        EXPECT_EQ(full[168], 1) << "CORRUPT";
        bool8_t fresh = 1;
        size = sizeof fresh;
        ASSERT_EQ(DSGetBufferInfo(stream, data.BufferHandle, BUFFER_INFO_NEW_DATA, &type, &fresh, &size),
                  GC_ERR_SUCCESS);
        EXPECT_EQ(fresh, 0);
    }
    EXPECT_EQ(log().find("Error in chunk data format"), std::string::npos) << "no trailer was read";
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
