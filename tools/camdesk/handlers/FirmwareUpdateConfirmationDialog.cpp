/*
 * Builds the confirmation dialog in its constructor: a message beside an information icon, a check
 * box, and the OK and Cancel buttons, all children of one panel. The check box starts with the
 * caller's value, and the caller reads the user's choice back through keepUserSetSettings while
 * the dialog still exists. The buttons carry the standard identifiers, so wxDialog itself ends the
 * modal loop with wxID_OK or wxID_CANCEL and no event handler is needed.
 */
#include "tools/camdesk/handlers/FirmwareUpdateConfirmationDialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

namespace {

constexpr int kButtonBorder = 7;

}  // namespace

FirmwareUpdateConfirmationDialog::FirmwareUpdateConfirmationDialog(wxWindow* parent, wxWindowID id,
                                                                   const wxString& title, const wxPoint& pos,
                                                                   const wxSize& size, long style,
                                                                   const wxString& message, bool keepUserSets)
    : wxDialog(parent, id, title, pos, size, style, "FirmwareUpdateConfirmationDialog") {
    // One icon serves both the title bar and the picture beside the message.
    const wxIcon icon = wxArtProvider::GetIcon(wxART_INFORMATION, wxART_MESSAGE_BOX);
    SetIcon(icon);
    SetBackgroundColour(wxColour(255, 255, 255));
    // The controls take the panel as parent, not the dialog, because the sizer that places them is
    // set on the panel. The panel destroys them, so check_ must not be deleted.
    auto* panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL, "panel");
    check_ = new wxCheckBox(
        panel, wxID_ANY,
        "Keep UserSet Settings(Takes longer but preserves UserSet settings stored on the device)",
        wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
    auto* ok =
        new wxButton(panel, wxID_OK, "OK", wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    auto* cancel = new wxButton(panel, wxID_CANCEL, "Cancel", wxDefaultPosition, wxDefaultSize, 0,
                                wxDefaultValidator, "button");

    // The sizers only arrange the controls: three rows are stacked in one column, and the panel
    // owns the whole tree once SetSizer has taken the column.
    auto* rowA = new wxBoxSizer(wxHORIZONTAL);
    rowA->AddSpacer(10);
    rowA->Add(new wxStaticBitmap(panel, wxID_ANY, icon, wxDefaultPosition, wxDefaultSize, 0, "staticBitmap"));
    rowA->AddSpacer(10);
    rowA->Add(new wxStaticText(panel, wxID_ANY, message, wxDefaultPosition, wxDefaultSize, 0, "staticText"));
    rowA->AddSpacer(10);
    auto* rowB = new wxBoxSizer(wxHORIZONTAL);
    rowB->AddSpacer(10);
    rowB->Add(check_);
    rowB->AddSpacer(10);
    auto* rowC = new wxBoxSizer(wxHORIZONTAL);
    rowC->Add(ok, 0, wxALL, kButtonBorder);
    rowC->Add(cancel, 0, wxALL, kButtonBorder);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(10);
    column->Add(rowA);
    column->AddSpacer(20);
    column->Add(rowB);
    column->AddSpacer(5);
    column->Add(rowC, 0, wxALIGN_RIGHT);
    panel->SetSizer(column);
    // Needs the complete column, since the smallest allowed dialog size is computed from its
    // contents, including the length of the message. The dialog is fitted to them as well, so the
    // size passed in does not last.
    column->SetSizeHints(this);
    Fit();
    check_->SetValue(keepUserSets);
    // Comes last because the centred position depends on the final size; it replaces the position
    // passed in.
    Centre(wxBOTH);
}
