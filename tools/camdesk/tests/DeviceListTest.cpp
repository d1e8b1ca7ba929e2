// The device list in the test's own process: rows, colours and log lines of the refresh, the scan under its
// dialog, sorting, selection, the pop-up menu and set ID, over the device list's scenario and the scripted
// handler.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "ScriptedHandler.h"
#include "platform/devhub/devhubTestSeams.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/camdesk/ThreadWithProgress.h"
#include "tools/common/MessageDialogs.h"

namespace {

using camdesk_test::handlerCalls;
using camdesk_test::HandlerScript;
using camdesk_test::handlerScripts;

const wxColour kRed(255, 0, 0);
const wxColour kNotPresent(255, 200, 200);
const wxColour kOutdated(200, 220, 255);
const wxColour kNote(80, 100, 255);

// Rows of the scenario in device order; phantomcam's camera comes after the simulated families.
enum Row { rDup1, rDup2, rDup3, rOther, rUnknown, rVirtual1, rVirtual2, rowCount };

class DeviceList : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        camdesk_test::enterScriptedHandler();
    }
    void SetUp() override {
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        handlerScripts().clear();
        handlerCalls().clear();
    }
    void TearDown() override {
        removeDialogScript();
        devhubTestFailCall(nullptr, 0, 0, nullptr);
        if (frame_)
            guitest::destroyAndWait(frame_);
        applicationExitCode = 0;
    }
    DeviceConfigureFrame& make() {
        std::vector<std::wstring> arguments{L"camdesk"};
        std::vector<wchar_t*> argv{arguments[0].data()};
        frame_ = new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize, 1, argv.data());
        return *frame_;
    }
    wxString cell(long row, int column) const { return frame_->deviceList->GetItemText(row, column); }
    std::vector<wxString> rowCells(long row) const {
        std::vector<wxString> cells;
        for (int column = 0; column < 9; ++column)
            cells.push_back(cell(row, column));
        return cells;
    }
    // The log's text from the given position on.
    wxString logFrom(long position) const {
        return frame_->logCtrl->GetRange(position, frame_->logCtrl->GetLastPosition());
    }
    wxColour logColourAt(const wxString& piece) const {
        const wxString text = frame_->logCtrl->GetValue();
        wxTextAttr attr;
        frame_->logCtrl->GetStyle(static_cast<long>(text.rfind(piece)) + 1, attr);
        return attr.GetTextColour();
    }
    std::vector<long> itemData() const {
        std::vector<long> data;
        for (long row = 0; row < frame_->deviceList->GetItemCount(); ++row)
            data.push_back(static_cast<long>(frame_->deviceList->GetItemData(row)));
        return data;
    }
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->ProcessWindowEvent(event);
    }
    DeviceConfigureFrame* frame_ = nullptr;
};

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

wxString sameID(int row, const char* serial) {
    return wxString::Format(
        "WARNING: The device in row %d(%s) has the same ID as the device in row 0(DUP00001) "
        "belonging to the same device family. This should be resolved.\n",
        row, serial);
}

TEST_F(DeviceList, RowsCellsColoursAndLogLines) {
    HandlerScript archive;  // an archive newer than the device
    archive.packageFileUpdate = true;
    archive.archiveStatus = 0;
    archive.archiveVersion = {1, 3, 0, 0};
    archive.permanentDMABufferKB = 512;
    archive.updateHint = "Hint A.";
    HandlerScript upToDate;  // status 2: the device has the newest; the product's other device is newer
    upToDate.latestStatus = 2;
    upToDate.latestVersion = {2, 5, -1, 0};
    HandlerScript none;
    none.latestStatus = 4;
    handlerScripts() = {{"DUP00001", archive}, {"DUP00002", upToDate}, {"DUP00003", none}};
    DeviceConfigureFrame& frame = make();
    ASSERT_EQ(frame.deviceList->GetItemCount(), rowCount);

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
    const wxColour plainText = frame.deviceList->GetItemTextColour(rVirtual1);
    const wxColour plainBackground = frame.deviceList->GetItemBackgroundColour(rVirtual1);
    const Colours colours[] = {{kRed, kOutdated},
                               {kRed, kOutdated},
                               {kRed, plainBackground},
                               {kRed, kNotPresent},
                               {plainText, plainBackground}};
    for (long row = 0; row < static_cast<long>(std::size(colours)); ++row) {
        EXPECT_EQ(frame.deviceList->GetItemTextColour(row), colours[row].text) << row;
        EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(row), colours[row].background) << row;
    }

    // The constructor's refresh comes before the start text, step 19's after it.
    const wxString rows =
        "NOTE: The device in row 0(DUP00001, kzTest-A) uses an outdated firmware version. Hint A.\n" +
        sameID(1, "DUP00002") +
        "NOTE: The device in row 1(DUP00002, kzTest-A) uses an outdated firmware version. \n" +
        sameID(2, "DUP00003") + kUnreachable + "\n";
    const wxString log = frame.logCtrl->GetValue();
    EXPECT_TRUE(log.StartsWith(rows)) << log;
    EXPECT_TRUE(log.EndsWith("\n\n" + rows)) << log;
    EXPECT_EQ(logColourAt("NOTE: The device in row 1"), kNote);
    EXPECT_EQ(logColourAt("WARNING: The device in row 2"), kRed);
    EXPECT_EQ(logColourAt("WARNING: device in row 3"), kRed);
    EXPECT_EQ(handlerCalls(),
              (std::vector<std::string>{
                  "getLatestArchiveFirmwareVersion DUP00001", "getLatestFirmwareVersion DUP00002",
                  "getLatestFirmwareVersion DUP00003", "getLatestArchiveFirmwareVersion DUP00001",
                  "getLatestFirmwareVersion DUP00002", "getLatestFirmwareVersion DUP00003"}));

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
        const char* suffix;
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
        frame.onlineSelection.clear();
        const wxString product = c.serial == std::string("DUP00001") ? "kzTest-A" : "kzTest-B";
        if (c.online)
            frame.onlineSelection[product].version = *c.online;
        const long start = frame.logCtrl->GetLastPosition();
        frame.refreshDeviceList();
        const long row = c.serial == std::string("DUP00001") ? rDup1 : rDup3;
        const wxString version = row == rDup1 ? "1.2.3.4" : "unknown";
        EXPECT_EQ(cell(row, 4), version + c.suffix) << c.suffix;
        EXPECT_EQ(frame.deviceList->GetItemBackgroundColour(row) == kOutdated, c.outdated) << c.suffix;
        EXPECT_EQ(logFrom(start).Contains(wxString::Format("NOTE: The device in row %ld(%s", row, c.serial)),
                  c.outdated)
            << c.suffix;
        const bool candidate = wxString(c.suffix).Contains("ONLINE");
        ASSERT_EQ(frame.updateCandidates.size(), candidate ? 1u : 0u) << c.suffix;
        if (candidate) {
            EXPECT_EQ(frame.updateCandidates[0].serial, c.serial);
            EXPECT_EQ(frame.updateCandidates[0].product, product);
            EXPECT_EQ(frame.updateCandidates[0].firmwareFile.version, *c.online);
        }
    }
}

TEST_F(DeviceList, NoDevices) {
    setenv("DEVHUB_SCENARIO", KZ_EMPTY_SCENARIO, 1);
    const char* build = std::getenv("KZ_TEST_BUILD_DIR");
    const std::string plugins = std::string(build ? build : "/tmp") + "/devicelist-empty-plugins";
    std::system(("rm -rf '" + plugins + "' && mkdir -p '" + plugins + "' && ln -s '" + KZ_PLUGIN_DIR +
                 "/devicesim.so' '" + plugins + "/'")
                    .c_str());
    setenv("DEVHUB_PLUGIN_PATH", plugins.c_str(), 1);
    DeviceConfigureFrame& frame = make();
    setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
    EXPECT_EQ(frame.deviceList->GetItemCount(), 0);
    EXPECT_EQ(frame.logCtrl->GetValue(),
              "\n\nPress 'F1' for help.\n\nProcessed command line parameters: none\n\n\n");
    // The headers' widths: the header-fitted width of the column's title.
    for (int column = 0; column < 9; ++column)
        EXPECT_GT(frame.deviceList->GetColumnWidth(column), 20) << column;
    frame.deviceList->SetColumnWidth(2, wxLIST_AUTOSIZE_USEHEADER);
    const int fitted = frame.deviceList->GetColumnWidth(2);
    frame.refreshDeviceList();
    EXPECT_EQ(frame.deviceList->GetColumnWidth(2), fitted);
}

TEST_F(DeviceList, ScreenshotWithColouredRows) {
    HandlerScript archive;
    archive.packageFileUpdate = true;
    archive.archiveStatus = 0;
    archive.archiveVersion = {1, 3, 0, 0};
    handlerScripts() = {{"DUP00001", archive}};
    DeviceConfigureFrame& frame = make();
    frame.Maximize(false);
    frame.SetSize(wxRect(0, 0, 1200, 600));
    const wxImage picture = guitest::screenshot(frame, "rows");
    EXPECT_GT(guitest::countPixels(picture, 200, 220, 255), 1000u);  // outdated rows
    EXPECT_GT(guitest::countPixels(picture, 255, 200, 200), 500u);   // the unreachable device
    EXPECT_GT(guitest::countPixels(picture, 255, 0, 0), 100u);       // red text
}

}  // namespace
