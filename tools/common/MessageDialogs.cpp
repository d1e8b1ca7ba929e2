#include "tools/common/MessageDialogs.h"

#include <functional>
#include <optional>

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/spinctrl.h>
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

// Answers a shown dialog once it is on the screen and drawn, with `answer` or, when given, by `finish`.
class ScriptedAnswerer : public wxTimer {
public:
    ScriptedAnswerer(wxDialog& dialog, ScriptedAnswer answer, std::function<void()> finish = {})
        : dialog_(dialog), answer_(std::move(answer)), finish_(std::move(finish)) {}
    void Notify() override {
        if (!dialog_.IsShownOnScreen())
            return;
        Stop();
        if (!answer_.pngPath.empty())
            saveSettledScreenshot([this] { return dialog_.GetScreenRect(); }, answer_.pngPath);
        if (finish_)
            finish_();
        else
            dialog_.EndModal(answer_.answer);
    }

private:
    wxDialog& dialog_;
    ScriptedAnswer answer_;
    std::function<void()> finish_;
};

wxSpinCtrl* findSpinControl(wxWindow& window) {
    for (wxWindow* child : window.GetChildren()) {
        if (auto* spin = dynamic_cast<wxSpinCtrl*>(child))
            return spin;
        if (wxSpinCtrl* inner = findSpinControl(*child))
            return inner;
    }
    return nullptr;
}

constexpr int kAnswerPollMs = 20;

}  // namespace

int showMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    // The toolkit's own dialog, not the desktop's: the same one whether a user or a script answers it.
    wxGenericMessageDialog dialog(parent, message, caption, style);
    std::optional<Script>& scripted = script();
    if (!scripted)
        return dialog.ShowModal();
    int answer = wxID_CANCEL;
    if (!scripted->answers.empty()) {
        ScriptedAnswerer answerer(dialog, scripted->answers.front());
        scripted->answers.pop_front();
        answerer.Start(kAnswerPollMs);
        answer = dialog.ShowModal();
    }
    scripted->shown.push_back({caption, message, style, answer, {}});
    return answer;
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

long showNumberEntryDialog(wxWindow* parent, const wxString& message, const wxString& prompt,
                           const wxString& caption, long value, long minimum, long maximum) {
    wxNumberEntryDialog dialog(parent, message, prompt, caption, value, minimum, maximum);
    std::optional<Script>& scripted = script();
    int answer = wxID_CANCEL;
    if (!scripted) {
        answer = dialog.ShowModal();
    } else if (!scripted->answers.empty()) {
        const ScriptedAnswer next = scripted->answers.front();
        scripted->answers.pop_front();
        // OK is clicked as a user would, so that the dialog takes the typed number itself.
        ScriptedAnswerer answerer(dialog, next, [&dialog, next] {
            if (next.answer != wxID_OK) {
                dialog.EndModal(next.answer);
                return;
            }
            if (wxSpinCtrl* spin = findSpinControl(dialog))
                spin->SetValue(static_cast<int>(next.number));
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(&dialog);
            dialog.ProcessWindowEvent(click);
        });
        answerer.Start(kAnswerPollMs);
        answer = dialog.ShowModal();
    }
    if (scripted)
        scripted->shown.push_back({caption, message, 0, answer, prompt});
    return answer == wxID_OK ? dialog.GetValue() : -1;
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
