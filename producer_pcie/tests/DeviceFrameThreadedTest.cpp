// The device frame and the locks of the interface and device modules under concurrent consumers, over the
// fake devices: a blocked device operation holds only its device, an interface close waits for a remote
// port access in progress, and the open stream set, the device list and the URL cache stay whole.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "FakeTreeFixture.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/HandleChecks.h"

namespace {

using DeviceFrameThreaded = FakeTree;

// The hook parks DevA's open inside the fake device until the main thread sets release. The calls
// made meanwhile on the interface and on DevB must return; if they needed a lock held by the
// parked open, the test would hang here.
TEST_F(DeviceFrameThreaded, ABlockedDeviceOperationLeavesOtherDevicesAndTheInterface) {
    open({"DevA", "DevB"});
    const DEV_HANDLE a = openDevice("DevA");
    const DEV_HANDLE b = openDevice("DevB");
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    fakeOf(a).operationHook = [&] {
        entered.set_value();
        released.wait();
    };
    DS_HANDLE stream = nullptr;
    std::thread blocked([&] { EXPECT_EQ(DevOpenDataStream(a, "DevA_Stream_0", &stream), GC_ERR_SUCCESS); });
    // Waits until the open is inside the fake device. Without this the calls below could run
    // before anything is blocked and would prove nothing.
    entered.get_future().wait();
    uint32_t count = 0;
    EXPECT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    EXPECT_EQ(count, 2u);
    INFO_DATATYPE type = 0;
    char text[64] = {};
    size_t size = sizeof text;
    EXPECT_EQ(DevGetInfo(b, DEVICE_INFO_ID, &type, text, &size), GC_ERR_SUCCESS);
    EXPECT_STREQ(text, "DevB");
    DS_HANDLE other = nullptr;
    EXPECT_EQ(DevOpenDataStream(b, "DevB_Stream_0", &other), GC_ERR_SUCCESS);
    // The release has to come before the join, since the parked thread ends only after it. The
    // hook is cleared after the join, when that thread is done with it; a second run would throw,
    // as a promise takes one value.
    release.set_value();
    blocked.join();
    fakeOf(a).operationHook = nullptr;
    EXPECT_NE(stream, nullptr);
}

// The read is inside the fake device when the close starts; the close waits for it, then deletes.
TEST_F(DeviceFrameThreaded, AnInterfaceCloseWaitsForARemotePortRead) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    std::promise<void> entered;
    std::atomic<bool> readDone{false};
    fakeOf(device).operationHook = [&] {
        entered.set_value();
        // The delay keeps the read inside the device while the main thread enters IFClose. The
        // flag is set after it, so a close that returned early would find readDone still false.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        readDone = true;
    };
    GC_ERROR readCode = GC_ERR_ERROR;
    std::thread reader([&] {
        uint32_t value = 0;
        size_t size = sizeof value;
        readCode = GCReadPort(port, 0, &value, &size);
    });
    entered.get_future().wait();
    ASSERT_EQ(IFClose(if_), GC_ERR_SUCCESS);
    // Tested before reader.join(), so that it is the close which is shown to have waited and not
    // the join.
    EXPECT_TRUE(readDone.load());
    reader.join();
    EXPECT_EQ(readCode, GC_ERR_SUCCESS);
    uint32_t value = 0;
    size_t size = sizeof value;
    // The port went with its interface, so the old handle is refused as invalid.
    EXPECT_EQ(GCReadPort(port, 0, &value, &size), GC_ERR_INVALID_HANDLE);
}

// Streams are added under a device lock alone while the handle checks read the set under the process lock.
TEST_F(DeviceFrameThreaded, StreamsOnTwoDevicesWhileHandlesAreChecked) {
    open({"DevA", "DevB"});
    const DEV_HANDLE devices[] = {openDevice("DevA"), openDevice("DevB")};
    std::atomic<bool> stop{false};
    std::atomic<void*> seen[2] = {nullptr, nullptr};
    // Takes the process lock anew for each check, so other users of it get their turn. The handle
    // may be null, open or already closed at that moment; an invalid handle is therefore an
    // expected answer and is swallowed.
    std::thread checker([&] {
        while (!stop.load()) {
            for (auto& stream : seen) {
                kz::CLockGuard<kz::CCriticalSection> lock(kz::processLock());
                try {
                    kz::checkStreamHandle(stream.load());
                } catch (const kz::ETLInvalidHandle&) {
                }
            }
        }
    });
    std::vector<std::thread> workers;
    for (int d = 0; d < 2; ++d) {
        workers.emplace_back([&, d] {
            const std::string id = d == 0 ? "DevA_Stream_0" : "DevB_Stream_0";
            for (int i = 0; i < 50; ++i) {
                DS_HANDLE stream = nullptr;
                ASSERT_EQ(DevOpenDataStream(devices[d], id.c_str(), &stream), GC_ERR_SUCCESS);
                // Published before the close, so the checker can meet the stream while it is open,
                // while it is being taken out and after it is gone.
                seen[d] = stream;
                // The handle is turned back into the base port first and then cast down. A direct
                // cast from the handle to DataStreamModule would skip any pointer adjustment
                // between the two types.
                auto* module = static_cast<kz::DataStreamModule*>(static_cast<kz::TransportLayerBasePort*>(stream));
                fakeOf(devices[d]).CloseDataStream(module);
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    stop = true;
    checker.join();
    EXPECT_EQ(FakeDataStream::alive().load(), 0);
}

TEST_F(DeviceFrameThreaded, SelectorWritesWhileUpdatesAddDevices) {
    open({"FakeDev0"});
    fake_->addOnUpdate = true;
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        uint32_t selector = 0;
        while (!stop.load()) {
            // Selectors run from 0 to 39 while the list grows from 1 to 31 devices, so many writes
            // name an index past the end; they too must return success.
            EXPECT_EQ(write(if_, fakereg::deviceSelector, selector++ % 40), GC_ERR_SUCCESS);
        }
    });
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    }
    stop = true;
    writer.join();
    uint32_t count = 0;
    ASSERT_EQ(IFGetNumDevices(if_, &count), GC_ERR_SUCCESS);
    // One device from the start plus one for each of the 30 updates makes 31, so the highest
    // selector that may be read back is 30.
    EXPECT_EQ(count, 31u);
    EXPECT_LE(read(if_, fakereg::deviceSelector), 30u);
}

TEST_F(DeviceFrameThreaded, URLQueriesWhileUpdatesClearTheCache) {
    open({"DevA"});
    const DEV_HANDLE device = openDevice("DevA");
    PORT_HANDLE port = nullptr;
    ASSERT_EQ(DevGetPort(device, &port), GC_ERR_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<int> queries{0};
    std::thread querier([&] {
        while (!stop.load()) {
            char url[256] = {};
            size_t size = sizeof url;
            EXPECT_EQ(GCGetPortURL(port, url, &size), GC_ERR_SUCCESS);
            EXPECT_STREQ(url, "local:fake.xml;0;100?SchemaVersion=1.1.0");
            ++queries;
        }
    });
    // Goes on until there have been at least 200 updates and 200 queries, so a slow querier thread
    // still gets its share of overlap.
    for (int i = 0; i < 200 || queries.load() < 200; ++i) {
        EXPECT_EQ(IFUpdateDeviceList(if_, nullptr, 0), GC_ERR_SUCCESS);
    }
    stop = true;
    querier.join();
    // How many queries reach the device depends on how they interleave with the updates, so a
    // lower bound is all that can be checked.
    EXPECT_GE(fakeOf(device).urlQueries.load(), 1);
}

}  // namespace
