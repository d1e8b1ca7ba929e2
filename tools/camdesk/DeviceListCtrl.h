#pragma once
// The device list: one report row per device, its item data the device's index in the manager's vector.
#include <wx/listctrl.h>

class DeviceConfigureFrame;

class DeviceListCtrl : public wxListCtrl {
public:
    static constexpr int kWindowId = 1000;
    DeviceListCtrl(wxWindow* parent, DeviceConfigureFrame* owner);

    // Index of the selected row's device, -1 when no row is selected.
    long selectedDevice = -1;

private:
    DeviceConfigureFrame* owner_;
};
