#pragma once
// A dialog base that sends the buttons 1 (OK), 2 (cancel) and 3 (extra) to handlers a derived dialog
// overrides. Thread-bound to the GUI thread.
#include <wx/button.h>
#include <wx/dialog.h>

enum OkAndCancelId { idOkButton = 1, idCancelButton = 2, idExtraButton = 3 };

class OkAndCancelDlg : public wxDialog {
public:
    OkAndCancelDlg(wxWindow* parent, const wxString& title, long style);

    virtual void OnBtnExtra(wxCommandEvent&) {}
    virtual void OnBtnCancel(wxCommandEvent&) { EndModal(wxID_CANCEL); }
    virtual void OnBtnOk(wxCommandEvent&) { EndModal(wxID_OK); }

protected:
    wxButton* okButton_ = nullptr;  // set by the derived dialog; owned by its window

private:
    wxDECLARE_EVENT_TABLE();
};
