#pragma once
// A report list whose first column's image is a tick box: image 1 ticked, image 0 not. A left click on an
// item's icon toggles it without selecting; anywhere else the list selects as usual. Thread-bound to the
// GUI thread.
#include <wx/imaglist.h>
#include <wx/listctrl.h>

class CheckedListCtrl : public wxListCtrl {
public:
    static constexpr int kNotTicked = 0;
    static constexpr int kTicked = 1;

    CheckedListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style);

    bool isChecked(long item) const;
    void OnLeftDown(wxMouseEvent& event);

private:
    wxImageList images_;

    wxDECLARE_EVENT_TABLE();
};
