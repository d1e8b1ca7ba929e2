/*
 * Shows the log-output sections as report rows and turns right clicks into menu commands for the
 * dialog that owns the list. Selection events keep selectedIndex current; a right click builds a
 * menu that fits it, and the chosen command comes back to this control, which calls the dialog
 * with that index. The control itself removes rows only when the list is cleared, after the dialog
 * has had its turn.
 */
#include "tools/camdesk/LogOutputListCtrl.h"

#include "tools/camdesk/LogOutputHandlerDlg.h"

namespace {
// The position is the column number: 0 is the section name, 7 the stylesheet.
const char* const kColumns[] = {
    "Section Name",     "Devices Using This Section", "Flags",         "Output Destinations",
    "Output File Name", "Always clear File",          "Output Format", "Stylesheet Used"};
}  // namespace

wxBEGIN_EVENT_TABLE(LogOutputListCtrl, wxListCtrl) EVT_LIST_COL_CLICK(LogOutputListCtrl::kWindowId,
                                                                      LogOutputListCtrl::OnColumnClick)
    EVT_LIST_COL_RIGHT_CLICK(LogOutputListCtrl::kWindowId, LogOutputListCtrl::OnColumnRightClick)
        EVT_LIST_ITEM_RIGHT_CLICK(LogOutputListCtrl::kWindowId, LogOutputListCtrl::OnItemRightClick)
            EVT_LIST_ITEM_SELECTED(LogOutputListCtrl::kWindowId, LogOutputListCtrl::OnItemSelected)
                EVT_LIST_ITEM_DESELECTED(LogOutputListCtrl::kWindowId, LogOutputListCtrl::OnItemDeselected)
                    EVT_MENU(LogOutputListCtrl::ciConfigureItem, LogOutputListCtrl::OnConfigureItem)
                        EVT_MENU(LogOutputListCtrl::ciAddItem, LogOutputListCtrl::OnAddItem)
                            EVT_MENU(LogOutputListCtrl::ciDeleteItem, LogOutputListCtrl::OnDeleteItem)
                                EVT_MENU(LogOutputListCtrl::ciClearList, LogOutputListCtrl::OnClearList)
                                    wxEND_EVENT_TABLE()

                                        LogOutputListCtrl::LogOutputListCtrl(wxWindow* parent,
                                                                             LogOutputHandlerDlg* owner)
    : wxListCtrl(parent, kWindowId, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE),
      owner_(owner) {
    long column = 0;
    for (const char* title : kColumns)
        InsertColumn(column++, title, wxLIST_FORMAT_LEFT);
}

// Without a selection, at -1, only Add and Clear are offered. The caller owns the menu.
std::unique_ptr<wxMenu> LogOutputListCtrl::contextMenu() const {
    auto menu = std::make_unique<wxMenu>();
    if (selectedIndex >= 0)
        menu->Append(ciConfigureItem, "&Configure Item");
    menu->Append(ciAddItem, "&Add Item");
    if (selectedIndex >= 0)
        menu->Append(ciDeleteItem, "&Delete Item");
    menu->Append(ciClearList, "C&lear List");
    return menu;
}

void LogOutputListCtrl::showContextMenu(const wxPoint& position) {
    // The temporary menu lives to the end of this statement, and PopupMenu returns only once the
    // menu is closed.
    PopupMenu(contextMenu().get(), position);
}

void LogOutputListCtrl::OnColumnClick(wxListEvent&) {}

void LogOutputListCtrl::OnColumnRightClick(wxListEvent& event) {
    showContextMenu(event.GetPoint());
}

void LogOutputListCtrl::OnItemRightClick(wxListEvent& event) {
    showContextMenu(event.GetPoint());
}

void LogOutputListCtrl::OnItemSelected(wxListEvent& event) {
    // One index is enough because of wxLC_SINGLE_SEL. In a move from row 2 to row 4 the
    // deselection has to arrive first, or it would overwrite the 4 with -1.
    selectedIndex = event.GetIndex();
}

void LogOutputListCtrl::OnItemDeselected(wxListEvent&) {
    selectedIndex = -1;
}

void LogOutputListCtrl::OnConfigureItem(wxCommandEvent&) {
    owner_->configureItem(selectedIndex);
}

void LogOutputListCtrl::OnAddItem(wxCommandEvent&) {
    // May be -1, since Add is offered without a selection.
    owner_->addItem(selectedIndex);
}

void LogOutputListCtrl::OnDeleteItem(wxCommandEvent&) {
    owner_->deleteItem(selectedIndex);
}

void LogOutputListCtrl::OnClearList(wxCommandEvent&) {
    // Reset here rather than left to a deselection event for the removed rows.
    selectedIndex = -1;
    owner_->clearList();
    DeleteAllItems();
}
