#pragma once
// The question before a firmware update, with the box that keeps the device's user sets.
#include <wx/checkbox.h>
#include <wx/dialog.h>

class FirmwareUpdateConfirmationDialog : public wxDialog {
public:
    FirmwareUpdateConfirmationDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                                     const wxPoint& pos, const wxSize& size, long style,
                                     const wxString& message, bool keepUserSets);
    bool keepUserSetSettings() const { return check_->GetValue(); }

private:
    wxCheckBox* check_;  // owned by the dialog's panel
};
