#include "tools/camdesk/OkAndCancelDlg.h"

// clang-format off
wxBEGIN_EVENT_TABLE(OkAndCancelDlg, wxDialog)
    EVT_BUTTON(idOkButton, OkAndCancelDlg::OnBtnOk)
    EVT_BUTTON(idCancelButton, OkAndCancelDlg::OnBtnCancel)
    EVT_BUTTON(idExtraButton, OkAndCancelDlg::OnBtnExtra)
wxEND_EVENT_TABLE()
    // clang-format on

    OkAndCancelDlg::OkAndCancelDlg(wxWindow* parent, const wxString& title, long style)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, style, "OkAndCancelDlg") {}
