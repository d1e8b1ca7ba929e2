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

struct ScriptedAnswer {
    int answer;        // wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL
    wxString pngPath;  // where the drawn dialog is saved; empty: not saved
};
struct ShownDialog {
    wxString caption;
    wxString message;
    long style;
    int answer;
};

// Test seam. With a script installed, a dialog beyond its end is answered wxID_CANCEL at once.
void setDialogScript(std::deque<ScriptedAnswer> answers);
void removeDialogScript();
size_t scriptedAnswersLeft();
// The dialogs shown since the script was installed.
const std::vector<ShownDialog>& shownDialogs();
