/*
 * Compares and installs the firmware that the driver library offers for these cameras.
 * getLatestFirmwareVersion sets the highest offered number against the running one, while
 * updateFirmware has the driver write its firmware in one call that is given neither a file nor a
 * version. The outcome is judged in two stages: first the call's return value and, if that is 0,
 * the value of "HWUpdateResult".
 */
#include "tools/camdesk/handlers/DeviceHandlerOrbaTARN.h"

#include <algorithm>
#include <vector>

#include <wx/msgdlg.h>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/Exceptions.h"
#include "tools/common/LogText.h"

namespace {

using namespace kzKESTO::acquire;

constexpr int32_t kUpdateNotSupported = -2127;  // the driver's answer to a firmware update it cannot do
// Values of "HWUpdateResult".
constexpr int kUpdateSucceeded = 4;
constexpr int kUpdateFailedResults[] = {2, 3, 13};  // update error, device in use, verify error

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

}  // namespace

// Answers kDone when the offer is newer than the running firmware and kCanceled when it is not.
// Both cases fill version; kNotSupported leaves it untouched.
int DeviceHandlerOrbaTARN::getLatestFirmwareVersion(VersionNumber& version) {
    const ComponentLocator locator(device->hDev());
    const HOBJ offered = locator.findComponent("FirmwareVersionToUpload");
    if (!isValidHandle(offered))
        return kNotSupported;
    std::vector<int> versions = EnumPropertyI<int>(offered).getTranslationDictValues();
    // A driver that offers nothing has no version to compare.
    if (versions.empty())
        return kNotSupported;
    // Sorting puts the highest number last: from 120, 131 and 125 that is 131, which is newer than
    // a running 125 but not than a running 131.
    std::sort(versions.begin(), versions.end());
    version = VersionNumber{versions.back(), 0, 0, 0};
    const int running = EnumPropertyI<int>(locator.findComponent("FirmwareVersion")).read();
    return running < versions.back() ? kDone : kCanceled;
}

int DeviceHandlerOrbaTARN::updateFirmware(bool unattended, bool, bool) {
    const wxString serial = text(device->serial.readS());
    const wxString product = text(device->product.readS());
    const auto log = [this](const wxString& line) {
        if (frame)
            frame->appendLogText(line, makeLogColourAttr());
    };
    // A refusal of either message ends as kCanceled, and the second is reached only when the first
    // was accepted.
    if (!reportMessage(frame, "Firmware Update",
                       wxString::Format("Are you sure you want to update the firmware of device %s?", serial),
                       unattended, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, false) ||
        !reportMessage(frame, "Information",
                       "The firmware will now be updated. During this time(approx. 30 sec.) the application "
                       "will not react. Please be patient.",
                       unattended, wxOK | wxICON_INFORMATION, false)) {
        log(wxString::Format("Firmware update canceled for device %s(%s).\n", serial, product));
        return kCanceled;
    }
    log(wxString::Format(
        "Updating firmware of device %s(%s). This might take some time. Please be patient.\n", serial,
        product));
    const int32_t result = devhubUpdateFirmware(device->hDev());
    // Tested ahead of the general error check, which would otherwise report this code as
    // kUpdateFailed.
    if (result == kUpdateNotSupported) {
        log(wxString::Format("Device %s(%s) doesn't support firmware updates.\n", serial, product));
        return kNotSupported;
    }
    if (result != 0) {
        log(wxString::Format("An error occurred: %s(please refer to the manual for this error code).\n",
                             devhubErrorCodeText(result)));
        return kUpdateFailed;
    }
    // A return value of 0 does not settle the outcome yet, so the result feature is read after the
    // call.
    const EnumPropertyI<int> updateResult(ComponentLocator(device->hDev()).findComponent("HWUpdateResult"));
    log(text(updateResult.readS()) + ".\n");
    const int outcome = updateResult.read();
    if (outcome == kUpdateSucceeded)
        reportMessage(
            frame, "Update Result",
            wxString::Format("Update successful. Please disconnect and reconnect device %s(%s) now to "
                             "activate the new firmware.",
                             serial, product),
            unattended, wxOK | wxICON_INFORMATION, false);
    // The driver's result codes of a failed firmware operation.
    const bool failed = std::find(std::begin(kUpdateFailedResults), std::end(kUpdateFailedResults),
                                  outcome) != std::end(kUpdateFailedResults);
    // An outcome of 3 gives kUpdateFailed and 4 gives kDone. A value in neither constant also
    // gives kDone, with just its text logged.
    return failed ? kUpdateFailed : kDone;
}
