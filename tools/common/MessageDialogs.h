#pragma once
// Every message box, question and chooser of the tools goes through here. A test installs a script: each
// dialog is still shown as the user would see it, saved as a PNG once drawn, then answered with the next
// scripted answer.
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include <wx/arrstr.h>
#include <wx/dialog.h>
#include <wx/string.h>
#include <wx/window.h>

// Shows a modal message dialog (style: the toolkit's message-box bits) and returns its answer
// (wxID_OK, wxID_CANCEL, wxID_YES, wxID_NO).
int showMessageDialog(wxWindow* parent, const wxString& message, const wxString& caption, long style);
// Returns the answer as wxMessageBox does (wxOK, wxCANCEL, wxYES, wxNO).
int messageBox(const wxString& message, const wxString& caption, long style, wxWindow* parent);
// Shows a modal number-entry dialog; the number entered (within minimum and maximum), -1 when cancelled.
long showNumberEntryDialog(wxWindow* parent, const wxString& message, const wxString& prompt,
                           const wxString& caption, long value, long minimum, long maximum);

// A file or directory chooser (style: the toolkit's wxFD_ bits; a directory chooser takes no wildcard):
// the chosen path, none when cancelled.
std::optional<wxString> chooseFile(wxWindow* parent, const wxString& message, const wxString& defaultDir,
                                   const wxString& defaultFile, const wxString& wildcard, long style);
std::optional<wxString> chooseDirectory(wxWindow* parent, const wxString& message,
                                        const wxString& defaultPath);
// A single choice (OK and Cancel, centred, resizable, the first choice preselected): the chosen index, none
// when cancelled.
std::optional<int> chooseOne(wxWindow* parent, const wxString& message, const wxString& caption,
                             const wxArrayString& choices);
// A text entry (OK and Cancel): the text, none when cancelled.
std::optional<wxString> enterText(wxWindow* parent, const wxString& message, const wxString& caption,
                                  const wxString& defaultValue);

struct ScriptedAnswer {
    int answer;          // wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL
    wxString pngPath;    // where the drawn dialog is saved; empty: not saved
    wxString text = {};  // with OK: the chosen path, the typed text or the chosen entry of a single choice
    long number = 0;     // with OK: a number-entry dialog's input
};
struct ShownDialog {
    wxString caption;  // a chooser's message where it has no caption
    wxString message;
    long style;  // a number-entry dialog's: 0
    int answer;
    wxString value = {};  // the preset text or path, a file chooser's wildcard or a number entry's prompt
    wxArrayString choices = {};  // of a single choice
};

// Any other modal dialog (its answer); with a script, `fill` puts a scripted OK's values into its controls
// before its OK button is pressed.
int showDialog(wxDialog& dialog, const wxString& caption, const wxString& message,
               const std::function<void(const ScriptedAnswer&)>& fill = {});
// A progress dialog just created and shown: with a script that asks for their pictures, saved once drawn.
void progressDialogShown(wxWindow& dialog, const wxString& title);

// Test seam. With a script installed, a dialog beyond its end is answered wxID_CANCEL at once.
void setDialogScript(std::deque<ScriptedAnswer> answers);
// With the script installed: each progress dialog's picture is saved at pathPrefix-<its lower-case title,
// blanks as "-">.png.
void setProgressDialogPictures(const wxString& pathPrefix);
void removeDialogScript();
size_t scriptedAnswersLeft();
// The dialogs shown since the script was installed.
const std::vector<ShownDialog>& shownDialogs();
