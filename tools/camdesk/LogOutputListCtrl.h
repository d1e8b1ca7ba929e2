#pragma once
// The section list of the log-output dialog: one report row per log-writer section, its item data the
// section's index, and the context menu of the list commands. Thread-bound to the GUI thread.
#include <memory>

#include <wx/listctrl.h>
#include <wx/menu.h>

class LogOutputHandlerDlg;

class LogOutputListCtrl : public wxListCtrl {
public:
    static constexpr int kWindowId = 1000;
    enum CommandId { ciConfigureItem = 1001, ciClearList = 6010, ciDeleteItem = 6011, ciAddItem = 6012 };

    LogOutputListCtrl(wxWindow* parent, LogOutputHandlerDlg* owner);

    // Index of the selected row, -1 when none; it may lie past the end after a deletion or a load.
    long selectedIndex = -1;

    // The context menu of a right click: its entries follow the selection.
    std::unique_ptr<wxMenu> contextMenu() const;
    void showContextMenu(const wxPoint& position);

    void OnColumnClick(wxListEvent& event);
    void OnColumnRightClick(wxListEvent& event);
    void OnItemRightClick(wxListEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnConfigureItem(wxCommandEvent& event);
    void OnAddItem(wxCommandEvent& event);
    void OnDeleteItem(wxCommandEvent& event);
    void OnClearList(wxCommandEvent& event);

private:
    LogOutputHandlerDlg* owner_;

    wxDECLARE_EVENT_TABLE();
};
