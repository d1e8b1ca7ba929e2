// A PCIe camera's library copy under concurrent use: remote-port reads while another thread opens and closes
// the camera with re-inits that fail, and a library closed with the camera still open.

#include <atomic>
#include <sstream>
#include <thread>

#include "PcieRig.h"

namespace {

// Two tests drive one camera's library copy from a reader thread and from the main thread. The
// first keeps a port handle in use across repeated opens and closes, half of them scripted to
// fail. The second leaves the camera open through GCCloseLib and then judges the order of the
// library's calls from the log, which callsOfThisProcess reduces to this process.
constexpr uint64_t kPayloadSize = 0x100047C;

using PcieLifecycle = PcieRig;

// The calls of this process in the double's log, in order.
std::vector<std::string> callsOfThisProcess(const std::string& log) {
    std::vector<std::string> names;
    std::istringstream lines(log);
    std::string pid, name;
    while (lines >> pid >> name) {
        // Entries are pairs of process id and call name; those of other processes are dropped, so
        // they cannot disturb the order.
        if (pid == std::to_string(getpid()))
            names.push_back(name);
    }
    return names;
}

TEST_F(PcieLifecycle, ReadsGoOnWhileTheCameraIsOpenedAndClosedWithFailingReInits) {
    plug({rigCamera(4, 0xA0)});
    openInterface();
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr);
    PORT_HANDLE port = remotePort(device);
    const std::string id = deviceID(0);
    ASSERT_EQ(DevClose(device), GC_ERR_SUCCESS);

    std::atomic<bool> stop{false};
    std::atomic<int> readsDone{0};
    std::thread reader([&] {
        while (!stop.load()) {
            uint32_t value = 0;
            size_t size = sizeof value;
            // A read may fail while the camera is closed or its init has failed. A successful one
            // must give the full value, 307200 + 4096 = 311296.
            if (GCReadPort(port, kPayloadSize, &value, &size) == GC_ERR_SUCCESS) {
                EXPECT_EQ(value, 640u * 480u + 4096u);
            }
            ++readsDone;
        }
    });
    int opened = 0;
    for (int round = 0; round < 12; ++round) {
        // Even rounds script a failure and odd rounds clear it, six of each in twelve.
        scriptValue("kzOrbaQUILL.T0", "failInit", round % 2 == 0 ? 1 : 0);
        DEV_HANDLE handle = nullptr;
        const GC_ERROR result = IFOpenDevice(if_, id.c_str(), DEVICE_ACCESS_CONTROL, &handle);
        if (result == GC_ERR_SUCCESS) {
            ++opened;
            EXPECT_EQ(DevClose(handle), GC_ERR_SUCCESS);
        } else {
            EXPECT_EQ(result, GC_ERR_NOT_INITIALIZED);
        }
    }
    // The reader uses locals by reference, so it is joined before they go.
    stop.store(true);
    reader.join();
    EXPECT_GT(opened, 0);
    EXPECT_GT(readsDone.load(), 0);
}

TEST_F(PcieLifecycle, ClosingTheLibraryWithTheCameraOpenStopsTheEventThreadBeforeTheUnload) {
    plug({rigCamera(4, 0xA0)});
    openInterface();
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_EXCLUSIVE);
    ASSERT_NE(device, nullptr);
    std::thread reader([&] {
        PORT_HANDLE port = remotePort(device);
        for (int i = 0; i < 50; ++i) {
            uint32_t value = 0;
            size_t size = sizeof value;
            GCReadPort(port, kPayloadSize, &value, &size);
        }
    });
    reader.join();
    ASSERT_EQ(GCCloseLib(), GC_ERR_SUCCESS);
    // The handle ended with GCCloseLib, so the fixture must not keep it.
    tl_ = nullptr;
    const std::vector<std::string> names = callsOfThisProcess(calls());
    // Searching backwards finds each call's last occurrence. A log ending in fetch end, destroy,
    // unload gives the distances 2, 1, 0.
    const auto lastFetch = std::find(names.rbegin(), names.rend(), "GenTLInterfaceFetchEvent:end");
    const auto destroy = std::find(names.rbegin(), names.rend(), "GenTLInterfaceKzEmbeddedDestroy");
    const auto unload = std::find(names.rbegin(), names.rend(), "unload");
    ASSERT_NE(lastFetch, names.rend());
    ASSERT_NE(destroy, names.rend());
    ASSERT_NE(unload, names.rend());
    // Reverse iterators: a smaller distance from the end is later.
    EXPECT_GT(lastFetch - names.rbegin(), destroy - names.rbegin());
    EXPECT_GT(destroy - names.rbegin(), unload - names.rbegin());
}

}  // namespace
