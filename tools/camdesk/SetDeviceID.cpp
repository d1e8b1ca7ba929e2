// Set device ID: interactively through the device's handler, or directly from an unattended job.
#include "platform/devhub/devhub.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {
// Both ends are valid IDs: setDeviceID passes 0 and 250 on to the driver, while 251 gives
// kInvalidID.
constexpr int kMinimumID = 0;
constexpr int kMaximumID = 250;
// These negative results share the int return value with the driver's own codes, so a caller sees
// either kind through the same number.
constexpr int kNoDeviceSelected = -1;
constexpr int kInvalidDeviceEntry = -2;
constexpr int kCancelled = -4;
constexpr int kInvalidID = -5;

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}
}  // namespace

// Turns a list index into a device, then the device's family into a handler, and lets that
// handler's setID decide whether setDeviceID runs. A result of 0 can mean success, but also that
// no handler was created or that the handler's setID answered false.
int DeviceConfigureFrame::setDeviceIDInteractive(long deviceIndex) {
    if (deviceIndex < 0) {
        messageBox("Select a device.", "Error", wxOK | wxICON_INFORMATION, nullptr);
        return kNoDeviceSelected;
    }
    kzKESTO::acquire::Device* device = deviceManager.getDevice(static_cast<unsigned int>(deviceIndex));
    if (!device) {
        appendLogError(
            wxString::Format("Invalid item selection(index: %d).\n", static_cast<int>(deviceIndex)));
        return kInvalidDeviceEntry;
    }
    std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    if (!handler)
        return 0;
    handler->frame = this;
    int id = 0;
    return handler->setID(id, kMinimumID, kMaximumID) ? setDeviceID(device, id) : 0;
}

// Needs a non-null device, since it is dereferenced without a test. Range checks come first, so a
// rejected ID causes no family search and no driver call.
int DeviceConfigureFrame::setDeviceID(kzKESTO::acquire::Device* device, int id) {
    // Any negative ID counts as a cancelled entry rather than a bad one: -1 logs the cancel text
    // and returns kCancelled.
    if (id < kMinimumID) {
        appendLogText("Operation canceled by the user.\n", makeLogColourAttr());
        return kCancelled;
    }
    if (id > kMaximumID) {
        appendLogError(
            wxString::Format("Invalid ID. Valid IDs range from %d to %d.\n", kMinimumID, kMaximumID));
        return kInvalidID;
    }
    const std::string family = device->family.readS();
    // The search has no upper bound of its own; it ends when findDevice has no i-th match for the
    // family.
    for (unsigned int i = 0;; ++i) {
        kzKESTO::acquire::Device* other = deviceManager.findDevice(dmdsmFamily, family, i, '*');
        if (!other)
            break;
        // The device is a member of its own family, so without this skip, giving it the ID it
        // already has would raise the warning.
        if (other == device)
            continue;
        // A duplicate only warns; the assignment below still goes ahead. Leaving at the first
        // match keeps it to one warning.
        if (other->deviceID.read() == id) {
            appendLogError(
                wxString::Format("WARNING: The new ID(%d) is already assigned to at least one other "
                                 "device belonging to the same family(%s)(%s)????.\n",
                                 id, text(other->serial.readS()), text(family)));
            break;
        }
    }
    const wxString serial = text(device->serial.readS());
    const wxString product = text(device->product.readS());
    appendLogText(wxString::Format("Trying to assign ID %d to %s(%s).\n", id, serial, product),
                  makeLogColourAttr());
    // A failed write is the result, so that an unattended job exits with its code.
    const int32_t result = devhubSetDeviceID(device->hDev(), id);
    // Tested apart from the other failures to get its own message; the code is still returned like
    // any other.
    if (result == DEVHUB_NOT_SUPPORTED) {
        appendLogError(
            wxString::Format("Device %s(%s) doesn't support setting the device ID.\n", serial, product));
    } else if (result == 0) {
        appendLogText(wxString::Format("%s.\n", text(device->HWUpdateResult.readS())), makeLogColourAttr());
    } else {
        appendLogError(
            wxString::Format("An error occurred while setting the device ID for device %s(%s): "
                             "%s(please refer to the manual for this error code).\n",
                             serial, product, text(devhubErrorCodeText(result))));
    }
    return result;
}
