// The device list of the real program in hidden runs: each refresh's warnings and notes in row order.
#include <gtest/gtest.h>

#include "ProgramRun.h"

namespace {

using camdesk_test::ProgramRun;
using camdesk_test::readFile;
using camdesk_test::scratchFolder;
using camdesk_test::shell;

// The lines of one refresh of the device list's scenario beside phantomcam's cameras, from the templates of
// the warnings and the note.
std::string refreshLines() {
    const auto sameID = [](long row, const char* serial, int firstRow, const char* firstSerial) {
        char line[512];
        std::snprintf(
            line, sizeof line,
            "WARNING: The device in row %ld(%s) has the same ID as the device in row %d(%s) belonging "
            "to the same device family. This should be resolved.\n",
            row, serial, firstRow, firstSerial);
        return std::string(line);
    };
    return sameID(1, "DUP00002", 0, "DUP00001") +
           "NOTE: The device in row 1(DUP00002, kzTest-A) uses an outdated firmware version. \n" +
           sameID(2, "DUP00003", 0, "DUP00001") +
           "WARNING: device in row 3(OTHER001, kzTest-B)' is currently reported as 'unreachable'. This "
           "indicates "
           "a compliant device has been detected but for some reasons cannot be used at the moment. For GEV "
           "devices this might be a result of an incorrect network configuration (run 'ipdesk' with "
           "'Advanced "
           "Device Discovery' enabled to get more information on this). For U3V devices this might be a "
           "result "
           "of the device being bound to a different (third party) U3V device driver. Refer to the "
           "documentation in section 'Troubleshooting' for additional information regarding this issue.\n"
           "\n";
}

TEST(DeviceListRun, EachRefreshWritesItsWarningsAndNotesInRowOrder) {
    const std::string folder = scratchFolder("devicelist");
    shell("ln -s '" + std::string(KZ_PLUGIN_DIR) + "/phantomcam.so' '" + folder + "/plugins/'");
    const std::string log = folder + "/log.txt";
    const char* lsan = std::getenv("LSAN_OPTIONS");
    ProgramRun run(folder, {"hidden", "q", "lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/DeviceList.xml"},
                    {"DEVHUB_DUMP", folder + "/dump.txt"},
                    // phantomcam's globals keep heap blocks that its unload leaves to the leak checker.
                    {"LSAN_OPTIONS", std::string(lsan ? lsan : "") + ":detect_leaks=0"}});
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_EQ(readFile(log), refreshLines() +
                                 "\nPress 'F1' for help.\n\nProcessed command line parameters: hidden q lf=" +
                                 log + " \n\n" + refreshLines());
    const std::string dump = readFile(folder + "/dump.txt");
    EXPECT_NE(
        dump.find("devicesim OTHER001 family kzOtherFamily State Unreachable DeviceID 4 FirmwareVersion "
                  "12a.3"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("VD000001"), std::string::npos) << dump;
}

}  // namespace
