#pragma once
// Styled text in a tool's log window: each piece appended at the end with its own attribute, the view kept
// at the end.
#include <wx/textctrl.h>

// The heading style: 10 points, bold, underlined, font only. The control is not used.
wxTextAttr makeLogTextAttr(wxTextCtrl* ctrl);
// Ordinary log text: the system's button-text colour.
wxTextAttr makeLogColourAttr();
// Appends at the end, styles exactly the appended range and shows it. Nothing without a control.
void appendStyledText(wxTextCtrl* ctrl, const wxString& text, const wxTextAttr& attr);
// The text the tools show under their command-line echo.
void writeLogStartText(wxTextCtrl* ctrl, const wxString& commandLineEcho, const wxString& errorText,
                       const wxTextAttr& headingAttr);
