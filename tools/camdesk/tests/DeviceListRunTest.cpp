// The device list of the real program in hidden runs: each refresh's warnings and notes in row order.
#include <gtest/gtest.h>

#include "GuiTestSupport.h"
#include "ProgramRun.h"
#include "tools/common/ScreenCapture.h"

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
                                 log + " \n\nUpdating device list...\n" + refreshLines() + "Done.\n");
    const std::string dump = readFile(folder + "/dump.txt");
    EXPECT_NE(
        dump.find("devicesim OTHER001 family kzOtherFamily State Unreachable DeviceID 4 FirmwareVersion "
                  "12a.3"),
        std::string::npos)
        << dump;
    EXPECT_NE(dump.find("VD000001"), std::string::npos) << dump;
}

// The test build of the program on a desktop: a right click on an unselected row opens the pop-up menu for
// that row's device, whose "&Set ID" the scripted handler answers with 7.
TEST(DeviceListRun, SetIDFromThePopupMenu) {
    using namespace camdesk_test;
    const std::string folder = scratchFolder("popup");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/DeviceList.xml"},
                    {"DEVHUB_DUMP", folder + "/dump.txt"},
                    {"KZ_HANDLER_SCRIPT", "DUP00002 setid=1 newid=7"},
                    {"KZ_HANDLER_RECORD", folder + "/handler.txt"}},
                   KZ_CAMDESK_SCRIPTED);
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    screenshotOf(frame, "rows");
    // The rows start below the menu bar and the column headers; the second row is DUP00002.
    shell("xdotool windowactivate --sync " + frame + " mousemove --window " + frame + " 150 84 click 3");
    const std::string menu =
        firstWord(waitForOutput("xdotool search --onlyvisible --class camdesk 2>/dev/null | while read w; do "
                                "xprop -id $w _NET_WM_WINDOW_TYPE | grep -q 'MENU' && echo $w; done"));
    ASSERT_FALSE(menu.empty());
    const wxImage popup = screenshotOf(menu, "popup-menu");
    // "&Set ID" in black beside the greyed entries.
    EXPECT_GT(countNear(popup, 0x8b, 0x8e, 0x8f, 40), 50u);
    shell("xdotool key Down Return");
    ASSERT_TRUE(waitUntilGone(menu));
    // The poll rebuilds the rows with the new ID.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    screenshotOf(frame, "new-id");
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string text = readFile(log);
    EXPECT_NE(text.find("Trying to assign ID 7 to DUP00002(kzTest-A).\nSuccessfully set new device ID..\n"),
              std::string::npos)
        << text;
    EXPECT_NE(readFile(folder + "/dump.txt")
                  .find("devicesim DUP00002 family kzTestFamily State Present DeviceID 7"),
              std::string::npos);
    EXPECT_NE(readFile(folder + "/handler.txt").find("setID DUP00002 0..250 with frame\n"), std::string::npos)
        << readFile(folder + "/handler.txt");
}

// F5 on a slow bus: the scan's dialog pulses while the thread runs and hides at its end; a scan that fails is
// the red line, and the program goes on.
TEST(DeviceListRun, RescanUnderThePulsingDialog) {
    using namespace camdesk_test;
    const std::string folder = scratchFolder("rescan");
    const std::string log = folder + "/log.txt";
    // The first update is the constructor's, the second the first F5; the third fails.
    ProgramRun run(folder, {"lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/SlowRescan.xml"},
                    {"DEVHUB_FAULTS", "devhubUpdateDeviceList#3=-2100:The bus did not answer"}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    keys(frame, "F5");
    const std::string dialog = visibleWindowNamed("^Scanning For Drivers, Interfaces and Devices$");
    ASSERT_FALSE(dialog.empty());
    const wxRect rect = windowRect(dialog);
    const wxImage first = captureScreenRect(rect);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    const wxImage second = captureScreenRect(rect);
    first.SaveFile(guitest::screenshotPath("scanning-1"), wxBITMAP_TYPE_PNG);
    second.SaveFile(guitest::screenshotPath("scanning-2"), wxBITMAP_TYPE_PNG);
    EXPECT_FALSE(guitest::samePicture(first, second));  // the gauge moved
    ASSERT_TRUE(waitUntilGone(dialog));
    screenshotOf(frame, "after-rescan");
    keys(frame, "F5");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(run.waitForExit(std::chrono::milliseconds(10)), std::nullopt);  // still running
    screenshotOf(frame, "failed-rescan");
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    const std::string text = readFile(log);
    EXPECT_NE(
        text.find("Failed to update the device list. The bus did not answer(numerical error representation: "
                  "-2100 ("),
        std::string::npos)
        << text;
}

}  // namespace
