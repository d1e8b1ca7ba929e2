// Main of the GUI tests: the toolkit's application runs (under scripts/with-xvfb.sh) while gtest runs the
// cases on the GUI thread. Nothing a test shows may wait for a user: the toolkit's own reports and a modal
// dialog left open fail the test with what they say.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include "GuiTestSupport.h"

namespace {

class TestApp : public wxApp {
public:
    bool OnInit() override {
        wxImage::AddHandler(new wxPNGHandler);
        return true;
    }
    // An assertion of the toolkit fails the test instead of opening a box that waits for nobody.
    void OnAssertFailure(const wxChar* file, int line, const wxChar* func, const wxChar* cond,
                         const wxChar* msg) override {
        ADD_FAILURE() << "toolkit assertion " << wxString(cond) << " (" << wxString(msg) << ") in "
                      << wxString(func) << " at " << wxString(file) << ":" << line;
    }
};

// The toolkit shows its errors, warnings and messages in a box of its own at the next idle time, past the
// dialog script: here each fails the running test with its text.
class FailingLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Message)
            ADD_FAILURE() << "toolkit report: " << text;
    }
};

// A modal dialog open beyond the bound waits for an answer that no script gives (or sits behind another
// one): the test fails with its title and text, and the dialog ends with Cancel so that the run goes on.
class DialogWatchdog : public wxTimer {
public:
    void Notify() override {
        const auto now = std::chrono::steady_clock::now();
        std::map<std::pair<wxDialog*, wxString>, std::chrono::steady_clock::time_point> open;
        for (wxWindow* window : wxTopLevelWindows) {
            auto* dialog = dynamic_cast<wxDialog*>(window);
            if (!dialog || !dialog->IsModal())
                continue;
            const std::pair key{dialog, dialog->GetTitle()};
            const auto seen = openSince_.find(key);
            open[key] = seen == openSince_.end() ? now : seen->second;
        }
        openSince_ = open;
        for (const auto& [key, since] : open) {
            if (now - since < guitest::dialogAnswerBound())
                continue;
            const auto* box = dynamic_cast<const wxMessageDialogBase*>(key.first);
            ADD_FAILURE() << "dialog '" << key.second << "'"
                          << (box ? " (" + box->GetMessage() + ")" : wxString())
                          << " waited for an answer that nobody gives";
            openSince_.erase(key);
            key.first->EndModal(wxID_CANCEL);
        }
    }

private:
    std::map<std::pair<wxDialog*, wxString>, std::chrono::steady_clock::time_point> openSince_;
};

constexpr int kWatchdogTickMs = 100;

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new TestApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit())
        return 1;
    delete wxLog::SetActiveTarget(new FailingLog);
    DialogWatchdog watchdog;
    watchdog.Start(kWatchdogTickMs);
    const int result = RUN_ALL_TESTS();
    watchdog.Stop();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
