#pragma once
// Every message box and question of the tools goes through here. A test installs a script: each dialog is
// still shown as the user would see it, saved as a PNG once drawn, then answered with the next scripted
// answer.
#include <deque>
#include <vector>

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

struct ScriptedAnswer {
    int answer;        // wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL
    wxString pngPath;  // where the drawn dialog is saved; empty: not saved
    long number = 0;   // a number-entry dialog's input, typed before OK
};
struct ShownDialog {
    wxString caption;
    wxString message;
    long style;  // a number-entry dialog's: 0
    int answer;
    wxString prompt;  // a number-entry dialog's
};

// Test seam. With a script installed, a dialog beyond its end is answered wxID_CANCEL at once.
void setDialogScript(std::deque<ScriptedAnswer> answers);
void removeDialogScript();
size_t scriptedAnswersLeft();
// The dialogs shown since the script was installed.
const std::vector<ShownDialog>& shownDialogs();
