#pragma once
// The adapter list: one report row per binding of the installed capture filter driver, its item data the
// binding index; a right click offers to switch the filter of that row's adapter.
#include <wx/listctrl.h>

class MainFrame;

class AdapterListCtrl : public wxListCtrl {
public:
    static constexpr int kWindowId = 1000;
    static constexpr int kEnableFilterCommand = 1001;
    static constexpr int kDisableFilterCommand = 1002;

    AdapterListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style,
                    MainFrame* owner);

    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void OnContextMenu(wxListEvent& event);
    void OnEnableFilter(wxCommandEvent& event);
    void OnDisableFilter(wxCommandEvent& event);

    // The binding index of the selected row, -1 when none is selected.
    long selectedBinding = -1;

private:
    MainFrame* owner_;

    wxDECLARE_EVENT_TABLE();
};
