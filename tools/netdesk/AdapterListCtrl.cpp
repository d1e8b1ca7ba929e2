/*
 * Keeps track of which binding is selected and turns a right click into a request to switch that
 * binding's filter. The selection handlers and OnContextMenu store the chosen row's item data in
 * selectedBinding. The two menu commands later read it and pass it to owner_, which does the
 * switching.
 */
#include "tools/netdesk/AdapterListCtrl.h"

#include <wx/menu.h>
#include <wx/utils.h>

#include "tools/netdesk/MainFrame.h"

wxBEGIN_EVENT_TABLE(AdapterListCtrl, wxListCtrl) EVT_LIST_ITEM_SELECTED(AdapterListCtrl::kWindowId,
                                                                        AdapterListCtrl::OnItemSelected)
    EVT_LIST_ITEM_DESELECTED(AdapterListCtrl::kWindowId, AdapterListCtrl::OnItemDeselected)
        EVT_LIST_ITEM_RIGHT_CLICK(AdapterListCtrl::kWindowId, AdapterListCtrl::OnContextMenu)
            EVT_MENU(AdapterListCtrl::kEnableFilterCommand, AdapterListCtrl::OnEnableFilter)
                EVT_MENU(AdapterListCtrl::kDisableFilterCommand, AdapterListCtrl::OnDisableFilter)
                    wxEND_EVENT_TABLE()

                        AdapterListCtrl::AdapterListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                                                         const wxSize& size, long style, MainFrame* owner)
    : wxListCtrl(parent, id, pos, size, style), owner_(owner) {}

// The row's item data is stored and not its position, because the calls to owner_ expect a binding
// index.
void AdapterListCtrl::OnItemSelected(wxListEvent& event) {
    selectedBinding = static_cast<long>(GetItemData(event.GetIndex()));
}

void AdapterListCtrl::OnItemDeselected(wxListEvent&) {
    selectedBinding = -1;
}

void AdapterListCtrl::OnContextMenu(wxListEvent& event) {
    // GTK leaves the selection as it was, and its list reports a right click without the row: the menu acts
    // on the row under the pointer, selected first, as on Windows.
    long row = event.GetIndex();
    const wxPoint pointer = ScreenToClient(wxGetMousePosition());
    // The search runs only when the event brought no row. It stops at the first row whose
    // rectangle holds the pointer; if none does, row stays negative and the selection is left
    // alone.
    for (long i = 0; row < 0 && i < GetItemCount(); ++i) {
        wxRect rect;
        if (GetItemRect(i, rect) && rect.Contains(pointer))
            row = i;
    }
    if (row >= 0) {
        if (!(GetItemState(row, wxLIST_STATE_SELECTED) & wxLIST_STATE_SELECTED))
            SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        // Set directly, so the menu below does not depend on a selection event having arrived
        // first.
        selectedBinding = static_cast<long>(GetItemData(row));
    }
    // PopupMenu returns only after the menu is dismissed, so a local menu lives long enough.
    wxMenu menu;
    if (owner_->isBindingEnabled(selectedBinding))
        menu.Append(kDisableFilterCommand, "&Disable filter driver");
    else
        menu.Append(kEnableFilterCommand, "&Enable filter driver");
    PopupMenu(&menu, event.GetPoint());
}

void AdapterListCtrl::OnEnableFilter(wxCommandEvent&) {
    owner_->setBindingEnabled(selectedBinding, true);
}

void AdapterListCtrl::OnDisableFilter(wxCommandEvent&) {
    owner_->setBindingEnabled(selectedBinding, false);
}
