// The device handlers' worker threads without a window, over the device operations scenario: results left
// for the creator after the join, exceptions handed over to it, and the reboot wait on the replaced clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <wx/init.h>

#include "HandlerTestEnvironment.h"
#include "tools/camdesk/handlers/WorkerThreads.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"

namespace {

using namespace kzKESTO::acquire;
using handlers_test::FakeClock;
using handlers_test::simLines;
using Lines = std::vector<std::string>;

// The scenario is chosen once for the suite, while each test gets a device manager of its own. The
// members' order matters: toolkit_ is declared before manager_, so wxWidgets is initialised first
// and released only after the manager is gone.
class WorkerThreads : public testing::Test {
protected:
    static void SetUpTestSuite() { handlers_test::useScenario("DeviceOperations.xml"); }
    void SetUp() override { manager_ = std::make_unique<DeviceManager>(); }
    // An unknown serial is reported with its text but does not end the test; the caller then gets
    // null.
    Device* device(const char* serial) {
        Device* found = manager_->findDevice(dmdsmSerial, serial);
        EXPECT_NE(found, nullptr) << serial;
        return found;
    }
    // The result of the device's own "UpdateBootProgrammer@i", called on a worker.
    static int updateBootProgrammer(Device* d) {
        const ComponentLocator locator(d->hDev());
        UpdateBootProgrammerThread update{Method(locator.findComponent("UpdateBootProgrammer@i"))};
        // The call returns only after the worker has been joined, so the result can be read on the
        // next line without a lock.
        runDeviceWorker(update, nullptr, 0);
        return update.result;
    }
    // The process ID keeps test programs running side by side from sharing a file. Without
    // KZ_TEST_BUILD_DIR, process 4711 gets "/tmp/worker-4711-sets.xml" for "sets.xml".
    static std::string scratchFile(const std::string& name) {
        const char* build = std::getenv("KZ_TEST_BUILD_DIR");
        return std::string(build ? build : "/tmp") + "/worker-" + std::to_string(::getpid()) + "-" + name;
    }

    wxInitializer toolkit_;
    std::unique_ptr<DeviceManager> manager_;
};

TEST_F(WorkerThreads, ARefusedFirstSaveIsRetriedWithoutTheFlagAndTheLoadWritesTheSetsBack) {
    Device* d = device("SETS0001");
    const FunctionInterface functionInterface(d);
    const GenICam::UserSetFeatures userSets(d, "Base");
    userSets.kzUserData.writeS("kept");
    const std::string file = scratchFile("sets.xml");

    // Starting at -1 makes the 0 below proof that the worker stored its result.
    int result = -1;
    SaveSettingThread save(functionInterface, wxString::FromUTF8(file), &result);
    runDeviceWorker(save, nullptr, 0);
    EXPECT_EQ(result, 0);
    // Two attempts in order: 0xc1000 is refused, then the same flags without bit 0x40000, which is
    // 0x81000, succeed. The creator sees only the final 0.
    EXPECT_EQ(simLines("SETS0001", "save"),
              (Lines{file + " flags 0xc1000 -> refused", file + " flags 0x81000 -> 0"}));
    std::ifstream in(file);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_NE(saved.str().find("kzUserData\tkept\n"), std::string::npos) << saved.str();

    // The value has to differ from the saved one, otherwise the last read could not tell a load
    // that wrote it back from one that did nothing.
    userSets.kzUserData.writeS("changed");
    result = -1;
    LoadSettingThread load(functionInterface, wxString::FromUTF8(file), &result);
    runDeviceWorker(load, nullptr, 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(simLines("SETS0001", "load"), Lines{file + " flags 0x1000 -> 0"});
    EXPECT_EQ(userSets.kzUserData.readS(), "kept");
    std::remove(file.c_str());

    // A load the device cannot do is its result, not an exception.
    LoadSettingThread missing(functionInterface, wxString::FromUTF8(scratchFile("none.xml")), &result);
    // The result still holds the 0 of the load before, so the error code must come from this run.
    runDeviceWorker(missing, nullptr, 0);
    EXPECT_EQ(result, DEVHUB_INTERNAL_ERROR);
}

TEST_F(WorkerThreads, WhatAStepRaisesReachesTheCreatorAfterTheJoin) {
    Device* d = device("SETS0001");
    const GenICam::FileAccessFeatures fileAccess(d, "Base");
    // This device's file operations know neither "Delete" nor "KzFlashWrite": the selector write raises.
    int erased = 12345;
    // The result pointer is written only when the step completes: after the exception the 12345 is
    // still there.
    EraseFlashThread erase(fileAccess, &erased);
    EXPECT_THROW(runDeviceWorker(erase, nullptr, 0), KestoZeverivException);
    EXPECT_EQ(erased, 12345);
    StoreToFlashThread store(&fileAccess);
    // Caught by hand because the origin is checked too: it has to name the property write on the
    // worker, although the exception arrives on this thread.
    try {
        runDeviceWorker(store, nullptr, 0);
        FAIL() << "no exception";
    } catch (const KestoZeverivException& e) {
        EXPECT_NE(e.errorOrigin().find("kzKESTO::acquire::Property::writeS"), std::string::npos)
            << e.errorOrigin();
    }
    // A raised step leaves this result at 0, so a creator must not take 0 for success when an
    // exception came.
    EXPECT_EQ(store.result, 0);
    EXPECT_FALSE(erase.IsRunning());
}

TEST_F(WorkerThreads, ClosingTheWrittenFileLeavesTheStreamsState) {
    GenICam::ODevFileStreamBase stream;
    stream.open(device("SETS0001"), "DeviceFirmware");
    stream.write("0123456789", 10);
    WaitForCloseThread close(&stream);
    // The close runs on the worker, but the stream still belongs to this test and has to outlive
    // the thread, which holds a pointer to it.
    runDeviceWorker(close, nullptr, 0);
    EXPECT_TRUE(stream.good());
    EXPECT_EQ(simLines("SETS0001", "close"), Lines{"DeviceFirmware -> Success"});
    EXPECT_FALSE(stream.rdbuf()->isOpen());
}

TEST_F(WorkerThreads, TheBootProgrammerRebootsAndTheWaitEndsAtItsReturn) {
    const FakeClock clock;
    Device* d = device("BOOT0001");
    EXPECT_EQ(updateBootProgrammer(d), 0);
    // The update leaves the device absent, which is the state that the reboot wait starts from.
    EXPECT_EQ(d->state.read(), dsAbsent);

    const int64_t start = FakeClock::nowMs();
    // The dumped call count is a running total, so only its growth during the wait is compared.
    const unsigned long rescansBefore =
        toolscommon_test::callCount(toolscommon_test::dumpState(), "devhubUpdateDeviceList");
    // Waits up to 180 seconds in steps of 3. The device is back after two steps, hence 6000 ms on
    // the clock and two more list updates.
    RebootDeviceThread reboot(d, 180, 3);
    runDeviceWorker(reboot, nullptr, 0);
    EXPECT_EQ(d->state.read(), dsPresent);
    EXPECT_EQ(FakeClock::nowMs() - start, 6000);
    EXPECT_EQ(toolscommon_test::callCount(toolscommon_test::dumpState(), "devhubUpdateDeviceList"),
              rescansBefore + 2);
}

TEST_F(WorkerThreads, TheRebootWaitEndsAfterItsTotal) {
    const FakeClock clock;
    Device* d = device("GONE0001");
    EXPECT_EQ(updateBootProgrammer(d), 0);
    // The wait sleeps once per step while its total lasts: 180 / 3 gives 60 sleeps, or 180000 ms.
    // A total of zero or below gives no sleep at all.
    const struct {
        int total;
        int64_t sleeps;
    } cases[] = {{180, 60}, {0, 0}, {-3, 0}};
    for (const auto& c : cases) {
        const int64_t sleepsBefore = FakeClock::sleepCount();
        const int64_t start = FakeClock::nowMs();
        RebootDeviceThread reboot(d, c.total, 3);
        runDeviceWorker(reboot, nullptr, 0);
        EXPECT_EQ(FakeClock::sleepCount() - sleepsBefore, c.sleeps) << c.total;
        EXPECT_EQ(FakeClock::nowMs() - start, c.sleeps * 3000) << c.total;
        // The device stays absent, so the next case starts from the same state.
        EXPECT_EQ(d->state.read(), dsAbsent);
    }
}

}  // namespace
