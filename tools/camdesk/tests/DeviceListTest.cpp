// The device list in the test's own process: rows, colours and log lines of the refresh, the scan under its
// dialog, sorting, selection, the pop-up menu and set ID, over the device list's scenario and the scripted
// handler.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <thread>

#include <wx/progdlg.h>

#include "FrameTestSupport.h"
#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "ProgramRun.h"
#include "ScriptedHandler.h"
#include "platform/devhub/devhubTestSeams.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/camdesk/ThreadWithProgress.h"
#include "tools/common/MessageDialogs.h"

namespace {

using camdesk_test::handlerCalls;
using camdesk_test::HandlerScript;
using camdesk_test::handlerScripts;

// Exact values: the tests compare them for equality with item and log colours, and
// ScreenshotWithColouredRows counts pixels of the same red, so a changed shade has to be changed
// in both places.
const wxColour kRed(255, 0, 0);
const wxColour kNotPresent(255, 200, 200);
const wxColour kOutdated(200, 220, 255);
const wxColour kNote(80, 100, 255);

// Rows of the scenario in device order; phantomcam's camera comes after the simulated families.
enum Row { rDup1, rDup2, rDup3, rOther, rUnknown, rVirtual1, rVirtual2, rowCount };

// Fixture for one frame per test. The frame's constructor already refreshes the list and asks the
// scripted handler, so environment variables and handler scripts that should affect the first
// refresh must be set before make().
class DeviceList : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
        // Set once for the whole suite, and SetUp does not repeat it. A test that points this
        // variable elsewhere has to put it back itself, as NoDevices does.
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        camdesk_test::enterScriptedHandler();
        // The tests grant the rights where they need them.
        setenv(kz::forceNotElevatedVariable, "1", 1);
    }
    // The variable lives in the process environment, so it is removed here to keep it from
    // reaching suites that run later in the same process.
    static void TearDownTestSuite() { unsetenv(kz::forceNotElevatedVariable); }
    // The scenario is set again for each test because NoDevices replaces it. Scripts and recorded
    // calls are shared by the whole process, so leftovers from one test would otherwise answer or
    // be counted in the next.
    void SetUp() override {
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        handlerScripts().clear();
        handlerCalls().clear();
    }
    // Runs after a failed ASSERT too, so dialog scripts and injected faults are withdrawn here and
    // not at the end of each test. The frame is destroyed only if make() was called; the two
    // thread tests have none. The exit code is reset last, so that a value set while the frame
    // goes down does not carry over either.
    void TearDown() override {
        removeDialogScript();
        devhubTestFailCall(nullptr, 0, 0, nullptr);
        if (frame_)
            guitest::destroyAndWait(frame_);
        applicationExitCode = 0;
    }
    // Must come before cell(), rowCells(), logFrom(), logColourAt(), itemData() and command():
    // they dereference frame_ without a check. The caller gets a reference and must not destroy
    // the frame, since TearDown does so.
    DeviceConfigureFrame& make() {
        frame_ = camdesk_test::makeFrame();
        return *frame_;
    }
    // The row is the position in the list as it stands. It equals the device index only while the
    // list is unsorted, so after a sort cell(rDup1, ...) may read another device.
    wxString cell(long row, int column) const { return frame_->deviceList->GetItemText(row, column); }
    std::vector<wxString> rowCells(long row) const {
        std::vector<wxString> cells;
        for (int column = 0; column < 9; ++column)
            cells.push_back(cell(row, column));
        return cells;
    }
    // Tests take GetLastPosition() just before an action and pass it here, so the lines of the
    // constructor's refresh and of earlier steps stay out of the comparison.
    wxString logFrom(long position) const { return camdesk_test::logFrom(*frame_, position); }
    wxColour logColourAt(const wxString& piece) const { return camdesk_test::logColourAt(*frame_, piece); }
    // Collects the device index stored with each row, from top to bottom. 0 to 6 in sequence means
    // device order; {3, 4, 0, ...} means that the device with index 3 is in the top row.
    std::vector<long> itemData() const {
        std::vector<long> data;
        for (long row = 0; row < frame_->deviceList->GetItemCount(); ++row)
            data.push_back(static_cast<long>(frame_->deviceList->GetItemData(row)));
        return data;
    }
    // ProcessWindowEvent handles the event before it returns, unlike a posted event, so a test can
    // check the command's results on the next line.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->ProcessWindowEvent(event);
    }
    // Null until make() has run; TearDown relies on that.
    DeviceConfigureFrame* frame_ = nullptr;
};

// Compared character by character with the row number written in, so it fits only while OTHER001
// is the device with index 3 and the refresh numbers rows in device order.
const wxString kUnreachable =
    "WARNING: device in row 3(OTHER001, kzTest-B)' is currently reported as 'unreachable'. This indicates a "
    "compliant device has been detected but for some reasons cannot be used at the moment. For GEV devices "
    "this "
    "might be a result of an incorrect network configuration (run 'ipdesk' with 'Advanced Device Discovery' "
    "enabled to get more information on this). For U3V devices this might be a result of the device being "
    "bound "
    "to a different (third party) U3V device driver. Refer to the documentation in section 'Troubleshooting' "
    "for "
    "additional information regarding this issue.\n";

// Row 0 is fixed in the text because a repeated ID is reported against the first device that holds
// it. With three devices on ID 4, row 2 is therefore compared with row 0 and not with row 1, and
// row 0 gets no warning of its own.
wxString sameID(int row, const char* serial) {
    return wxString::Format(
        "WARNING: The device in row %d(%s) has the same ID as the device in row 0(DUP00001) "
        "belonging to the same device family. This should be resolved.\n",
        row, serial);
}

// Three scripts lead the version column down three roads: a newer archive, a newer device of the
// same product, and no firmware found. The test then checks cells, colours, log and handler
// questions of the same refresh against each other.
TEST_F(DeviceList, RowsCellsColoursAndLogLines) {
    HandlerScript archive;  // an archive newer than the device
    archive.packageFileUpdate = true;
    archive.archiveStatus = 0;
    // The device holds 1.2.3.4. The first parts are equal and 3 is greater than 2 in the second,
    // so the archive counts as newer and the row as outdated.
    archive.archiveVersion = {1, 3, 0, 0};
    archive.permanentDMABufferKB = 512;
    archive.updateHint = "Hint A.";
    HandlerScript upToDate;  // status 2: the device has the newest; the product's other device is newer
    upToDate.latestStatus = 2;
    // The cell is expected to read "2.5": the negative third part and the part after it do not
    // appear in the text.
    upToDate.latestVersion = {2, 5, -1, 0};
    HandlerScript none;
    none.latestStatus = 4;
    // Assigned before make() because the constructor's refresh already asks these scripts.
    // Assigned later, the first block of log lines would lack the outdated notes.
    handlerScripts() = {{"DUP00001", archive}, {"DUP00002", upToDate}, {"DUP00003", none}};
    DeviceConfigureFrame& frame = make();
    // An ASSERT, since the loops below index rows directly and would go on reading rows that are
    // not there.
    ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount);

    // The first four devices all have ID 4, yet OTHER001 causes no same-ID warning because it
    // belongs to kzOtherFamily. The kzOtherFamily rows also show the bare version, without a
    // remark on updates.
    const std::vector<std::vector<wxString>> expected = {
        {"kzTestFamily", "kzTest-A", "DUP00001", "Present",
         "1.2.3.4 (UPDATE AVAILABLE FROM LOCAL ARCHIVE (Version 1.3.0.0))", "4", "512 kB", "unknown",
         "Restart with elevated rights to see this"},
        {"kzTestFamily", "kzTest-A", "DUP00002", "Present",
         "2.5(UPDATE AVAILABLE BASED ON THE PRESENCE OF A MORE RECENT DEVICE IN THE SYSTEM )", "4",
         "unsupported", "unknown", "Restart with elevated rights to see this"},
        {"kzTestFamily", "kzTest-B", "DUP00003", "Present",
         "unknown (No firmware found on local system. Try to check for available online updates.)", "4",
         "unsupported", "unknown", "Restart with elevated rights to see this"},
        {"kzOtherFamily", "kzTest-B", "OTHER001", "Unreachable", "12a.3", "4", "unsupported", "unknown",
         "Restart with elevated rights to see this"},
        {"kzOtherFamily", "kzTest-C", "UNKN0001", "Present", "Unknown", "1", "unsupported", "unknown",
         "Restart with elevated rights to see this"},
    };
    for (long row = 0; row < static_cast<long>(expected.size()); ++row)
        EXPECT_EQ(rowCells(row), expected[row]) << row;
    EXPECT_EQ(cell(rVirtual1, 0), "phantomcam");
    EXPECT_EQ(itemData(), (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));

    struct Colours {
        wxColour text;
        wxColour background;
    };
    // The default colours depend on the desktop theme, so they are read from a row without warning
    // or note instead of being written as constants.
    const wxColour plainText = frame.deviceList->GetItemTextColour(rVirtual1);
    const wxColour plainBackground = frame.deviceList->GetItemBackgroundColour(rVirtual1);
    // Text and background are decided separately. Red text marks a shared ID or an unreachable
    // device, and row 0 gets it although no warning line is written for it. The background marks
    // outdated or unreachable: DUP00003 shares its ID but has no newer firmware, hence red on
    // plain.
    const Colours colours[] = {{kRed, kOutdated},
                               {kRed, kOutdated},
                               {kRed, plainBackground},
                               {kRed, kNotPresent},
                               {plainText, plainBackground}};
    for (long row = 0; row < static_cast<long>(std::size(colours)); ++row) {
        EXPECT_EQ(frame.deviceList->GetItemTextColour(row), colours[row].text) << row;
        EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(row), colours[row].background) << row;
    }

    // The constructor's refresh comes before the start text, step 19's rescan after it.
    const wxString rows =
        "NOTE: The device in row 0(DUP00001, kzTest-A) uses an outdated firmware version. Hint A.\n" +
        sameID(1, "DUP00002") +
        "NOTE: The device in row 1(DUP00002, kzTest-A) uses an outdated firmware version. \n" +
        sameID(2, "DUP00003") + kUnreachable + "\n";
    const wxString log = frame.logCtrl->GetValue();
    // The same block has to appear twice, at the very start and again between "Updating device
    // list..." and "Done.". The empty line at the end of the block closes each refresh.
    EXPECT_TRUE(log.StartsWith(rows)) << log;
    EXPECT_TRUE(log.EndsWith("\n\nUpdating device list...\n" + rows + "Done.\n")) << log;
    EXPECT_EQ(logColourAt("NOTE: The device in row 1"), kNote);
    EXPECT_EQ(logColourAt("WARNING: The device in row 2"), kRed);
    EXPECT_EQ(logColourAt("WARNING: device in row 3"), kRed);
    // DUP00001 takes package files and is asked for its archive version, the other two for their
    // latest version. The three questions appear twice because two refreshes have run by now, the
    // constructor's and the rescan's.
    EXPECT_EQ(handlerCalls(),
              (std::vector<std::string>{
                  "getLatestArchiveFirmwareVersion DUP00001", "getLatestFirmwareVersion DUP00002",
                  "getLatestFirmwareVersion DUP00003", "getLatestArchiveFirmwareVersion DUP00001",
                  "getLatestFirmwareVersion DUP00002", "getLatestFirmwareVersion DUP00003"}));

    // The cells were filled while the flag was false, so a refresh is needed before columns 7 and
    // 8 change from their placeholder texts to the real state.
    frame.runningAsAdministrator = true;
    frame.refreshDeviceList();
    EXPECT_EQ(cell(rDup1, 7), "no");
    EXPECT_EQ(cell(rDup1, 8), "not registered");
}

TEST_F(DeviceList, OnlineComparisonOutcomes) {
    // Every device of the family takes package files; the archive answers as scripted per device.
    struct Case {
        const char* serial;
        int archiveStatus;
        VersionNumber archive;
        bool local;
        std::optional<VersionNumber> online;  // none: the product has no online selection
        // Everything after the version in column 4, including the leading blank, since the cell is
        // compared as version plus suffix.
        const char* suffix;
        // One flag for two effects that have to agree: the light blue background and the NOTE line
        // in the log.
        bool outdated;
    };
    // DUP00001 is 1.2.3.4 (product kzTest-A, the larger integer); DUP00003 reads "unknown" (major 0).
    const Case cases[] = {
        {"DUP00001", 0, {1, 3, 0, 0}, true, std::nullopt, " (Latest firmware installed.)", false},
        {"DUP00001",
         2,
         {1, 2, 3, 4},
         true,
         VersionNumber{1, 4, 0, 0},
         " (UPDATE AVAILABLE ONLINE (Version 1.4.0.0))",
         true},
        {"DUP00001",
         2,
         {1, 2, 3, 4},
         false,
         VersionNumber{1, 4, 0, 0},
         " (Firmware is up to date with local package. Try to check for available online updates.)",
         false},
        {"DUP00001",
         0,
         {1, 3, 0, 0},
         true,
         VersionNumber{1, 2, 3, 4},
         " (Latest firmware installed.)",
         false},
        {"DUP00001",
         0,
         {1, 5, 0, 0},
         true,
         VersionNumber{1, 4, 0, 0},
         " (UPDATE AVAILABLE FROM LOCAL ARCHIVE (Version 1.5.0.0))",
         true},
        {"DUP00003",
         4,
         {},
         true,
         VersionNumber{0, 1, 0, 0},
         " (UPDATE AVAILABLE ONLINE (Version 0.1.0.0))",
         true},
    };
    DeviceConfigureFrame& frame = make();
    for (const Case& c : cases) {
        HandlerScript script;
        script.packageFileUpdate = true;
        script.localPackageUpdate = c.local;
        script.archiveStatus = c.archiveStatus;
        script.archiveVersion = c.archive;
        handlerScripts() = {{c.serial, script}};
        frame.onlineInfoFetched = true;
        // Without this an entry from the case before would remain, and a case with no online
        // version would be judged by the wrong one.
        frame.onlineSelection.clear();
        // The serial is a plain char pointer. Turning one side into std::string compares the
        // characters; comparing two pointers would compare addresses.
        const wxString product = c.serial == std::string("DUP00001") ? "kzTest-A" : "kzTest-B";
        if (c.online)
            frame.onlineSelection[product].version = *c.online;
        const long start = frame.logCtrl->GetLastPosition();
        frame.refreshDeviceList();
        const long row = c.serial == std::string("DUP00001") ? rDup1 : rDup3;
        const wxString version = row == rDup1 ? "1.2.3.4" : "unknown";
        EXPECT_EQ(cell(row, 4), version + c.suffix) << c.suffix;
        // Compares two truth values, so the cases that are not outdated are checked as well: their
        // row must not have the light blue background.
        EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(row) == kOutdated, c.outdated) << c.suffix;
        EXPECT_EQ(logFrom(start).Contains(wxString::Format("NOTE: The device in row %ld(%s", row, c.serial)),
                  c.outdated)
            << c.suffix;
        // Contains() is case-sensitive, and that matters here: "UPDATE AVAILABLE ONLINE" matches,
        // while "Try to check for available online updates." does not and so expects no candidate.
        const bool candidate = wxString(c.suffix).Contains("ONLINE");
        // The list must be rebuilt by each refresh and not grow: the second and the last case each
        // expect exactly one entry, the cases between them none. ASSERT protects the access to
        // element 0 below.
        ASSERT_EQ(frame.updateCandidates.size(), candidate ? 1u : 0u) << c.suffix;
        if (candidate) {
            EXPECT_EQ(frame.updateCandidates[0].serial, c.serial);
            EXPECT_EQ(frame.updateCandidates[0].product, product);
            EXPECT_EQ(frame.updateCandidates[0].firmwareFile.version, *c.online);
        }
    }
}

// An empty scenario is not enough, because phantomcam adds cameras of its own. The test therefore
// loads plugins from a folder that links to devicesim.so alone.
TEST_F(DeviceList, NoDevices) {
    setenv("DEVHUB_SCENARIO", KZ_EMPTY_SCENARIO, 1);
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string plugins = std::string(build ? build : "/tmp") + "/devicelist-empty-plugins";
    // The folder is removed first because ln -s fails when a link of that name is left from an
    // earlier run.
    std::system(("rm -rf '" + plugins + "' && mkdir -p '" + plugins + "' && ln -s '" + KZ_PLUGIN_DIR +
                 "/devicesim.so' '" + plugins + "/'")
                    .c_str());
    setenv("DEVHUB_PLUGIN_PATH", plugins.c_str(), 1);
    DeviceConfigureFrame& frame = make();
    // Put back right after the frame is built. SetUp restores the scenario but not this variable,
    // so later tests would otherwise miss phantomcam's rows.
    setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
    EXPECT_EQ(frame.deviceList->GetItemCount(), 0);
    // With no rows, a refresh writes just its closing empty line. That gives the first of the two
    // line breaks before "Press 'F1'", the second being the start text's own, and also the empty
    // line before "Done.".
    EXPECT_EQ(frame.logCtrl->GetValue(),
              "\n\nPress 'F1' for help.\n\nProcessed command line parameters: none\n\nUpdating device "
              "list...\n\nDone.\n");
    // The headers' widths: the header-fitted width of the column's title.
    for (int column = 0; column < 9; ++column)
        EXPECT_GT(frame.deviceList->GetColumnWidth(column), 20) << column;
    // Lets the control fit the column to its title and keeps the result as the measure, so no
    // width in pixels, which depends on the font, has to be written down. The refresh must arrive
    // at the same width.
    frame.deviceList->SetColumnWidth(2, wxLIST_AUTOSIZE_USEHEADER);
    const int fitted = frame.deviceList->GetColumnWidth(2);
    frame.refreshDeviceList();
    EXPECT_EQ(frame.deviceList->GetColumnWidth(2), fitted);
}

// Checks that the colours really reach the screen and not just the item attributes. The pixel
// counts are lower limits, as fonts and themes change the exact number.
TEST_F(DeviceList, ScreenshotWithColouredRows) {
    HandlerScript archive;
    archive.packageFileUpdate = true;
    archive.archiveStatus = 0;
    archive.archiveVersion = {1, 3, 0, 0};
    handlerScripts() = {{"DUP00001", archive}};
    DeviceConfigureFrame& frame = make();
    // The size is fixed so that the pixel counts below do not depend on the desktop; the maximized
    // state is left first so that SetSize determines the window's size.
    frame.Maximize(false);
    frame.SetSize(wxRect(0, 0, 1200, 600));
    const wxImage picture = guitest::screenshot(frame, "rows");
    EXPECT_GT(guitest::countPixels(picture, 200, 220, 255), 1000u);  // outdated rows
    EXPECT_GT(guitest::countPixels(picture, 255, 200, 200), 500u);   // the unreachable device
    EXPECT_GT(guitest::countPixels(picture, 255, 0, 0), 100u);       // red text
}

using camdesk_test::shell;

// The cases share one frame and run in order, so each finds the IDs left by the one before. Every
// case compares return value, complete new log text and the colour of each line.
TEST_F(DeviceList, SetDeviceIDTable) {
    DeviceConfigureFrame& frame = make();
    kzKESTO::acquire::Device* dup1 = frame.deviceManager.getDevice(rDup1);
    struct Case {
        Row row;
        int id;
        int result;
        std::vector<std::pair<wxString, bool>> lines;  // text, red
    };
    // A used ID gives a warning but does not stop the assignment: this case still returns 0 and
    // writes the success line. DUP00002 and DUP00003 both hold 4 at that point, and the one with
    // the lower index is named.
    const wxString inUse =
        "WARNING: The new ID(4) is already assigned to at least one other device belonging to "
        "the same family(DUP00002)(kzTestFamily)????.\n";
    // 250 is the highest ID accepted and 251 the first refused. The refused and the cancelled
    // value end before the "Trying to assign" line, whereas DUP00003 and OTHER001 fail after it,
    // in the attempt itself.
    const Case cases[] = {
        {rDup1,
         250,
         0,
         {{"Trying to assign ID 250 to DUP00001(kzTest-A).\n", false},
          {"Successfully set new device ID..\n", false}}},
        {rDup1, 251, -5, {{"Invalid ID. Valid IDs range from 0 to 250.\n", true}}},
        {rDup1, -1, -4, {{"Operation canceled by the user.\n", false}}},
        // The two other holders of ID 4 in the family: the first one found is named.
        {rDup1,
         4,
         0,
         {{inUse, true},
          {"Trying to assign ID 4 to DUP00001(kzTest-A).\n", false},
          {"Successfully set new device ID..\n", false}}},
        {rDup3,
         8,
         -2127,
         {{"Trying to assign ID 8 to DUP00003(kzTest-B).\n", false},
          {"Device DUP00003(kzTest-B) doesn't support setting the device ID.\n", true}}},
        {rOther,
         8,
         -2111,
         {{"Trying to assign ID 8 to OTHER001(kzTest-B).\n", false},
          {wxString::Format("An error occurred while setting the device ID for device OTHER001(kzTest-B): "
                            "%s(please refer to the manual for this error code).\n",
                            wxString::FromUTF8(devhubErrorCodeText(-2111))),
           true}}},
    };
    for (const Case& c : cases) {
        const long start = frame.logCtrl->GetLastPosition();
        EXPECT_EQ(frame.setDeviceID(frame.deviceManager.getDevice(c.row), c.id), c.result) << c.id;
        wxString expected;
        for (const auto& [line, red] : c.lines)
            expected += line;
        EXPECT_EQ(logFrom(start), expected) << c.id;
        for (const auto& [line, red] : c.lines)
            EXPECT_EQ(logColourAt(line) == kRed, red) << line;
    }
    // DUP00001 went from 4 to 250, kept 250 through the values 251 and -1, and was then set to 4
    // again. The last successful write is what the device must report.
    EXPECT_EQ(dup1->deviceID.read(), 4);
}

// Follows the interactive road from a missing selection over a family without handler and a
// declined question to a new ID, and then checks that the periodic poll, not the command, brings
// the ID into the list.
TEST_F(DeviceList, SetIDInteractiveAndThePollShowsTheNewID) {
    HandlerScript answers;
    answers.setIdSupported = true;
    answers.newID = 7;
    // Supports the question but gets no newID, which the test uses as the user declining.
    HandlerScript declines;
    declines.setIdSupported = true;
    handlerScripts() = {{"DUP00001", answers}, {"DUP00002", declines}};
    DeviceConfigureFrame& frame = make();
    frame.Show();
    // The scripted answer lets the message box return at once; a real modal box would hold up the
    // test. One entry is enough for the one call without a selection.
    setDialogScript({{wxID_OK, guitest::screenshotPath("select-a-device")}});
    EXPECT_EQ(frame.setDeviceIDInteractive(-1), -1);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].message, "Select a device.");
    EXPECT_EQ(shownDialogs()[0].caption, "Error");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(frame.setDeviceIDInteractive(rOther), 0);  // no handler
    // The refreshes inside make() have already recorded questions, and the comparison below is
    // against the whole list of calls.
    handlerCalls().clear();
    long start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(frame.setDeviceIDInteractive(rDup2), 0);  // declined: nothing written
    EXPECT_EQ(logFrom(start), "");
    EXPECT_EQ(handlerCalls(), (std::vector<std::string>{"setID DUP00002 0..250 with frame"}));

    // A sort that the poll's refresh undoes.
    frame.deviceList->SortItems(&DeviceListCtrl::compareDevices, 2);
    frame.deviceList->SortItems(&DeviceListCtrl::compareDevices, 4);
    // Makes sure that the sort has moved another device to the top. If device 0 were still first,
    // the final check of the order could pass without any refresh.
    ASSERT_NE(itemData().front(), 0);
    start = frame.logCtrl->GetLastPosition();
    // Kept to tell apart who refreshes: the counter must be unchanged when the command returns and
    // change later, through the poll.
    const int32_t counter = frame.lastDeviceListChangeCounter;
    // The argument is a device index and not a row. The list is sorted here and row 0 holds
    // another device, yet the log has to name DUP00001.
    EXPECT_EQ(frame.setDeviceIDInteractive(rDup1), 0);
    EXPECT_TRUE(
        logFrom(start).StartsWith("Trying to assign ID 7 to DUP00001(kzTest-A).\n"
                                  "Successfully set new device ID..\n"))
        << logFrom(start);
    EXPECT_EQ(frame.lastDeviceListChangeCounter, counter);  // no refresh of its own
    EXPECT_TRUE(guitest::waitFor([&] { return frame.lastDeviceListChangeCounter != counter; },
                                 std::chrono::seconds(3)));
    // Reading by device index is valid again because the refresh has restored device order, which
    // the next line confirms.
    EXPECT_EQ(cell(rDup1, 5), "7");
    EXPECT_EQ(itemData(), (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));
}

// First calls the comparison directly, then sorts by real header clicks. The comparison takes
// device indices, the values stored as item data, so its results do not depend on how the rows are
// ordered at the moment.
TEST_F(DeviceList, SortByColumn) {
    DeviceConfigureFrame& frame = make();
    // Versions 200 and 100 of one product: the second device first.
    EXPECT_GT(DeviceListCtrl::compareDevices(rDup1, rDup2, 4), 0);
    EXPECT_LT(DeviceListCtrl::compareDevices(rDup2, rDup1, 4), 0);
    EXPECT_EQ(DeviceListCtrl::compareDevices(rDup1, rDup1, 4), 0);
    EXPECT_GT(DeviceListCtrl::compareDevices(rDup1, rUnknown, 5), 0);  // ID 4 against 1
    EXPECT_LT(DeviceListCtrl::compareDevices(rDup1, rDup2, 2), 0);
    EXPECT_GT(DeviceListCtrl::compareDevices(rDup1, rOther, 0),
              0);  // kzTestFamily, kzOtherFamily: byte order
    EXPECT_GT(DeviceListCtrl::compareDevices(rOther, rDup1, 3), 0);  // "Unreachable" after "Present"
    for (int column : {6, 7, 8})
        EXPECT_EQ(DeviceListCtrl::compareDevices(rDup1, rOther, column), 0) << column;
    // An index without a device must end in an exception and not in a read past the end.
    EXPECT_THROW(DeviceListCtrl::compareDevices(rDup1, 99, 0), std::out_of_range);

    // Header clicks as a user makes them.
    frame.Show();
    ASSERT_TRUE(guitest::waitFor([&] { return frame.IsShownOnScreen(); }));
    // The condition is never true, so this is a plain pause of 300 ms to let the window settle
    // before the mouse is used. The result is false by design and is not checked.
    guitest::waitFor([] { return false; }, std::chrono::milliseconds(300));
    DeviceListCtrl& list = *frame.deviceList;
    // Finds the header by adding up the widths of the columns to its left and going 10 pixels
    // further: for column 2, the widths of columns 0 and 1 plus 10. The position is worked out at
    // each click, so changed widths do no harm.
    const auto clickHeader = [&](int column) {
        int x = 0;
        for (int i = 0; i < column; ++i)
            x += list.GetColumnWidth(i);
        const wxPoint at = list.GetScreenPosition() + wxPoint(x + 10, 8);
        shell("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    };
    clickHeader(4);
    // xdotool returns before the program has handled the click, so the test waits for the order to
    // change. It needs an order that differs from the one before, here any device but 0 on top.
    ASSERT_TRUE(guitest::waitFor([&] { return itemData().front() != 0; }));
    const std::vector<long> byVersion = itemData();
    EXPECT_EQ(byVersion[0], rDup3);  // integers 0, 1, 50, 100, 200 ...
    EXPECT_LT(std::find(byVersion.begin(), byVersion.end(), rDup2),
              std::find(byVersion.begin(), byVersion.end(), rDup1));
    clickHeader(2);
    // Waits against the order kept from the previous sort, because the target order is the one the
    // list started with.
    ASSERT_TRUE(guitest::waitFor([&] { return itemData() != byVersion; }));
    EXPECT_EQ(itemData(), (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));  // DUP..., OTHER001, UNKN0001, VD...
    clickHeader(0);
    ASSERT_TRUE(guitest::waitFor([&] { return itemData().front() != 0; }));
    EXPECT_EQ(itemData(),
              (std::vector<long>{3, 4, 0, 1, 2, 5, 6}));  // kzOtherFamily, kzTestFamily, phantomcam
    // The top row's selection is its device's index, not 0.
    const wxRect top = [&] {
        wxRect r;
        list.GetItemRect(0, r);
        return r;
    }();
    // GetItemRect gives coordinates within the list, so the list's screen position is added. 20
    // pixels in and half the row's height down lands inside the row.
    const wxPoint at = list.GetScreenPosition() + top.GetPosition() + wxPoint(20, top.height / 2);
    shell("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
    ASSERT_TRUE(guitest::waitFor([&] { return list.selectedDevice != -1; }));
    // The clicked row is 0 but its device has index 3. Code that took the row number for the
    // device would report DUP00001 here.
    EXPECT_EQ(list.selectedDevice, rOther);
    guitest::screenshot(frame, "sorted-by-family");
}

TEST_F(DeviceList, PopupMenuPerCapabilitySet) {
    struct Case {
        const char* script;
        std::vector<bool> enabled;  // 1001, 1004, 1003, 1005, 1006, 1007, 1008
    };
    // Position i in the expected flags belongs to ids[i]. The order is not numeric: 1004 stands
    // before 1003.
    const int ids[] = {1001, 1004, 1003, 1005, 1006, 1007, 1008};
    const Case cases[] = {
        {"DUP00001", {false, false, false, false, false, false, false}},
        {"DUP00001 setid=1", {true, false, false, false, false, false, false}},
        {"DUP00001 local=1 file=1", {false, true, true, false, false, false, false}},
        {"DUP00001 online=1 verify=1 dma=64", {false, false, false, true, true, true, false}},
    };
    DeviceConfigureFrame& frame = make();
    DeviceListCtrl& list = *frame.deviceList;
    // Builds the menu without opening it, so no menu loop runs and the states can be read
    // directly. The unique_ptr frees the menu after each call.
    const auto states = [&](long row) {
        const std::unique_ptr<wxMenu> menu = list.buildContextMenu(row);
        std::vector<bool> enabled;
        for (int id : ids)
            enabled.push_back(menu->IsEnabled(id));
        return enabled;
    };
    // buildContextMenu also looks at the selection and not just at the row passed in. Without a
    // valid selection every entry would be disabled, as the last part of the test shows.
    list.selectedDevice = rDup1;
    for (const Case& c : cases) {
        handlerScripts() = camdesk_test::parseHandlerScript(c.script);
        EXPECT_EQ(states(rDup1), c.enabled) << c.script;
    }
    // A family without handler: only the friendly name, registered and with administrator rights.
    list.SetItem(rOther, 7, "yes");
    EXPECT_EQ(states(rOther), std::vector<bool>(7, false));
    // The friendly name needs both the "yes" in column 7 and this flag; with the cell alone it was
    // still disabled. There must be no refresh in between, as it would rebuild the cell from the
    // real state.
    frame.runningAsAdministrator = true;
    EXPECT_EQ(states(rOther), (std::vector<bool>{false, false, false, false, false, false, true}));
    // No selection, or one beyond the devices: everything disabled.
    handlerScripts() =
        camdesk_test::parseHandlerScript("DUP00001 setid=1 local=1 file=1 online=1 verify=1 dma=1");
    // No selection, the first index past the seven devices, and one far beyond. The script turns
    // on all handler capabilities, so a disabled entry can only come from the selection.
    for (long selected : {-1L, 7L, 100L}) {
        list.selectedDevice = selected;
        EXPECT_EQ(states(rDup1), std::vector<bool>(7, false)) << selected;
    }
    list.selectedDevice = rDup1;
    list.frame = nullptr;
    EXPECT_EQ(states(rDup1), std::vector<bool>(7, false));
    // The pointer is restored because the list goes on living with the frame until TearDown
    // destroys it.
    list.frame = &frame;
}

TEST_F(DeviceList, RightClickOnAnUnselectedRowActsOnThatRow) {
    // The two devices answer with different IDs, so the log shows which one was asked: 7 for the
    // clicked DUP00002, 9 for the selected DUP00001.
    handlerScripts() = camdesk_test::parseHandlerScript("DUP00002 setid=1 newid=7\nDUP00001 setid=1 newid=9");
    DeviceConfigureFrame& frame = make();
    frame.Show();
    ASSERT_TRUE(guitest::waitFor([&] { return frame.IsShownOnScreen(); }));
    guitest::waitFor([] { return false; }, std::chrono::milliseconds(300));
    DeviceListCtrl& list = *frame.deviceList;
    // Selects another row first. Without that the test could not tell whether the right click
    // moved the selection or merely used it.
    list.SetItemState(rDup1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_EQ(list.selectedDevice, rDup1);
    wxRect rect;
    list.GetItemRect(rDup2, rect);
    const wxPoint at = list.GetScreenPosition() + rect.GetPosition() + wxPoint(20, rect.height / 2);
    // The menu runs its own loop: the keys choose "&Set ID" once it is open.
    std::thread keys([&] {
        shell("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 3");
        // The menu grabs the keyboard: the first entry, then Escape should the menu still be open.
        shell("sleep 0.8; xdotool key Down Return; sleep 1; xdotool key Escape");
    });
    // The thread has started, but its click is handled on this thread once waitFor lets events
    // through, so clearing the calls and taking the log position here still comes before the menu.
    handlerCalls().clear();
    const long start = frame.logCtrl->GetLastPosition();
    const bool done =
        guitest::waitFor([&] { return logFrom(start).Contains("Successfully"); }, std::chrono::seconds(8));
    // Has to come before the ASSERT below, which may leave the function: destroying a std::thread
    // that has not been joined ends the whole process.
    keys.join();
    ASSERT_TRUE(done) << logFrom(start);
    EXPECT_EQ(list.selectedDevice, rDup2);
    EXPECT_TRUE(logFrom(start).StartsWith("Trying to assign ID 7 to DUP00002(kzTest-A).\n"))
        << logFrom(start);
    // The poll's refresh after the new ID may follow; the only ID question is the right-clicked row's.
    ASSERT_FALSE(handlerCalls().empty());
    EXPECT_EQ(handlerCalls().front(), "setID DUP00002 0..250 with frame");
    EXPECT_EQ(std::count_if(handlerCalls().begin(), handlerCalls().end(),
                            [](const std::string& call) { return call.rfind("setID", 0) == 0; }),
              1);
}

// The constructor's scan is the first list update, and the scenario brings LATE0001 with the
// second. It must be appended as index 7, behind phantomcam's cameras, so that the indices of the
// known devices stay valid.
TEST_F(DeviceList, RescanUnderTheDialogAddsTheNewDeviceLast) {
    DeviceConfigureFrame& frame = make();
    ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount);
    frame.Show();
    command(miUpdateDeviceList);
    ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount + 1);
    EXPECT_EQ(cell(rowCount, 2), "LATE0001");
    EXPECT_EQ(frame.deviceList->GetItemData(rowCount), static_cast<wxUIntPtr>(rowCount));
    // The dialog is gone again.
    for (wxWindow* window : wxTopLevelWindows)
        EXPECT_FALSE(window->IsShown() &&
                     window->GetLabel() == "Scanning For Drivers, Interfaces and Devices");
}

TEST_F(DeviceList, FailedRescanIsWrittenInRedAndTheRowsAreRebuilt) {
    DeviceConfigureFrame& frame = make();
    frame.Show();
    // Puts kzOtherFamily on top, so that device order at the end proves the rows were rebuilt in
    // spite of the failed scan.
    frame.deviceList->SortItems(&DeviceListCtrl::compareDevices, 0);
    // Set after make(), so the constructor's scan succeeds and the count of 1 hits the next scan,
    // the one started by the command.
    devhubTestFailCall("devhubUpdateDeviceList", 1, -2100, "The scan was refused");
    const long start = frame.logCtrl->GetLastPosition();
    command(miUpdateDeviceList);
    const wxString line = wxString::Format(
        "Failed to update the device list. The scan was refused(numerical error representation: -2100 "
        "(%s)).\n",
        wxString::FromUTF8(devhubErrorCodeText(-2100)));
    EXPECT_TRUE(logFrom(start).StartsWith("Updating device list...\n" + line)) << logFrom(start);
    EXPECT_TRUE(logFrom(start).EndsWith("\nDone.\n")) << logFrom(start);
    EXPECT_EQ(logColourAt(line), kRed);
    EXPECT_EQ(itemData(), (std::vector<long>{0, 1, 2, 3, 4, 5, 6}));
}

// A thread whose body records that it ran.
class Flagging : public wxThread {
public:
    // Joinable, because the tests keep the object on the stack and look at it after the thread has
    // ended. A detached wxThread deletes itself and must be created on the heap.
    Flagging() : wxThread(wxTHREAD_JOINABLE) {}
    // Atomic because the worker writes it while the test's thread may read it.
    std::atomic<bool> ran{false};

protected:
    ExitCode Entry() override {
        ran = true;
        // Long enough to outlast several periods: with the 20 ms of the first test, about twelve
        // fit into 250 ms.
        wxMilliSleep(250);
        return nullptr;
    }
};

TEST_F(DeviceList, ThreadWithProgressPulsesAndEndsAtTheFinalValue) {
    wxProgressDialog dialog("Test", "Working", 100, nullptr, wxPD_APP_MODAL | wxPD_ELAPSED_TIME);
    Flagging thread;
    // 20 is the period in milliseconds and 77 the value the dialog must show at the end. That
    // `ran` is true right afterwards depends on the call not returning before the thread has
    // finished.
    runThreadWithProgress(thread, &dialog, 20, 77);
    EXPECT_TRUE(thread.ran);
    EXPECT_EQ(dialog.GetValue(), 77);
}

TEST_F(DeviceList, ThreadThatCannotBeStartedIsNotPolled) {
    wxProgressDialog dialog("Test", "Working", 100, nullptr, wxPD_APP_MODAL | wxPD_ELAPSED_TIME);
    // A thread object whose system thread has ended already cannot be created and started again.
    Flagging thread;
    ASSERT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
    thread.Wait();
    // The first run has set the flag; it is cleared so that a second run of Entry() would be
    // noticed.
    thread.ran = false;
    const auto begin = std::chrono::steady_clock::now();
    // The period is a full second on purpose: a single wait for it would already break the time
    // limit below. The final value must be set even though the thread never started.
    runThreadWithProgress(thread, &dialog, 1000, 55);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));  // not one period
    EXPECT_FALSE(thread.ran);
    EXPECT_EQ(dialog.GetValue(), 55);
}

TEST_F(DeviceList, MenuStatePerCapabilitySet) {
    DeviceConfigureFrame& frame = make();
    // Updates the menu bar for a device index and reads the seven items in the order of the
    // expected flags. The items persist between calls, so each update must also disable what an
    // earlier device had enabled.
    const auto states = [&](long index) {
        frame.updateMenuState(index);
        std::vector<bool> enabled;
        for (wxMenuItem* item :
             {frame.setIDItem, frame.updateFromSpecificPackageItem, frame.updateFromLatestLocalPackageItem,
              frame.updateFromOnlinePackageItem, frame.verifyFirmwareItem,
              frame.updatePermanentDMABufferSizeItem, frame.setFriendlyNameItem})
            enabled.push_back(item->IsEnabled());
        return enabled;
    };
    struct Case {
        const char* script;
        std::vector<bool> enabled;  // 6000, 6001, 6002, 6003, 6005, 6008, 6012
    };
    const Case cases[] = {
        {"DUP00001", {false, false, false, false, false, false, false}},
        {"DUP00001 setid=1", {true, false, false, false, false, false, false}},
        {"DUP00001 file=1", {false, true, false, false, false, false, false}},
        {"DUP00001 local=1 online=1", {false, false, true, true, false, false, false}},
        {"DUP00001 verify=1 dma=8", {false, false, false, false, true, true, false}},
    };
    for (const Case& c : cases) {
        handlerScripts() = camdesk_test::parseHandlerScript(c.script);
        EXPECT_EQ(states(rDup1), c.enabled) << c.script;
    }
    // Index -1 and one beyond the devices: all seven disabled; the others stay as they are.
    handlerScripts() =
        camdesk_test::parseHandlerScript("DUP00001 setid=1 local=1 file=1 online=1 verify=1 dma=1");
    // Six items are enabled first, so that the two checks after it show them really being switched
    // off. The friendly name stays disabled because the device is not registered and the rights
    // are missing.
    EXPECT_EQ(states(rDup1), (std::vector<bool>{true, true, true, true, true, true, false}));
    EXPECT_EQ(states(-1), std::vector<bool>(7, false));
    EXPECT_EQ(states(rowCount), std::vector<bool>(7, false));
    EXPECT_TRUE(frame.updateAllFromOnlinePackageItem->IsEnabled());
    EXPECT_TRUE(frame.updateDeviceListItem->IsEnabled());
    // The friendly name: a registered device and administrator rights, with or without a handler.
    frame.deviceList->SetItem(rOther, 7, "yes");
    EXPECT_EQ(states(rOther), std::vector<bool>(7, false));
    frame.runningAsAdministrator = true;
    EXPECT_EQ(states(rOther), (std::vector<bool>{false, false, false, false, false, false, true}));
    // Selecting a row in the list updates the menu for its device.
    frame.deviceList->SetItemState(rDup1, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    EXPECT_TRUE(frame.setIDItem->IsEnabled());
    // The state 0 with the selected bit as mask clears just that bit. Deselecting has to set
    // selectedDevice back to -1 and disable the items again.
    frame.deviceList->SetItemState(rDup1, 0, wxLIST_STATE_SELECTED);
    EXPECT_EQ(frame.deviceList->selectedDevice, -1);
    EXPECT_FALSE(frame.setIDItem->IsEnabled());
}

// Uses the order of the recorded handler calls to check what each command prepares before the
// handler runs: options, the state of the poll and the colour of the row. Status 5 in the script
// is what the update must hand back.
TEST_F(DeviceList, FirmwareCommandsThroughTheHandler) {
    handlerScripts() = camdesk_test::parseHandlerScript("DUP00001 file=1 status=5\nDUP00002 status=0");
    DeviceConfigureFrame& frame = make();
    frame.firmwareFileOption = "option.kzu";
    frame.firmwarePathOption = "/fw";
    frame.customGenICamFile = "custom.xml";
    handlerCalls().clear();

    setDialogScript({{wxID_OK, guitest::screenshotPath("select-a-device")}, {wxID_OK, ""}});
    EXPECT_EQ(frame.verifyFirmwareOfDevice(-1), -1);
    EXPECT_EQ(frame.updatePermanentDMABufferSize(-1), -1);
    ASSERT_EQ(shownDialogs().size(), 2u);
    EXPECT_EQ(shownDialogs()[0].message, "Select a device.");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(shownDialogs()[1].style, wxOK | wxICON_WARNING);
    EXPECT_TRUE(handlerCalls().empty());
    // An index beyond the devices is treated differently from -1: a line in the log and -2, with
    // no message box.
    long start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(frame.updateFirmwareFromSpecificPackage(99), -2);
    EXPECT_EQ(logFrom(start), "Invalid item selection(index: 99).\n");

    // An update: the options handed over, the poll stopped and the row light green while it runs, then the
    // rescan under its dialog (which brings the camera plugged in at the second list update).
    EXPECT_EQ(frame.updateFirmwareFromSpecificPackage(rDup1), 5);
    // Then the rescan's refresh (and perhaps the poll's, which the dialog's events may let in).
    ASSERT_GE(handlerCalls().size(), 4u);
    EXPECT_EQ(
        std::vector<std::string>(handlerCalls().begin(), handlerCalls().begin() + 4),
        (std::vector<std::string>{
            "setFirmwareFile option.kzu", "setFirmwarePath /fw", "setCustomGenICamFile custom.xml",
            "updateFirmware DUP00001 unattended 0 keep 1 online 0 poll stopped row rgb(200, 255, 200)"}));
    // LATE0001 appears with the second list update, so a question about it proves that the rescan
    // and its refresh followed the firmware update.
    EXPECT_NE(std::find(handlerCalls().begin(), handlerCalls().end(), "getLatestFirmwareVersion LATE0001"),
              handlerCalls().end());
    EXPECT_TRUE(frame.pollTimer.IsRunning());
    EXPECT_EQ(frame.deviceList->GetItemCount(), rowCount + 1);

    // Without a handler: the text, -3, and the row stays light green until the next refresh.
    start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(frame.updateFirmwareFromSpecificPackage(rOther), -3);
    EXPECT_EQ(logFrom(start), "Device OTHER001 doesn't support firmware updates.\n");
    EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(rOther), wxColour(200, 255, 200));

    // The latest local package: the cached archive of the product, or the missing-archive text.
    handlerCalls().clear();
    // The refreshes may have filled the cache for this product; it is emptied to reach the text
    // about the missing archive. That case returns 0 and does not reach the handler.
    frame.archiveVersionCache.clear();
    start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(frame.updateFirmwareFromLatestLocalPackage(rDup1), 0);
    EXPECT_EQ(logFrom(start), "No local update archive found for device kzTest-A (index: 0).\n");
    EXPECT_TRUE(handlerCalls().empty());
    // The cache is keyed by product and not by serial. The archive named here must win over
    // option.kzu, which is still set on the frame.
    frame.archiveVersionCache["kzTest-A"].archiveName = "newest.kzu";
    frame.updateFirmwareFromLatestLocalPackage(rDup1);
    ASSERT_FALSE(handlerCalls().empty());
    EXPECT_EQ(handlerCalls()[0], "setFirmwareFile newest.kzu");

    // Verification: no options, no rescan; the DMA command leaves the poll running and the row as it is.
    handlerCalls().clear();
    EXPECT_EQ(frame.verifyFirmwareOfDevice(rDup2), 0);
    EXPECT_EQ(frame.updatePermanentDMABufferSize(rDup2), 0);
    // The light green in the second record is left over from the verification: no refresh came
    // between the two commands, and the DMA command does not paint the row itself.
    EXPECT_EQ(handlerCalls(), (std::vector<std::string>{
                                  "verifyFirmware DUP00002 unattended 0 poll stopped row rgb(200, 255, 200)",
                                  "setPermanentDMABufferSize DUP00002 unattended 0 poll running row rgb(200, "
                                  "255, 200)"}));
    EXPECT_EQ(frame.verifyFirmwareOfDevice(rOther), -3);

    // The online road: no family passes the online tests yet.
    start = frame.logCtrl->GetLastPosition();
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(rDup1), 0);
    EXPECT_EQ(logFrom(start), "Device DUP00001 doesn't support firmware updates from Internet.\n");
}

}  // namespace
