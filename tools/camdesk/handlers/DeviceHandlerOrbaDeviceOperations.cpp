// What the Orba archive handlers do to a device around an installation: the GenICam layout, the boot
// programmer, the start-up user set, the reset that activates new firmware, and the family's fall-back test.
#include <memory>
#include <string>

#include <wx/msgdlg.h>

#include "platform/devhub/devhub.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/WorkerThreads.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenICamFeatures.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

using namespace kzKESTO::acquire;

constexpr int kBootProgrammerRange = 40000;
constexpr const char* kRegularFirmwareSource = "ProgramSection";
constexpr const char* kDefaultUserSet = "Default";

wxString text(const PropertyS& property) {
    return wxString::FromUTF8(property.readS());
}

}  // namespace

// The layout and the description are written while the device is closed, so that the following
// open already works with both. An exception from any step goes to the caller, and the device may
// then be left closed.
void DeviceHandlerOrbaDevice::reopenWithGenICamLayout() {
    if (device->isOpen())
        device->close();
    device->interfaceLayout.write(dilGenICam);
    // Called even for an empty name, because that switches a device back from a custom file chosen
    // earlier to its own description.
    applyCustomGenICamFile(customGenICamFile);
    device->open();
}

int DeviceHandlerOrbaDevice::updateBootProgrammer(bool unattended) {
    const ComponentLocator locator(device->hDev());
    const HOBJ found = locator.findComponent("UpdateBootProgrammer@i");
    // The feature's presence is itself the sign that an update is due; a device without it passes
    // straight on to the next step.
    if (!isValidHandle(found))
        return kDone;
    const wxString serial = text(device->serial);
    const wxString product = text(device->product);
    if (!unattended) {
        const int answer = showMessageDialog(
            nullptr,
            wxString::Format(
                "An outdated boot programmer has been detected running on device %s(%s). In order to "
                "guarantee smooth device operation it is recommended to update this boot programmer now. "
                "Once this update did succeed the normal firmware update procedure will continue.\n\nNot "
                "updating the boot programmer will end the whole firmware update procedure.\n\nProceed?",
                serial, product),
            "Outdated Boot Programmer Detected", wxYES_NO | wxICON_INFORMATION);
        // Anything but an explicit Yes, including a closed dialog, ends the procedure before the
        // device is touched.
        if (answer != wxID_YES) {
            if (frame)
                frame->appendLogText(
                    wxString::Format("Boot programmer update canceled for device %s(%s).\n", serial, product),
                    makeLogColourAttr());
            return kCanceled;
        }
    }
    // The worker wraps the found driver method and keeps its return code in result, which is read
    // only after runDeviceWorker has returned and the dialog is gone.
    UpdateBootProgrammerThread thread{Method(found)};
    {
        const std::unique_ptr<wxProgressDialog> dialog =
            makeProgressDialog("Updating Boot Programmer In Flash", kPleaseWait, kBootProgrammerRange);
        runDeviceWorker(thread, dialog.get(), kBootProgrammerRange);
    }
    if (thread.result != 0) {
        if (frame)
            frame->appendLogText(
                wxString::Format("Boot programmer update for device %s(%s) failed with the following error: "
                                 "%d(%s).\n",
                                 serial, product, thread.result, devhubErrorCodeText(thread.result)),
                makeLogColourAttr());
        return kDeviceOperationFailed;
    }
    // The wait reports no outcome, so kDone means that the programmer update succeeded, not that
    // the device was seen again within the time limit.
    waitForReboot(serial);
    return kDone;
}

wxString DeviceHandlerOrbaDevice::selectDefaultUserSet(const wxString& value) {
    // Stands outside the try block: a device that cannot be reopened raises to the caller, whereas
    // failures with the user set itself are only logged.
    reopenWithGenICamLayout();
    // Stays the answer when the feature is missing or when an exception comes before the current
    // value was read.
    wxString previous = kDefaultUserSet;
    try {
        const GenICam::UserSetFeatures userSets(device, "Base");
        if (userSets.userSetDefault.isValid()) {
            // Read before the write, so a refused write still answers the real old value. With
            // "UserSet1" active, a call with "Default" returns "UserSet1", which a later call can
            // pass in to restore it.
            previous = wxString::FromUTF8(userSets.userSetDefault.readS());
            userSets.userSetDefault.writeS(value.utf8_string());
        }
    } catch (const KestoZeverivException& e) {
        if (frame)
            frame->appendLogText(wxString::Format("Failed to set 'UserSetDefault' to '%s'! Error: %d(%s).\n",
                                                  value, e.errorCode(), devhubErrorCodeText(e.errorCode())),
                                 makeLogColourAttr());
    }
    // Reached after success and after a caught failure alike, so callers have to reopen the device
    // before using it further.
    if (device->isOpen())
        device->close();
    return previous;
}

// Distinguishes three cases: no reset feature, a reset that returned an error, and a reset that
// worked. The first two ask the user to reconnect the device by hand, the last shows nothing, and
// all of them end in the same wait.
void DeviceHandlerOrbaDevice::announceUpdateAndReset(bool unattended, const wxString& deviceText) {
    {
        // The inner block ends the life of the feature object before the device it was built on is
        // closed.
        const GenICam::DeviceControlFeatures control(device, "Base");
        if (!control.deviceReset.isValid()) {
            reportMessage(
                frame, "Update Result",
                wxString::Format("Update successful. Please disconnect and reconnect device %s now to "
                                 "activate the new firmware.",
                                 deviceText),
                unattended, wxOK | wxICON_INFORMATION, false);
        } else if (const int result = control.deviceReset.call(); result != 0) {
            reportMessage(
                frame, "Update Result",
                wxString::Format("Update successful but resetting device failed. Please disconnect and "
                                 "reconnect device %s now to activate the new firmware. Error reported "
                                 "from driver: %d(%s).",
                                 deviceText, result, devhubErrorCodeText(result)),
                unattended, wxOK | wxICON_INFORMATION, false);
        }
    }
    // Closed before waiting, since the handle belongs to the session from before the restart.
    if (device->isOpen())
        device->close();
    waitForReboot(deviceText);
}

bool DeviceHandlerOrbaRIDGE::checkFallbackFirmware() {
    bool regular = true;
    // Must be read before the reopening, which leaves the device open in any case. A device that
    // was closed is closed again after the check, while one that was open stays open, though in a
    // new session with the GenICam layout.
    const bool wasOpen = device->isOpen();
    try {
        reopenWithGenICamLayout();
        const GenICam::DeviceControlFeatures control(device, "Base");
        if (control.kzDeviceFirmwareSource.isValid())
            regular = control.kzDeviceFirmwareSource.readS() == kRegularFirmwareSource;
        if (!wasOpen)
            device->close();
    } catch (const KestoZeverivException&) {
        // What was found so far stands.
    }
    return regular;
}

bool DeviceHandlerOrbaTARN3::checkFallbackFirmware() {
    try {
        return parseVersionNumber(wxString::FromUTF8(device->firmwareVersion.readS())).major != 0;
    } catch (const KestoZeverivException&) {
        return true;
    }
}
