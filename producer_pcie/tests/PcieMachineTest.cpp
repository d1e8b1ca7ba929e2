// Several processes on one simulated machine: each finds the same cameras, the first copies the libraries,
// and the named mutexes decide who may open a camera.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "GenTLFixture.h"
#include "foundation/SyncObj.h"
#include "foundation/tests/ChildProcess.h"
#include "platform/hardware/SimulatedMachine.h"
#include "platform/hardware/SimulationRoot.h"
#include "producer_pcie/FirmwareCopies.h"

namespace {

class PcieMachine : public GenTLFixture {
protected:
    void SetUp() override {
        GenTLFixture::SetUp();
        const std::string root = dataDir_ + "/sim";
        std::filesystem::create_directories(root);
        setenv(kz::sim::kSimulationRootVariable, root.c_str(), 1);
        setenv("GENICAM_GENTL64_PATH", (std::string(KZ_FWDOUBLE_DIR) + ":" + KZ_GENTL_DIR).c_str(), 1);
        setenv("KZ_FWDOUBLE_FETCH_WAIT_MS", "20", 1);
        release_ = dataDir_ + "/release";
    }
    void TearDown() override {
        unsetenv(kz::sim::kSimulatedMachineVariable);
        unsetenv("KZ_FWDOUBLE_FETCH_WAIT_MS");
        GenTLFixture::TearDown();
    }

    void machine(const std::string& cameras) {
        const std::string file = dataDir_ + "/machine.txt";
        writeFile(file, cameras + "driver kzOrbaQUILL " + KZ_QUILL_DRIVER_PATH +
                            " PCI\\VEN_4B5A&DEV_7014 PCI\\VEN_4B5A&DEV_7024\n");
        setenv(kz::sim::kSimulatedMachineVariable, file.c_str(), 1);
    }
    void twoCameras() { machine("camera 4B5A 7014 4 A0 driver\ncamera 4B5A 7014 4 C0 driver\n"); }

    // A helper that opens device 0 with the flags and holds it until release() (or at once when released).
    std::unique_ptr<ChildProcess> holder(int flags) {
        return std::make_unique<ChildProcess>(
            std::vector<std::string>{"open", std::to_string(flags), release_});
    }
    // Its lines up to and including "open <result>": the status before the open and the result.
    static std::pair<std::string, std::string> statusAndResult(ChildProcess& child) {
        std::string status;
        for (std::string line = child.readLine(); !line.empty(); line = child.readLine()) {
            if (line.rfind("status ", 0) == 0)
                status = line.substr(7);
            if (line.rfind("open ", 0) == 0)
                return {status, line.substr(5)};
            if (line.rfind("error ", 0) == 0)
                return {status, line};
        }
        return {status, "(no result)"};
    }
    void release() { writeFile(release_, ""); }
    void rearm() { std::filesystem::remove(release_); }

    std::string release_;
};

std::vector<std::string> linesOf(ChildProcess& child) {
    std::vector<std::string> lines;
    for (std::string line = child.readLine(); !line.empty(); line = child.readLine())
        lines.push_back(line);
    child.wait();
    return lines;
}

std::vector<std::string> scanLines(const std::vector<std::string>& args) {
    ChildProcess child(args);
    return linesOf(child);
}

TEST_F(PcieMachine, EveryProcessFindsTheListedCamerasWithARunningDriver) {
    machine(
        "# bus order\ncamera 4B5A 7014 3 30 driver\ncamera 4B5A 7014 4 A0 driver\ncamera 4B5A 7024 4 B0 "
        "nodriver\n"
        "camera 4B5A 7024 4 C0 driver\ncamera 1234 7014 4 D0 driver\ncamera 4B5A 7015 4 E0 driver\n");
    const std::vector<std::string> expected = {"devices 2", "id kzOrbaQUILL.T.0 A0", "id kzOrbaQUILL.T.1 C0"};
    EXPECT_EQ(scanLines({"scan"}), expected);
    EXPECT_TRUE(std::filesystem::exists(dataDir_ + "/kzOrbaQUILLData/kzOrbaQUILL.T0.so"));
    EXPECT_TRUE(std::filesystem::exists(dataDir_ + "/kzOrbaQUILLData/kzOrbaQUILL.T1.so"));
    EXPECT_EQ(scanLines({"scan"}), expected);
}

TEST_F(PcieMachine, AProcessWaitsForTheCopyThatAnotherProcessIsMaking) {
    twoCameras();
    // This process stands in for the first one, caught while it copies the first camera's library.
    kz::CMutex copying(true, "kzOrbaQUILL_D54D8B88-25D7-4644-8294-5ACBA8BEE5DC_0000_FWInstance");
    ASSERT_FALSE(copying.existed());
    ChildProcess second({"scan"});
    // Time for it to reach the missing copy; however long it takes, it must not go past the copy unfinished.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(kz::copyFirmwareLibraryFile("kzOrbaQUILL.T0", "kzOrbaQUILL.T"));
    copying.release();
    EXPECT_EQ(linesOf(second),
              (std::vector<std::string>{"devices 2", "id kzOrbaQUILL.T.0 A0", "id kzOrbaQUILL.T.1 C0"}));
}

TEST_F(PcieMachine, AFamilyThreeCameraLastInBusOrderChangesNothingBeforeIt) {
    machine("camera 4B5A 7014 4 A0 driver\ncamera 4B5A 7014 4 C0 driver\ncamera 4B5A 7014 3 30 driver\n");
    EXPECT_EQ(scanLines({"scan"}),
              (std::vector<std::string>{"devices 2", "id kzOrbaQUILL.T.0 A0", "id kzOrbaQUILL.T.1 C0"}));
}

TEST_F(PcieMachine, ASecondProcessLoadsTheCopiesAndCopiesNone) {
    twoCameras();
    auto first = holder(DEVICE_ACCESS_READONLY);
    EXPECT_EQ(statusAndResult(*first).second, "0");
    struct stat before {};
    ASSERT_EQ(stat((dataDir_ + "/kzOrbaQUILLData/kzOrbaQUILL.T0.so").c_str(), &before), 0);
    EXPECT_EQ(scanLines({"scan"}).front(), "devices 2");
    struct stat after {};
    ASSERT_EQ(stat((dataDir_ + "/kzOrbaQUILLData/kzOrbaQUILL.T0.so").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    release();
    EXPECT_EQ(first->wait(), 0);
}

TEST_F(PcieMachine, TheAccessOfAnotherProcess) {
    twoCameras();
    struct Case {
        int held;
        const char* status;                // what the second process sees before it opens
        std::vector<std::string> results;  // of read-only, control, exclusive, then flags 1 and 5
    };
    const std::vector<Case> cases = {
        {4, "4", {"-1005", "-1005", "-1005", "-1005", "-1005"}},
        {3, "2", {"0", "-1005", "-1005", "-1009", "-1009"}},
        {2, "1", {"0", "0", "-1005", "-1009", "-1009"}},
    };
    for (const Case& c : cases) {
        rearm();
        auto first = holder(c.held);
        ASSERT_EQ(statusAndResult(*first).second, "0") << c.held;
        ChildProcess second({"try", "2,3,4,1,5"});
        std::vector<std::string> lines;
        for (std::string line = second.readLine(); !line.empty(); line = second.readLine())
            lines.push_back(line);
        second.wait();
        std::vector<std::string> expected = {"devices 2", "id kzOrbaQUILL.T.0 A0", "id kzOrbaQUILL.T.1 C0",
                                             std::string("status ") + c.status};
        for (const std::string& result : c.results)
            expected.push_back("open " + result);
        EXPECT_EQ(lines, expected) << "held with " << c.held;
        release();
        first->wait();
    }
}

TEST_F(PcieMachine, TwoProcessesOpeningForControlAtOnceNeverBothSucceed) {
    twoCameras();
    for (int round = 0; round < 3; ++round) {
        rearm();
        auto a = holder(DEVICE_ACCESS_CONTROL);
        auto b = holder(DEVICE_ACCESS_CONTROL);
        const std::string ra = statusAndResult(*a).second;
        const std::string rb = statusAndResult(*b).second;
        EXPECT_FALSE(ra == "0" && rb == "0") << round;
        EXPECT_TRUE(ra == "0" || rb == "0") << ra << " " << rb;
        release();
        a->wait();
        b->wait();
    }
}

// In the process of the built .cti (its helper, itself under the sanitizer of the build): the handle of a
// freed event slot and the new-buffer event of a closed stream are refused with their texts, never followed,
// and a freed slot is taken by the next registration.
TEST_F(PcieMachine, AFreedEventSlotAndAClosedStreamsEventHandleAreRefusedThroughTheCti) {
    twoCameras();
    EXPECT_EQ(scanLines({"events"}),
              (std::vector<std::string>{"devices 2", "id kzOrbaQUILL.T.0 A0", "id kzOrbaQUILL.T.1 C0",
                                        "freed EventGetData -1006 Invalid data stream handle",
                                        "freed EventFlush -1006 Invalid data stream handle",
                                        "freed EventKill -1006 Invalid data stream handle", "again same",
                                        "DSClose 0", "closed EventGetData -1006 Invalid data stream handle",
                                        "closed EventFlush -1006 Invalid data stream handle",
                                        "closed EventKill -1006 Invalid data stream handle"}));
}

}  // namespace
