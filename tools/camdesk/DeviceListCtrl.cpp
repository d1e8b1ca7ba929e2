#include "tools/camdesk/DeviceListCtrl.h"

namespace {
const char* const kColumns[] = {"Family",
                                "Product",
                                "Serial",
                                "State",
                                "Firmware Version",
                                "Device ID",
                                "Allocated DMA Buffer(KB)",
                                "Registered For DirectShow",
                                "DirectShow Friendly Name"};
}  // namespace

DeviceListCtrl::DeviceListCtrl(wxWindow* parent, DeviceConfigureFrame* owner)
    : wxListCtrl(parent, kWindowId, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE),
      owner_(owner) {
    long column = 0;
    for (const char* title : kColumns)
        InsertColumn(column++, title, wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
}
