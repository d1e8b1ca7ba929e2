// The program's hidden runs: no window is mapped, the command line drives it, the exit code tells.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

#include "ProgramRun.h"

namespace {

using camdesk_test::ProgramRun;
using camdesk_test::readFile;
using camdesk_test::scratchFolder;

const std::string kUnhandled = "Unhandled unknown exception; terminating the application.";

// No device at all: each refresh of the device list writes its one "\n".
const std::map<std::string, std::string> kNoDevices = {
    {"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/ConsumerEmpty.xml"}};

std::string startText(const std::string& echo, const std::string& errors) {
    return "\nPress 'F1' for help.\n\nProcessed command line parameters: " + echo + "\n\n" +
           (errors.empty() ? "" : errors + "\n");
}

TEST(HiddenRun, InvalidParametersExitWithSix) {
    const std::string folder = scratchFolder("invalid");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "Quit", "id=X.five", "q", "lf=" + log}, kNoDevices);
    EXPECT_EQ(run.waitForExit(), 6);
    EXPECT_TRUE(run.visibleWindows().empty());
    // The start text between the constructor's refresh and the rescan.
    EXPECT_EQ(readFile(log), "\n" +
                                 startText("hidden Quit id=X.five q lf=" + log + " ",
                                           "Invalid command line parameter: 'Quit'.\n"
                                           "Invalid command line parameter: 'id=X.five'.\n") +
                                 "Updating device list...\n\nDone.\n");
}

TEST(HiddenRun, JobThatFindsNoDevice) {
    const std::string folder = scratchFolder("nodevice");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "ufw=NOPE", "id=NOPE.5", "q", "lf=" + log}, kNoDevices);
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_EQ(readFile(log), "\n" + startText("hidden ufw=NOPE id=NOPE.5 q lf=" + log + " ", "") +
                                 "Devices that await configuration:\n"
                                 "NOPE(firmware update: yes, assigning device ID: yes(5)).\n\n"
                                 "Updating device list...\n\nDone.\n"
                                 "No device found, that matches the search criterion NOPE.\n");
}

TEST(HiddenRun, IdleStatesNotSupported) {
    const std::string folder = scratchFolder("spis");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "spis=1", "q", "lf=" + log});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_NE(readFile(log).find("Changing the processor idle state configuration is not supported on this "
                                 "platform.\n"),
              std::string::npos);
}

// On 6.1 the unattended run changes the idle states through the power-management library beside the program.
TEST(HiddenRun, IdleStatesChangedOnAnOlderSystem) {
    const std::string folder = scratchFolder("spis61");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "spis=0", "q", "lf=" + log},
                   {{"KZ_OS_VERSION", "6.1"}, {"KZ_REGISTRY_ROOT", folder + "/registry"}});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_EQ(readFile(log).find("not supported"), std::string::npos) << readFile(log);
    const std::string value =
        readFile(folder +
                 "/registry/HKLM/k_system/k_powerstandin/k_schemes/k_0/k_%7B54533251-82be-4824-"
                 "96c1-47b60b740d00%7D/k_%7B5d76a2ca-e8c0-402f-a133-2158492d58ad%7D/v_acvalueindex");
    EXPECT_EQ(value, std::string("\x04\0\0\0\x01\0\0\0", 8));
}

TEST(HiddenRun, SettingsFromTheCommandLineAreStored) {
    const std::string folder = scratchFolder("store");
    ProgramRun run(folder, {"hidden", "sup=0", "sbmf=0", "q"});
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string store = readFile(folder + "/home/.camdesk");
    EXPECT_NE(store.find("PersistentUserSetSettings=0"), std::string::npos) << store;
    EXPECT_NE(store.find("AlwaysSelectBestMatchingFirmware=0"), std::string::npos) << store;
    EXPECT_NE(store.find("AutoCheckForOnlineUpdatesWeekly=1"), std::string::npos) << store;
    EXPECT_EQ(store.find("LastCheck"), std::string::npos) << store;
}

TEST(HiddenRun, QuitAloneClosesAtTheFirstTick) {
    const std::string folder = scratchFolder("quit");
    ProgramRun run(folder, {"hidden", "q"});
    EXPECT_EQ(run.waitForExit(), 0);
    // The job timer's first tick comes 500 ms after the frame was built.
    EXPECT_GE(std::chrono::steady_clock::now() - run.started(), std::chrono::milliseconds(500));
}

TEST(HiddenRun, WithoutQuitItRunsOnUntilEnded) {
    const std::string folder = scratchFolder("runs");
    ProgramRun run(folder, {"hidden"});
    // Well past the job timer's tick, which would have closed a run with quit.
    EXPECT_EQ(run.waitForExit(std::chrono::milliseconds(1500)), std::nullopt);
    EXPECT_TRUE(run.visibleWindows().empty());
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.waitForExit(), 128 + SIGTERM);
}

TEST(HiddenRun, LogFileInAMissingFolderIsSkipped) {
    const std::string folder = scratchFolder("missing");
    ProgramRun run(folder, {"hidden", "q", "lf=" + folder + "/no/such/folder/log.txt"});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_EQ(readFile(folder + "/no/such/folder/log.txt"), "");
    EXPECT_EQ(run.standardError(), "");
}

TEST(HiddenRun, DeviceManagerThatFailsToOpen) {
    const std::string folder = scratchFolder("initfault");
    ProgramRun run(folder, {"hidden", "q"}, {{"DEVHUB_FAULTS", "devhubInit#1=-2100"}});
    EXPECT_EQ(run.waitForExit(), 255);
    EXPECT_NE(run.standardError().find(kUnhandled), std::string::npos) << run.standardError();
}

TEST(HiddenRun, FaultInThePollTimersCounterRead) {
    const std::string folder = scratchFolder("pollfault");
    // Without devices each refresh reads the counter twice (its own record and the device count's), the
    // constructor's and the rescan's: the fifth read is the poll timer's first tick.
    std::map<std::string, std::string> variables = kNoDevices;
    variables["DEVHUB_FAULTS"] = "devhubChangedCounter#5=-2100";
    ProgramRun run(folder, {"hidden"}, variables);
    EXPECT_EQ(run.waitForExit(), 255);
    EXPECT_NE(run.standardError().find(kUnhandled), std::string::npos) << run.standardError();
}

// A copy of the program in a folder without the DirectShow module: every refresh says so, the run ends as
// usual. The module in the working directory (the test's, which holds one) is never taken.
TEST(HiddenRun, WithoutTheDirectShowModule) {
    const std::string folder = scratchFolder("nodshow");
    camdesk_test::shell("mkdir -p '" + folder + "/bin' && cp '" + std::string(KZ_CAMDESK) + "' '" + folder +
                        "/bin/'");
    // ctest runs the tests in their build folder, which holds the in-process tests' copy of the module.
    EXPECT_EQ(::access("dshowbridge.ax", F_OK), 0);
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"hidden", "q", "lf=" + log}, kNoDevices, folder + "/bin/camdesk");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string text = readFile(log);
    const std::string line = "DSA_GetDeviceCount function not available.\n";
    EXPECT_EQ(text.find(line), 0u) << text;
    EXPECT_NE(text.find("Updating device list...\n" + line), std::string::npos) << text;
    // The toolkit's report of the failed load goes to standard error in a hidden run.
    EXPECT_NE(run.standardError().find("dshowbridge.ax"), std::string::npos) << run.standardError();
}

}  // namespace
