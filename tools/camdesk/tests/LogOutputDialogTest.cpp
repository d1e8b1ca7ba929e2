// The log-output dialogs in the test's own process, in real windows under the private X server: the section
// list with its writer detection and list commands, the section dialog, loading and saving through the
// dialog seam, and a saved configuration that a device's log writer then follows.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <wx/dcclient.h>
#include <wx/filedlg.h>
#include <wx/settings.h>

#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "TestFiles.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/LogConfigurationFile.h"
#include "tools/camdesk/LogOutputHandlerDlg.h"
#include "tools/camdesk/LogWriterConfigurationDlg.h"
#include "tools/camdesk/MyApp.h"
#include "tools/common/MessageDialogs.h"

namespace {

using camdesk_test::readFile;

const std::string kDefaultXsl = kDefaultLogStylesheet;
// The detection appends this text directly to a writer's name, as in "devhub( will be used by
// every device )"; the list shows it alone in its second column.
const std::string kEveryDevice = "( will be used by every device )";

// Takes the fields in the order of the list's columns and puts them into the record's own order,
// where the file, stylesheet and format come before the flags.
LogWriterEntry entry(std::string name, std::string flags, int32_t mask, std::string file, bool clear,
                     int32_t format, std::string stylesheet) {
    return {std::move(name), std::move(file), std::move(stylesheet), format, std::move(flags), mask, clear};
}

// Runs `action` on the first shown top-level window of type T, once, from the toolkit's loop; so that a
// modal dialog opened by the code under test is driven while its ShowModal runs.
template <typename T>
class WhenShown : public wxTimer {
public:
    // Repeats every 20 ms until a window of type T is on the screen. The object has to exist
    // before the call that opens the modal dialog, since that call does not return until the
    // dialog is closed, and it has to live until then, since its destruction ends the timer.
    explicit WhenShown(std::function<void(T&)> action) : action_(std::move(action)) { Start(20); }
    void Notify() override {
        for (wxWindow* window : wxTopLevelWindows) {
            T* found = dynamic_cast<T*>(window);
            if (found && found->IsShownOnScreen()) {
                // The timer stops before the action runs. An action may open another modal dialog
                // or wait in a loop of its own, and a timer still running there would start the
                // action a second time.
                Stop();
                done = true;
                action_(*found);
                // Leaves the walk at once, because the action may have closed windows and so
                // changed the list being walked.
                return;
            }
        }
    }
    // Set just before the action starts. A test checks it to be sure that the dialog really
    // opened, as the expectations inside the action would otherwise be skipped without notice.
    bool done = false;

private:
    std::function<void(T&)> action_;
};

// Runs the window's handler directly, so its effects are in place on return. Only the event is
// sent: a check box or field keeps its state, and a test sets that first where the handler reads
// it. For a check box, `value` is the state that the event reports.
void press(wxWindow& window, wxEventType type, int id, int value = 0) {
    wxCommandEvent event(type, id);
    event.SetInt(value);
    window.ProcessWindowEvent(event);
}

wxString cell(wxListCtrl& list, long row, int column) {
    return list.GetItemText(row, column);
}

std::vector<wxString> rowCells(wxListCtrl& list, long row) {
    std::vector<wxString> cells;
    for (int column = 0; column < list.GetColumnCount(); ++column)
        cells.push_back(cell(list, row, column));
    return cells;
}

// The dialog works on configuration_ by reference. A test fills it before make() to have the rows
// shown from the start, and reads the result of a command from it afterwards. A change made
// directly to it while the dialog is open shows in the list after refreshList().
class LogDialogs : public testing::Test {
protected:
    // RTLD_NODELETE keeps the plugin in memory when the managers of the single tests close it, so
    // its globals still point to their blocks when the leak checker looks.
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
    }
    void SetUp() override {
        char pattern[] = "/tmp/kzlogdialog-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        // An empty plugin folder, for the tests that want a device manager without devices.
        std::filesystem::create_directories(folder_ + "/noplugins");
        setenv("DEVHUB_SCENARIO", KZ_LOG_SCENARIO, 1);
    }
    // The windows go first, since the dialog refers to the manager and to configuration_, then the
    // manager, and last the folder. Removing the script keeps unused answers from reaching the
    // next test.
    void TearDown() override {
        removeDialogScript();
        if (dialog_)
            guitest::destroyAndWait(dialog_);
        if (frame_)
            guitest::destroyAndWait(frame_);
        manager_.reset();
        std::filesystem::remove_all(folder_);
    }
    // Devices: none, or the virtual camera VD000001 and the scenario's A and B (family kzOrbaTARN, IDs 7, 8).
    LogOutputHandlerDlg& make(bool devices) {
        // Set before the manager is made, because the plugins it finds decide the devices. setenv
        // copies the text, so the temporary string behind c_str() may end with the statement.
        setenv("DEVHUB_PLUGIN_PATH", devices ? KZ_PLUGIN_DIR : (folder_ + "/noplugins").c_str(), 1);
        manager_ = std::make_unique<kzKESTO::acquire::DeviceManager>();
        dialog_ = new LogOutputHandlerDlg(nullptr, *manager_, configuration_);
        return *dialog_;
    }
    // Hands the dialog a timer event with its own timer's ID, so that a test decides when the
    // detection runs and need not wait. The timer here is never started; it only carries the ID.
    void tick() {
        wxTimer timer(dialog_, LogOutputHandlerDlg::kTimerId);
        wxTimerEvent event(timer);
        dialog_->ProcessWindowEvent(event);
    }
    std::vector<wxString> names() {
        std::vector<wxString> out;
        for (long row = 0; row < dialog_->listCtrl->GetItemCount(); ++row)
            out.push_back(cell(*dialog_->listCtrl, row, 0));
        return out;
    }
    // Sends the command to the list, as the entries of its context menu do.
    void listCommand(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        dialog_->listCtrl->ProcessWindowEvent(event);
    }
    // Changing the state makes the control send its selection event, and the list takes its
    // selectedIndex from that. Setting selectedIndex directly would leave the control's own
    // selection unchanged.
    void select(long row) {
        dialog_->listCtrl->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }

    std::string folder_;
    std::vector<LogWriterEntry> configuration_;
    std::unique_ptr<kzKESTO::acquire::DeviceManager> manager_;
    // Both windows are plain pointers because they end through destroyAndWait and not through
    // delete. A test that destroys one itself has to set the pointer to null, or TearDown would do
    // it again.
    LogOutputHandlerDlg* dialog_ = nullptr;
    DeviceConfigureFrame* frame_ = nullptr;
};

TEST_F(LogDialogs, LayoutAndTheFourteenHints) {
    LogOutputHandlerDlg& dialog = make(false);
    EXPECT_EQ(dialog.GetTitle(), "Log Output Configuration");
    EXPECT_EQ(dialog.GetMinSize(), wxSize(750, 500));
    EXPECT_TRUE(dialog.HasFlag(wxRESIZE_BORDER));
    const char* const columns[] = {
        "Section Name",     "Devices Using This Section", "Flags",         "Output Destinations",
        "Output File Name", "Always clear File",          "Output Format", "Stylesheet Used"};
    ASSERT_EQ(dialog.listCtrl->GetColumnCount(), 8);
    for (int i = 0; i < 8; ++i) {
        wxListItem column;
        // GetColumn fills in what the mask asks for, so the text has to be requested before the
        // call.
        column.SetMask(wxLIST_MASK_TEXT);
        dialog.listCtrl->GetColumn(i, column);
        EXPECT_EQ(column.GetText(), columns[i]);
    }
    EXPECT_EQ(dialog.listCtrl->GetId(), 1000);
    EXPECT_EQ(dialog.FindWindow(1)->GetLabel(), "&Load...");
    EXPECT_EQ(dialog.FindWindow(2)->GetLabel(), "&Save...");

    // The three ways a hint can look. The pairs below are the hints in their order, each with its
    // line feed, because the text is compared as a whole and the styles are looked up by position.
    enum Style { normal, heading, red };
    const std::vector<std::pair<Style, wxString>> hints = {
        {normal, "Use the 'Load' button to load an existing configuration.\n"},
        {normal, "Use the 'Save' button to store the current configuration to disc.\n"},
        {normal, "\n"},
        {heading, "Windows:\n"},
        {normal,
         "A log configuration MUST be stored under %KZKESTO_ZEVERIV_DATA_DIR%/Logs in order to be "
         "evaluated at runtime.\n"},
        {normal, "From this location the current configuration should be opened for modifications.\n"},
        {normal, "\n"},
        {heading, "Linux:\n"},
        {normal,
         "A log configuration MUST be stored in the applications directory OR under "
         "$KZKESTO_ZEVERIV_DATA_DIR/Logs in order to be evaluated at runtime.\n"},
        {normal, "The name of the file for runtime evaluation in any case MUST be 'kzDebugFlags.kzd'!\n"},
        {normal, "\n"},
        {normal, "See the corresponding device manual (chapter 'logging') for additional information!\n"},
        {normal, "\n"},
        {red,
         "WARNING: Modifications applied in this dialog will be lost when they haven't been saved before "
         "the application is terminated!\n"},
    };
    wxString all;
    for (const auto& [style, text] : hints)
        all += text;
    EXPECT_EQ(dialog.messagePane->GetValue(), all);
    // The position of the current hint's first character, whose style stands for the whole hint.
    // Adding up the lengths works because the text was compared above; after a difference there,
    // the later styles would be read from the wrong places.
    long at = 0;
    for (const auto& [style, text] : hints) {
        wxTextAttr attr;
        ASSERT_TRUE(dialog.messagePane->GetStyle(at, attr)) << text;
        SCOPED_TRACE(text);
        if (style == red) {
            EXPECT_EQ(attr.GetTextColour(), wxColour(255, 0, 0));
        } else if (style == heading) {
            EXPECT_EQ(attr.GetFontWeight(), wxFONTWEIGHT_BOLD);
            EXPECT_EQ(attr.GetFontSize(), 10);
        } else if (text != "\n") {
            // For blank lines no style is expected, as there is nothing to see in them.
            EXPECT_EQ(attr.GetTextColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
            EXPECT_NE(attr.GetFontWeight(), wxFONTWEIGHT_BOLD);
        }
        at += static_cast<long>(text.length());
    }
    // Tall enough to show every hint.
    dialog.SetSize(wxSize(750, 900));
    const wxImage picture = guitest::screenshot(dialog, "hints");
    // Antialiased edges are not pure red and do not count, so the limit is far below the number of
    // pixels the warning covers.
    EXPECT_GT(guitest::countPixels(picture, 255, 0, 0), 100u);  // the red warning
}

TEST_F(LogDialogs, RowsShowEveryField) {
    configuration_ = {entry("devhub", "1111100", 6, "STDLOGDIR/devhub.kzlog", true, 2, kDefaultXsl),
                      entry("featstore", "11", 1, "", false, 0, "none"),
                      entry("odd", "", 7, "/var/log/odd.txt", true, 1, ""),
                      entry("quiet", "0", 0, "x", false, 5, "own.xsl")};
    LogOutputHandlerDlg& dialog = make(false);
    ASSERT_EQ(dialog.listCtrl->GetItemCount(), 4);
    const std::vector<std::vector<wxString>> rows = {
        {"devhub", kEveryDevice, "1111100", "file, system debug output", "STDLOGDIR/devhub.kzlog", "yes",
         "kzlog", kDefaultXsl},
        {"featstore", kEveryDevice, "11", "stdout", "", "no", "xml", "none"},
        {"odd", "", "", "file, system debug output, stdout", "/var/log/odd.txt", "yes", "text", ""},
        {"quiet", "", "0", "", "x", "no", "xml", "own.xsl"}};
    // The destinations are named from the highest bit down: mask 6 is "file, system debug output",
    // 7 adds "stdout", and 0 gives an empty cell. Format 5 has no keyword and shows as "xml".
    // "odd" and "quiet" are the names of no known writer, so their usage is empty.
    for (long row = 0; row < 4; ++row) {
        EXPECT_EQ(rowCells(*dialog.listCtrl, row), rows[static_cast<size_t>(row)]) << row;
        // The item data holds the index of the entry in the configuration.
        EXPECT_EQ(dialog.listCtrl->GetItemData(row), row);
    }
    // Each column fits its header and its contents.
    wxClientDC dc(dialog.listCtrl);
    // Measured with the list's own font, since widths in the default font of the drawing context
    // would not be comparable.
    dc.SetFont(dialog.listCtrl->GetFont());
    // The two columns cover both cases: in column 3 the longest cell decides the width, in column
    // 5 the header, as its cells hold just "yes" or "no".
    EXPECT_GE(dialog.listCtrl->GetColumnWidth(3), dc.GetTextExtent("file, system debug output, stdout").x);
    EXPECT_GE(dialog.listCtrl->GetColumnWidth(5), dc.GetTextExtent("Always clear File").x);
    guitest::screenshot(dialog, "rows");
}

TEST_F(LogDialogs, WithoutDevicesTheLibrariesWritersAreOffered) {
    LogOutputHandlerDlg& dialog = make(false);
    EXPECT_TRUE(dialog.detectedWriters.empty());  // until the first tick
    tick();
    EXPECT_EQ(dialog.detectedWriters,
              (std::set<std::string>{"devhub" + kEveryDevice, "featstore" + kEveryDevice}));
    // Each element answers one dialog, in the order in which they open: the result, a path for a
    // screenshot or an empty text, and the value chosen or typed.
    setDialogScript({{wxID_OK, guitest::screenshotPath("choice"), "featstore" + kEveryDevice}});
    listCommand(LogOutputListCtrl::ciAddItem);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Configuration selection");
    EXPECT_EQ(shownDialogs()[0].message,
              "Please select the configuration for an unconfigured\ndetected log writer or selected 'User "
              "defined...'\nto create a new configuration for an undetected log writer:");
    // "User defined..." comes first, then the detected names in the sorted order of their set. The
    // temporary array lives to the end of the statement, long enough for wxArrayString to copy
    // from it.
    EXPECT_EQ(shownDialogs()[0].choices,
              wxArrayString(3, std::array<wxString, 3>{"User defined...", "devhub" + kEveryDevice,
                                                       "featstore" + kEveryDevice}
                                   .data()));
    ASSERT_EQ(configuration_.size(), 1u);
    // The usage remark is cut off the chosen text, so the section is called "featstore" alone. The
    // other fields are the proposal for a new section: five kinds of messages, and the file plus
    // the debug output, which is 4 + 2 = 6.
    EXPECT_EQ(configuration_[0],
              entry("featstore", "1111100", 6, "STDLOGDIR/featstore.xml", true, 0, kDefaultXsl));
    // A name that now has a section leaves the set, so the next choice does not offer it again.
    EXPECT_EQ(dialog.detectedWriters, std::set<std::string>{"devhub" + kEveryDevice});
    EXPECT_EQ(names(), std::vector<wxString>{"featstore"});
}

TEST_F(LogDialogs, DevicesAndTheirWriters) {
    LogOutputHandlerDlg& dialog = make(true);
    tick();
    // Each family gives one name with the serials of its devices, and each device one name made of
    // the family and its ID. A has the ID 7 and so gives "kzOrbaTARN7". The libraries' own writers
    // stay in the set when there are devices.
    EXPECT_EQ(dialog.detectedWriters,
              (std::set<std::string>{"devhub" + kEveryDevice, "featstore" + kEveryDevice,
                                     "kzOrbaTARN( will be used by A, B )", "kzOrbaTARN7", "kzOrbaTARN8",
                                     "phantomcam( will be used by VD000001, VD000002 )", "phantomcam0",
                                     "phantomcam1"}));
    // The usage is found for the family name, or for the family with a hyphen and the ID in three
    // digits: "-007" is the device with the ID 7, which is A. Case counts, so "kzorbatarn" has no
    // user.
    EXPECT_EQ(dialog.sectionUsageText("kzOrbaTARN-007"), "( will be used by A )");
    EXPECT_EQ(dialog.sectionUsageText("kzOrbaTARN-008"), "( will be used by B )");
    EXPECT_EQ(dialog.sectionUsageText("kzOrbaTARN7"), "");
    EXPECT_EQ(dialog.sectionUsageText("phantomcam-000"), "( will be used by VD000001 )");
    EXPECT_EQ(dialog.sectionUsageText("kzorbatarn"), "");
    EXPECT_EQ(dialog.sectionUsageText("devhub"), kEveryDevice);

    configuration_ = {entry("kzOrbaTARN-007", "1", 2, "", true, 0, ""),
                      entry("kzOrbaTARN7", "1", 2, "", true, 0, ""),
                      entry("kzOrbaTARN", "1", 2, "", true, 0, "")};
    dialog.refreshList();
    EXPECT_EQ(cell(*dialog.listCtrl, 0, 1), "( will be used by A )");
    EXPECT_EQ(cell(*dialog.listCtrl, 1, 1), "");
    EXPECT_EQ(cell(*dialog.listCtrl, 2, 1), "( will be used by A, B )");
    // Without a change of the device list a tick does nothing; a forced detection drops configured names.
    tick();
    EXPECT_EQ(dialog.detectedWriters.count("kzOrbaTARN7"), 1u);
    // The argument forces a new detection although the device list is the same. Two of the three
    // configured names match detected ones and are dropped; "kzOrbaTARN8" has no section and
    // stays.
    dialog.detectLogWriters(true);
    EXPECT_EQ(dialog.detectedWriters.count("kzOrbaTARN7"), 0u);
    EXPECT_EQ(dialog.detectedWriters.count("kzOrbaTARN( will be used by A, B )"), 0u);
    EXPECT_EQ(dialog.detectedWriters.count("kzOrbaTARN8"), 1u);
    guitest::screenshot(dialog, "devices");
}

TEST_F(LogDialogs, UserDefinedNames) {
    make(false);
    tick();
    // The name is kept as typed, blanks and characters outside ASCII included, and the file name
    // is made from it with ".xml". A name that already ends that way gets no second ending, so
    // "abc" and "abc.xml" lead to the same file. An empty name is accepted and gives
    // "STDLOGDIR/.xml".
    const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> cases = {
        {"abc.xml", {"abc.xml", "STDLOGDIR/abc.xml"}},
        {"abc", {"abc", "STDLOGDIR/abc.xml"}},
        {"", {"", "STDLOGDIR/.xml"}},
        {" sp ace\xe2\x82\xac", {" sp ace\xe2\x82\xac", "STDLOGDIR/ sp ace\xe2\x82\xac.xml"}}};
    for (const auto& [typed, expected] : cases) {
        configuration_.clear();
        setDialogScript(
            {{wxID_OK, "", "User defined..."},
             {wxID_OK, typed.empty() ? guitest::screenshotPath("entry") : "", wxString::FromUTF8(typed)}});
        // -1 stands for no selected row, and the new section goes to the top of the list.
        dialog_->addItem(-1);
        ASSERT_EQ(shownDialogs().size(), 2u);
        EXPECT_EQ(shownDialogs()[1].caption, "Log name selection");
        EXPECT_EQ(shownDialogs()[1].message,
                  "Please enter the name of the new log section(without whitespace characters");
        EXPECT_EQ(shownDialogs()[1].value, "NewEntry");
        ASSERT_EQ(configuration_.size(), 1u) << typed;
        EXPECT_EQ(configuration_[0],
                  entry(expected.first, "1111100", 6, expected.second, true, 0, kDefaultXsl));
    }
    // Cancel at either question adds nothing.
    configuration_.clear();
    // Three answers for two calls. The first call ends at the choice; the second passes the choice
    // and ends at the question for the name. Together they show three dialogs.
    setDialogScript({{wxID_CANCEL, ""}, {wxID_OK, "", "User defined..."}, {wxID_CANCEL, ""}});
    dialog_->addItem(-1);
    dialog_->addItem(-1);
    EXPECT_TRUE(configuration_.empty());
    EXPECT_EQ(shownDialogs().size(), 3u);
}

TEST_F(LogDialogs, InsertPositionsDeleteAndClear) {
    configuration_ = {entry("r0", "1", 2, "", true, 0, ""), entry("r1", "1", 2, "", true, 0, ""),
                      entry("r2", "1", 2, "", true, 0, ""), entry("r3", "1", 2, "", true, 0, "")};
    LogOutputHandlerDlg& dialog = make(false);
    guitest::screenshot(dialog, "before");
    // Sets a new script for each addition: the choice of a user-defined name, then the name
    // itself.
    const auto add = [&](const wxString& name) {
        setDialogScript({{wxID_OK, "", "User defined..."}, {wxID_OK, "", name}});
        listCommand(LogOutputListCtrl::ciAddItem);
    };
    select(2);
    EXPECT_EQ(dialog.listCtrl->selectedIndex, 2);
    // With a row selected, the new section takes its place and the selected one moves down, so
    // "at2" comes before "r2".
    add("at2");
    EXPECT_EQ(names(), (std::vector<wxString>{"r0", "r1", "at2", "r2", "r3"}));
    dialog.listCtrl->SetItemState(2, 0, wxLIST_STATE_SELECTED);  // the refresh removed the selected row
    // Set directly, so that the next addition runs as if nothing were selected and goes to the
    // top.
    dialog.listCtrl->selectedIndex = -1;
    add("top");
    EXPECT_EQ(names(), (std::vector<wxString>{"top", "r0", "r1", "at2", "r2", "r3"}));
    // A stale index past the end: add appends, configure and delete do nothing.
    dialog.listCtrl->selectedIndex = 17;
    add("end");
    EXPECT_EQ(names().back(), "end");
    listCommand(LogOutputListCtrl::ciDeleteItem);
    setDialogScript({});
    listCommand(LogOutputListCtrl::ciConfigureItem);
    // The four sections from the start and the three added ones; neither command with the index
    // past the end changed the count.
    EXPECT_EQ(configuration_.size(), 7u);
    // Delete the selected row; later rows move up.
    select(1);
    // Row 1 is "r0" at this point, below "top".
    listCommand(LogOutputListCtrl::ciDeleteItem);
    EXPECT_EQ(names(), (std::vector<wxString>{"top", "r1", "at2", "r2", "r3", "end"}));
    ASSERT_EQ(configuration_.size(), 6u);
    EXPECT_EQ(configuration_[1].name, "r1");
    // The rows behind the deleted one have to be numbered again, or a later command would reach
    // the wrong entry.
    for (long row = 0; row < 6; ++row)
        EXPECT_EQ(dialog.listCtrl->GetItemData(row), row);

    listCommand(LogOutputListCtrl::ciClearList);
    EXPECT_TRUE(configuration_.empty());
    EXPECT_EQ(dialog.listCtrl->GetItemCount(), 0);
    EXPECT_EQ(dialog.listCtrl->selectedIndex, -1);
    // Saving the empty configuration asks first; No stops, Yes writes the head and the end.
    setDialogScript({{wxID_NO, guitest::screenshotPath("question")}});
    press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idSave);
    // One dialog means that No ended the saving before the file dialog was opened.
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "No configuration to store");
    EXPECT_EQ(
        shownDialogs()[0].message,
        "There is no configuration to store currently. Press 'yes'\nto coninue anyway and store and empty "
        "configuration file.");
    EXPECT_EQ(shownDialogs()[0].style & (wxYES_NO), wxYES_NO);
    const std::string saved = folder_ + "/empty.kzd";
    setDialogScript({{wxID_YES, ""}, {wxID_OK, "", saved}});
    press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idSave);
    ASSERT_EQ(shownDialogs().size(), 2u);
    EXPECT_EQ(shownDialogs()[1].message, "Save the current log configuration");
    EXPECT_EQ(shownDialogs()[1].value, "log-config Files (*.kzd)|*.kzd");
    EXPECT_EQ(shownDialogs()[1].style, wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    // The empty configuration is saved with the full DTD, byte for byte as in the golden file.
    EXPECT_EQ(readFile(saved), readFile(std::string(KZ_LOGCONFIG_DATA) + "/empty.kzd"));
}

TEST_F(LogDialogs, ContextMenuFollowsTheSelection) {
    configuration_ = {entry("r0", "1", 2, "", true, 0, "")};
    LogOutputHandlerDlg& dialog = make(false);
    // Builds the menu anew for each call, so the labels follow the selection of that moment. The
    // caller owns the menu and destroys it with the pointer.
    const auto labels = [&] {
        std::vector<std::pair<int, wxString>> out;
        const std::unique_ptr<wxMenu> menu = dialog.listCtrl->contextMenu();
        for (wxMenuItem* item : menu->GetMenuItems())
            out.emplace_back(item->GetId(), item->GetItemLabel());
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::pair<int, wxString>>{{6012, "&Add Item"}, {6010, "C&lear List"}}));
    select(0);
    EXPECT_EQ(
        labels(),
        (std::vector<std::pair<int, wxString>>{
            {1001, "&Configure Item"}, {6012, "&Add Item"}, {6011, "&Delete Item"}, {6010, "C&lear List"}}));
    // Removing the selection also sends an event, and the list goes back to -1, the state in which
    // the menu offers no command for a single row.
    dialog.listCtrl->SetItemState(0, 0, wxLIST_STATE_SELECTED);
    EXPECT_EQ(dialog.listCtrl->selectedIndex, -1);
}

// A user's clicks through xdotool: a right click on a row opens the menu, whose "C&lear List" empties the
// list.
TEST_F(LogDialogs, RightClickOnARowClearsTheList) {
    configuration_ = {entry("r0", "1", 2, "", true, 0, ""), entry("r1", "1", 2, "", true, 0, "")};
    LogOutputHandlerDlg& dialog = make(false);
    guitest::screenshot(dialog, "clicked");
    wxRect row;
    ASSERT_TRUE(dialog.listCtrl->GetItemRect(1, row));
    // GetItemRect answers in the list's own coordinates, while xdotool moves the pointer in those
    // of the screen. The point lies 10 pixels inside the row, at half its height.
    const wxPoint at = dialog.listCtrl->ClientToScreen(row.GetPosition() + wxPoint(10, row.height / 2));
    const std::string move = "xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y);
    ASSERT_EQ(std::system((move + " click 1").c_str()), 0);
    // The click is already with the X server, but the list learns of it only when the toolkit's
    // loop runs, which it does inside waitFor.
    ASSERT_TRUE(guitest::waitFor([&] { return dialog.listCtrl->selectedIndex == 1; }));
    // The menu runs its own loop while it is open: the key that picks the entry comes from a timer.
    bool picked = false;
    wxTimer picker;
    picker.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        saveSettledScreenshot(wxRect(at, wxSize(260, 140)), guitest::screenshotPath("menu"));
        // "l" is the letter marked in "C&lear List", so the key picks that entry of the open menu.
        picked = std::system("xdotool key --delay 50 l") == 0;
    });
    // Started before the right click is sent, because the test gets no control back while the menu
    // is open. The 500 ms give the menu time to appear; a key sent earlier would go to the list.
    picker.StartOnce(500);
    ASSERT_EQ(std::system((move + " click 3").c_str()), 0);
    ASSERT_TRUE(guitest::waitFor([&] { return configuration_.empty(); }));
    EXPECT_TRUE(picked);
    EXPECT_EQ(dialog.listCtrl->GetItemCount(), 0);
    EXPECT_EQ(dialog.listCtrl->selectedIndex, -1);
}

TEST_F(LogDialogs, LoadReplacesOrReportsAndKeeps) {
    configuration_ = {entry("kept", "1", 2, "", true, 0, "")};
    LogOutputHandlerDlg& dialog = make(false);
    const std::string data = KZ_LOGCONFIG_DATA;
    // Returns the text that this one load added to the message pane, so an empty result means that
    // it reported nothing.
    const auto load = [&](const std::string& path) {
        setDialogScript({{wxID_OK, "", wxString::FromUTF8(path)}});
        const wxString before = dialog.messagePane->GetValue();
        press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idLoad);
        EXPECT_EQ(shownDialogs().at(0).message, "Load an existing log configuration");
        EXPECT_EQ(shownDialogs().at(0).value, "log-config Files (*.kzd)|*.kzd");
        return dialog.messagePane->GetValue().Mid(before.length());
    };
    const auto lastLineIsRed = [&] {
        wxTextAttr attr;
        // The last position lies behind the final line feed. One step back is the line feed
        // itself, two steps back the last visible character.
        dialog.messagePane->GetStyle(dialog.messagePane->GetLastPosition() - 2, attr);
        return attr.GetTextColour() == wxColour(255, 0, 0);
    };
    EXPECT_EQ(load(folder_ + "/missing.kzd"), "ERROR!!! Could not open file.\n");
    EXPECT_TRUE(lastLineIsRed());
    EXPECT_EQ(configuration_.size(), 1u);

    // The element of "a" is still open when the root closes, which is the mismatch reported. The
    // start tag of "a" was read before that, so this also shows that sections from a broken file
    // do not get into the configuration.
    std::ofstream(folder_ + "/bad.kzd") << "<DebugWriterList><DebugWriter name=\"a\"></DebugWriterList>";
    EXPECT_EQ(load(folder_ + "/bad.kzd"),
              "LogOutputHandlerDlg::OnBtnLoad: ERROR!!! XML error: 7(mismatched tag).\n"
              "LogOutputHandlerDlg::OnBtnLoad: Stopping file processing.\n");
    EXPECT_TRUE(lastLineIsRed());
    ASSERT_EQ(configuration_.size(), 1u);
    EXPECT_EQ(configuration_[0].name, "kept");
    guitest::screenshot(dialog, "malformed");

    // Cancel does nothing.
    setDialogScript({{wxID_CANCEL, ""}});
    press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idLoad);
    EXPECT_EQ(configuration_.size(), 1u);

    EXPECT_EQ(load(data + "/optional.kzd"), "");
    ASSERT_EQ(configuration_.size(), 4u);
    EXPECT_EQ(names(), (std::vector<wxString>{"bare", "textlog", "xmllog", "kzlogger"}));
    EXPECT_EQ(cell(*dialog.listCtrl, 0, 7), kDefaultXsl);  // through the DTD default

    // A file of no bytes counts as a configuration without sections: it replaces the present one
    // and reports no error.
    std::ofstream(folder_ + "/zero.kzd").flush();
    EXPECT_EQ(load(folder_ + "/zero.kzd"), "");
    EXPECT_TRUE(configuration_.empty());
    EXPECT_EQ(dialog.listCtrl->GetItemCount(), 0);

    // Saved and loaded again: the same sections in their order, two of one name, reserved characters.
    configuration_ = {entry("dup", "1", 2, "a&b<c>\"d\"", true, 1, ""),
                      entry("dup", "11", 4, "", false, 2, "none"),
                      entry("\xe6\x97\xa5\xe2\x82\xac", "1", 1, "caf\xc3\xa9", true, 0, kDefaultXsl)};
    // A copy for the comparison, since the configuration itself is emptied before the load; what
    // it holds afterwards can come only from the file.
    const std::vector<LogWriterEntry> before = configuration_;
    setDialogScript({{wxID_OK, "", wxString::FromUTF8(folder_ + "/round.kzd")}});
    press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idSave);
    configuration_.clear();
    EXPECT_EQ(load(folder_ + "/round.kzd"), "");
    ASSERT_EQ(configuration_.size(), 3u);
    EXPECT_EQ(configuration_[0].outputFile, before[0].outputFile);
    EXPECT_EQ(configuration_[0].stylesheet, kDefaultXsl);
    // The empty stylesheet came back as the DTD's default, as expected above. It is set back by
    // hand so that the remaining fields of the three sections can be compared in one step.
    configuration_[0].stylesheet = "";
    EXPECT_EQ(configuration_, before);
    EXPECT_EQ(cell(*dialog.listCtrl, 2, 0), wxString::FromUTF8("\xe6\x97\xa5\xe2\x82\xac"));

    // A folder that cannot take the file.
    setDialogScript({{wxID_OK, "", wxString::FromUTF8(folder_ + "/no/such/folder/x.kzd")}});
    press(dialog, wxEVT_BUTTON, LogOutputHandlerDlg::idSave);
    EXPECT_TRUE(dialog.messagePane->GetValue().EndsWith("ERROR!!! Could not save file.\n"));
    EXPECT_TRUE(lastLineIsRed());
}

TEST_F(LogDialogs, ConfigureItemWorksOnACopy) {
    configuration_ = {entry("devhub", "11", 2, "STDLOGDIR/devhub.xml", false, 0, kDefaultXsl)};
    LogOutputHandlerDlg& dialog = make(false);
    const LogWriterEntry original = configuration_[0];
    {
        // Cancel keeps the entry, whatever the dialog changed on its copy.
        WhenShown<LogWriterConfigurationDlg> driver([](LogWriterConfigurationDlg& writer) {
            press(writer, wxEVT_BUTTON, LogWriterConfigurationDlg::idDefault);
            press(writer, wxEVT_BUTTON, LogWriterConfigurationDlg::idCancel);
        });
        // Returns once the driver has closed the dialog, so the driver has to be made first. The
        // block ends its timer before the next driver is created.
        dialog.configureItem(0);
        // An unchanged entry would prove nothing had the dialog not opened.
        EXPECT_TRUE(driver.done);
    }
    EXPECT_EQ(configuration_[0], original);
    {
        WhenShown<LogWriterConfigurationDlg> driver([](LogWriterConfigurationDlg& writer) {
            EXPECT_EQ(writer.GetTitle(), "Log Output Configuration For devhub");
            press(writer, wxEVT_BUTTON, LogWriterConfigurationDlg::idDefault);
            guitest::screenshot(writer, "writer");
            press(writer, wxEVT_BUTTON, LogWriterConfigurationDlg::idOk);
        });
        dialog.configureItem(0);
        EXPECT_TRUE(driver.done);
    }
    // OK stores the copy. For "devhub" the default is the kzlog format with a matching file name,
    // unlike the xml format proposed for "featstore".
    EXPECT_EQ(configuration_[0],
              entry("devhub", "1111100", 6, "STDLOGDIR/devhub.kzlog", true, 2, kDefaultXsl));
    EXPECT_EQ(rowCells(*dialog.listCtrl, 0),
              (std::vector<wxString>{"devhub", kEveryDevice, "1111100", "file, system debug output",
                                     "STDLOGDIR/devhub.kzlog", "yes", "kzlog", kDefaultXsl}));
    // Both numbers lie outside the list of one entry. There is no driver here, so a dialog that
    // did open would block the test.
    for (const long row : {-1L, 1L})
        dialog.configureItem(row);  // nothing opens
}

// Through the frame's menu (CTRL+C typed by xdotool) the dialog saves the section it proposes for the virtual
// camera as the logs folder's "kzDebugFlags.kzd"; the capture tool then opens the camera with the same data
// directory, and the device's own log writer follows the section.
TEST_F(LogDialogs, TheSavedFileConfiguresTheDevicesWriter) {
    const std::string data = folder_ + "/data";
    const std::string logs = data + "/Logs";
    std::filesystem::create_directories(logs);
    // Set before the frame is made, because the frame holds its own device manager. The data
    // directory is not set in this process; the capture tool below gets it on its command line.
    setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
    std::wstring program = L"camdesk";
    wchar_t* argv[] = {program.data()};
    frame_ = new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize, 1, argv);
    frame_->Show();
    ASSERT_TRUE(guitest::waitFor([&] { return frame_->IsShownOnScreen(); }));
    kzKESTO::acquire::Device* camera = frame_->deviceManager.findDevice(dmdsmSerial, "VD000001");
    ASSERT_NE(camera, nullptr);
    // The proposal of the family and the ID.
    const std::string writer = camera->family.readS() + std::to_string(camera->deviceID.read());
    const std::string logFile = "STDLOGDIR/" + writer + ".txt";

    // Both answers are given before the shortcut is typed, as the whole course runs inside one
    // wait: the first is for the choice of the writer, the second for the save dialog. The section
    // dialog in between is a real window and takes no answer.
    setDialogScript({{wxID_OK, guitest::screenshotPath("proposal"), wxString::FromUTF8(writer)},
                     {wxID_OK, "", wxString::FromUTF8(logs + "/kzDebugFlags.kzd")}});
    // Declared out here so that it outlives the action that creates it, and so that the test can
    // check at the end that the section dialog was seen.
    std::unique_ptr<WhenShown<LogWriterConfigurationDlg>> writerDriver;
    WhenShown<LogOutputHandlerDlg> sectionDriver([&](LogOutputHandlerDlg& section) {
        // Lets the dialog's own timer run its detection; without it the choice would not yet
        // contain the name that the script picks.
        EXPECT_TRUE(guitest::waitFor([&] { return !section.detectedWriters.empty(); }));  // the first tick
        wxCommandEvent add(wxEVT_MENU, LogOutputListCtrl::ciAddItem);
        section.listCtrl->ProcessWindowEvent(add);
        // Made after the addition and before the configure command, which blocks until this second
        // driver has pressed OK.
        writerDriver =
            std::make_unique<WhenShown<LogWriterConfigurationDlg>>([&](LogWriterConfigurationDlg& d) {
                d.fileFormatChoice->SetStringSelection("text");
                // Selecting a text from the program sends no event, so the dialog has to be told
                // of the new format. ChangeValue below is silent as well; OK takes the name from
                // the field.
                press(d, wxEVT_TEXT, LogWriterConfigurationDlg::idFileFormat);
                d.outputFileField->ChangeValue(wxString::FromUTF8(logFile));
                guitest::screenshot(d, "textformat");
                press(d, wxEVT_BUTTON, LogWriterConfigurationDlg::idOk);
            });
        section.listCtrl->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
        wxCommandEvent configure(wxEVT_MENU, LogOutputListCtrl::ciConfigureItem);
        section.listCtrl->ProcessWindowEvent(configure);
        press(section, wxEVT_BUTTON, LogOutputHandlerDlg::idSave);
        guitest::screenshot(section, "saved");
        // Ends the modal showing that the frame's menu command started, and so lets the wait in
        // the test go on.
        section.EndModal(wxID_OK);
    });
    // The frame's window as the desktop names it, once the toolkit has told the server its title.
    const std::string search = "xdotool search --onlyvisible --name '^camdesk - Tool For' 2>/dev/null";
    std::string window;
    guitest::waitFor([&] {
        if (FILE* pipe = popen(search.c_str(), "r")) {
            char line[64] = {};
            // Takes the first window found. Going through a number drops the line feed, which
            // would otherwise break the xdotool command built from it.
            if (fgets(line, sizeof line, pipe))
                window = std::to_string(std::strtoul(line, nullptr, 10));
            pclose(pipe);
        }
        return !window.empty();
    });
    ASSERT_FALSE(window.empty());
    // The keys go to the device list, as after a click on it.
    frame_->deviceList->SetFocus();
    guitest::waitFor([&] { return frame_->deviceList->HasFocus(); });
    // --sync waits until the window is active, so the keys do not go to another one. The frame
    // handles them in the wait that follows.
    ASSERT_EQ(std::system(("xdotool windowactivate --sync " + window + " key ctrl+c").c_str()), 0);
    // The dialogs open, are driven and close within this wait, so it gets more time than the
    // others.
    ASSERT_TRUE(guitest::waitFor([&] { return sectionDriver.done; }, std::chrono::seconds(20)));
    ASSERT_TRUE(writerDriver && writerDriver->done);
    ASSERT_EQ(frame_->logWriters.size(), 1u);  // the frame keeps the configuration
    EXPECT_EQ(frame_->logWriters[0], entry(writer, "1111100", 6, logFile, true, 1, kDefaultXsl));
    const std::string saved = readFile(logs + "/kzDebugFlags.kzd");
    // Mask 6 is written as the digits "110". The stylesheet is the default one and is not written,
    // which is why the end tag follows the format directly.
    EXPECT_NE(saved.find("  <DebugWriter name=\"" + writer +
                         "\" flags=\"1111100\" outputmask=\"110\" outputfile=\"" + logFile +
                         "\" clearFile=\"1\" fileFormat=\"text\"></DebugWriter>\n"),
              std::string::npos)
        << saved;

    // phantomcam's globals keep heap blocks that the leak checker reports when the tool unloads it.
    const std::string capture = "KZKESTO_ZEVERIV_DATA_DIR='" + data + "' DEVHUB_PLUGIN_PATH='" +
                                KZ_PLUGIN_DIR + "' ASAN_OPTIONS=detect_leaks=0 '" + KZ_LOOKGLASS +
                                "' device=VD000001 frames=3 output='" + folder_ + "/frames' > '" + folder_ +
                                "/capture.txt' 2>&1";
    // The tool is a process of its own, so its writers read the saved file at their start. The
    // camera's serial in the log below shows that the device's writer used the section, and the
    // missing XML head that it followed the format.
    EXPECT_EQ(std::system(capture.c_str()), 0) << readFile(folder_ + "/capture.txt");
    const std::string log = readFile(logs + "/" + writer + ".txt");
    EXPECT_NE(log.find("VD000001"), std::string::npos) << log;
    EXPECT_EQ(log.find("<?xml"), std::string::npos);  // text, not XML
}

// The section dialog on its own, shown without a modal loop; OK through a driven modal showing.
class WriterDialog : public testing::Test {
protected:
    void TearDown() override {
        removeDialogScript();
        if (dialog_)
            guitest::destroyAndWait(dialog_);
    }
    // The dialog refers to entry_, so the value is stored first and the handlers' changes can be
    // read there. A test that calls this again has to destroy the earlier dialog before, as the
    // pointer is overwritten.
    LogWriterConfigurationDlg& make(LogWriterEntry value) {
        entry_ = std::move(value);
        dialog_ = new LogWriterConfigurationDlg(nullptr, entry_);
        return *dialog_;
    }
    // Gives the boxes in their own order, bit 0 first, which is the reverse of the flags text: the
    // flags "11" tick the first two boxes and give "1100000".
    std::string ticked() {
        std::string boxes;
        for (wxCheckBox* box : dialog_->kindBoxes)
            boxes += box->GetValue() ? '1' : '0';
        return boxes;  // bit 0 first
    }
    // Shows the dialog modally and has OK pressed from the timer. The dialog is only hidden
    // afterwards, so its controls can still be read and the test has to destroy it.
    void ok() {
        WhenShown<LogWriterConfigurationDlg> driver(
            [](LogWriterConfigurationDlg& d) { press(d, wxEVT_BUTTON, LogWriterConfigurationDlg::idOk); });
        EXPECT_EQ(dialog_->ShowModal(), wxID_OK);
    }
    LogWriterEntry entry_;
    LogWriterConfigurationDlg* dialog_ = nullptr;
};

TEST_F(WriterDialog, MessageKinds) {
    struct Case {
        const char* flags;
        const char* boxes;  // bit 0 first
        const char* afterOk;
    };
    // Only the last seven digits have boxes. "110111100" ends in 0111100, which ticks bits 2 to 5,
    // and OK writes that back as "111100" without the leading 0. With no box ticked the result is
    // an empty text and not "0".
    const Case cases[] = {{"11", "1100000", "11"},
                          {"1111100", "0011111", "1111100"},
                          {"0001111100", "0011111", "1111100"},
                          {"101111100", "0011111", "1111100"},  // only the rightmost seven count
                          {"110111100", "0011110", "111100"},
                          {"0", "0000000", ""},
                          {"x1", "1000000", "1"}};
    for (const Case& c : cases) {
        make(entry("w", c.flags, 2, "f", true, 0, kDefaultXsl));
        EXPECT_EQ(ticked(), c.boxes) << c.flags;
        ok();
        EXPECT_EQ(entry_.flags, c.afterOk) << c.flags;
        guitest::destroyAndWait(dialog_);
        // Keeps TearDown from destroying the window again if a later step ends the test.
        dialog_ = nullptr;
    }
    // Unticking all seven gives empty flags.
    make(entry("w", "1111111", 2, "f", true, 0, kDefaultXsl));
    for (wxCheckBox* box : dialog_->kindBoxes)
        box->SetValue(false);
    ok();
    EXPECT_EQ(entry_.flags, "");
    EXPECT_EQ(dialog_->kindBoxes[0]->GetLabel(),
              "information (these type of messages will only be available in debug builds)");
    EXPECT_EQ(dialog_->kindBoxes[6]->GetLabel(), "general purpose messages");
}

TEST_F(WriterDialog, DestinationsBothWays) {
    for (int32_t mask = 0; mask < 8; ++mask) {
        // The extra bit 0x10 has no box. OK builds the mask from the three boxes alone, so 0x16
        // comes back as 6.
        make(entry("w", "1", mask | 0x10, "f", true, 0, kDefaultXsl));  // bits above 2 are not shown
        for (size_t bit = 0; bit < 3; ++bit)
            EXPECT_EQ(dialog_->destinationBoxes[bit]->GetValue(), ((mask >> bit) & 1) != 0) << mask;
        ok();
        EXPECT_EQ(entry_.outputMask, mask);
        guitest::destroyAndWait(dialog_);
        dialog_ = nullptr;
    }
    make(entry("w", "1", 0, "f", true, 0, kDefaultXsl));
    // Ticks the first and the third box, which is 1 + 4 = 5.
    for (size_t bit = 0; bit < 3; ++bit)
        dialog_->destinationBoxes[bit]->SetValue(bit != 1);
    ok();
    EXPECT_EQ(entry_.outputMask, 5);
    EXPECT_EQ(dialog_->destinationBoxes[2]->GetId(), LogWriterConfigurationDlg::idFileOutput);
    EXPECT_EQ(dialog_->destinationBoxes[2]->GetLabel(), "a file (specified by the output file name)");
}

TEST_F(WriterDialog, FileControlsFollowTheFileBoxAndTheFormat) {
    LogWriterConfigurationDlg& dialog = make(entry("w", "1", 2, "f", true, 0, kDefaultXsl));
    // Reads the five controls that follow the file box alone. The stylesheet is checked apart from
    // them, since it depends on the format as well.
    const auto fileControls = [&] {
        return std::vector<bool>{dialog.clearFileBox->IsEnabled(), dialog.outputFileLabel->IsEnabled(),
                                 dialog.outputFileField->IsEnabled(), dialog.browseButton->IsEnabled(),
                                 dialog.fileFormatChoice->IsEnabled()};
    };
    const std::vector<bool> allOn(5, true), allOff(5, false);
    // Mask 2 has no file bit, so the controls are off from the start. The format is xml here, and
    // still the stylesheet is off: without a file it is not used.
    EXPECT_EQ(fileControls(), allOff);
    EXPECT_FALSE(dialog.stylesheetField->IsEnabled());
    EXPECT_FALSE(dialog.stylesheetLabel->IsEnabled());
    EXPECT_TRUE(dialog.fileFormatLabel->IsEnabled());
    guitest::screenshot(dialog, "nofile");

    dialog.destinationBoxes[2]->SetValue(true);
    // The event follows the new state of the box, as a click would do it. The handler stores the
    // file bit at once, without OK: 2 + 4 = 6.
    press(dialog, wxEVT_CHECKBOX, LogWriterConfigurationDlg::idFileOutput, 1);
    EXPECT_EQ(entry_.outputMask, 6);
    EXPECT_EQ(fileControls(), allOn);
    EXPECT_TRUE(dialog.stylesheetField->IsEnabled());
    EXPECT_TRUE(dialog.stylesheetLabel->IsEnabled());
    // A stylesheet belongs to xml only. xml comes last, so when the file box is unticked below,
    // the stylesheet goes off because of the box and not because of the format.
    for (const auto& [keyword, format, stylesheet] : std::vector<std::tuple<const char*, int32_t, bool>>{
             {"text", 1, false}, {"kzlog", 2, false}, {"xml", 0, true}}) {
        dialog.fileFormatChoice->SetStringSelection(keyword);
        press(dialog, wxEVT_TEXT, LogWriterConfigurationDlg::idFileFormat);
        EXPECT_EQ(entry_.fileFormat, format) << keyword;
        EXPECT_EQ(dialog.stylesheetField->IsEnabled(), stylesheet) << keyword;
        EXPECT_EQ(dialog.stylesheetLabel->IsEnabled(), stylesheet) << keyword;
        EXPECT_EQ(fileControls(), allOn) << keyword;
    }
    dialog.destinationBoxes[2]->SetValue(false);
    press(dialog, wxEVT_CHECKBOX, LogWriterConfigurationDlg::idFileOutput, 0);
    EXPECT_EQ(entry_.outputMask, 2);
    EXPECT_EQ(fileControls(), allOff);
    EXPECT_FALSE(dialog.stylesheetField->IsEnabled());
    EXPECT_EQ(dialog.browseButton->GetToolTipText(),
              "Select a directory for the file associated with this log output");
}

TEST_F(WriterDialog, DefaultsAndTheFormatShown) {
    LogWriterConfigurationDlg& dialog = make(entry("devhub", "1", 1, "x.txt", false, 1, "own.xsl"));
    EXPECT_EQ(dialog.fileFormatChoice->GetValue(), "text");
    EXPECT_EQ(dialog.fileFormatChoice->GetCount(), 3u);
    // The order of the choices, text, xml, kzlog, is not that of the stored numbers 1, 0 and 2.
    // The format therefore has to be found by its text and not by the position in the list.
    EXPECT_EQ(dialog.fileFormatChoice->GetString(0), "text");
    EXPECT_EQ(dialog.fileFormatChoice->GetString(1), "xml");
    EXPECT_EQ(dialog.fileFormatChoice->GetString(2), "kzlog");
    EXPECT_EQ(dialog.stylesheetField->GetValue(), "own.xsl");
    EXPECT_FALSE(dialog.clearFileBox->GetValue());
    press(dialog, wxEVT_BUTTON, LogWriterConfigurationDlg::idDefault);
    // The button writes straight into entry_ and then shows the new values. The stylesheet is the
    // one field it leaves alone, so "own.xsl" stays.
    EXPECT_EQ(entry_, entry("devhub", "1111100", 6, "STDLOGDIR/devhub.kzlog", true, 2, "own.xsl"));
    EXPECT_EQ(ticked(), "0011111");
    EXPECT_EQ(dialog.outputFileField->GetValue(), "STDLOGDIR/devhub.kzlog");
    EXPECT_EQ(dialog.fileFormatChoice->GetValue(), "kzlog");
    EXPECT_TRUE(dialog.clearFileBox->GetValue());
    EXPECT_FALSE(dialog.destinationBoxes[0]->GetValue());
    EXPECT_TRUE(dialog.destinationBoxes[1]->GetValue());
    EXPECT_TRUE(dialog.destinationBoxes[2]->GetValue());
    EXPECT_TRUE(dialog.browseButton->IsEnabled());
    EXPECT_FALSE(dialog.stylesheetField->IsEnabled());  // kzlog
    guitest::screenshot(dialog, "default");
}

TEST_F(WriterDialog, BrowseKeepsTheFileName) {
    // The part behind the last slash or backslash is put after the chosen folder: "C:\old\w.xml"
    // gives "/tmp/Logs/w.xml". A name without a folder is taken whole, and an empty one leaves the
    // folder with its slash.
    for (const auto& [file, expected] : std::vector<std::pair<std::string, std::string>>{
             {"STDLOGDIR/devhub.kzlog", "/tmp/Logs/devhub.kzlog"},
             {"plain.txt", "/tmp/Logs/plain.txt"},
             {"C:\\old\\w.xml", "/tmp/Logs/w.xml"},
             {"", "/tmp/Logs/"}}) {
        LogWriterConfigurationDlg& dialog = make(entry("w", "1", 6, file, true, 0, kDefaultXsl));
        setDialogScript({{wxID_OK, "", "/tmp/Logs"}});
        press(dialog, wxEVT_BUTTON, LogWriterConfigurationDlg::idBrowse);
        ASSERT_EQ(shownDialogs().size(), 1u);
        EXPECT_EQ(shownDialogs()[0].message, "Select a directory");
        EXPECT_EQ(shownDialogs()[0].value, "");
        EXPECT_EQ(entry_.outputFile, expected);
        EXPECT_EQ(dialog.outputFileField->GetValue(), expected);
        // Cancel changes nothing.
        setDialogScript({{wxID_CANCEL, ""}});
        press(dialog, wxEVT_BUTTON, LogWriterConfigurationDlg::idBrowse);
        EXPECT_EQ(entry_.outputFile, expected);
        guitest::destroyAndWait(dialog_);
        dialog_ = nullptr;
    }
    // The name the field shows, also when typed and not yet stored.
    LogWriterConfigurationDlg& dialog =
        make(entry("w", "1", 6, "STDLOGDIR/stored.xml", true, 0, kDefaultXsl));
    // ChangeValue sends no event, so entry_ still holds "stored.xml" here. The result with
    // "typed.xml" shows that Browse reads the field and not the entry.
    dialog.outputFileField->ChangeValue("typed.xml");
    setDialogScript({{wxID_OK, "", "/tmp/Logs"}});
    press(dialog, wxEVT_BUTTON, LogWriterConfigurationDlg::idBrowse);
    EXPECT_EQ(entry_.outputFile, "/tmp/Logs/typed.xml");
}

}  // namespace
