// The main frame in the test's own process, in a real window under the private X server, with the clock
// replaced and the dialogs scripted. Every test loads a fresh copy of the GigE producer over a machine of its
// own, so that the producer's state and its faults variable are the test's.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include <wx/config.h>
#include <wx/menu.h>
#include <wx/utils.h>

#include "GuiTestSupport.h"
#include "TestMachine.h"
#include "platform/devhub/devhubTestSeams.h"
#include "platform/win32/Clock.h"
#include "platform/win32/OsVersion.h"
#include "tools/common/Browser.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/MessageDialogs.h"
#include "tools/netdesk/AdapterListCtrl.h"
#include "tools/netdesk/MainFrame.h"
#include "tools/netdesk/MyApp.h"

namespace {

using netdesk_test::kAdapterA;
using netdesk_test::kAdapterB;
using netdesk_test::kAdapterC;
using netdesk_test::kThreeAdapters;
using netdesk_test::TestMachine;
using programtest::readFile;
using programtest::shell;

// The replaced clock: sleeps move it on at once and are recorded.
int64_t fakeNow = 0;
// Holds lengths rather than points in time. SetUp empties this list but leaves fakeNow where the
// last test brought it, so a test must compare differences and not absolute deadlines.
std::vector<int64_t> sleeps;
int64_t fakeNowNs() {
    return fakeNow;
}
void fakeSleepUntil(int64_t deadline) {
    // The length has to be taken before the clock is moved, or it would come out as 0. Two waits
    // of 45 seconds from time 0 are recorded as 45 and 45 seconds' worth of ticks, not as 45 and
    // 90.
    sleeps.push_back(deadline - fakeNow);
    fakeNow = deadline;
}

// The log tests compare the whole text of the log control, so these constants are pieces to be
// joined in the order in which the frame writes them, with their line breaks.
const std::string kRecommendation =
    "The HOLVENT GigE capture filter driver offers enhanced performance for GigE Vision streaming devices. "
    "Its "
    "installation is highly recommended.\n";
// Holds for a start without arguments. With arguments the word "none" gives way to an echo of
// them, so tests that use makeWith and compare the whole log spell that part out.
const std::string kStartText = "\nPress 'F1' for help.\n\nProcessed command line parameters: none\n\n";
// Two lines from two separate queries, NDIS 5 first. When the first query fails, an error line
// stands in place of the first line and the second line still follows.
const std::string kNothingInstalled =
    "Currently the NDIS 5.x filter driver is NOT installed.\nCurrently the NDIS 6.x filter driver is NOT "
    "installed.\n";
const std::string kNdis6Installed =
    "Currently the NDIS 5.x filter driver is NOT installed.\nCurrently the NDIS 6.x filter driver is "
    "installed.\n";
// The log says "obtained" where the message box says "resolved". The two texts are compared
// separately and must not be merged into one constant.
const std::string kMissingSymbols =
    "One or more required symbols can't be obtained from the transport layer lib. Can't "
    "install/remove/configure capture driver.\n";
// Lines of the simulated network configuration: the component, then one binding per adapter with a
// closing 1 for enabled or 0 for disabled. Some tests compare the file with this text exactly, so
// the order A, B, C and the final line break count.
const std::string kNdis6 = "component kz_netgrab2\nbinding kz_netgrab2 " + kAdapterA +
                           " 1\nbinding kz_netgrab2 " + kAdapterB + " 1\nbinding kz_netgrab2 " + kAdapterC +
                           " 1\n";

// The frame does its work in its constructor: it loads the producer, fills the list, carries out
// the arguments and writes the log. Whatever a test wants to influence, such as the environment,
// the configuration file or the dialog script, must therefore be set up before make() or
// makeWith().
class Frame : public testing::Test {
protected:
    // Comes to an end without a frame, so that a test can still change the configuration, the
    // producer or the arguments before it builds one.
    void SetUp() override {
        machine_ =
            std::make_unique<TestMachine>(testing::UnitTest::GetInstance()->current_test_info()->name());
        // Environment variables belong to the whole process and outlast a test, so they are
        // written anew here with overwriting switched on. A test may change them afterwards
        // without restoring them.
        setenv("DEVHUB_PLUGIN_PATH", (machine_->folder + "/plugins").c_str(), 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        setenv("KZ_SIMULATION_ROOT", machine_->root().c_str(), 1);
        setenv("KZKESTO_ZEVERIV_DIR", machine_->installDir().c_str(), 1);
        unsetenv("GIGE_PRODUCER_FAULTS");
        useProducer(KZ_GIGE_PRODUCER);
        // The former clock is kept, because TearDown has to hand it back to whatever runs next in
        // the same process.
        previousClock_ = win32::setClockSource({fakeNowNs, fakeSleepUntil});
        sleeps.clear();
        // The configuration object is shared by the process, so settings stored during an earlier
        // test would otherwise still be there when the next frame starts.
        wxConfigBase::Get()->DeleteAll();
    }
    // The frame goes first, while the replaced clock and the test's environment are still in
    // place, since its destruction still runs code of its own, such as the writing of the log
    // file. The process-wide switches are put back after that.
    void TearDown() override {
        removeDialogScript();
        // Null when the test built no frame or has destroyed it itself. A test that destroys its
        // frame must set the pointer to null, or the window would be destroyed a second time here.
        if (frame_)
            guitest::destroyAndWait(frame_);
        win32::setClockSource(previousClock_);
        win32::setOsVersionForTesting(std::nullopt);
        recordBrowserAddresses(false);
        unsetenv("GIGE_PRODUCER_FAULTS");
        wxLog::EnableLogging(true);
    }
    // A copy of the producer file as the one of GENICAM_GENTL64_PATH.
    void useProducer(const char* file) {
        // The number gives every copy a path of its own: SetUp makes gige1 and the next call in
        // the same test gige2. Loading a file that is still loaded would hand back the same
        // library with its old state, call counts included.
        const std::string folder = machine_->folder + "/gige" + std::to_string(++copies_);
        shell("mkdir -p '" + folder + "' && cp '" + file + "' '" + folder + "/streamgate.cti'");
        // The variable is read when a frame is built, so this has no effect on a frame that exists
        // already. The folder replaces the whole search path and is not added to it.
        setenv("GENICAM_GENTL64_PATH", folder.c_str(), 1);
    }
    // Overwrites frame_ without destroying an earlier frame. A test that builds several must
    // destroy the old one first, because TearDown knows just the last.
    MainFrame& make() {
        wchar_t name[] = L"netdesk";
        wchar_t* argv[] = {name};
        frame_ = new MainFrame(mainFrameTitle(), 1, argv);
        return *frame_;
    }
    // The arguments are given without the program name, which is put in front here, as the frame
    // expects it at index 0.
    MainFrame& makeWith(const std::vector<std::wstring>& arguments) {
        std::vector<std::wstring> texts{L"netdesk"};
        texts.insert(texts.end(), arguments.begin(), arguments.end());
        // The pointers are collected once the vector of strings is complete. A string added later
        // could move the others to new memory and leave pointers to freed text. They stay good
        // until this method returns, which covers the constructor call.
        std::vector<wchar_t*> argv;
        for (std::wstring& text : texts)
            argv.push_back(text.data());
        frame_ = new MainFrame(mainFrameTitle(), static_cast<int>(argv.size()), argv.data());
        return *frame_;
    }
    std::string log() const { return std::string(frame_->logCtrl->GetValue().utf8_str()); }
    // Gives the text of the three columns per row, in the order adapter name, "Enabled" or
    // "Disabled", and connected devices separated by ", ". An empty list gives an empty vector.
    std::vector<std::vector<std::string>> rows() const {
        std::vector<std::vector<std::string>> result;
        for (int row = 0; row < frame_->adapterList->GetItemCount(); ++row) {
            std::vector<std::string> columns;
            for (int column = 0; column < 3; ++column)
                columns.emplace_back(frame_->adapterList->GetItemText(row, column).utf8_str());
            result.push_back(columns);
        }
        return result;
    }
    int rowImage(int row) const {
        wxListItem item;
        item.SetId(row);
        // The list control fills in the fields named by the mask, so without this flag the image
        // index would not be fetched.
        item.SetMask(wxLIST_MASK_IMAGE);
        frame_->adapterList->GetItem(item);
        return item.GetImage();
    }
    // Takes the same way as a chosen menu entry, through the event table of the frame. The handler
    // has finished when this returns, so its effects can be checked on the next line.
    void command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame_->ProcessWindowEvent(event);
    }
    // Replaces the whole file, so the adapters have to be written again together with the driver
    // lines. A frame reads it while it is built, so the call belongs before make().
    void install(const std::string& netcfg) { netdesk_test::writeFile(machine_->netcfg(), netcfg); }

    std::unique_ptr<TestMachine> machine_;
    // A plain pointer, because a wxWidgets window is destroyed through the toolkit and not by a
    // smart pointer.
    MainFrame* frame_ = nullptr;
    int copies_ = 0;
    win32::ClockSource previousClock_{};
};

TEST_F(Frame, FirstStartWithNothingInstalled) {
    MainFrame& frame = make();
    EXPECT_EQ(frame.GetTitle(),
              wxString("netdesk - Configuration Tool For HOLVENT GigE Vision(tm) Host Drivers(") +
                  kToolsVersion + ")");
    EXPECT_TRUE(frame.resolved);
    // The whole log is compared, which also fixes the order: the recommendation, the start text
    // with the parameters, then the state of the two drivers.
    EXPECT_EQ(log(), kRecommendation + kStartText + kNothingInstalled);
    EXPECT_EQ(frame.adapterList->GetItemCount(), 0);
    // Button and menu item offer the same action, so both have to be switched together. With no
    // driver there is something to install and nothing to remove.
    EXPECT_TRUE(frame.installButton->IsEnabled());
    EXPECT_TRUE(frame.installItem->IsEnabled());
    EXPECT_FALSE(frame.removeButton->IsEnabled());
    EXPECT_FALSE(frame.removeItem->IsEnabled());
    wxMenuBar* bar = frame.GetMenuBar();
    // Stops the test when a menu is missing, as the next two lines reach into both menus through
    // their index.
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenu(0)->GetMenuItemCount(), 6u);
    EXPECT_EQ(bar->GetMenu(1)->GetMenuItemCount(), 6u);
    EXPECT_EQ(bar->FindItem(miUpdateDeviceList)->GetItemLabel(), "&Update Device List\tF5");
    EXPECT_EQ(bar->FindItem(wxID_HELP)->GetItemLabel(), "Online Documentation...\tF12");
    wxListItem column;
    // GetColumn fills in what the mask asks for, so both flags are needed for the two checks that
    // follow.
    column.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_WIDTH);
    frame.adapterList->GetColumn(2, column);
    EXPECT_EQ(column.GetText(), "Connected Devices");
    EXPECT_EQ(column.GetWidth(), 320);
    EXPECT_EQ(frame.GetMinSize(), wxSize(800, 480));
}

// The rules of the splitting: ':' separates, "\:" stands for a colon within a name, and any other
// backslash stays. An empty value gives no entry at all, but a separator has an entry on both
// sides even if they are empty, so "::" gives three.
TEST_F(Frame, ProducerPathEntries) {
    struct Case {
        const char* value;
        std::vector<wxString> entries;
    };
    const Case cases[] = {{"", {}},
                          {"/a", {"/a"}},
                          {"/a:/b", {"/a", "/b"}},
                          {"/a\\:b:/c", {"/a:b", "/c"}},
                          {"/a\\b:", {"/a\\b", ""}},
                          {"::", {"", "", ""}}};
    for (const Case& c : cases)
        EXPECT_EQ(splitGenTLPath(c.value), c.entries) << c.value;
}

// The folders are tried from left to right and the first one that holds the file wins. Folders
// that are missing or lack the file are passed over in silence, and one message covers the case
// that none is left.
TEST_F(Frame, LoadingTheProducer) {
    // A folder whose name holds ':' is named with "\:".
    const std::string colon = machine_->folder + "/with:colon";
    shell("mkdir -p '" + colon + "' && cp '" + std::string(KZ_GIGE_INCOMPLETE_PRODUCER) + "' '" + colon +
          "/streamgate.cti'");
    // Copied into a string at once, because the loop below changes the variable and the pointer
    // from getenv need not stay good after that.
    const std::string good = std::string(std::getenv("GENICAM_GENTL64_PATH"));
    struct Case {
        std::optional<std::string> value;
        std::string loadedFrom;  // empty: none
    };
    const std::string withEscape = machine_->folder + "/with\\:colon";
    // The folder with the colon holds the incomplete producer and is still chosen when it comes
    // first: loading does not look at which functions the library offers. The last case names two
    // folders without the file, so nothing is loaded.
    const Case cases[] = {{std::nullopt, ""},
                          {"", ""},
                          {machine_->folder + "/none:" + good, good},
                          {withEscape + ":" + good, colon},
                          {good + ":" + withEscape, good},
                          {machine_->folder + ":" + machine_->folder + "/none", ""}};
    for (const Case& c : cases) {
        if (c.value)
            setenv("GENICAM_GENTL64_PATH", c.value->c_str(), 1);
        else
            unsetenv("GENICAM_GENTL64_PATH");
        const LoadedProducer loaded = loadGenTLProducer();
        SCOPED_TRACE(c.value.value_or("(unset)"));
        if (c.loadedFrom.empty()) {
            EXPECT_EQ(loaded.library, nullptr);
            EXPECT_EQ(loaded.message, "Could not connect to 'streamgate.cti'. Check your installation.\n\n");
        } else {
            ASSERT_NE(loaded.library, nullptr);
            // The path has the plain colon again, so the backslash of the variable is gone by the
            // time the file is opened.
            EXPECT_EQ(loaded.library->path(), c.loadedFrom + "/streamgate.cti");
            EXPECT_EQ(loaded.message, "");
        }
    }
}

// The frame must come up without any producer: it says so in the log and in one message box, keeps
// both buttons disabled, and reports the drivers as not installed because it has no function to
// ask.
TEST_F(Frame, WithoutAProducer) {
    setenv("GENICAM_GENTL64_PATH", (machine_->folder + "/nowhere").c_str(), 1);
    // Has to be in place before make(), because the message box appears while the frame is being
    // built and something must answer it.
    setDialogScript({{wxID_OK, guitest::screenshotPath("box")}});
    MainFrame& frame = make();
    EXPECT_FALSE(frame.resolved);
    EXPECT_EQ(log(), "Could not connect to 'streamgate.cti'. Check your installation.\n\n" + kMissingSymbols +
                         kRecommendation + kStartText + kNothingInstalled);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Failed To Resolve Function Pointers");
    EXPECT_EQ(shownDialogs()[0].message,
              "One or more required symbols can't be resolved from the transport layer lib. Can't "
              "install/remove/configure capture driver.");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_ERROR);
    EXPECT_FALSE(frame.installButton->IsEnabled());
    EXPECT_FALSE(frame.removeButton->IsEnabled());
    EXPECT_EQ(frame.producerErrorText(),
              "Cannot query error messages from the GenTL producer due to missing function pointers!");
}

TEST_F(Frame, ProducersLackingAFunctionOrFailingToInitialise) {
    struct Case {
        const char* file;
        std::string head;
    };
    // Both producers can be loaded, so the line about the connection is absent here. The second
    // one lacks the function for the initialisation and gets a line of its own before the general
    // one.
    const Case cases[] = {
        {KZ_GIGE_INCOMPLETE_PRODUCER, kMissingSymbols},
        {KZ_GIGE_NOINIT_PRODUCER,
         "Can't initialize the GenTL producer due to missing import function(GCInitLib).\n" +
             kMissingSymbols},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        useProducer(c.file);
        setDialogScript({{wxID_OK, ""}});
        make();
        EXPECT_EQ(log(), c.head + kRecommendation + kStartText + kNothingInstalled);
        EXPECT_EQ(shownDialogs().size(), 1u);
        // Destroyed within the loop, since the next turn overwrites frame_ and this window would
        // be left behind.
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
    // A failing initialisation is logged, and the producer then refuses the driver queries.
    useProducer(KZ_GIGE_PRODUCER);
    // An entry of the variable names a function, the number of the call after '#', and the code to
    // return after '='. A text for the error may follow after ':', and ';' separates entries. Here
    // the first GCInitLib call returns -1001.
    setenv("GIGE_PRODUCER_FAULTS", "GCInitLib#1=-1001", 1);
    make();
    // The recommendation follows directly on the failure, without the line about missing symbols:
    // the functions were found and just the initialisation went wrong.
    EXPECT_TRUE(log().starts_with("Failed to initialize the GenTL producer(-1001).\n" + kRecommendation))
        << log();
    EXPECT_NE(log().find("Error calling 'TLIKZ_IsDriverInstalled': -1002.\n"), std::string::npos);
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    unsetenv("GIGE_PRODUCER_FAULTS");
    // A producer initialised already (here by the test, which holds it loaded) counts as initialised.
    useProducer(KZ_GIGE_PRODUCER);
    const std::string path = std::string(std::getenv("GENICAM_GENTL64_PATH")) + "/streamgate.cti";
    // Loaded from the very path that the frame is about to use, so both get the same library with
    // the same state. It has to stay held until the frame is gone for the test to mean anything.
    std::unique_ptr<win32::Library> held = win32::Library::load(path, win32::LibrarySearch::standard);
    ASSERT_NE(held, nullptr);
    ASSERT_EQ(reinterpret_cast<PGCInitLib>(held->symbol("GCInitLib"))(), GC_ERR_SUCCESS);
    make();
    EXPECT_EQ(log(), kRecommendation + kStartText + kNothingInstalled);
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    // Shows that the quiet log does not come from a skipped call: the frame did call GCInitLib,
    // was told -1004, and took that as good.
    EXPECT_NE(readFile(machine_->callLog()).find("GCInitLib() = -1004"), std::string::npos);
}

TEST_F(Frame, BindingListOfTheInstalledDrivers) {
    struct Case {
        std::string installed;
        size_t rows;
        bool removeEnabled;
    };
    const std::string ndis5 = "component kz_netgrab\nbinding kz_netgrab " + kAdapterB + " 0\n";
    // The buttons depend on whether either driver is there, the rows on the bindings. Both drivers
    // together give one row and not two, because just the bindings of one driver are listed.
    const Case cases[] = {{"", 0, false},
                          {kNdis6, 3, true},
                          {ndis5, 1, true},
                          {"component kz_netgrab\ncomponent kz_netgrab2\nbinding kz_netgrab2 " + kAdapterC +
                               " 1\nbinding kz_netgrab " + kAdapterA + " 1\n",
                           1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.installed);
        install(kThreeAdapters + c.installed);
        useProducer(KZ_GIGE_PRODUCER);
        make();
        EXPECT_EQ(rows().size(), c.rows);
        EXPECT_EQ(frame_->installButton->IsEnabled(), !c.removeEnabled);
        EXPECT_EQ(frame_->removeButton->IsEnabled(), c.removeEnabled);
        EXPECT_EQ(frame_->removeItem->IsEnabled(), c.removeEnabled);
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
    // Both: the NDIS 6 driver's only binding is listed.
    install(kThreeAdapters + cases[3].installed);
    useProducer(KZ_GIGE_PRODUCER);
    make();
    // In this case kz_netgrab2 is bound to adapter C and kz_netgrab to adapter A. The one row is
    // that of C, and the binding of A does not appear.
    EXPECT_EQ(
        rows(),
        (std::vector<std::vector<std::string>>{{"Simulated 10 Gigabit Ethernet Adapter", "Enabled", ""}}));
}

// Three bindings cover the combinations that matter: A is enabled with two devices, B is disabled
// with one device, and C is disabled without a device. Just B deserves a warning, since a disabled
// driver costs nothing where no device is connected.
TEST_F(Frame, RowsWithTheirDevices) {
    install(kThreeAdapters + "component kz_netgrab2\nbinding kz_netgrab2 " + kAdapterA +
            " 1\nbinding kz_netgrab2 " + kAdapterB + " 0\nbinding kz_netgrab2 " + kAdapterC + " 0\n");
    MainFrame& frame = make();
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{
                          {"Simulated Gigabit Ethernet Adapter #1", "Enabled", "GEV00001, GEV00002"},
                          {"Simulated Gigabit Ethernet Adapter #2", "Disabled", "GEV00002"},
                          {"Simulated 10 Gigabit Ethernet Adapter", "Disabled", ""}}));
    // Image 1 marks an enabled binding and image 0 a disabled one.
    EXPECT_EQ(rowImage(0), 1);
    EXPECT_EQ(rowImage(1), 0);
    // The row carries the index of its binding as item data, here 2 for the third row.
    EXPECT_EQ(frame.adapterList->GetItemData(2), 2u);
    // Red marks a binding that is disabled although devices depend on it. Row 2 is disabled as
    // well but has no device, so it keeps another colour.
    EXPECT_EQ(frame.adapterList->GetItemTextColour(1), wxColour(255, 0, 0));
    EXPECT_NE(frame.adapterList->GetItemTextColour(2), wxColour(255, 0, 0));
    // The warning stands before the start text, so the list is filled before the parameters are
    // reported.
    EXPECT_EQ(
        log(),
        kRecommendation +
            "Warning: The filter driver for adapter Simulated Gigabit Ethernet Adapter #2 is disabled. "
            "The following devices won't run with optimal performance: GEV00002.\n"
            "It's recommended to enable the filter driver on adapter Simulated Gigabit Ethernet Adapter "
            "#2 by right-clicking on the corresponding list entry.\n" +
            kStartText + kNdis6Installed);
    guitest::screenshot(frame, "rows");

    // Only rows with devices are switched on.
    frame.enableAllWithDevices();
    // B has GEV00002 and is switched on, while C has no device and stays as it was.
    EXPECT_EQ(rows()[1][1], "Enabled");
    EXPECT_EQ(rows()[2][1], "Disabled");
    frame.setBindingEnabled(0, false);
    EXPECT_EQ(rows()[0][1], "Disabled");
    // Looks into the configuration as well as the list, so that a change which reached just the
    // display would be noticed.
    EXPECT_NE(readFile(machine_->netcfg()).find("binding kz_netgrab2 " + kAdapterA + " 0\n"),
              std::string::npos);

    // A failing search is logged; the list stays.
    devhubTestFailCall("devhubFindComponent", 1, -2124, "Simulated search failure");
    frame.logCtrl->Clear();
    command(miUpdateDeviceList);
    // The message contains a source line number that changes with edits elsewhere. The log is
    // therefore checked from its start and from its end, with the number left open in between.
    EXPECT_TRUE(
        log().starts_with("Updating device list...\nkzKESTO::acquire::ComponentLocatorBase::findComponent "
                          "(line: "))
        << log();
    EXPECT_TRUE(log().ends_with(": Simulated search failure\nDone...\n")) << log();
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_EQ(rows()[0][2], "");  // the map as far as it was filled: nothing
}

TEST_F(Frame, InterfaceIdPastTheFirstTextBuffer) {
    // With its braces the id is 9002 characters long. The row must still come out whole, with the
    // name, the state and the device.
    const std::string id = "{" + std::string(9000, 'F') + "}";
    install("adapter " + id + " Long Adapter\ncomponent kz_netgrab2\nbinding kz_netgrab2 " + id + " 1\n");
    make();
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"Long Adapter", "Enabled", "GEV00003"}}));
}

// A failing query does not drop the row: the field concerned falls back to an empty name or to
// "Disabled", and the remaining queries go on.
TEST_F(Frame, FailingBindingQueries) {
    install(kThreeAdapters + "component kz_netgrab2\nbinding kz_netgrab2 " + kAdapterA + " 1\n");
    // Per row: name size (failing, so the name is not fetched), id size, id, enabled byte.
    setenv("GIGE_PRODUCER_FAULTS",
           "TLIKZ_QueryBindingInfo#1=-1001:Name failure;TLIKZ_QueryBindingInfo#4=-1010:Gone", 1);
    MainFrame& frame = make();
    // Call 1 asks for the size of the name. As it fails, the name is not fetched and calls 2 and 3
    // get the id, so call 4 is the enabled state. The empty name leaves two blanks after "adapter"
    // in the warning, and the devices are still found.
    EXPECT_EQ(log(),
              kRecommendation + "Failed to query binding info 0 on binding 0(result: -1001).\n" +
                  "Error calling 'TLIKZ_QueryBindingInfo': -1010(Gone(-1010)).\n" +
                  "Warning: The filter driver for adapter  is disabled. The following devices won't run "
                  "with optimal performance: GEV00001, GEV00002.\n" +
                  "It's recommended to enable the filter driver on adapter  by right-clicking on the "
                  "corresponding list entry.\n" +
                  kStartText + kNdis6Installed);
    EXPECT_EQ(rows(), (std::vector<std::vector<std::string>>{{"", "Disabled", "GEV00001, GEV00002"}}));
    // The enabled query of the context menu, and the switch.
    frame.logCtrl->Clear();
    // One binding is installed, so index 3 is past the end. The index goes to the producer
    // unchecked, its refusal is logged, and the answer is false.
    EXPECT_FALSE(frame.isBindingEnabled(3));
    EXPECT_EQ(log(),
              "Error calling 'TLIKZ_QueryBindingInfo': -1017(Binding 3 is past the list of 1(-1017)).\n");
    frame.logCtrl->Clear();
    frame.configureBinding(3, true);
    EXPECT_EQ(log(),
              "Error calling 'TLIKZ_ConfigureBindingPath': -1017(Binding 3 is past the list of 1(-1017)).\n");
}

TEST_F(Frame, FailingBindingListAndDriverQuery) {
    install(kThreeAdapters + kNdis6);
    // Two independent failures in one start. The first hits the filling of the list, and the third
    // driver query comes later, after the start text, as the expected log shows.
    setenv("GIGE_PRODUCER_FAULTS", "TLIKZ_CreateBindingList#1=-1014:Busy;TLIKZ_IsDriverInstalled#3=-1001", 1);
    make();
    // The third query is the start's report of the NDIS 5 driver, which then reads as not installed.
    EXPECT_EQ(log(), kRecommendation + "Error calling 'TLIKZ_CreateBindingList': -1014.\n" + kStartText +
                         "Error calling 'TLIKZ_IsDriverInstalled': -1001.\n" + kNdis6Installed);
    // The drivers have three bindings, but without the binding list there is nothing to show, and
    // the start goes on all the same.
    EXPECT_EQ(rows().size(), 0u);
}

// A folder that is passed in is used as it stands, even without the variable. An empty one means
// the install folder of the variable plus the driver's sub folder.
TEST_F(Frame, InstallationFolders) {
    const std::string driver = machine_->driverFolder();
    struct Case {
        std::string folder;
        std::optional<std::string> installDir;
        std::string expectedFolder;
    };
    // The third case ends the variable with a slash and still expects a single one before the sub
    // folder, because the path appears literally in the log and in the producer's call log.
    const Case cases[] = {
        {driver, std::nullopt, driver},
        {"", machine_->installDir(), machine_->installDir() + "/" + netdesk_test::kDriverSubFolder},
        {"", machine_->installDir() + "/", machine_->installDir() + "/" + netdesk_test::kDriverSubFolder}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder + " " + c.installDir.value_or("(unset)"));
        // The turn before has installed a driver in this machine, so the configuration is set back
        // to bare adapters.
        install(kThreeAdapters);
        if (c.installDir)
            setenv("KZKESTO_ZEVERIV_DIR", c.installDir->c_str(), 1);
        else
            unsetenv("KZKESTO_ZEVERIV_DIR");
        useProducer(KZ_GIGE_PRODUCER);
        MainFrame& frame = make();
        frame.logCtrl->Clear();
        frame.installDriver(c.folder, true, 1);
        EXPECT_EQ(log(), "Trying to install GigE capture filter driver from " + c.expectedFolder + "...\n" +
                             "Installation process completed...\n" + kNdis6Installed);
        // The main file goes in as the first argument and the other installation file of the
        // folder in the list after it, both with their full path.
        EXPECT_NE(readFile(machine_->callLog())
                      .find("TLIKZ_InstallDriver(\"" + c.expectedFolder + "/kznetgrab2.inf\", {\"" +
                            c.expectedFolder + "/kznetgrab2_coinstaller.inf\"}, 1, null, null) = 0"),
                  std::string::npos);
        // The list and the buttons are brought up to date by the installation itself, without a
        // command from the test.
        EXPECT_EQ(rows().size(), 3u);
        EXPECT_FALSE(frame.installButton->IsEnabled());
        EXPECT_TRUE(frame.removeButton->IsEnabled());
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
}

// Without the variable and without a folder the user has to choose one. Being quiet spares the
// message box but not the chooser, as there would be no folder to go on with.
TEST_F(Frame, InstallationWithoutTheInstallFolderVariable) {
    unsetenv("KZKESTO_ZEVERIV_DIR");
    MainFrame& frame = make();
    const std::string message =
        "Can't install driver directly as a crucial environment variable('KZKESTO_ZEVERIV_DIR') is "
        "missing...\n"
        "Please select the folder containing the GigE Vision Filter driver files(e.g. 'netgrab.sys') "
        "manually. "
        "These files are most likely located under '$(INSTALL_DIR)\\" +
        netdesk_test::kDriverSubFolder + "\n";
    // Quiet: no message box, the folder chooser all the same; cancelled.
    setDialogScript({{wxID_CANCEL, ""}});
    frame.logCtrl->Clear();
    // The length of the call log is enough to compare, since calls are appended to it. An
    // unchanged length after the cancelling means that the producer was not called at all.
    const size_t calls = readFile(machine_->callLog()).size();
    frame.installDriver("", true, 1);
    EXPECT_EQ(log(), message + "Installation canceled by the user.\n");
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Select The Folder Containing The GigE Vision Filter Driver Files");
    EXPECT_EQ(readFile(machine_->callLog()).size(), calls);  // no rebuild
    // Not quiet: the message box, then the chooser, which gives the folder.
    setDialogScript({{wxID_OK, guitest::screenshotPath("message")}, {wxID_OK, "", machine_->driverFolder()}});
    frame.logCtrl->Clear();
    frame.installDriver("", false, 1);
    // Two and not three: setting a new script also starts the record of shown dialogs afresh.
    ASSERT_EQ(shownDialogs().size(), 2u);
    EXPECT_EQ(shownDialogs()[0].caption, "Error");
    EXPECT_EQ(shownDialogs()[0].message, message);
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_WARNING);
    EXPECT_EQ(log(), message + "Trying to install GigE capture filter driver from " +
                         machine_->driverFolder() + "...\nInstallation process completed...\n" +
                         kNdis6Installed);
}

// Tells apart a folder without any installation file and one that has some but not the main one.
// Both end with the same text in the log and, unless quiet, in a box.
TEST_F(Frame, InstallationFailures) {
    const std::string empty = machine_->folder + "/empty";
    const std::string noMain = machine_->folder + "/nomain";
    const std::string prefixed = machine_->folder + "/prefixed";
    // Two folders with names that end in ".inf", and below a hidden file with the main name in it.
    // None of them may count as an installation file, so this folder is reported like an empty
    // one.
    shell("mkdir -p '" + empty + "/.hidden.inf' '" + empty + "/sub.inf'");
    netdesk_test::writeFile(empty + "/.kznetgrab2.inf", "ComponentId = kz_netgrab2\n");
    // The extension is in capitals and has to be recognised nevertheless. Otherwise this case
    // would give the message for an empty folder and not the one about the main file.
    netdesk_test::writeFile(noMain + "/other.INF", "[Version]\n");
    netdesk_test::writeFile(prefixed + "/xkznetgrab2.inf", "ComponentId = kz_netgrab2\n");
    // A second file whose name sorts before the main one, so that the main file has to be picked
    // by its name and not by its place.
    netdesk_test::writeFile(prefixed + "/Another.inf", "[Version]\n");
    MainFrame& frame = make();
    struct Case {
        std::string folder;
        std::string text;
    };
    const Case cases[] = {
        {empty, "Can't install driver as the installation directory(" + empty +
                    ") either doesn't exist or doesn't contain any installation files.\n"},
        {machine_->folder + "/missing",
         "Can't install driver as the installation directory(" + machine_->folder +
             "/missing) either doesn't exist or doesn't contain any installation "
             "files.\n"},
        {noMain, "Can't install driver as the installation directory(" + noMain +
                     ") doesn't contain the main installation file.\n"},
    };
    for (const Case& c : cases) {
        frame.logCtrl->Clear();
        setDialogScript({{wxID_OK, ""}});
        frame.installDriver(c.folder, false, 1);
        EXPECT_EQ(log(), "Trying to install GigE capture filter driver from " + c.folder + "...\n" + c.text);
        ASSERT_EQ(shownDialogs().size(), 1u);
        EXPECT_EQ(shownDialogs()[0].message, c.text);
    }
    // The main name anywhere in the path; the other file goes along.
    frame.logCtrl->Clear();
    frame.installDriver(prefixed, true, 0);
    // With no attempts allowed the log ends after the first line. Neither a success nor a failure
    // is reported.
    EXPECT_EQ(log(), "Trying to install GigE capture filter driver from " + prefixed + "...\n");
    EXPECT_EQ(readFile(machine_->callLog()).find("TLIKZ_InstallDriver"), std::string::npos);  // 0 attempts
    frame.installDriver(prefixed, true, 1);
    EXPECT_NE(readFile(machine_->callLog())
                  .find("TLIKZ_InstallDriver(\"" + prefixed + "/xkznetgrab2.inf\", {\"" + prefixed +
                        "/Another.inf\"}, 1, null, null) = 0"),
              std::string::npos);
}

// Each failure is logged with the code and the producer's text. The note about another try, and
// the wait, belong to failures with an attempt left, so three attempts give two notes and two
// waits.
TEST_F(Frame, ThreeAttemptsFailing) {
    setenv("GIGE_PRODUCER_FAULTS",
           "TLIKZ_InstallDriver#1=-1010:Simulated failure;TLIKZ_InstallDriver#2=-1010:Again;"
           "TLIKZ_InstallDriver#3=-1001:Last",
           1);
    MainFrame& frame = make();
    frame.logCtrl->Clear();
    frame.installDriver(machine_->driverFolder(), true, 3);
    const std::string tail = ". More information can be found in the log-files.";
    EXPECT_EQ(log(), "Trying to install GigE capture filter driver from " + machine_->driverFolder() +
                         "...\n" + "Failed to install driver(-1010, Simulated failure(-1010))" + tail +
                         " This was attempt 1 out of 3. Will try again in 45 seconds.\n" +
                         "Failed to install driver(-1010, Again(-1010))" + tail +
                         " This was attempt 2 out of 3. Will try again in 45 seconds.\n" +
                         "Failed to install driver(-1001, Last(-1001))" + tail + "\n");
    // The clock counts in ticks, so 45 seconds are 45 times the ticks per second. The replaced
    // clock spares the test the 90 seconds of real waiting.
    EXPECT_EQ(sleeps, (std::vector<int64_t>{45 * win32::queryPerformanceFrequency(),
                                            45 * win32::queryPerformanceFrequency()}));
    // The attempts are used up and no driver is there, so installing by hand stays possible.
    EXPECT_TRUE(frame.installButton->IsEnabled());
}

// A producer that lacks functions must not be called for an installation. The log stops after the
// first line, none of the three attempts is made, and the configuration stays as the machine was
// created.
TEST_F(Frame, InstallationWithoutTheResolvedFlag) {
    useProducer(KZ_GIGE_INCOMPLETE_PRODUCER);
    setDialogScript({{wxID_OK, ""}});
    MainFrame& frame = make();
    frame.logCtrl->Clear();
    frame.installDriver(machine_->driverFolder(), true, 3);
    EXPECT_EQ(log(),
              "Trying to install GigE capture filter driver from " + machine_->driverFolder() + "...\n");
    EXPECT_EQ(readFile(machine_->netcfg()), kThreeAdapters);
}

TEST_F(Frame, Removal) {
    install(kThreeAdapters + kNdis6);
    MainFrame& frame = make();
    frame.logCtrl->Clear();
    // Asks for the NDIS 5 driver while the NDIS 6 one is installed. The call has to leave the
    // other driver and its three rows alone.
    frame.removeDriver(kComponentNdis5, false);  // not installed: nothing logged
    EXPECT_EQ(log(), "");
    EXPECT_EQ(rows().size(), 3u);
    // The menu command, unlike the call above, finds the driver that is installed and removes it.
    // The list and the buttons follow at once.
    command(miRemoveDriver);
    EXPECT_EQ(log(), "Trying to remove capture driver...\nRemove process done...\n");
    EXPECT_EQ(rows().size(), 0u);
    EXPECT_TRUE(frame.installButton->IsEnabled());
    EXPECT_FALSE(frame.removeItem->IsEnabled());
}

// The folder depends on the version of the system: the one with SHA256 in its name by default, the
// plain one for 6.1. TearDown takes the replaced version back.
TEST_F(Frame, DriverSubFolder) {
    EXPECT_EQ(driverSubFolder(), "KernelDrivers/netgrabDriver(x64)(SHA256.EV)");
    win32::setOsVersionForTesting(win32::OsVersion{true, 6, 1});
    EXPECT_EQ(driverSubFolder(), "KernelDrivers/netgrabDriver(x64)");
}

// The producer's function is swapped for one that misbehaves in a controlled way, to check that
// the text is limited by the size told and not by a closing zero.
TEST_F(Frame, ProducerErrorTexts) {
    MainFrame& frame = make();
    // A producer that tells a size of 0, and one whose text has no zero within the size it tells.
    static size_t toldSize = 0;
    // The member is a plain function pointer, so the lambda cannot capture anything. That is why
    // toldSize is static.
    frame.functions.GCGetLastError = [](GC_ERROR* code, char* text, size_t* size) -> GC_ERROR {
        *code = -1001;
        // On entry *size is the room the caller offers, so the filling has to come before the line
        // that overwrites it. The text is null when the caller just asks for the size.
        if (text)
            std::memset(text, 'x', *size);
        *size = toldSize;
        return GC_ERR_SUCCESS;
    };
    // With a size of 0 there is no text, and the code in brackets remains. With 4 the text is
    // exactly "xxxx", although no zero ends it.
    EXPECT_EQ(frame.producerErrorText(), "(-1001)");
    toldSize = 4;
    EXPECT_EQ(frame.producerErrorText(), "xxxx(-1001)");
    frame.functions.GCGetLastError = nullptr;
    EXPECT_EQ(frame.producerErrorText(),
              "Cannot query error messages from the GenTL producer due to missing function pointers!");
}

TEST_F(Frame, OnlineAddresses) {
    make();
    // Switched on before the commands, so that the addresses are recorded for the checks below.
    // TearDown switches it off again.
    recordBrowserAddresses(true);
    command(miNetworkSetupDocumentation);
    command(wxID_HELP);
    ASSERT_EQ(openedAddresses().size(), 2u);
    EXPECT_EQ(openedAddresses()[0].address,
              "https://docs.holvent.example/manuals/quickstart/network-configuration.html");
    EXPECT_EQ(openedAddresses()[1].address, "https://docs.holvent.example/manuals");
    EXPECT_TRUE(openedAddresses()[1].busyCursor);
}

}  // namespace

namespace {

// Paths of the test machine are UTF-8, while the frame takes its arguments as wide text.
std::wstring wide(const std::string& text) {
    return wxString::FromUTF8(text).ToStdWstring();
}

// Has the form of the binding lines in kNdis6, so that results can be put together for comparison
// with the whole file.
std::string bindingLine(const std::string& adapter, int enabled) {
    return "binding kz_netgrab2 " + adapter + " " + std::to_string(enabled) + "\n";
}

}  // namespace

TEST_F(Frame, OptionsEchoedAndUnknownKeysWarned) {
    MainFrame& frame = makeWith({L"hidden=1", L"Bogus=1"});
    (void)frame;
    // The echo shows the key in small letters, "bogus=1" for "Bogus=1", with a blank after each
    // argument. The known key "hidden" is echoed without a warning, and the warning for the other
    // stands before the driver report.
    EXPECT_EQ(log(),
              kRecommendation +
                  "\nPress 'F1' for help.\n\nProcessed command line parameters: hidden=1 bogus=1 \n\n" +
                  "Invalid command line parameter: 'bogus=1'. Ignored.\n\n" + kNothingInstalled);
}

// The installation uses the count known when its argument is reached. With the count first there
// are three attempts and so two waits. With the count last, one attempt is made and nothing is
// waited for.
TEST_F(Frame, RetryCountBeforeInstallCounts) {
    setenv(
        "GIGE_PRODUCER_FAULTS",
        "TLIKZ_InstallDriver#1=-1010:One;TLIKZ_InstallDriver#2=-1010:Two;TLIKZ_InstallDriver#3=-1010:Three;"
        "TLIKZ_InstallDriver#4=-1010:Four",
        1);
    makeWith({L"install_retry_count=3", L"install"});
    EXPECT_EQ(sleeps.size(), 2u);
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    sleeps.clear();
    // A fresh copy counts its calls from 1 again, so the second frame meets the fault "One" and
    // not "Four".
    useProducer(KZ_GIGE_PRODUCER);
    makeWith({L"install", L"install_retry_count=3"});
    EXPECT_EQ(sleeps.size(), 0u);
    // One attempt: the failure, and no word of another.
    EXPECT_NE(log().find("Failed to install driver(-1010, One(-1010)). More information can be found in the "
                         "log-files.\n"),
              std::string::npos)
        << log();
    EXPECT_EQ(log().find("This was attempt"), std::string::npos) << log();
}

// The key is recognised in any case of letters, but its value is a path and must arrive unchanged.
// A driver that is already there is removed before the new one goes in.
TEST_F(Frame, InstallFolderKeepsItsLettersAndRemovesFirst) {
    install(kThreeAdapters + kNdis6);
    makeWith({L"Install=" + wide(machine_->driverFolder())});
    const std::string calls = readFile(machine_->callLog());
    const size_t removal = calls.find("TLIKZ_RemoveDriver(\"kz_netgrab2\"");
    const size_t installation =
        calls.find("TLIKZ_InstallDriver(\"" + machine_->driverFolder() + "/kznetgrab2.inf\"");
    ASSERT_NE(removal, std::string::npos) << calls;
    ASSERT_NE(installation, std::string::npos) << calls;
    // Compares the places of the two calls in the call log. Finding both would not be enough, as
    // the order is what counts.
    EXPECT_LT(removal, installation);
    EXPECT_NE(
        log().find("Trying to install GigE capture filter driver from " + machine_->driverFolder() + "...\n"),
        std::string::npos)
        << log();
}

// The order on the command line plays no part: whatever is disabled is disabled first. So
// "disable=all" with "enable=2" leaves just the third binding on, however the two are arranged.
TEST_F(Frame, DisablesComeBeforeEnables) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::string bindings;
    };
    // Indices count from 0, so 1 is adapter B. A value that is no number works like 0, which is
    // why "enable=abc" switches on A. An empty value changes nothing and brings no warning.
    const std::vector<Case> cases = {
        {{L"enable=1", L"disable=1"},
         bindingLine(kAdapterA, 1) + bindingLine(kAdapterB, 1) + bindingLine(kAdapterC, 1)},
        {{L"disable=1", L"enable=1"},
         bindingLine(kAdapterA, 1) + bindingLine(kAdapterB, 1) + bindingLine(kAdapterC, 1)},
        {{L"disable=all", L"enable=2"},
         bindingLine(kAdapterA, 0) + bindingLine(kAdapterB, 0) + bindingLine(kAdapterC, 1)},
        {{L"disable=all", L"enable=abc"},
         bindingLine(kAdapterA, 1) + bindingLine(kAdapterB, 0) + bindingLine(kAdapterC, 0)},
        {{L"disable=all", L"enable=allWithAtLeastOneDevice"},
         bindingLine(kAdapterA, 1) + bindingLine(kAdapterB, 1) + bindingLine(kAdapterC, 0)},
        {{L"enable=", L"disable=", L"install_retry_count="},
         bindingLine(kAdapterA, 1) + bindingLine(kAdapterB, 1) + bindingLine(kAdapterC, 1)},
    };
    for (const Case& c : cases) {
        // The turn before has changed the file, so each case starts again from three enabled
        // bindings.
        install(kThreeAdapters + kNdis6);
        makeWith(c.arguments);
        // The failure text reads the first two arguments, so a case in the table needs at least
        // two.
        EXPECT_EQ(readFile(machine_->netcfg()), kThreeAdapters + "component kz_netgrab2\n" + c.bindings)
            << wxString(c.arguments[0]) << " " << wxString(c.arguments[1]);
        EXPECT_EQ(log().find("Invalid command line parameter"), std::string::npos);
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
}

// "enable=all" already covers binding 1, so "enable=1" must not lead to a fourth call.
TEST_F(Frame, EnableAllSwitchesEachAdapterOnce) {
    install(kThreeAdapters + "component kz_netgrab2\n" + bindingLine(kAdapterA, 0) +
            bindingLine(kAdapterB, 0) + bindingLine(kAdapterC, 0));
    makeWith({L"enable=all", L"enable=1"});
    const std::string calls = readFile(machine_->callLog());
    size_t count = 0;
    // Counts the calls by searching on from one character after the last match, until nothing more
    // is found.
    for (size_t at = calls.find("TLIKZ_ConfigureBindingPath("); at != std::string::npos;
         at = calls.find("TLIKZ_ConfigureBindingPath(", at + 1))
        ++count;
    EXPECT_EQ(count, 3u) << calls;
    EXPECT_EQ(readFile(machine_->netcfg()), kThreeAdapters + kNdis6);
}

// The list has three bindings. The frame does not check the index itself but passes it on, and the
// producer's refusal ends up in the log.
TEST_F(Frame, IndexPastTheListReachesTheProducer) {
    install(kThreeAdapters + kNdis6);
    makeWith({L"disable=7"});
    EXPECT_NE(log().find("Error calling 'TLIKZ_ConfigureBindingPath': "), std::string::npos) << log();
}

TEST_F(Frame, WelcomeAndPostInstallBoxes) {
    // The two answers have to be in the order in which the boxes appear, the welcome first. The
    // second box asks a question and is answered with No.
    setDialogScript({{wxID_OK, ""}, {wxID_NO, ""}});
    makeWith({L"welcome", L"postInstallMessage"});
    const std::vector<ShownDialog>& shown = shownDialogs();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Welcome");
    EXPECT_TRUE(
        shown[0].message.StartsWith("Welcome to the HOLVENT GigE Vision capture filter driver setup.\n\n"));
    // Tests a single bit, as the style may hold further flags, for instance for an icon.
    EXPECT_TRUE(shown[0].style & wxOK);
    EXPECT_EQ(shown[1].caption, "Filter Driver Installation Complete / Network Interface Card Setup");
    EXPECT_TRUE(shown[1].message.StartsWith("The installation sequence of the HOLVENT GigE Vision"));
    EXPECT_TRUE(shown[1].style & wxYES_NO);
}

// Quitting and removing are not done during the construction but put off with a timer of 500 ms.
// The test looks at the timers and does not wait for them.
TEST_F(Frame, QuitAndRemovalTimers) {
    MainFrame& quitting = makeWith({L"quit"});
    EXPECT_TRUE(quitting.quitTimer.IsRunning());
    EXPECT_TRUE(quitting.quitTimer.IsOneShot());
    EXPECT_EQ(quitting.quitTimer.GetInterval(), 500);
    EXPECT_FALSE(quitting.removalTimer.IsRunning());
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    MainFrame& removing = makeWith({L"remove"});
    EXPECT_TRUE(removing.removalTimer.IsRunning());
    EXPECT_EQ(removing.removalTimer.GetInterval(), 500);
    // Closing the window stops the timer first.
    removing.Close(true);
    // The frame can still be read here, because wxWidgets puts off the deletion of a closed
    // top-level window. It is deleted while the pending events are processed below.
    EXPECT_FALSE(removing.removalTimer.IsRunning());
    // The window is already on its way out through Close, so TearDown must not destroy it again.
    frame_ = nullptr;
    wxTheApp->ProcessPendingEvents();
}

TEST_F(Frame, LogFileWrittenAtShutdown) {
    const std::string path = machine_->folder + "/out.log";
    // An old file that is longer than the new log. If it were overwritten without being cut off,
    // some of the 10000 letters would remain at the end and the comparison would fail.
    netdesk_test::writeFile(path, std::string(10000, 'x'));
    makeWith({L"lf=" + wide(path), L"\u00e4"});
    // Read before the frame is destroyed, because the log control goes with it.
    const std::string text = log();
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    // The file is written while the frame is destroyed and holds the text of the control exactly,
    // as UTF-8.
    EXPECT_EQ(readFile(path), text);
    EXPECT_NE(text.find("'\u00e4'"), std::string::npos);
    // A folder that is not there: nothing is written and nothing said.
    makeWith({L"log_file=" + wide(machine_->folder + "/missing/out.log")});
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    EXPECT_EQ(readFile(machine_->folder + "/missing/out.log"), "");
}

// STDLOGDIR at the start of the path stands for the "Logs" folder below the data folder. Without
// the variable there is nothing to put in, and the path stays as it was typed.
TEST_F(Frame, StandardLogFolder) {
    setenv("KZKESTO_ZEVERIV_DATA_DIR", "/data/acquire", 1);
    EXPECT_EQ(makeWith({L"lf=STDLOGDIR/x.log"}).logFilePath, "/data/acquire/Logs/x.log");
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    unsetenv("KZKESTO_ZEVERIV_DATA_DIR");
    EXPECT_EQ(makeWith({L"lf=stdlogdir/x.log"}).logFilePath, "stdlogdir/x.log");
    // Without a path the frame writes no file when it is destroyed. Otherwise it would try to
    // write to a path relative to the working directory.
    frame_->logFilePath.clear();
}

TEST_F(Frame, AboutData) {
    const AboutDialogInfo info = make().aboutInfo();
    EXPECT_EQ(info.applicationName, "netdesk");
    EXPECT_EQ(info.description, "Configuration tool for HOLVENT GigE Vision(tm) host drivers");
    EXPECT_EQ(info.firstYear, 2007u);
    EXPECT_TRUE(info.iconCredits);
    EXPECT_FALSE(info.xmlWrapperCredit);
    EXPECT_FALSE(info.videoCredit);
    // Guards the fixed indices below. An entry added to or taken out of one of these lists shifts
    // them, so the count and the indices have to be changed together.
    ASSERT_EQ(info.usageHints.size(), 20u);
    EXPECT_EQ(info.usageHints[0].text, "Using the adapter list:\n");
    EXPECT_TRUE(info.usageHints[0].attr.GetFont().GetWeight() == wxFONTWEIGHT_BOLD);
    EXPECT_EQ(info.usageHints[10].text,
              " - %KZKESTO_ZEVERIV_DIR%\\KernelDrivers\\netgrabDriver(x86) for 32-bit versions of Windows "
              "Vista, 7, "
              "8 and 8.1\n");
    ASSERT_EQ(info.keyboardShortcuts.size(), 8u);
    EXPECT_EQ(info.keyboardShortcuts[7], TextPair("F12", "Online Documentation"));
    ASSERT_EQ(info.commandLineOptions.size(), 10u);
    EXPECT_NE(info.commandLineOptions[5].second.find("regular kzKESTO Revoziz log-files"), wxString::npos);
    EXPECT_EQ(info.parent, frame_);
}

namespace {

// The state of a dialog at the moment it was met, before the button for it is pressed.
struct HintVisit {
    wxString title;
    bool back;
    bool next;
    wxPoint position;
};

// Presses the buttons of the hint dialogs in turn (0 for the close box), recording each dialog met. A timer
// looks for the dialog, so that the loops of the dialogs run between its turns.
class HintDriver : public wxTimer {
public:
    // The visits are kept by reference, so the vector has to outlive the driver. The buttons
    // should end with one that closes the dialog: once they run out, nothing is pressed any more
    // and the modal loop would not end.
    HintDriver(std::vector<int> buttons, std::vector<HintVisit>& visits)
        : buttons_(std::move(buttons)), visits_(visits) {
        Start(20);
    }
    void Notify() override {
        auto* dialog = dynamic_cast<NICSetupHintDlg*>(wxWindow::FindWindowByName("NICSetupHintDlg"));
        // A turn may come before the dialog is there or while its modal loop is not running. It
        // then does nothing, and the next turn 20 ms later looks again.
        if (buttons_.empty() || !dialog || !dialog->IsModal())
            return;
        visits_.push_back({dialog->GetTitle(), dialog->backButton->IsEnabled(),
                           dialog->nextButton->IsEnabled(), dialog->GetPosition()});
        const int button = buttons_.front();
        // Taken off the list before the press, so that a turn that comes while the press is still
        // being handled would go on with the next button.
        buttons_.erase(buttons_.begin());
        if (button == 0) {
            dialog->Close();
            return;
        }
        // Sends the event that a click on the button with this id would cause, straight to the
        // dialog, so neither mouse nor focus is needed.
        wxCommandEvent press(wxEVT_BUTTON, button);
        press.SetEventObject(dialog);
        dialog->ProcessWindowEvent(press);
    }

private:
    std::vector<int> buttons_;
    std::vector<HintVisit>& visits_;
};

}  // namespace

TEST_F(Frame, SetupHintPages) {
    MainFrame& frame = make();
    frame.Show();
    std::vector<HintVisit> visits;
    constexpr int kNext = NICSetupHintDlg::idNext;
    constexpr int kBack = NICSetupHintDlg::idBack;
    {
        // Four times Next leads from page 1 to page 5, Back leads to page 4, and the close box
        // ends it there: pages 1, 2, 3, 4, 5, 4, which makes six visits. The block ends the timer
        // before the visits are examined.
        HintDriver driver({kNext, kNext, kNext, kNext, kBack, 0}, visits);
        frame.showNicSetupHints();
    }
    ASSERT_EQ(visits.size(), 6u);
    const char* const prefix = "NIC(Network Interface Controller) Setup Hints(";
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(visits[i].title, wxString::Format("%s%u/5)", prefix, static_cast<unsigned>(i + 1)));
    EXPECT_EQ(visits[5].title, wxString(prefix) + "4/5)");
    // Back has nowhere to go on the first page, nor Next on the last, so the buttons are disabled
    // there.
    EXPECT_FALSE(visits[0].back);
    EXPECT_TRUE(visits[0].next);
    EXPECT_TRUE(visits[4].back);
    EXPECT_FALSE(visits[4].next);
    ASSERT_EQ(frame.hintPages.size(), 5u);
    EXPECT_EQ(frame.hintPages[3]->screenshot.GetSize(), wxSize(385, 311));
    EXPECT_EQ(frame.hintPages[4]->screenshot.GetSize(), wxSize(400, 477));
    EXPECT_NE(frame.hintPages[0]->screenshot.GetMask(), nullptr);
    EXPECT_TRUE(
        frame.hintPages[0]->text.EndsWith("The hints are just meant to give an idea for what to look for."));
    const NicSetupHintPage* first = frame.hintPages[0].get();

    // A second opening starts at the first page again, with the same pages; Done ends it.
    visits.clear();
    {
        HintDriver driver({NICSetupHintDlg::idDone}, visits);
        frame.showNicSetupHints();
    }
    ASSERT_EQ(visits.size(), 1u);
    EXPECT_EQ(visits[0].title, wxString(prefix) + "1/5)");
    // The same address as before shows that the pages were kept from the first opening and not
    // built again.
    EXPECT_EQ(frame.hintPages[0].get(), first);
}
