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

// Shows the modal folder chooser (the toolkit's default folder-dialog style, no start folder); the chosen
// folder, or empty when the user did not confirm. It is the desktop's own chooser, whose size the toolkit
// is not told: a script's picture of it is not taken.
wxString chooseFolder(wxWindow* parent, const wxString& title);

struct ScriptedAnswer {
    int answer;        // wxID_YES, wxID_NO, wxID_OK or wxID_CANCEL
    wxString pngPath;  // where the drawn dialog is saved; empty: not saved
    wxString folder = {};  // what a folder chooser answered wxID_OK gives
};
struct ShownDialog {
    wxString caption;  // a folder chooser's title
    wxString message;
    long style;
    int answer;
};

// Test seam (message dialogs and folder choosers alike). With a script installed, a dialog beyond its end is
// answered wxID_CANCEL at once.
void setDialogScript(std::deque<ScriptedAnswer> answers);
void removeDialogScript();
size_t scriptedAnswersLeft();
// The dialogs shown since the script was installed.
const std::vector<ShownDialog>& shownDialogs();
