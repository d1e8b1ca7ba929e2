// The unattended jobs of the test build in hidden runs: the devices each job finds, the IPv4 mask filter,
// the update list file, and the exit code of the last failing device.
#include <gtest/gtest.h>

#include <fstream>

#include "ProgramRun.h"

namespace {

using camdesk_test::ProgramRun;
using camdesk_test::readFile;
using camdesk_test::scratchFolder;

// What one finished run leaves behind: its exit code and the texts of its log, handler record and
// final device state. The tests compare these alone, as the program ran in a process of its own.
struct JobRun {
    int exitCode;
    std::string log;
    std::string handler;
    std::string dump;
};

// Puts "hidden" before the test's arguments and "q" and the log file after them, so each run ends
// by itself once its jobs are done. Scenario, faults and handler script travel in environment
// variables. The default program is the build with scripted handlers; KZ_CAMDESK can be passed for
// the real one.
JobRun runJobs(const std::string& name, std::vector<std::string> arguments, const std::string& script,
               const std::string& scenario = "Jobs.xml", const std::string& faults = "",
               const std::string& program = KZ_CAMDESK_SCRIPTED) {
    const std::string folder = scratchFolder(name);
    arguments.insert(arguments.begin(), "hidden");
    arguments.push_back("q");
    arguments.push_back("lf=" + folder + "/log.txt");
    ProgramRun run(folder, arguments,
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/" + scenario},
                    {"DEVHUB_DUMP", folder + "/dump.txt"},
                    {"DEVHUB_FAULTS", faults},
                    {"KZ_HANDLER_SCRIPT", script},
                    {"KZ_HANDLER_RECORD", folder + "/handler.txt"}},
                   program);
    JobRun result;
    // Waiting comes before the reads, or the files could still be incomplete. A run that hasn't
    // ended in time gives -1, which no exit code from 0 to 255 can equal.
    result.exitCode = run.waitForExit().value_or(-1);
    result.log = readFile(folder + "/log.txt");
    result.handler = readFile(folder + "/handler.txt");
    result.dump = readFile(folder + "/dump.txt");
    return result;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string kSkipped =
    "Device 'GEV00002'(kzTest-G) will not be configured as it IPv4 address(10.0.0.1) "
    "does not match any of the specified masks.\n";

TEST(JobRun, EveryDeviceBehindTheMasksIsUpdatedAndTheLastFailureIsTheExitCode) {
    const JobRun r = runJobs("masks", {"ufw=*", "ipv4_mask=169.254.*;192.168.100*", "sup=1"},
                             "GEV00001 status=5\n* status=0");
    // The device without handler comes last: -3.
    EXPECT_EQ(r.exitCode, 253) << r.log;
    EXPECT_TRUE(has(r.handler, "updateFirmware GEV00001 unattended 1 keep 1 online 0")) << r.handler;
    EXPECT_TRUE(has(r.handler, "updateFirmware U3V00001 unattended 1 keep 1 online 0")) << r.handler;
    EXPECT_FALSE(has(r.handler, "updateFirmware GEV00002")) << r.handler;
    EXPECT_TRUE(has(r.log, kSkipped)) << r.log;
    EXPECT_TRUE(has(r.log, "Device NOH00001 doesn't support firmware updates.\n")) << r.log;
    EXPECT_FALSE(has(r.log, "No device found")) << r.log;
}

// GEV* leaves out NOH00001, whose failure would otherwise replace the 5. GEV00002 matches the
// pattern but is stopped by the mask.
TEST(JobRun, AScriptedFailureWithoutALaterOneIsTheExitCode) {
    const JobRun r =
        runJobs("status", {"ufw=GEV*", "ipv4_mask=192.168.100*"}, "GEV00001 status=5\n* status=0");
    EXPECT_EQ(r.exitCode, 5) << r.log;
    EXPECT_TRUE(has(r.log, kSkipped)) << r.log;
    // One index through both searches: the serial search finds GEV00001 only, the product search nothing.
    EXPECT_EQ(r.handler.find("updateFirmware GEV00001"), r.handler.rfind("updateFirmware GEV00001"))
        << r.handler;
}

// kzTest-G is a product and no serial, so both of its devices are updated. A handler status of 1
// still ends in exit code 0, unlike the 5 in the tests above.
TEST(JobRun, AProductFindsItsDevicesWhereNoSerialMatches) {
    const JobRun r = runJobs("product", {"ufw=kzTest-G"}, "* status=1");
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_TRUE(has(r.handler, "updateFirmware GEV00001")) << r.handler;
    EXPECT_TRUE(has(r.handler, "updateFirmware GEV00002")) << r.handler;
}

// The argument is a serial, a dot and the new ID. An accepted ID shows in the device state; 251 is
// refused and the ID stays 1. The library's -2127 is cut to its low byte by the exit: 2304 - 2127
// = 177.
TEST(JobRun, SetIDStatusesBecomeTheExitCode) {
    struct Case {
        const char* argument;
        int exitCode;
        const char* dump;
    } cases[] = {{"id=GEV00001.5", 0, "devicesim GEV00001 family kzTestFamily State Present DeviceID 5"},
                 {"id=GEV00001.251", 251, "devicesim GEV00001 family kzTestFamily State Present DeviceID 1"},
                 {"id=U3V00001.3", 177, "devicesim U3V00001 setID 3 -> -2127"}};
    for (const Case& c : cases) {
        // The real program: setting an ID takes no handler.
        const JobRun r = runJobs("setid", {c.argument}, "", "Jobs.xml", "", KZ_CAMDESK);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argument << "\n" << r.log;
        EXPECT_TRUE(has(r.dump, c.dump)) << c.argument << "\n" << r.dump;
    }
}

TEST(JobRun, UpdateListFile) {
    const std::string folder = scratchFolder("listfile-input");
    const std::string list = folder + "/list.txt";
    {
        // The stream lives in a block of its own, so it is flushed and closed before the program
        // reads the list.
        std::ofstream out(list);
        // The lines try the parser's edges: an indented comment, an empty product, repeated keys
        // in mixed case, a product that is turned down, one that merely contains that product's
        // name, and a last line without a line feed.
        out << "  # GEV00002\n"
               ",serial=GEV00002\n"
               "kzTest-G,serial=GEV00001,SERIAL=GEV00002, FirmwareFile=x.kzu,firmwarefile=y.kzu,serial "
               "=U3V00001\n"
               "kzOrbaRIDGE-S1\n"
               "x-kzOrbaRIDGE-S\n"
               "kzTest-U";
    }
    // The second list can't be opened; the run reports it and still does the jobs of the first,
    // with exit code 0.
    const JobRun r = runJobs("listfile", {"ufwf=" + list, "ufwf=" + folder + "/none.txt"}, "* status=0");
    EXPECT_EQ(r.exitCode, 0) << r.log;
    // The two products stand next to each other, so the lines between them in the file, the
    // commented and the refused ones among them, add no entry there.
    EXPECT_TRUE(has(r.log,
                    "Devices that await configuration:\nkzTest-G(firmware update: yes, assigning device ID: "
                    "no).\nkzTest-U(firmware update: yes, assigning device ID: no).\n"))
        << r.log;
    EXPECT_TRUE(has(r.log, "Devices of type 'kzOrbaRIDGE-S1' do not support this update mechanism"));
    EXPECT_FALSE(has(r.log, "'x-kzOrbaRIDGE-S'"));
    // The unopenable file's line has no line feed of its own.
    EXPECT_TRUE(has(r.log, "Could not open file '" + folder +
                               "/none.txt' for obtaining device update information.\nPress 'F1'"))
        << r.log;
    // Of FirmwareFile=x.kzu and firmwarefile=y.kzu the later one wins, as keys ignore case. The
    // path and GenICam file are set too, though empty, before each update. Both serials of the
    // line get the same file.
    EXPECT_TRUE(has(
        r.handler, "setFirmwareFile y.kzu\nsetFirmwarePath \nsetCustomGenICamFile \nupdateFirmware GEV00001"))
        << r.handler;
    EXPECT_TRUE(has(
        r.handler, "setFirmwareFile y.kzu\nsetFirmwarePath \nsetCustomGenICamFile \nupdateFirmware GEV00002"))
        << r.handler;
    EXPECT_TRUE(has(r.handler, "updateFirmware U3V00001")) << r.handler;
}

// The producers' settings after the run: GEV ignored under either name by the override, the interfaces'
// behaviours and the discovery flags as the rescans left them.
const char* const kIgnoreGEV[] = {
    "devicesim consumer GenTL/System/kzInterfaceTechnologyToIgnoreSelector=GEV "
    "kzInterfaceTechnologyToIgnoreEnable=True\n",
    "devicesim consumer GenTL/System/kzInterfaceTechnologyToIgnoreSelector=U3V "
    "kzInterfaceTechnologyToIgnoreEnable=False\n",
    "devicesim consumer GenTL/Producers/Producer0/System/kzInterfaceTechnologyToIgnoreSelector=GigEVision "
    "kzInterfaceTechnologyToIgnoreEnable=True\n",
    "InterfaceID=GEV-0 InterfaceType=GEV kzDeviceUpdateListBehaviour=NotConfigured\n",
    "InterfaceID=U3V-0 InterfaceType=U3V kzDeviceUpdateListBehaviour=ForceIgnore\n",
    "InterfaceID=GEV-P0 InterfaceType=GigEVision kzDeviceUpdateListBehaviour=NotConfigured\n",
    "devicesim consumer GenTL/Interfaces/Interface1/kzGevAdvancedDeviceDiscoveryEnable True\n",
};

// igev=1 makes GEV an ignored technology, and U3V-0 is on ForceIgnore by itself, yet devices on
// both are updated. The mask 192.168.0* keeps out the third GigE device at 172.16.0.5.
TEST(JobRun, UpdatesWithEveryInterfaceEnumeratedAndTheOverrideRestored) {
    const JobRun r =
        runJobs("igev", {"ufw=*", "ipv4_mask=192.168.0*", "igev=1"}, "* status=0", "Interfaces.xml");
    EXPECT_EQ(r.exitCode, 0) << r.log;
    // The device on the ignored interface is found only while camdesk has every interface enumerated.
    for (const char* serial : {"GEV00001", "GEV00002", "U3V00001"})
        EXPECT_TRUE(has(r.handler, std::string("updateFirmware ") + serial + " unattended 1")) << r.handler;
    EXPECT_TRUE(has(r.log,
                    "Device 'GEVP0001'(kzTest-P) will not be configured as it IPv4 address(172.16.0.5) "
                    "does not match any of the specified masks.\n"))
        << r.log;
    // The dump shows the end of the run: what was opened for the search must be closed again, with
    // the override in place of the producer's own value.
    for (const char* line : kIgnoreGEV)
        EXPECT_TRUE(has(r.dump, line)) << line << r.dump;
}

// The fault string names a call, which occurrence of it fails, the error code and the message. A
// failed first rescan doesn't count as a failed job: the update still finds its device and the
// exit code is 0.
TEST(JobRun, AFailedRescanOfTheConstructorIsWrittenAndTheRunGoesOn) {
    const JobRun r = runJobs("ctorrescan", {"ufw=GEV00001"}, "GEV00001 status=0", "Jobs.xml",
                             "devhubUpdateDeviceList#1=-2100:The scan was refused");
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_TRUE(has(r.log, "Updating device list...\nFailed to update the device list. The scan was refused"))
        << r.log;
    EXPECT_TRUE(has(r.handler, "updateFirmware GEV00001")) << r.handler;
}

TEST(JobRun, AFailedRescanAfterAnUpdateIsWrittenAndTheSettingsRestored) {
    // The first list update is the constructor's rescan, the second the one after the update.
    const JobRun r = runJobs("rescanfault", {"ufw=GEV00001", "igev=1"}, "GEV00001 status=7", "Interfaces.xml",
                             "devhubUpdateDeviceList#2=-2100:The scan was refused");
    // The 7 is the handler's status; the failed rescan after it is written to the log but doesn't
    // replace the exit code.
    EXPECT_EQ(r.exitCode, 7) << r.log;
    EXPECT_TRUE(has(r.log,
                    "Failed to update the device list. The scan was refused(numerical error "
                    "representation: -2100 ("))
        << r.log;
    // The settings must be back even though the list update between opening and restoring them
    // failed.
    for (const char* line : kIgnoreGEV)
        EXPECT_TRUE(has(r.dump, line)) << line << r.dump;
}

}  // namespace
