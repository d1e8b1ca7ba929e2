#include "tools/common/MessageDialogs.h"

#include <functional>
#include <optional>

#include <wx/choicdlg.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/numdlg.h>
#include <wx/spinctrl.h>
#include <wx/textdlg.h>
// After the dialog headers, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/gdicmn.h>
#include <wx/textwrapper.h>
#include <wx/timer.h>

#include "tools/common/ScreenCapture.h"

namespace {

struct Script {
    std::deque<ScriptedAnswer> answers;
    std::vector<ShownDialog> shown;
    wxString progressPictures;  // the path prefix of progress dialogs' pictures; empty: none taken
};

std::optional<Script>& script() {
    static std::optional<Script> instance;
    return instance;
}

// How a scripted OK ends a dialog: at once, or by its OK button as a user's click would, for dialogs that
// take their value from their controls only there.
enum class OkBy { endModal, button };

// Answers a shown dialog once it is on the screen and drawn; `fill` first puts the answer into its controls.
class ScriptedAnswerer : public wxTimer {
public:
    using Fill = std::function<void(const ScriptedAnswer&)>;
    ScriptedAnswerer(wxDialog& dialog, ScriptedAnswer answer, Fill fill, OkBy okBy)
        : dialog_(dialog), answer_(std::move(answer)), fill_(std::move(fill)), okBy_(okBy) {}
    void Notify() override {
        if (!dialog_.IsShownOnScreen())
            return;
        Stop();
        if (fill_ && answer_.answer == wxID_OK) {
            fill_(answer_);
            // The picture shows the filled controls, not the ones drawn before.
            dialog_.Refresh();
            dialog_.Update();
        }
        if (!answer_.pngPath.empty())
            saveSettledScreenshot([this] { return rect(); }, answer_.pngPath);
        if (answer_.answer == wxID_OK && okBy_ == OkBy::button) {
            wxCommandEvent click(wxEVT_BUTTON, wxID_OK);
            click.SetEventObject(&dialog_);
            dialog_.ProcessWindowEvent(click);
        } else {
            dialog_.EndModal(answer_.answer);
        }
    }

private:
    wxRect rect() const {
        // The desktop's own choosers: the toolkit's window is a stand-in that does not know their place.
        if (dynamic_cast<wxFileDialog*>(&dialog_) || dynamic_cast<wxDirDialog*>(&dialog_)) {
            const wxRect shown = screenRectOfWindowTitled(dialog_.GetTitle());
            if (!shown.IsEmpty())
                return shown;
        }
        return dialog_.GetScreenRect();
    }

    wxDialog& dialog_;
    ScriptedAnswer answer_;
    Fill fill_;
    OkBy okBy_;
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

// Shows the dialog modally and returns its answer. With a script the next answer ends it (wxID_CANCEL at
// once when the script is used up), `answered` receives that answer, and the dialog is recorded.
int showModal(wxDialog& dialog, ShownDialog shown, const ScriptedAnswerer::Fill& fill = {},
              ScriptedAnswer* answered = nullptr, OkBy okBy = OkBy::endModal) {
    std::optional<Script>& scripted = script();
    if (!scripted)
        return dialog.ShowModal();
    shown.answer = wxID_CANCEL;
    if (!scripted->answers.empty()) {
        const ScriptedAnswer next = scripted->answers.front();
        scripted->answers.pop_front();
        if (answered)
            *answered = next;
        ScriptedAnswerer answerer(dialog, next, fill, okBy);
        answerer.Start(kAnswerPollMs);
        shown.answer = dialog.ShowModal();
    }
    const int answer = shown.answer;
    scripted->shown.push_back(std::move(shown));
    return answer;
}

// The text broken at word boundaries into lines no wider than widthMax in the window's font.
class LineBreaker : public wxTextWrapper {
public:
    wxString broken(wxWindow* window, const wxString& text, int widthMax) {
        Wrap(window, text, widthMax);
        return text_;
    }

protected:
    void OnOutputLine(const wxString& line) override { text_ += line; }
    void OnNewLine() override { text_ += '\n'; }

private:
    wxString text_;
};

}  // namespace

int showMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style) {
    // The toolkit's own dialog, not the desktop's: the same one whether a user or a script answers it.
    wxGenericMessageDialog dialog(parent, message, caption, style);
    // The generic dialog lays a long line out at its whole width, wider than the screen; the native boxes
    // break such lines, and so does this one, at two thirds of the screen's width.
    dialog.SetMessage(LineBreaker().broken(&dialog, message, wxGetClientDisplayRect().width * 2 / 3));
    return showModal(dialog, {caption, message, style, wxID_CANCEL});
}

std::optional<wxString> chooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                                   const wxString& defaultFile, const wxString& wildcard, long style) {
    wxFileDialog dialog(parent, message, defaultDir, defaultFile, wildcard, style);
    // A script names the file itself rather than typing it into the desktop's chooser.
    ScriptedAnswer answered{wxID_CANCEL, ""};
    const int answer = showModal(dialog, {message, message, style, wxID_CANCEL, wildcard}, {}, &answered);
    if (answer != wxID_OK)
        return std::nullopt;
    return script() ? answered.text : dialog.GetPath();
}

std::optional<wxString> chooseDirectory(wxWindow* parent, const wxString& message,
                                        const wxString& defaultPath) {
    wxDirDialog dialog(parent, message, defaultPath);
    ScriptedAnswer answered{wxID_CANCEL, ""};
    const int answer = showModal(
        dialog, {message, message, dialog.GetWindowStyle(), wxID_CANCEL, defaultPath}, {}, &answered);
    if (answer != wxID_OK)
        return std::nullopt;
    return script() ? answered.text : dialog.GetPath();
}

std::optional<int> chooseOne(wxWindow* parent, const wxString& message, const wxString& caption,
                             const wxArrayString& choices) {
    const long style = wxCHOICEDLG_STYLE | wxRESIZE_BORDER;
    wxSingleChoiceDialog dialog(parent, message, caption, choices, static_cast<void**>(nullptr), style);
    dialog.SetSelection(0);
    const auto fill = [&](const ScriptedAnswer& answer) {
        const int index = choices.Index(answer.text);
        if (index != wxNOT_FOUND)
            dialog.SetSelection(index);
    };
    if (showModal(dialog, {caption, message, style, wxID_CANCEL, "", choices}, fill) != wxID_OK)
        return std::nullopt;
    return dialog.GetSelection();
}

std::optional<wxString> enterText(wxWindow* parent, const wxString& message, const wxString& caption,
                                  const wxString& defaultValue) {
    wxTextEntryDialog dialog(parent, message, caption, defaultValue);
    const auto fill = [&](const ScriptedAnswer& answer) { dialog.SetValue(answer.text); };
    if (showModal(dialog, {caption, message, dialog.GetWindowStyle(), wxID_CANCEL, defaultValue}, fill) !=
        wxID_OK)
        return std::nullopt;
    return dialog.GetValue();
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
    const auto fill = [&](const ScriptedAnswer& answer) {
        if (wxSpinCtrl* spin = findSpinControl(dialog))
            spin->SetValue(static_cast<int>(answer.number));
    };
    const int answer =
        showModal(dialog, {caption, message, 0, wxID_CANCEL, prompt}, fill, nullptr, OkBy::button);
    return answer == wxID_OK ? dialog.GetValue() : -1;
}

int showDialog(wxDialog& dialog, const wxString& caption, const wxString& message,
               const std::function<void(const ScriptedAnswer&)>& fill) {
    return showModal(dialog, {caption, message, dialog.GetWindowStyle(), wxID_CANCEL}, fill, nullptr,
                     OkBy::button);
}

void progressDialogShown(wxWindow& dialog, const wxString& title) {
    const std::optional<Script>& scripted = script();
    if (!scripted || scripted->progressPictures.empty())
        return;
    wxString name = title.Lower();
    name.Replace(" ", "-");
    saveSettledScreenshot([&dialog] { return dialog.GetScreenRect(); },
                          scripted->progressPictures + "-" + name + ".png");
}

void setProgressDialogPictures(const wxString& pathPrefix) {
    if (script())
        script()->progressPictures = pathPrefix;
}

void setDialogScript(std::deque<ScriptedAnswer> answers) {
    script() = Script{std::move(answers), {}, {}};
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
