// DirectShow friendly name of one device.
#include <climits>
#include <cwchar>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

// Position of the friendly name among the titles that DeviceListCtrl inserts.
constexpr int kColumnFriendlyName = 8;
// These three stay apart from the -1 and -2 that commandDevice reports through its status.
constexpr int kCancelled = -4;
constexpr int kNameUnchanged = -5;
constexpr int kNameTaken = -6;

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

// The runtime's multibyte conversion; a character without a form ends the text there.
std::string toMultibyte(const wxString& name) {
    std::string out;
    // Carries the shift state from one character to the next, so it has to live outside the loop.
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t wc : name.ToStdWstring()) {
        const size_t n = std::wcrtomb(buffer, wc, &state);
        // The converter signals an unencodable character with -1 cast to size_t. The text kept so
        // far is returned: "ab" followed by such a character gives "ab".
        if (n == static_cast<size_t>(-1))
            break;
        out.append(buffer, n);
    }
    return out;
}

}  // namespace

// Asks for a name, rejects it if the list already shows it, checks the rights and then registers
// the device under it. A return of 0 can also mean that a restart as administrator was proposed
// and nothing was registered.
int DeviceConfigureFrame::setDirectShowFriendlyName(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_WARNING, false, status);
    if (!device)
        return status;
    wxString current;
    if (deviceIndex < deviceList->GetItemCount())
        current = deviceList->GetItemText(deviceIndex, kColumnFriendlyName);
    else
        appendLogError("Failed to obtain item info.\n");
    const wxString serial = text(device->serial.readS());
    const wxString product = text(device->product.readS());
    appendLogText(
        wxString::Format("Trying to set new DirectShow friendly name for %s(%s). Current friendly name: %s\n",
                         serial, product, current),
        makeLogColourAttr());
    // The proposal joins product and serial, so product "X" with serial "12" offers "X_12".
    // Cancelling yields no value, which becomes an empty string and shares the branch for empty
    // input.
    const wxString answer =
        enterText(
            this,
            wxString::Format("Enter the new DirectShow friendly name for device %s.\nMake sure that no other "
                             "device is using this name already.\n",
                             serial),
            "New friendly name:", wxString::Format("%s_%s", product, serial))
            .value_or(wxString());
    if (answer.empty()) {
        appendLogError("Operation canceled by the user or invalid (empty) input.\n");
        return kCancelled;
    }
    int result = 0;
    // The loop goes on after a match, so further matches are logged too and the last one decides
    // the result. Names are compared with case.
    for (long row = 0; row < deviceList->GetItemCount(); ++row) {
        if (deviceList->GetItemText(row, kColumnFriendlyName) != answer)
            continue;
        if (row == deviceIndex) {
            appendLogText("The friendly name for this device has not been changed.\n", makeLogColourAttr());
            result = kNameUnchanged;
        } else {
            appendLogError(
                "WARNING: Another device is using this friendly name already. Operation skipped.\n");
            result = kNameTaken;
        }
    }
    if (result != 0)
        return result;
    // Asked after the name has been accepted, so a cancelled or duplicate name does not lead to
    // the restart question.
    if (!runningAsAdministrator) {
        askRestartAsAdministrator();
        return 0;
    }
    appendLogText(wxString::Format("Trying to assign %s as a friendly name to device %s.\n", answer, serial),
                  makeLogColourAttr());
    // The typed name is converted to the runtime's multibyte form, while product, serial and
    // family go on as the device delivers them. The list is refreshed whatever status comes back.
    status =
        directShowModule.registerDevice(device->deviceID.read(), device->product.readS(), toMultibyte(answer),
                                        device->serial.readS(), device->family.readS());
    refreshDeviceList();
    return status;
}
