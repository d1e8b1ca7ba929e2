// The RIDGE-S update: no archive, but a firmware file and the GenICam description zip that came with it,
// each handed to the driver's file exchange, which uploads and installs it on the device.
#include <wx/dir.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/FirmwareChoice.h"
#include "tools/common/Exceptions.h"
#include "tools/common/FileExchangeFeatures.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

using namespace kzKESTO::acquire;

// The dialog's filter and the check of the chosen name both use this start of the name; the
// pattern below also asks for an underscore after it.
constexpr const char* kDescriptionStem = "HOLVENT_kzOrbaRIDGE-S_GigE";
constexpr const char* kDescriptionPattern = "HOLVENT_kzOrbaRIDGE-S_GigE_*.zip";
constexpr const char* kTransferModeBinary = "Binary";

wxString text(const PropertyS& property) {
    return wxString::FromUTF8(property.readS());
}

// Gives the name with its extension but without folders, so that fw/a.zip is compared as a.zip.
wxString nameOf(const wxString& path) {
    return wxFileName(path).GetFullName();
}

}  // namespace

// Uploads one file in a session of its own: set the description, open the device, upload, close.
// updateRIDGESFirmware calls it once per file and takes a result other than 0 as a failure, so
// kDone has to be 0.
int DeviceHandlerOrbaDevice::installFile(const wxString& path, const wxString& customGenICamFileName) {
    const wxString serial = text(device->serial);
    // Done before the open, so that the device is opened with this description already set.
    applyCustomGenICamFile(customGenICamFileName);
    try {
        device->open();
    } catch (const KestoZeverivException& e) {
        logText(wxString::Format("Failed to open device %s(%s)(%s, %s).\n", serial, text(device->product),
                                 wxString::FromUTF8(e.what()), wxString::FromUTF8(e.errorCodeText())));
        return kDeviceOperationFailed;
    }
    int status = kDone;
    try {
        const FileExchangeFeatures exchange(device);
        // The call of the upload takes no arguments, so mode and source name have to be written
        // before it.
        exchange.transferMode.writeS(kTransferModeBinary);
        logText(wxString::Format(
            "Installing %s. This will take some minutes. During this time the application will not react.\n",
            path));
        // The path goes out in the encoding of the C locale, not in UTF-8 like the texts read from
        // the device.
        exchange.sourceFileName.writeS(std::string(path.mb_str(wxConvLibc)));
        const int result = exchange.doFileUpload.call();
        // The text is logged for success and failure alike; the status depends on the call's
        // result, not on this text.
        logText(wxString::Format("Result of the installation of %s: %s\n", path,
                                 wxString::FromUTF8(exchange.lastResult.readS())));
        // The driver's own error code: the device did not take the file.
        if (result != 0)
            status = kDeviceOperationFailed;
    } catch (const KestoZeverivException& e) {
        logText(wxString::Format("Failed to update device %s(%s)(%s, %s).\n", serial, text(device->product),
                                 wxString::FromUTF8(e.what()), wxString::FromUTF8(e.errorCodeText())));
        status = kDeviceOperationFailed;
    }
    // Reached after a success, a refused file and an exception alike, so that the next installFile
    // can open the device afresh.
    if (device->isOpen())
        device->close();
    return status;
}

// Takes both paths from the firmware folder or from file dialogs, then installs the description
// and the firmware. No file is sent to the device before both paths are set and the question is
// accepted.
int DeviceHandlerOrbaDevice::updateRIDGESFirmware(bool unattended) {
    const wxString serial = text(device->serial);
    const wxString product = text(device->product);
    // Logs the refusal and hands back the status, so that a failed check can end in a single
    // return.
    const auto refused = [&](const wxString& chosen) {
        logError(wxString::Format("The file %s is not meant for updating device %s(%s).\n", chosen, serial,
                                  product));
        return kUnsuitableInput;
    };

    wxString firmwarePath;
    wxString descriptionPath;
    if (unattended) {
        firmwarePath = firmwareFolder + "/" + archiveName;
        wxArrayString zips;
        // Subfolders are searched too, and a missing folder simply leaves the list empty.
        if (wxDirExists(firmwareFolder))
            wxDir::GetAllFiles(firmwareFolder, &zips, kDescriptionPattern,
                               wxDIR_FILES | wxDIR_DIRS | wxDIR_HIDDEN);
        // Starts at -1 so that even a version 0.0.0 is taken. The comparison is strict: of zips
        // with 2.1.0, 2.3.0 and 2.3.0 again, the second is kept and the third does not replace it.
        VersionNumber best{-1, -1, -1, 0};
        for (const wxString& zip : zips) {
            VersionNumber version{-1, -1, -1, 0};
            // The name is parsed without folder and extension. A zip that yields no version is
            // logged and passed over, and the others still count.
            if (!gigeVersionFromName(wxFileName(zip).GetName(), version)) {
                logText(wxString::Format("Failed to parse filenames major version number(%s).\n", zip));
                continue;
            }
            if (best < version) {
                best = version;
                descriptionPath = zip;
            }
        }
    }
    // Still empty when attended, and also when the search above met no zip with a readable
    // version. Both files are then asked for, so a firmware path set above is replaced as well.
    if (descriptionPath.empty()) {
        const std::optional<wxString> firmware =
            chooseFile(frame, "Please select the firmware file", firmwareFolder, archiveName,
                       firmwareFileFilter(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!firmware) {
            logText(updateCanceledText());
            return kCanceled;
        }
        // This is a prefix test, so the name may go on after archiveName: if that were fw.bin,
        // fw.bin.1 would pass and old_fw.bin would be refused.
        if (!nameOf(*firmware).StartsWith(archiveName))
            return refused(nameOf(*firmware));
        firmwarePath = *firmware;
        const std::optional<wxString> description =
            chooseFile(frame, "Please select the GenICam description file that came with the firmware",
                       firmwareFolder, wxString(),
                       wxString::Format("%s GenICam description file (%s*.zip)|%s*.zip", product,
                                        kDescriptionStem, kDescriptionStem),
                       wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!description) {
            logText(updateCanceledText());
            return kCanceled;
        }
        // The filter only narrows what the dialog lists, so the chosen name is checked as well.
        if (!nameOf(*description).StartsWith(kDescriptionStem))
            return refused(nameOf(*description));
        descriptionPath = *description;
    }

    if (!reportMessage(
            frame, "Firmware Update",
            wxString::Format("Are you sure you want to update the firmware and description file of "
                             "device %s?\nThis might take several minutes during which the "
                             "application will not react.\n\nPlease be patient and do NOT "
                             "disconnect the device from the power supply during this time.",
                             serial),
            unattended, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, false)) {
        logText(updateCanceledText());
        return kCanceled;
    }
    // The description first: the firmware is installed with it as the device's description.
    if (const int status = installFile(descriptionPath, descriptionPath))
        return status;
    // The second session sets the same description again but uploads the firmware. It runs only
    // when the first upload gave kDone.
    if (const int status = installFile(firmwarePath, descriptionPath))
        return status;
    reportFirmwareUpdated(unattended);
    return kDone;
}
