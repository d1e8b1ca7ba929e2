// The tools' shared dialogs and helpers, in a real window under the private X server.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

#include <wx/config.h>
#include <wx/fileconf.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/notebook.h>
#include <wx/settings.h>

#include "GuiTestSupport.h"
#include "platform/win32/Clock.h"
#include "tools/common/AboutDialog.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"
#include "tools/common/PathSeparator.h"
#include "tools/common/SplashScreenScope.h"
#include "tools/common/WindowGeometry.h"

namespace {

// Checks the log text styling, window geometry store, splash delay, path helper, about dialog and
// scripted message boxes that the tools share. The fixtures swap in a fresh window or
// configuration store for each test. Other tests replace process-wide state (clock, dialog script,
// answer bound) and put it back before they end, so later tests in the same process depend on that
// restoration. Colours are read back by character position, so the literal texts and the position
// numbers must change together.
const wxColour kRed(255, 0, 0);

// A log control inside its own frame for each test. The control is a child of the frame, so
// destroying the frame in TearDown also deletes the control, and ctrl_ must not be deleted
// separately.
class LogWindow : public testing::Test {
protected:
    void SetUp() override {
        frame_ = new wxFrame(nullptr, wxID_ANY, "log");
        ctrl_ = new wxTextCtrl(frame_, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH);
    }
    void TearDown() override { guitest::destroyAndWait(frame_); }
    // Returns the text colour that the control holds at a character position, counted from 0 with
    // each newline as one character.
    wxColour colourAt(long position) {
        wxTextAttr attr;
        ctrl_->GetStyle(position, attr);
        return attr.GetTextColour();
    }
    wxFrame* frame_ = nullptr;
    wxTextCtrl* ctrl_ = nullptr;
};

// The offsets follow from the text: "plain\n" fills 0 to 5, "error\n" 6 to 11, "after\n" 12 to 17
// and "late\n" 18 to 22. Positions 7 and 10 therefore lie inside the red word, while 2 and 13 lie
// in its neighbours.
TEST_F(LogWindow, EachPieceInItsOwnStyle) {
    appendStyledText(ctrl_, "plain\n", makeLogColourAttr());
    appendStyledText(ctrl_, "error\n", wxTextAttr(kRed));
    // An empty piece must add nothing, and its red style must not leak into the piece that
    // follows, which position 13 checks.
    appendStyledText(ctrl_, "", wxTextAttr(kRed));
    EXPECT_EQ(ctrl_->GetValue(), "plain\nerror\n");
    appendStyledText(ctrl_, "after\n", makeLogColourAttr());
    EXPECT_NE(colourAt(2), kRed);
    EXPECT_EQ(colourAt(7), kRed);
    EXPECT_EQ(colourAt(10), kRed);
    EXPECT_NE(colourAt(13), kRed);
    // The user clicked into the text: new output still goes to the end in its own style.
    ctrl_->SetInsertionPoint(1);
    // Position 20 is the "t" of "late". Position 14, in "after", shows that the earlier text kept
    // its style although the insertion point had been moved to 1.
    appendStyledText(ctrl_, "late\n", wxTextAttr(kRed));
    EXPECT_EQ(ctrl_->GetValue(), "plain\nerror\nafter\nlate\n");
    EXPECT_EQ(colourAt(20), kRed);
    EXPECT_NE(colourAt(14), kRed);
    // A null control must be accepted; the test passes here simply by getting past the call.
    appendStyledText(nullptr, "nothing", wxTextAttr(kRed));
}

// A null control is a valid argument here as well: the heading is still 10 point, bold and
// underlined, and it carries no text colour of its own.
TEST_F(LogWindow, HeadingStyle) {
    const wxTextAttr heading = makeLogTextAttr(nullptr);
    EXPECT_FALSE(heading.HasTextColour());
    EXPECT_EQ(heading.GetFontSize(), 10);
    EXPECT_EQ(heading.GetFontWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_TRUE(heading.GetFontUnderlined());
    EXPECT_EQ(heading.GetFontStyle(), wxFONTSTYLE_NORMAL);
}

TEST_F(LogWindow, StartText) {
    writeLogStartText(ctrl_, "", "", makeLogTextAttr(ctrl_));
    EXPECT_EQ(ctrl_->GetValue(), "\nPress 'F1' for help.\n\nProcessed command line parameters: none\n\n");
    // Clearing first makes the next comparison cover the second call's text alone.
    ctrl_->Clear();
    writeLogStartText(ctrl_, "Quit ", "Invalid command line parameter: 'Quit'.\n", makeLogTextAttr(ctrl_));
    const wxString text = ctrl_->GetValue();
    EXPECT_EQ(text,
              "\nPress 'F1' for help.\n\nProcessed command line parameters: Quit \n\n"
              "Invalid command line parameter: 'Quit'.\n\n");
    // One character into "Invalid" lies within the error message, which must be red. The very last
    // character is the closing blank line's newline, which must be back in another colour.
    EXPECT_EQ(colourAt(text.find("Invalid") + 1), kRed);
    EXPECT_NE(colourAt(static_cast<long>(text.size()) - 1), kRed);
}

// Gives each test an empty configuration store of its own. wxConfigBase::Set hands back the object
// it replaces without deleting it, so the fixture keeps the old one in previous_ and owns the one
// it installed.
class Geometry : public testing::Test {
protected:
    void SetUp() override {
        previous_ = wxConfigBase::Set(new wxFileConfig("geometrytest", "", "", "", wxCONFIG_USE_LOCAL_FILE));
        wxConfigBase::Get()->DeleteAll();
    }
    void TearDown() override {
        // Drops the display list that a test may have set, so it cannot affect later geometry
        // calls.
        setDisplayGeometriesForTesting(std::nullopt);
        wxConfigBase::Get()->DeleteAll();
        // Set returns the store being replaced, which is the one made in SetUp, so this reinstates
        // the old store and frees the test's own in one step.
        delete wxConfigBase::Set(previous_);
    }
    // Writes the five keys below "/T", the group that the tests name by passing "T".
    void store(int x, int y, int w, int h, int maximized) {
        wxConfigBase* config = wxConfigBase::Get();
        config->Write("/T/x", x);
        config->Write("/T/y", y);
        config->Write("/T/w", w);
        config->Write("/T/h", h);
        config->Write("/T/maximized", maximized);
    }
    wxConfigBase* previous_ = nullptr;
};

// Each axis is judged separately against the display that holds the stored corner. On the 1280
// wide display, x = 1230 leaves 50 pixels and falls back to 0 while y stays 40; x = 1130 leaves
// 150 and is kept. On the second display, whose edges are 2304 and 968, the point (2254, 918)
// falls back to that display's own origin (1280, 200). A corner on no display goes to (0, 0), and
// the stored size survives in every case.
TEST_F(Geometry, RestoreTable) {
    struct Row {
        const char* name;
        bool stored;
        wxRect storedRect;
        std::vector<wxRect> displays;
        wxRect expected;
        bool maximized;
    };
    const wxRect one(0, 0, 1280, 1024);
    const wxRect second(1280, 200, 1024, 768);
    for (const Row& row : std::vector<Row>{
             {"empty store", false, {}, {one}, wxRect(0, 0, 640, 480), true},
             {"point off every display",
              true,
              wxRect(5000, 40, 700, 500),
              {one},
              wxRect(0, 0, 700, 500),
              false},
             {"50 left of the right edge",
              true,
              wxRect(1230, 40, 700, 500),
              {one},
              wxRect(0, 40, 700, 500),
              false},
             {"150 left of the right edge",
              true,
              wxRect(1130, 40, 700, 500),
              {one},
              wxRect(1130, 40, 700, 500),
              false},
             {"50 above the bottom edge",
              true,
              wxRect(10, 974, 700, 500),
              {one},
              wxRect(10, 0, 700, 500),
              false},
             {"second display, kept",
              true,
              wxRect(1400, 300, 700, 500),
              {one, second},
              wxRect(1400, 300, 700, 500),
              false},
             {"second display, near its edges",
              true,
              wxRect(2254, 918, 700, 500),
              {one, second},
              wxRect(1280, 200, 700, 500),
              false},
             {"display removed", true, wxRect(1400, 300, 700, 500), {one}, wxRect(0, 0, 700, 500), false}}) {
        // Emptying the store for each row keeps one row's keys from answering for the next.
        wxConfigBase::Get()->DeleteAll();
        if (row.stored)
            store(row.storedRect.x, row.storedRect.y, row.storedRect.width, row.storedRect.height, 0);
        setDisplayGeometriesForTesting(row.displays);
        // Starting from the opposite of the expected value proves that the call really writes the
        // flag.
        bool maximized = !row.maximized;
        EXPECT_EQ(restoreWindowGeometry(wxRect(0, 0, 640, 480), maximized, "T"), row.expected) << row.name;
        EXPECT_EQ(maximized, row.maximized) << row.name;
    }
}

TEST_F(Geometry, MaximisedSave) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, "geometry", wxPoint(10, 10), wxSize(300, 200));
    frame->Show();
    frame->Maximize();
    // Maximising is carried out by the window manager after the call returns, so both the flag and
    // the grown size are awaited before saving.
    ASSERT_TRUE(guitest::waitFor([&] { return frame->IsMaximized() && frame->GetSize().x > 1000; }));
    saveWindowGeometry(frame, "T");
    wxConfigBase* config = wxConfigBase::Get();
    // The default of -1 tells a missing key apart from a stored 0.
    EXPECT_EQ(config->ReadLong("/T/maximized", -1), 1);
    EXPECT_EQ(config->ReadLong("/T/w", -1), frame->GetSize().x);
    EXPECT_EQ(config->ReadLong("/T/h", -1), frame->GetSize().y);
    EXPECT_EQ(config->ReadLong("/T/x", -1), frame->GetPosition().x);
    guitest::destroyAndWait(frame);
}

// A clock that moves only when told to, and records the sleeps.
struct FakeClock {
    // The state is static because the clock source takes plain function pointers, which carry no
    // object. A slept value of -1 means that no sleep was asked for.
    static inline int64_t now = 0;
    static inline int64_t slept = -1;
    static int64_t nowNs() { return now; }
    // Takes an absolute deadline, records the remaining time and jumps there, so the test itself
    // never waits.
    static void sleepUntilNs(int64_t deadline) {
        slept = deadline - now;
        now = deadline;
    }
};

// The wait happens when the scope ends. With 1200 ms of start-up, 3000 - 1200 = 1800 ms remain,
// recorded as 1,800,000,000 ns; at 3000 ms or more no sleep may be requested.
TEST(Splash, WaitsForTheRestOfThreeSeconds) {
    const win32::ClockSource previous = win32::setClockSource({&FakeClock::nowNs, &FakeClock::sleepUntilNs});
    for (const auto& [startUpMs, sleptMs] :
         std::vector<std::pair<int64_t, int64_t>>{{1200, 1800}, {3000, -1}, {4500, -1}}) {
        FakeClock::slept = -1;
        {
            // An invalid bitmap gives no window, yet the minimum time still applies. The inner
            // block ends the scope before the recorded sleep is checked.
            SplashScreenScope scope{wxBitmap()};
            EXPECT_EQ(scope.window(), nullptr);
            FakeClock::now += startUpMs * 1000000;
        }
        EXPECT_EQ(FakeClock::slept, sleptMs < 0 ? -1 : sleptMs * 1000000) << startUpMs;
    }
    win32::setClockSource(previous);
}

// A trailing backslash counts as a separator too, and an empty path becomes "/".
TEST(PathSeparatorTest, Table) {
    for (const auto& [in, out] : std::vector<std::pair<wxString, wxString>>{
             {"/data/fw", "/data/fw/"}, {"/data/fw/", "/data/fw/"}, {"C:\\fw\\", "C:\\fw\\"}, {"", "/"}}) {
        wxString path = in;
        ensureTrailingPathSeparator(path);
        EXPECT_EQ(path, out);
    }
}

AboutDialogInfo aboutInfo() {
    AboutDialogInfo info;
    info.applicationName = "tester";
    info.description = "A tool that tests";
    info.firstYear = 2005;
    info.usageHints = {{"first hint\n", makeLogColourAttr()},
                       {"red hint\n", wxTextAttr(kRed)},
                       {"last hint\n", makeLogColourAttr()}};
    return info;
}

// In the joined hints the red piece fills positions 11 to 19, so 11 and 18 test its first and last
// visible characters and 21 the piece after it.
TEST(About, EmptyListsOnePageNoCredits) {
    const std::unique_ptr<wxDialog> dialog = buildAboutDialog(aboutInfo());
    EXPECT_EQ(dialog->GetTitle(), "About tester");
    auto* notebook = dynamic_cast<wxNotebook*>(dialog->FindWindowByName("notebook"));
    ASSERT_NE(notebook, nullptr);
    EXPECT_EQ(notebook->GetPageCount(), 1u);
    EXPECT_EQ(notebook->GetPageText(0), "Usage Hints");
    // Three texts, the support row, the toolkit row, the source-code row, the spacers, notebook and button.
    EXPECT_EQ(dialog->GetSizer()->GetItemCount(), 3u + 3u + 4u);
    auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindowByName("text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetValue(), "first hint\nred hint\nlast hint\n");
    for (const auto& [position, red] :
         std::vector<std::pair<long, bool>>{{1, false}, {11, true}, {18, true}, {21, false}}) {
        wxTextAttr attr;
        text->GetStyle(position, attr);
        EXPECT_EQ(attr.GetTextColour() == kRed, red) << position;
    }
    const wxImage picture = guitest::screenshot(*dialog, "about");
    // Counting pure red pixels shows that the colour is also drawn, not just stored as an
    // attribute.
    EXPECT_GT(guitest::countPixels(picture, 255, 0, 0), 20u);
}

TEST(About, PagesAndCredits) {
    AboutDialogInfo info = aboutInfo();
    info.keyboardShortcuts = {{"F1", "Help"}, {"CTRL+Q", "Quit"}};
    info.commandLineOptions = {{"'quit' or 'q'", "Ends"}};
    info.iconCredits = info.xmlWrapperCredit = info.videoCredit = true;
    const std::unique_ptr<wxDialog> dialog = buildAboutDialog(info);
    auto* notebook = dynamic_cast<wxNotebook*>(dialog->FindWindowByName("notebook"));
    ASSERT_NE(notebook, nullptr);
    ASSERT_EQ(notebook->GetPageCount(), 3u);
    EXPECT_EQ(notebook->GetPageText(1), "Keyboard Shortcuts");
    EXPECT_EQ(notebook->GetPageText(2), "Available Command Line Options");
    EXPECT_EQ(notebook->GetSelection(), 0);
    // Each of the three credits adds one sizer item, so the middle group grows from 3 to 6.
    EXPECT_EQ(dialog->GetSizer()->GetItemCount(), 3u + 6u + 4u);
}

TEST(Dialogs, ScriptedAnswersAreShownAndSaved) {
    const wxString png = guitest::screenshotPath("question");
    setDialogScript({{wxID_NO, png}, {wxID_YES, ""}});
    // messageBox answers with wxNO, whereas showMessageDialog returns the wxID_ form, although
    // both draw on the same script.
    EXPECT_EQ(messageBox("Really?", "Question", wxYES_NO | wxNO_DEFAULT | wxICON_WARNING, nullptr), wxNO);
    EXPECT_EQ(showMessageDialog(nullptr, "Sure?", "Question", wxYES_NO), wxID_YES);
    // Two answers were scripted, so this third dialog gets Cancel, and it is still recorded among
    // the shown dialogs.
    EXPECT_EQ(showMessageDialog(nullptr, "Beyond the script", "Question", wxOK), wxID_CANCEL);
    ASSERT_EQ(shownDialogs().size(), 3u);
    EXPECT_EQ(shownDialogs()[0].message, "Really?");
    EXPECT_EQ(shownDialogs()[2].answer, wxID_CANCEL);
    EXPECT_EQ(scriptedAnswersLeft(), 0u);
    wxImage saved;
    ASSERT_TRUE(saved.LoadFile(png, wxBITMAP_TYPE_PNG));
    EXPECT_GT(saved.GetWidth(), 100);
    removeDialogScript();
}

// Nothing a GUI test shows waits for a user: a dialog that no script answers fails the test with its text
// and ends with Cancel, and so does a toolkit report, which would come in a box of its own.
TEST(Dialogs, UnansweredDialogAndToolkitReportFailTheTest) {
    const std::chrono::milliseconds bound = guitest::dialogAnswerBound();
    // The bound is returned by reference and shared, so it is shortened to 200 ms here and must be
    // restored below.
    guitest::dialogAnswerBound() = std::chrono::milliseconds(200);
    int answer = 0;
    // The macro intercepts the expected failure and passes only if exactly one non-fatal failure
    // with this text occurs; the assignment inside it keeps the answer for the next check.
    EXPECT_NONFATAL_FAILURE(answer = showMessageDialog(nullptr, "Nobody answers", "Question", wxYES_NO),
                            "dialog 'Question' (Nobody answers) waited for an answer that nobody gives");
    EXPECT_EQ(answer, wxID_CANCEL);
    guitest::dialogAnswerBound() = bound;
    EXPECT_NONFATAL_FAILURE(wxLogError("module %s missing", "x.ax"), "toolkit report: module x.ax missing");
}

}  // namespace
