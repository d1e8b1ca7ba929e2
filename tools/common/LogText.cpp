/*
 * Appends styled text to a log control and composes the start-up message from it. Every piece of
 * text goes through appendStyledText, which ignores a null control, so writeLogStartText then
 * writes nothing.
 */
#include "tools/common/LogText.h"

#include <wx/settings.h>

wxTextAttr makeLogTextAttr(wxTextCtrl*) {
    wxTextAttr attr;
    attr.SetFont(wxFont(10, wxFONTFAMILY_DEFAULT, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, true));
    return attr;
}

wxTextAttr makeLogColourAttr() {
    return wxTextAttr(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNTEXT));
}

void appendStyledText(wxTextCtrl* ctrl, const wxString& text, const wxTextAttr& attr) {
    if (!ctrl)
        return;
    // The end positions before and after the append delimit exactly the new text, so earlier
    // entries keep their style.
    const long start = ctrl->GetLastPosition();
    ctrl->AppendText(text);
    const long end = ctrl->GetLastPosition();
    ctrl->SetStyle(start, end, attr);
    ctrl->ScrollLines(1);
    ctrl->ShowPosition(end);
}

void writeLogStartText(wxTextCtrl* ctrl, const wxString& commandLineEcho, const wxString& errorText,
                       const wxTextAttr& headingAttr) {
    const wxTextAttr plain = makeLogColourAttr();
    appendStyledText(ctrl, "\n", plain);
    appendStyledText(ctrl, "Press 'F1' for help.\n", headingAttr);
    appendStyledText(ctrl, "\n", plain);
    appendStyledText(ctrl,
                     wxString::Format("Processed command line parameters: %s\n",
                                      commandLineEcho.empty() ? wxString("none") : commandLineEcho),
                     headingAttr);
    appendStyledText(ctrl, "\n", plain);
    // Errors come last and in red; without any, the message ends after the command line echo.
    if (!errorText.empty()) {
        appendStyledText(ctrl, errorText, wxTextAttr(*wxRED));
        appendStyledText(ctrl, "\n", plain);
    }
}
