#pragma once
// The device list: one report row per device, its item data the device's index in the manager's vector.
// Selection, sorting and the pop-up menu of device commands act on that index, never on the row's position.
// Thread-bound to the GUI thread.
#include <memory>

#include <wx/listctrl.h>
#include <wx/menu.h>

class DeviceConfigureFrame;

class DeviceListCtrl : public wxListCtrl {
public:
    static constexpr int kWindowId = 1000;
    // Ids of the pop-up menu's entries.
    enum PopupId {
        piSetID = 1001,
        piUpdateFromSpecificPackage = 1003,
        piUpdateFromLatestLocalPackage = 1004,
        piUpdateFromOnlinePackage = 1005,
        piVerifyFirmware = 1006,
        piUpdatePermanentDMABufferSize = 1007,
        piSetFriendlyName = 1008,
    };

    DeviceListCtrl(wxWindow* parent, DeviceConfigureFrame* owner);

    // Negative when device a's row goes before device b's, by the column given as sort data.
    static int wxCALLBACK compareDevices(wxIntPtr a, wxIntPtr b, wxIntPtr column);
    // The pop-up menu for a right click on the row, its entries enabled as the devices allow.
    std::unique_ptr<wxMenu> buildContextMenu(long row);

    DeviceConfigureFrame* frame;  // not owned; none: the commands only update the members
    // Item data of the selected row's device, -1 when no row is selected.
    long selectedDevice = -1;

private:
    void OnColumnClick(wxListEvent& event);
    void OnItemActivated(wxListEvent& event);
    void OnItemSelected(wxListEvent& event);
    void OnItemDeselected(wxListEvent& event);
    void showContextMenu(wxListEvent& event);
    void OnPopupCommand(wxCommandEvent& event);

    wxDECLARE_EVENT_TABLE();
};
