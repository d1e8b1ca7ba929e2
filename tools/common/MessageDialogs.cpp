#include "tools/common/MessageDialogs.h"

#include <optional>

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
// After the dialog headers, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include "tools/common/ScreenCapture.h"

namespace {

struct Script {
    std::deque<ScriptedAnswer> answers;
    std::vector<ShownDialog> shown;
};

std::optional<Script>& script() {
    static std::optional<Script> instance;
    return instance;
}

// Answers a shown dialog once it is on the screen and drawn.
class ScriptedAnswerer : public wxTimer {
public:
    ScriptedAnswerer(wxDialog& dialog, ScriptedAnswer answer) : dialog_(dialog), answer_(std::move(answer)) {}
    void Notify() override {
        if (!dialog_.IsShownOnScreen())
            return;
        Stop();
        if (!answer_.pngPath.empty())
            saveSettledScreenshot([this] { return dialog_.GetScreenRect(); }, answer_.pngPath);
        dialog_.EndModal(answer_.answer);
    }

private:
    wxDialog& dialog_;
    ScriptedAnswer answer_;
};

constexpr int kAnswerPollMs = 20;

// Shows the dialog; with a script installed it is answered by the script's next entry.
int showScripted(wxDialog& dialog, const wxString& caption, const wxString& message, long style,
                 wxString* folder) {
    std::optional<Script>& scripted = script();
    if (!scripted)
        return dialog.ShowModal();
    int answer = wxID_CANCEL;
    if (!scripted->answers.empty()) {
        const ScriptedAnswer next = scripted->answers.front();
        scripted->answers.pop_front();
        ScriptedAnswerer answerer(dialog, next);
        answerer.Start(kAnswerPollMs);
        answer = dialog.ShowModal();
        if (folder)
            *folder = next.folder;
    }
    scripted->shown.push_back({caption, message, style, answer});
    return answer;
}

}  // namespace

int showMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    // The toolkit's own dialog, not the desktop's: the same one whether a user or a script answers it.
    wxGenericMessageDialog dialog(parent, message, caption, style);
    return showScripted(dialog, caption, message, style, nullptr);
}

wxString chooseFolder(wxWindow* parent, const wxString& title) {
    wxDirDialog dialog(parent, title, wxEmptyString, wxDD_DEFAULT_STYLE);
    wxString scriptedFolder;
    const bool scripted = script().has_value();
    if (showScripted(dialog, title, wxEmptyString, wxDD_DEFAULT_STYLE, &scriptedFolder) != wxID_OK)
        return wxEmptyString;
    return scripted ? scriptedFolder : dialog.GetPath();
}

int messageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent) {
    switch (showMessageDialog(parent, message, caption, style)) {
        case wxID_YES:
            return wxYES;
        case wxID_NO:
            return wxNO;
        case wxID_OK:
            return wxOK;
        default:
            return wxCANCEL;
    }
}

void setDialogScript(std::deque<ScriptedAnswer> answers) {
    script() = Script{std::move(answers), {}};
}

void removeDialogScript() {
    script().reset();
}

size_t scriptedAnswersLeft() {
    return script() ? script()->answers.size() : 0;
}

const std::vector<ShownDialog>& shownDialogs() {
    static const std::vector<ShownDialog> none;
    return script() ? script()->shown : none;
}
