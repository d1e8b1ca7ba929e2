/*
 * Finds and runs the firmware update of a PCI camera through a method on its GenTL interface. The
 * constructor searches the interfaces of the system modules for the one that lists the device and
 * keeps that interface's update method; updateFirmware later calls it without searching again.
 * Whether an update is possible is therefore settled once, at construction. An update asks for
 * confirmation, calls the method, waits for the reboot, closes the device and has the device list
 * updated, in that order.
 */
#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"

#include <string>

#include <wx/msgdlg.h>

#include "tools/camdesk/Administrator.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenTLModules.h"
#include "tools/common/LogText.h"

namespace {

using namespace kzKESTO::acquire;

constexpr const char* kPCIInterfaceType = "PCI";

// Whether the interface holds what the search reads, is the device's and a PCI interface.
bool isDevicesPCIInterface(const GenICam::InterfaceModule& itf, const std::string& interfaceID) {
    const ComponentAccess* const needed[] = {&itf.interfaceID, &itf.interfaceType, &itf.deviceSelector,
                                             &itf.deviceSerialNumber};
    // All four features are checked before one is read, including the two that only the
    // constructor uses: it works with the selector and the serial number without a further check.
    for (const ComponentAccess* feature : needed) {
        if (!feature->isValid())
            return false;
    }
    return itf.interfaceID.readS() == interfaceID && itf.interfaceType.readS() == kPCIInterfaceType;
}

}  // namespace

DeviceHandlerOrbaQUILL::DeviceHandlerOrbaQUILL(Device* device) : DeviceHandlerOrbaDeviceBase(device, true) {
    const HOBJ idHandle = ComponentLocator(device->hDev()).findComponent("InterfaceID");
    // A device without this feature cannot be matched to an interface, so the search is skipped
    // and updateMethod stays null.
    if (!isValidHandle(idHandle))
        return;
    const std::string interfaceID = PropertyS(idHandle).readS();
    const std::string serial = device->serial.readS();
    const unsigned int modules = GenICam::SystemModule::systemModuleCount();
    for (unsigned int m = 0; m < modules; ++m) {
        // The try sits inside the loop, so an exception ends the search in this module only and
        // the next module is still tried.
        try {
            const GenICam::SystemModule systemModule(m);
            bool found = false;
            for (unsigned int i = 0; i < systemModule.interfaceCount() && !found; ++i) {
                const GenICam::InterfaceModule itf(systemModule, i);
                if (!isDevicesPCIInterface(itf, interfaceID))
                    continue;
                // The highest selector value is itself part of the loop: with a maximum of 2, the
                // selectors 0, 1 and 2 are tried.
                const int64_t last = itf.deviceSelector.read(plMaxValue);
                for (int64_t selector = 0; selector <= last && !found; ++selector) {
                    // The serial number read next is that of the selected device, so the selector
                    // has to be written first.
                    itf.deviceSelector.write(selector);
                    if (itf.deviceSerialNumber.readS() != serial)
                        continue;
                    // Ends both loops, so the selector is not moved on and stays at this device
                    // for the later call of updateMethod.
                    found = true;
                    // The typed handle raises when the component is no method.
                    if (itf.kzDeviceUpdateFirmware.isValid())
                        updateMethod = std::make_unique<Method>(itf.kzDeviceUpdateFirmware.hObj());
                    // An interface that lists the device but has no update method also ends the
                    // search, with this left false.
                    updateMethodFound = updateMethod != nullptr;
                }
            }
            if (found)
                return;
        } catch (const KestoZeverivException&) {
            // A module the layer cannot read holds no interface of the device.
        }
    }
}

namespace {

// The success path of updateFirmware calls this twice, before the rescan and at the end; the check
// lets a call on a closed device do nothing.
void closeWhenOpen(Device* device) {
    if (device->isOpen())
        device->close();
}

}  // namespace

int DeviceHandlerOrbaQUILL::updateFirmware(bool unattended, bool, bool) {
    const wxString serial = wxString::FromUTF8(device->serial.readS());
    const wxString product = wxString::FromUTF8(device->product.readS());
    const auto log = [this](const wxString& line) {
        if (frame)
            frame->appendLogText(line, makeLogColourAttr());
    };
    if (!isRunningAsAdministrator()) {
        // Asking for a restart needs a frame; without one the update ends at once, with a
        // different status from the one below.
        if (!frame)
            return kUpdateFailed;
        frame->askRestartAsAdministrator();
        log("Operation canceled by the user.\n");
        return kDeviceOperationFailed;
    }
    // The || stops at the first refusal, so the second message is reached only when the question
    // was accepted. A false answer to either ends here, before the update method is called.
    if (!reportMessage(frame, "Firmware Update",
                       wxString::Format("Are you sure you want to update the firmware of device %s?", serial),
                       unattended, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, false) ||
        !reportMessage(
            frame, "Information",
            "The firmware will now be updated. During this time (approx. 30 sec.) the application "
            "will not react. Please be patient. You may have to reboot your system and the camera in "
            "order for the new firmware to be used.",
            unattended, wxOK | wxICON_INFORMATION, false))
        return kUpdateFailed;
    if (!updateMethod) {
        log(wxString::Format("Device %s(%s) doesn't support firmware updates.\n", serial, product));
        return kNotSupported;
    }
    log(wxString::Format(
        "Updating firmware of device %s(%s). This might take some time. Please be patient.\n", serial,
        product));
    try {
        // Failure comes in two ways: a result other than 0, handled here, and an exception,
        // handled below. Both close the device and answer kUpdateFailed.
        if (const int32_t result = updateMethod->call(); result != 0) {
            log(wxString::Format(
                "An error occurred: %s(%s)(please refer to the manual for this error code).\n",
                devhubErrorCodeText(result), wxString::FromUTF8(errorCodeText())));
            closeWhenOpen(device);
            return kUpdateFailed;
        }
        log(wxString::Format("Successfully updated firmware of device %s(%s).\n", serial, product));
    } catch (const KestoZeverivException& e) {
        if (frame)
            frame->appendLogError(wxString::Format(
                "Failed to update firmware of device %s(%s). %s(%s)(numerical error representation: %d "
                "(%s)).\n",
                serial, product, wxString::FromUTF8(e.errorText()), wxString::FromUTF8(errorCodeText()),
                static_cast<int>(e.errorCode()), wxString::FromUTF8(e.errorCodeText())));
        closeWhenOpen(device);
        return kUpdateFailed;
    }
    // The wait comes before the close and the rescan, so that the list is not updated while the
    // camera is still restarting.
    waitForReboot(serial);
    closeWhenOpen(device);
    try {
        // A connection of its own, so that the device manager finds the camera with its new firmware.
        const DeviceManager rescan;
        rescan.updateDeviceList();
    } catch (const KestoZeverivException& e) {
        // The firmware is already written at this point, so a failed rescan is only logged and the
        // result stays kDone.
        log(wxString::Format("Failed to close and re-open device %s(%s)(%s, %s).\n", serial, product,
                             wxString::FromUTF8(e.errorText()), wxString::FromUTF8(e.errorCodeText())));
    }
    reportMessage(frame, "Information",
                  "The Firmware has been updated. The new Firmware is active now and the device can be used "
                  "again by other applications.",
                  unattended, wxOK | wxICON_INFORMATION, false);
    closeWhenOpen(device);
    return kDone;
}
