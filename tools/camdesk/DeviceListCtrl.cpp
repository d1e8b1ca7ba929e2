/*
 * Turns list events into work on the owning frame. Selecting a row stores its item data in
 * selectedDevice, and activation, the pop-up commands and the frame's menu state then work from
 * that stored index. A right click builds a fresh menu, asks a temporary device handler which
 * entries apply, and the chosen entry comes back as a command event that is passed to the matching
 * frame method. A column click sorts the rows through a static comparison that looks both devices
 * up again by index.
 */
#include "tools/camdesk/DeviceListCtrl.h"

#include <compare>

#include "tools/camdesk/DeviceConfigureFrame.h"

namespace {
// The order here fixes the column numbers, because the constructor inserts the titles from 0
// upwards: "Family" is 0, "DirectShow Friendly Name" is 8. The enum below, kColumnRegistered and
// the frame's commands address cells by these numbers, so a moved title needs all of them changed.
const char* const kColumns[] = {"Family",
                                "Product",
                                "Serial",
                                "State",
                                "Firmware Version",
                                "Device ID",
                                "Allocated DMA Buffer(KB)",
                                "Registered For DirectShow",
                                "DirectShow Friendly Name"};
// Follows the first six titles in order. The remaining columns have no enumerator and no
// comparison.
enum Column { cFamily, cProduct, cSerial, cState, cFirmwareVersion, cDeviceID };
constexpr int kColumnRegistered = 7;

// The sort callback must return an int, and a strong_ordering does not convert to one. Comparing 5
// with 9 gives less, hence -1.
int sign(std::strong_ordering order) {
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}
}  // namespace

// The menu range runs from 1001 to 1008 inclusive. A new pop-up id outside it would not reach
// OnPopupCommand; 1002 lies inside but belongs to no entry and ends in the default case there.
wxBEGIN_EVENT_TABLE(DeviceListCtrl, wxListCtrl)
    EVT_LIST_COL_CLICK(DeviceListCtrl::kWindowId, DeviceListCtrl::OnColumnClick)
        EVT_LIST_ITEM_ACTIVATED(DeviceListCtrl::kWindowId, DeviceListCtrl::OnItemActivated)
            EVT_LIST_ITEM_SELECTED(DeviceListCtrl::kWindowId, DeviceListCtrl::OnItemSelected)
                EVT_LIST_ITEM_RIGHT_CLICK(DeviceListCtrl::kWindowId, DeviceListCtrl::showContextMenu)
                    EVT_LIST_ITEM_DESELECTED(DeviceListCtrl::kWindowId, DeviceListCtrl::OnItemDeselected)
                        EVT_MENU_RANGE(DeviceListCtrl::piSetID, DeviceListCtrl::piSetFriendlyName,
                                       DeviceListCtrl::OnPopupCommand) wxEND_EVENT_TABLE()

                            DeviceListCtrl::DeviceListCtrl(wxWindow* parent, DeviceConfigureFrame* owner)
    : wxListCtrl(parent, kWindowId, wxDefaultPosition, wxDefaultSize,
                 wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE, wxDefaultValidator, "listCtrl"),
      frame(owner) {
    long column = 0;
    for (const char* title : kColumns)
        InsertColumn(column++, title, wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
}

// Static because SortItems takes a plain function pointer, so neither the frame nor its manager is
// reachable from here. The two values are the rows' item data, that is device indices, and the
// column arrives as the sort data.
int wxCALLBACK DeviceListCtrl::compareDevices(wxIntPtr a, wxIntPtr b, wxIntPtr column) {
    // A session of its own for this one comparison.
    kzKESTO::acquire::DeviceManager manager;
    kzKESTO::acquire::Device* first = manager.getDevice(static_cast<unsigned int>(a));
    kzKESTO::acquire::Device* second = manager.getDevice(static_cast<unsigned int>(b));
    switch (column) {
        // Text columns compare character by character, not by numeric value: serial "10" goes
        // before "9" because '1' is less than '9'.
        case cFamily:
            return first->family.readS().compare(second->family.readS());
        case cProduct:
            return first->product.readS().compare(second->product.readS());
        case cSerial:
            return first->serial.readS().compare(second->serial.readS());
        case cState:
            return first->state.readS().compare(second->state.readS());
        // Compared, not subtracted: a difference of distant values overflows 32 bits.
        case cFirmwareVersion:
            // With 2000000000 against -2000000000 the difference would be 4000000000, above the
            // 32-bit maximum of 2147483647; the comparison gives greater, hence 1.
            return sign(first->firmwareVersion.read() <=> second->firmwareVersion.read());
        case cDeviceID:
            return sign(first->deviceID.read() <=> second->deviceID.read());
        // Columns 6 to 8 end here. Any two rows count as equal, so a click on those titles does
        // not order the list by their content.
        default:
            return 0;
    }
}

// The order is ascending, and no direction is remembered: a second click on the same title does
// not reverse it. Item data moves with its row, so selectedDevice stays correct after the sort.
void DeviceListCtrl::OnColumnClick(wxListEvent& event) {
    SortItems(&DeviceListCtrl::compareDevices, event.GetColumn());
}

// The event's own row is ignored. The device comes from the preceding selection event, and without
// a selection the frame receives -1.
void DeviceListCtrl::OnItemActivated(wxListEvent&) {
    if (frame)
        frame->startLiveView(selectedDevice);
}

void DeviceListCtrl::OnItemSelected(wxListEvent& event) {
    // The row number and the device index differ once the list is sorted: if row 0 carries device
    // 3, 3 is stored.
    selectedDevice = static_cast<long>(GetItemData(event.GetIndex()));
    if (frame)
        frame->updateMenuState(selectedDevice);
}

void DeviceListCtrl::OnItemDeselected(wxListEvent&) {
    // An index of -1 makes updateMenuState find no device and disable the device entries.
    selectedDevice = -1;
    if (frame)
        frame->updateMenuState(-1);
}

std::unique_ptr<wxMenu> DeviceListCtrl::buildContextMenu(long row) {
    auto menu = std::make_unique<wxMenu>();
    menu->Append(piSetID, "&Set ID");
    // AppendSubMenu hands this pointer to the parent menu, which deletes it, so it must not be
    // held by a smart pointer as well.
    auto* update = new wxMenu;
    update->Append(piUpdateFromLatestLocalPackage, "From Latest Local &Firmware Package");
    update->Append(piUpdateFromSpecificPackage, "From Specific Local &Firmware Package");
    update->Append(piUpdateFromOnlinePackage, "From Online Firmware Package");
    menu->AppendSubMenu(update, "Update Firmware");
    menu->Append(piVerifyFirmware, "Verify Firmware");
    menu->Append(piUpdatePermanentDMABufferSize, "Update &Permanent DMA Buffer Size");
    menu->Append(piSetFriendlyName, "Set DirectShow Friendly Name");

    // Everything starts disabled. Without a frame, a selection or a handler for the device's
    // family, the menu still opens but offers no firmware command.
    bool setID = false, latestLocal = false, specific = false, online = false, verify = false, dma = false;
    bool registered = false;
    if (frame && selectedDevice >= 0 &&
        selectedDevice < static_cast<long>(frame->deviceManager.deviceCount())) {
        kzKESTO::acquire::Device* device =
            frame->deviceManager.getDevice(static_cast<unsigned int>(GetItemData(row)));
        std::unique_ptr<DeviceHandler> handler =
            createDeviceHandler(frame->handlerFactories, wxString::FromUTF8(device->family.readS()), device);
        if (handler) {
            setID = handler->setIdSupported;
            latestLocal = handler->isLocalPackageUpdateSupported();
            specific = handler->isPackageFileUpdateSupported();
            online = handler->isOnlineUpdateSupported();
            verify = handler->isFirmwareVerificationSupported();
            // No size is wanted here, so null is passed and just the returned truth value is used.
            dma = handler->getPermanentDMABufferSize(nullptr);
        }
        // Read from the displayed cell, so the text "yes" must stay the same as what the list is
        // filled with.
        registered = GetItemText(row, kColumnRegistered) == "yes";
    }
    menu->Enable(piSetID, setID);
    menu->Enable(piUpdateFromLatestLocalPackage, latestLocal);
    menu->Enable(piUpdateFromSpecificPackage, specific);
    menu->Enable(piUpdateFromOnlinePackage, online);
    menu->Enable(piVerifyFirmware, verify);
    menu->Enable(piUpdatePermanentDMABufferSize, dma);
    menu->Enable(piSetFriendlyName, registered && frame && frame->runningAsAdministrator);
    return menu;
}

void DeviceListCtrl::showContextMenu(wxListEvent& event) {
    // Held here until PopupMenu returns, because the menu must outlive its own display; it is
    // destroyed when the handler ends.
    const std::unique_ptr<wxMenu> menu = buildContextMenu(event.GetIndex());
    PopupMenu(menu.get(), event.GetPoint());
}

void DeviceListCtrl::OnPopupCommand(wxCommandEvent& event) {
    if (!frame)
        return;
    switch (event.GetId()) {
        case piSetID:
            frame->setDeviceIDInteractive(selectedDevice);
            break;
        case piUpdateFromSpecificPackage:
            frame->updateFirmwareFromSpecificPackage(selectedDevice);
            break;
        case piUpdateFromLatestLocalPackage:
            frame->updateFirmwareFromLatestLocalPackage(selectedDevice);
            break;
        case piUpdateFromOnlinePackage:
            frame->updateFirmwareFromOnlinePackage(selectedDevice);
            break;
        case piVerifyFirmware:
            frame->verifyFirmwareOfDevice(selectedDevice);
            break;
        case piUpdatePermanentDMABufferSize:
            frame->updatePermanentDMABufferSize(selectedDevice);
            break;
        case piSetFriendlyName:
            frame->setDirectShowFriendlyName(selectedDevice);
            break;
        default:
            break;
    }
}
