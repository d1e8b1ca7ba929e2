#include "tools/camdesk/CheckedListCtrl.h"

#include "tools/camdesk/TickPictures.h"

namespace {
constexpr int kImageSize = 16;

wxBitmap scaled(const wxImage& picture) {
    return wxBitmap(picture.Scale(kImageSize, kImageSize, wxIMAGE_QUALITY_NORMAL));
}

// The item's image index; -1 when it cannot be read.
int imageOf(const wxListCtrl& list, long item) {
    wxListItem info;
    info.SetId(item);
    info.SetMask(wxLIST_MASK_IMAGE);
    return list.GetItem(info) ? info.GetImage() : -1;
}
}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(CheckedListCtrl, wxListCtrl)
    EVT_LEFT_DOWN(CheckedListCtrl::OnLeftDown)
wxEND_EVENT_TABLE()
    // clang-format on

    CheckedListCtrl::CheckedListCtrl(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                     long style)
    : wxListCtrl(parent, id, pos, size, style, wxDefaultValidator, "listCtrl"),
      images_(kImageSize, kImageSize, true) {
    images_.Add(scaled(crossPicture()));
    images_.Add(scaled(tickPicture()));
    SetImageList(&images_, wxIMAGE_LIST_SMALL);
}

bool CheckedListCtrl::isChecked(long item) const {
    return imageOf(*this, item) == kTicked;
}

void CheckedListCtrl::OnLeftDown(wxMouseEvent& event) {
    int flags = 0;
    const long item = HitTest(event.GetPosition(), flags);
    // The GTK list does not report its icons in report view: the icon lies at the start of the item's row.
    bool onIcon = (flags & wxLIST_HITTEST_ONITEMICON) != 0;
    if (item >= 0 && !onIcon) {
        wxRect row;
        if (GetItemRect(item, row, wxLIST_RECT_BOUNDS)) {
            const int x = event.GetPosition().x - row.x;
            onIcon = x >= 0 && x < kImageSize + 4 && x < GetColumnWidth(0);
        }
    }
    if (item < 0 || !onIcon) {
        event.Skip();
        return;
    }
    SetItemImage(item, isChecked(item) ? kNotTicked : kTicked);
}
