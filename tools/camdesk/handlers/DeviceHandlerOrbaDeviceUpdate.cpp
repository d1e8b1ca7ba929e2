// The firmware update road of the Orba archive devices: from the archive to the device's flash, with the
// image checked on the host first and the user sets kept around the store.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/progdlg.h>

#include "platform/devhub/devhub.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"
#include "tools/camdesk/handlers/FamilyRecognition.h"
#include "tools/camdesk/handlers/FirmwareUpdateConfirmationDialog.h"
#include "tools/camdesk/handlers/SystemSettingsGenTL.h"
#include "tools/camdesk/handlers/WorkerThreads.h"
#include "tools/camdesk/handlers/archive/ImageHashCheck.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/DeviceManager.h"
#include "tools/common/Exceptions.h"
#include "tools/common/FunctionInterface.h"
#include "tools/common/GenICamFeatures.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

using namespace kzKESTO::acquire;

// The same range goes to makeProgressDialog and runDeviceWorker, so the dialog and the code that
// drives it share one scale. Change it here only, never at a single call.
constexpr int kWorkerRange = 40000;
// Serves as the size of one write and as the step of the upload dialog: a 10000 byte image goes
// out as 4096, 4096 and 1808 bytes.
constexpr uint64_t kUploadBlockSize = 4096;
constexpr long kUploadDialogStyle =
    wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME | wxPD_ESTIMATED_TIME | wxPD_REMAINING_TIME;
constexpr long kInformation = wxOK | wxICON_INFORMATION;
constexpr const char* kDeviceFirmwareFile = "DeviceFirmware";
constexpr const char* kRegularFirmwareSource = "ProgramSection";
constexpr const char* kFirmwareType = "Firmware";
const VersionNumber kInterfaceChangeVersion{1, 1, 86, 0};
const VersionNumber kSlowMethodPollingBelow{1, 1, 3, 0};
// The time the polling of one method call may span. Divided by the interval it gives the retry
// count: 40000 / 1000 = 40.
constexpr int kMethodPollingSpanMs = 40000;
constexpr int kSlowMethodPollingMs = 1000;
// updateFromArchive takes a kzOrbaTARN3 at exactly this version, or at any version with major 0,
// for a boot loader without user sets.
const VersionNumber kBootLoaderVersion{1, 0, 0, 0};
// The confirmation dialog's window style, as the tool has always given it.
constexpr long kConfirmationDialogStyle = 138;

// Reads without asking whether the property exists. A caller with an optional property has to test
// isValid() first, as updateFromArchive does for deviceVersion.
wxString text(const PropertyS& property) {
    return wxString::FromUTF8(property.readS());
}

wxString supportLink() {
    return wxString("mailto:") + kToolsSupportAddress;
}

// Pads both numbers with zeros to eight digits so the dialog text keeps its width: 4096 of 10000
// becomes "00004096/00010000". The casts are needed because uint64_t is not unsigned long long on
// all platforms, while %llu demands that type.
wxString progressText(uint64_t written, uint64_t total) {
    return wxString::Format("%08llu/%08llu", static_cast<unsigned long long>(written),
                            static_cast<unsigned long long>(total));
}

}  // namespace

// The handler can run without a frame. The line is then dropped, so nothing that matters to the
// caller may depend on it being shown; the status codes carry the outcome.
void DeviceHandlerOrbaDevice::logText(const wxString& line) const {
    if (frame)
        frame->appendLogText(line, makeLogColourAttr());
}

void DeviceHandlerOrbaDevice::logError(const wxString& line) const {
    if (frame)
        frame->appendLogError(line);
}

wxString DeviceHandlerOrbaDevice::updateCanceledText() const {
    return wxString::Format("Firmware update canceled for device %s(%s).\n", text(device->serial),
                            text(device->product));
}

// wxWidgets reads the filter as pairs of description and pattern split by '|'. That is why
// archivePatterns is passed twice: once for the reader in the brackets, once as the pattern that
// selects files.
wxString DeviceHandlerOrbaDevice::firmwareFileFilter() const {
    return wxString::Format("%s firmware file (%s)|%s|All update files (*.kzu)|*.kzu|All files|*.*",
                            text(device->product), archivePatterns, archivePatterns);
}

void DeviceHandlerOrbaDevice::reportFirmwareUpdated(bool unattended) const {
    reportMessage(frame, "Information",
                  "The Firmware has been updated. The new Firmware is active now and the device can be used "
                  "again by other applications.",
                  unattended, kInformation, false);
}

// --- upload -------------------------------------------------------------------------------------------

int DeviceHandlerOrbaDevice::uploadFirmwareFile(GenICam::ODevFileStreamBase& stream, bool unattended,
                                                const wxString& serial, const unsigned char* data,
                                                uint64_t size, uint64_t blockSize) {
    // Opening the buffer directly does not touch the state of the stream around it, so the state
    // is set by hand: cleared on success, failbit on failure. Without this the good() test below
    // would not reflect the open.
    if (stream.rdbuf()->open(device, kDeviceFirmwareFile, std::ios_base::out | std::ios_base::trunc))
        stream.clear();
    else
        stream.setstate(std::ios_base::failbit);
    // Nothing has been written at this point, and the non-zero status makes both storeFirmware
    // versions return at once.
    if (!stream.good()) {
        reportMessage(frame, "Warning",
                      wxString::Format("Failed to open firmware file on device %s.", serial), unattended,
                      kInformation, false);
        return kNotFound;
    }
    // An image shorter than a block still gets a dialog that can reach its end.
    const int maximum = static_cast<int>(std::max<uint64_t>(1, size / blockSize));
    const std::unique_ptr<wxProgressDialog> dialog = makeProgressDialog(
        "Applying Firmware Update",
        wxString::Format("Applying Firmware Update(%s bytes written)", progressText(0, size)), maximum,
        kUploadDialogStyle);
    // Write errors are not looked at per block. A failed stream stays failed and ignores further
    // writes, so the single good() after the loop covers all blocks.
    for (uint64_t written = 0; written < size;) {
        // The last block may be shorter. Since n never exceeds the rest, written ends exactly at
        // size, the subtraction cannot wrap below zero, and the read never passes the end of data.
        const uint64_t n = std::min(blockSize, size - written);
        stream.write(reinterpret_cast<const char*>(data + written), static_cast<std::streamsize>(n));
        written += n;
        // makeProgressDialog may hand back no dialog; the upload then runs on without one.
        if (dialog)
            dialog->Update(
                static_cast<int>(std::min<uint64_t>(written / blockSize, maximum)),
                wxString::Format("Applying Firmware Update(%s bytes written)", progressText(written, size)));
    }
    // On success the stream is left open on purpose of the callers: the RIDGE store lets it go out
    // of scope before it starts the flash worker, while the TARN3 store passes it to
    // WaitForCloseThread and judges the result by its state afterwards.
    if (stream.good())
        return kDone;
    reportMessage(frame, "Warning", wxString::Format("Failed to upload firmware file to device %s.", serial),
                  unattended, kInformation, false);
    stream.close();
    return kNotFound;
}

// --- user sets -----------------------------------------------------------------------------------------

template <class Thread>
int DeviceHandlerOrbaDevice::runSettingWorker(const wxString& title, const wxString& path) {
    // Must come before the FunctionInterface is built on the device. The restore in particular
    // arrives here after a store that may have closed the device, so the helper cannot count on
    // finding it open.
    reopenWithGenICamLayout();
    const FunctionInterface functionInterface(device);
    int result = 0;
    const std::unique_ptr<wxProgressDialog> dialog = makeProgressDialog(title, kPleaseWait, kWorkerRange);
    // The worker reports through the pointer to result, so result has to outlive the thread, and
    // it may be read only once runDeviceWorker has returned. Being declared last, the thread is
    // also destroyed before the dialog and the function interface it uses.
    Thread thread(functionInterface, path, &result);
    runDeviceWorker(thread, dialog.get(), kWorkerRange);
    return result;
}

// Saves the device's settings to the file named by userSetBackupFileName(). restoreDeviceSettings
// asks for that name again instead of being given it, so the function has to yield the same name
// before and after the store.
void DeviceHandlerOrbaDevice::backupDeviceSettings(bool unattended) {
    const wxString path = userSetBackupFileName();
    const int result = runSettingWorker<SaveSettingThread>("Backing Up Device Data", path);
    // A failure is reported but not returned: the update goes on, because a device without a
    // stored set also ends up here.
    if (result != 0)
        reportMessage(
            frame, "Warning",
            wxString::Format("Failed to store '%s'. Error code: %d(%s). NOTE: This might only indicate "
                             "that this device does not have a set stored at this position!\n",
                             path, result, devhubErrorCodeText(result)),
            unattended, kInformation, false);
    // runSettingWorker leaves the device open. It is closed here so that the next steps of the
    // update start from a closed device.
    if (device->isOpen())
        device->close();
}

// Works in two parts that do not depend on each other: first the settings file is loaded, then
// userSet is selected, loaded and made the default again. The second part runs even if the first
// one failed.
void DeviceHandlerOrbaDevice::restoreDeviceSettings(bool unattended, const wxString& userSet) {
    const wxString path = userSetBackupFileName();
    const int result = runSettingWorker<LoadSettingThread>("Restoring Device Data", path);
    if (result != 0) {
        reportMessage(
            frame, "Warning",
            wxString::Format("Failed to restore setting from setting file '%s'. Error code: %d(%s). "
                             "NOTE: This might only indicate that this device does not have a set "
                             "stored at this position!\n",
                             path, result, devhubErrorCodeText(result)),
            unattended, kInformation, false);
        // The user sets that the update erased from the device exist only in this file now.
        if (wxFileExists(path) && frame)
            frame->appendLogError(wxString::Format("The UserSet backup of device %s was kept in '%s'.\n",
                                                   text(device->serial), path));
    } else {
        // Silences the message wxWidgets would log if the file cannot be removed; a leftover
        // backup does not spoil a restore that worked. The file is deleted in this branch alone,
        // since after a failed load it is still needed.
        const wxLogNull quiet;
        wxRemoveFile(path);
    }
    try {
        const std::string name(userSet.mb_str(wxConvLibc));
        const GenICam::UserSetFeatures userSets(device, "Base");
        // The selector comes first because UserSetLoad acts on whichever set is selected at that
        // moment.
        userSets.userSetSelector.writeS(name);
        const int loaded = userSets.userSetLoad.call();
        // The default is written only after the set has loaded, so the device is not told to start
        // from a set that it has just refused.
        if (loaded == 0)
            userSets.userSetDefault.writeS(name);
        else if (frame)
            frame->appendLogText(
                wxString::Format("Failed to load user set '%s', will NOT restore the previous value of "
                                 "'UserSetDefault'! Error: %s(%d(%s)).\n",
                                 userSet, wxString::FromUTF8(errorCodeText()), loaded,
                                 devhubErrorCodeText(loaded)),
                makeLogColourAttr());
    } catch (const KestoZeverivException& e) {
        // Caught here so that trouble with the default user set ends as a log line. Let through,
        // it would reach the catch in updateFromArchive and turn a finished store into
        // kDeviceOperationFailed.
        if (frame)
            frame->appendLogText(
                wxString::Format("Failed to set 'UserSetSelector' to the UserSet specified in "
                                 "'UserSetDefault'! Error: %s(%d(%s)).\n",
                                 wxString::FromUTF8(e.what()), e.errorCode(),
                                 devhubErrorCodeText(e.errorCode())),
                makeLogColourAttr());
    }
    if (device->isOpen())
        device->close();
}

// --- family store steps --------------------------------------------------------------------------------

int DeviceHandlerOrbaRIDGE::confirmInterfaceChange(bool unattended, const wxString& serial,
                                                   const std::vector<FirmwareFileEntry>& entries,
                                                   const wxString& fileName, const VersionNumber& running) {
    // storeFirmware reads a false result of this check as a sign of fall-back firmware. In that
    // case no question is asked and the update goes on.
    if (!checkFallbackFirmware())
        return kDone;
    const auto crosses = [&](const FirmwareFileEntry& e) {
        return e.name == fileName &&
               ((running < kInterfaceChangeVersion && !(e.version < kInterfaceChangeVersion)) ||
                (!(running < kInterfaceChangeVersion) && e.version < kInterfaceChangeVersion));
    };
    const auto crossing = std::find_if(entries.begin(), entries.end(), crosses);
    if (crossing == entries.end())
        return kDone;
    const wxString question = wxString::Format(
        "There has been an incompatible interface change between the firmware version currently running on "
        "the "
        "device(%s) and the version you are about to install(%s).\nFor further information please refer to "
        "the "
        "kzOrbaRIDGE-X manual section 'C++ developer -> Porting existing code -> Notes about %s version "
        "1.11.32 "
        "or higher and/or using kzOrbaRIDGE-X with firmware 1.2.0 or higher'.\n\nAre you sure you want to "
        "continue updating the firmware of device %s?",
        formatFirmwareVersion(running), formatFirmwareVersion(crossing->version), "kzKESTO Revoziz", serial);
    // No is the preset button, so pressing Enter without reading does not agree to the change.
    if (reportMessage(frame, "Firmware Update", question, unattended,
                      wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION, false))
        return kDone;
    // The caller passes this status straight on, so the cancel line has to be logged here.
    logText(updateCanceledText());
    return kCanceled;
}

int DeviceHandlerOrbaRIDGE::storeFirmware(bool unattended, const wxString& serial, const unsigned char* data,
                                          uint64_t size, const VersionNumber& running) {
    // Set before the feature classes further down are built, as they are made for the GenICam
    // layout.
    device->interfaceLayout.write(dilGenICam);
    // Before the polling settings: the check reopens the device, and a reopened driver starts from its
    // own settings again.
    const bool fallBack = !checkFallbackFirmware() && !isZNQCAGT1Device(device);
    // Judged by the firmware that runs now, not by the one about to be stored, because the running
    // one has to carry out the upload and the flash command.
    const bool slowPolling = running < kSlowMethodPollingBelow;
    {
        // Feature polling is switched off whatever the version is; the longer method polling
        // interval is for old firmware alone. Both must be in place before the upload starts.
        const SystemSettingsGenTL settings(device);
        settings.featurePollingEnable.write(bFalse);
        if (slowPolling)
            settings.methodPollingInterval_ms.write(kSlowMethodPollingMs);
    }
    // Declared at function level because the flash worker gets its address and needs it until
    // runDeviceWorker has returned.
    const GenICam::FileAccessFeatures fileAccess(device, "Base");
    {
        // The inner scope ends the stream's life before the flash worker starts, so the upload is
        // finished with when the device is told to store the image.
        GenICam::ODevFileStreamBase stream;
        // Returning here skips the flash command and the reset. updateFromArchive still restores
        // the user sets and closes the device afterwards.
        if (const int status = uploadFirmwareFile(stream, unattended, serial, data, size, kUploadBlockSize))
            return status;
    }
    // Lives outside the dialog's scope so that its result can still be read once the dialog is
    // gone.
    StoreToFlashThread thread(&fileAccess);
    {
        const std::unique_ptr<wxProgressDialog> dialog =
            makeProgressDialog("Storing Firmware To Flash", kPleaseWait, kWorkerRange);
        // Old firmware gets a retry count that fits its interval, so that interval times retries
        // stays at about 40 seconds: 1000 ms gives 40 retries, 2000 ms would give 20. The interval
        // is read back, so the count follows the value the driver really holds.
        if (slowPolling) {
            const SystemSettingsGenTL settings(device);
            const int interval = settings.methodPollingInterval_ms.read();
            // The interval just written; only a positive one gives a defined count.
            settings.methodPollingMaxRetryCount.write(kMethodPollingSpanMs /
                                                      (interval > 0 ? interval : kSlowMethodPollingMs));
        }
        runDeviceWorker(thread, dialog.get(), kWorkerRange);
    }
    // With a failed store the device is not reset from here; the user is asked to power-cycle it
    // instead.
    if (thread.result != 0) {
        reportMessage(
            frame, "Warning",
            wxString::Format("Failed to write firmware to non-volatile memory of device %s failed. Error "
                             "reported from driver: %d(%s). Please power-cycle the device now, update the "
                             "device list and re-try to update the firmware.",
                             serial, thread.result, devhubErrorCodeText(thread.result)),
            unattended, kInformation, false);
        return kNotFound;
    }
    // A device that started from fall-back firmware is not reset by the tool. The warning further
    // down asks for the plug to be pulled instead, so the two places have to stay in step.
    if (!fallBack)
        announceUpdateAndReset(unattended, serial);
    // The device is closed, looked up again and reopened, so that the source check below talks to
    // it as it is after the reset and not through the old connection.
    if (device->isOpen())
        device->close();
    {
        const DeviceManager manager;
        // A failed reopen is only logged: the image is already in flash, so this does not count as
        // a failed store.
        try {
            manager.updateDeviceList();
            applyCustomGenICamFile(wxString());
            device->open();
        } catch (const KestoZeverivException& e) {
            if (frame)
                frame->appendLogText(
                    wxString::Format("Failed to close and re-open device %s(%s)(%s, %s).\n", serial,
                                     text(device->product), wxString::FromUTF8(e.what()),
                                     wxString::FromUTF8(e.errorCodeText())),
                    makeLogColourAttr());
        }
    }
    const GenICam::DeviceControlFeatures control(device, "Base");
    wxString warning;
    // The order of the cases matters. A missing property has to be ruled out before it is read.
    // The fall-back case comes before the reading because that device was not reset above, so its
    // answer would say nothing about the new image. Only then does the reported source decide.
    if (!control.kzDeviceFirmwareSource.isValid())
        warning =
            "The firmware of this device could not be verified. Please check if the firmware version "
            "displayed matches the expected version after power-cycling the device.";
    else if (fallBack)
        warning = wxString::Format(
            "The device was running with a fall-back firmware version before the update. You need to "
            "PHYSICALLY "
            "UNPLUG the device from the power supply NOW and then after reconnecting and rebooting check if "
            "the "
            "new firmware is active manually. If not please contact %s support (%s).",
            kToolsMakerName, supportLink());
    else if (control.kzDeviceFirmwareSource.readS() != kRegularFirmwareSource)
        warning = wxString::Format(
            "The firmware update did not succeed. The device is running with a fall-back firmware version "
            "now as "
            "the update section is damaged. Please repeat the firmware update and at the end power-cycle the "
            "device when this message shows up again. If afterwards the property "
            "'DeviceControl/kzDeviceFirmwareSource' does not show 'ProgramSection' please contact %s support "
            "(%s).",
            kToolsMakerName, supportLink());
    if (!warning.empty())
        reportMessage(frame, "Warning", warning, unattended, kInformation, false);
    if (device->isOpen())
        device->close();
    return kDone;
}

int DeviceHandlerOrbaTARN3::storeFirmware(bool unattended, const wxString& serial, const unsigned char* data,
                                          uint64_t size, const VersionNumber&) {
    // This family has no separate flash command: the flash is erased first, the upload follows,
    // and the state of the stream after the worker has dealt with it tells whether the image was
    // accepted. The running version plays no part, hence the unnamed parameter.
    device->interfaceLayout.write(dilGenICam);
    SystemSettingsGenTL(device).featurePollingEnable.write(bFalse);
    const GenICam::FileAccessFeatures fileAccess(device, "Base");
    // Filled by the erase worker through a pointer, so it is declared outside the block that holds
    // the thread and is read after that block.
    int erased = 0;
    {
        const std::unique_ptr<wxProgressDialog> dialog =
            makeProgressDialog("Flash Erase", "Erasing flash memory...", kWorkerRange);
        EraseFlashThread thread(fileAccess, &erased);
        runDeviceWorker(thread, dialog.get(), kWorkerRange);
    }
    // Without a clean erase no byte of the image is sent.
    if (erased != 0) {
        reportMessage(
            frame, "Warning",
            wxString::Format("Failed to erase flash memory for firmware image on device %s. Error reported "
                             "from driver: %d(%s).",
                             serial, erased, devhubErrorCodeText(erased)),
            unattended, kInformation, false);
        return kNotFound;
    }
    // Unlike in the RIDGE store, the stream lives to the end of the function, because its state is
    // examined after the upload.
    GenICam::ODevFileStreamBase stream;
    if (const int status = uploadFirmwareFile(stream, unattended, serial, data, size, kUploadBlockSize))
        return status;
    {
        const std::unique_ptr<wxProgressDialog> dialog =
            makeProgressDialog("Verifying Firmware Update", kPleaseWait, kWorkerRange);
        // The worker uses the same stream object as this function, so the stream must not be
        // touched here until runDeviceWorker has returned.
        WaitForCloseThread thread(&stream);
        runDeviceWorker(thread, dialog.get(), kWorkerRange);
    }
    // Writing all blocks without error is not enough; the stream must still be good after the
    // verifying step. The reset is started in this case alone, so a device with a doubtful image
    // is not restarted into it by the tool.
    if (stream.good()) {
        announceUpdateAndReset(unattended, serial);
        return kDone;
    }
    reportMessage(
        frame, "Warning",
        wxString::Format("Firmware verification for device %s failed. Please power-cycle the device now, "
                         "update the device list and re-try to update the firmware.",
                         serial),
        unattended, kInformation, false);
    stream.close();
    return kNotFound;
}

// --- the road ------------------------------------------------------------------------------------------

int DeviceHandlerOrbaDevice::updateFirmware(bool unattended, bool keepUserSets, bool online) {
    const wxString serial = text(device->serial);
    // A false answer means cancel. The question comes before any step that touches the device's
    // firmware, for the RIDGES branch too.
    if (!reportMessage(frame, "Firmware Update",
                       wxString::Format(
                           "Please close all other applications using device %s before proceeding.", serial),
                       unattended, wxOK | wxCANCEL | wxICON_INFORMATION, false)) {
        logText(updateCanceledText());
        return kCanceled;
    }
    // This kind has an update of its own, which does not take keepUserSets or online; both are
    // without effect there.
    if (deviceKind == dkRIDGES)
        return updateRIDGESFirmware(unattended);
    return updateFromArchive(unattended, keepUserSets, online);
}

// Runs one way through the numbered steps, and each return before step 17 comes before the user
// sets are saved and storeFirmware is called. The boot programmer in step 1 is handled earlier and
// on its own. From step 17 on there are no early returns, so that restoring, hash check and
// closing get their turn.
int DeviceHandlerOrbaDevice::updateFromArchive(bool unattended, bool keepUserSets, bool online) {
    const wxString serial = text(device->serial);
    const wxString product = text(device->product);

    // 1. The boot programmer.
    if (const int status = updateBootProgrammer(unattended))
        return status;

    // 2. The archive.
    wxString archivePath;
    // No file dialog in these two cases: the archive is expected under its set name in
    // firmwareFolder. If it is not there, reading it in step 3 has to end the update.
    if (unattended || online) {
        archivePath = firmwareFolder + "/" + archiveName;
    } else {
        const std::optional<wxString> chosen =
            chooseFile(frame, "Please select the update archive containing the firmware", firmwareFolder,
                       archiveName, firmwareFileFilter(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!chosen) {
            logText(updateCanceledText());
            return kCanceled;
        }
        archivePath = *chosen;
    }

    // 3. Its package description.
    PackageDescriptionFileParser parser;
    // Holds the bytes of the archive for the whole update. The image, the host's hash check and
    // the hash check after the store are all handed this one buffer, so they work from the same
    // content as the package description.
    ArchiveBuffer archive;
    if (const int status = readUpdateArchive(parser, archivePath, logTo(frame), archive))
        return status;
    // A reference into parser, which therefore has to live as long as the entries and the indices
    // into them are used.
    const std::vector<FirmwareFileEntry>& entries = parser.entries;

    // 4.-8. The firmware file that suits the device.
    const wxString manufacturerProduct = wxString::FromUTF8(readProductFromManufacturerInfo(device));
    // A device that does not report a version is treated as revision 1.0, which then decides the
    // revision ranges it fits.
    const wxString revisionText =
        device->deviceVersion.isValid() ? text(device->deviceVersion) : wxString("1.0");
    const VersionNumber revision = parseVersionNumber(revisionText);
    std::vector<FirmwareChoice> candidates;
    std::vector<wxString> detectedFiles;
    // Puts the greater text first, so the list offered to the user runs in descending order.
    const auto byText = [](const FirmwareChoice& a, const FirmwareChoice& b) { return a.text > b.text; };
    // First pass: look for files by the product name from the manufacturer info alone. The second
    // pass further down does the same with the device's product name, if this one settles nothing.
    buildFirmwareChoiceList(manufacturerProduct, wxString(), entries, revision, candidates, detectedFiles);
    // Stays empty until a file is settled on; an empty value is what sends the search into the
    // second pass.
    std::optional<FirmwareChoice> chosen;
    if (!candidates.empty()) {
        bool ambiguous = false;
        // Taken as a copy before the sort, because sorting moves the candidates about and a
        // reference would then show another one. The entryIndex inside points into entries, which
        // is not sorted, so it stays right.
        const FirmwareChoice best = bestMatchingChoice(candidates, ambiguous);
        std::stable_sort(candidates.begin(), candidates.end(), byText);
        const bool bestTicked = frame && frame->selectBestMatchingFirmwareItem &&
                                frame->selectBestMatchingFirmwareItem->IsChecked();
        // A single candidate is taken as it is. If several are equally good and the box is not
        // ticked, the user chooses, or the best match is taken when unattended. In the remaining
        // cases chosen stays empty and the pass by product name decides.
        if (candidates.size() == 1) {
            chosen = candidates.front();
        } else if (ambiguous && !bestTicked && !unattended) {
            // Built in the order of the sorted candidates, so the number that comes back from the
            // dialog can be used directly as an index into them.
            wxArrayString texts;
            for (const FirmwareChoice& c : candidates)
                texts.Add(c.text);
            const std::optional<int> index =
                chooseOne(frame,
                          "This archive contains more than one firmware file matching the "
                          "productFromManufacturerInfo.\n"
                          "Please select a file you want to program the device with.",
                          "Please select a file to upload and install on the device", texts);
            if (!index) {
                logText(updateCanceledText());
                return kCanceled;
            }
            chosen = candidates[static_cast<size_t>(*index)];
        } else if (ambiguous && !bestTicked) {
            chosen = best;
        }
    }
    if (!chosen) {
        buildFirmwareChoiceList(wxString(), product, entries, revision, candidates, detectedFiles);
        // Neither name led to a file, so the update ends before anything is extracted. The
        // detected files are logged to let the user see what the archive is meant for.
        if (candidates.empty()) {
            logError(
                wxString::Format("The archive %s does not contain a suitable firmware file for device %s(%s, "
                                 "Rev. %s). Files detected:\n",
                                 archivePath, serial, product, revisionText));
            for (const wxString& line : detectedFiles)
                logError(line);
            return kUnsuitableInput;
        }
        std::stable_sort(candidates.begin(), candidates.end(), byText);
        bool ambiguous = false;
        // In this pass the ambiguous flag is not looked at: the best match is taken without
        // asking.
        chosen = bestMatchingChoice(candidates, ambiguous);
    }
    // From here on the file is known by its name; the later steps search the entries and the
    // archive for it.
    const wxString fileName = entries[chosen->entryIndex].name;

    // 9. An interface change.
    const auto runningVersion = [this] {
        return parseVersionNumber(wxString::FromUTF8(device->firmwareVersion.readS()));
    };
    // The lambda asks the device anew on each call. This value serves the interface question and
    // the first version comparison; it is read again before step 12.
    VersionNumber running = runningVersion();
    // Any non-zero status ends the update, so kDone has to be zero for this pattern to let the
    // work go on.
    if (const int status = confirmInterfaceChange(unattended, serial, entries, fileName, running))
        return status;
    // Lifts the two same-version stops of an unattended run. Without a frame there is nobody to
    // set it, so such a run is not forced.
    const bool forced = frame && frame->forceUpdate;

    // 10. Unattended: nothing to do at the same version.
    if (unattended && !forced) {
        // If several entries share the name, the first one supplies the version. Equal versions
        // end with kDone and not with kCanceled, since an unattended caller already has what it
        // wanted.
        const auto same = std::find_if(entries.begin(), entries.end(),
                                       [&](const FirmwareFileEntry& e) { return e.name == fileName; });
        if (same != entries.end() && same->version == running) {
            logText(wxString::Format(
                "Firmware update canceled for device %s(%s) as the current firmware version(%s) "
                "is equal to the one provided in the archive(%s).\n",
                serial, product, formatFirmwareVersion(running), formatFirmwareVersion(same->version)));
            return kDone;
        }
    }

    // 11. The image, checked against the archive's hash files before anything else may use it.
    ArchiveBuffer image;
    // Unpacked from the buffer in memory and kept in image, which is the very block that is
    // checked below and later handed to storeFirmware.
    if (!extractArchiveEntry(archivePath, archive.data(), archive.size(), fileName, image, logTo(frame))) {
        logError(wxString::Format("Could not extract file %s from archive %s.\n", fileName, archivePath));
        return kNotFound;
    }
    const ImageHashOutcome hashes =
        checkImageHashes(archivePath, archive, fileName, image.data(), image.size());
    // Three outcomes: a mismatch ends the update while the flash still holds the old firmware, a
    // missing hash file is logged and the update goes on, and a match goes on without a word.
    if (hashes.kind == ImageHashOutcome::kMismatch) {
        logError(
            wxString::Format("The firmware file %s of archive %s does not match its hash file %s; nothing of "
                             "it was written to the device.\n",
                             fileName, archivePath, hashes.hashFile));
        return kNotFound;
    }
    if (hashes.kind == ImageHashOutcome::kNoHashFile)
        logText(
            wxString::Format("The archive %s holds no hash file for %s; only its zip checksum was checked.\n",
                             archivePath, fileName));

    // 12. Versions.
    VersionNumber latest;
    getLatestFirmwareVersion(latest);
    // Read again because time and user dialogs lie between this and the first reading. This value
    // goes into the version dialog, the boot loader test and storeFirmware.
    running = runningVersion();
    VersionNumber archiveVersion;
    for (const FirmwareFileEntry& entry : entries) {
        for (const SuitableProductKey* key : matchingProductKeys(entry, product, manufacturerProduct)) {
            // Both ends of the revision range belong to it: with 1.0 to 2.0, revisions 1.0 and 2.0
            // fit and 2.1 does not.
            if (entry.type == kFirmwareType && !(revision < key->revisionMin) &&
                !(key->revisionMax < revision)) {
                // The break leaves the inner loop only, so a later entry that also fits replaces
                // the version: with 1.1.50 followed by 1.1.86 the result is 1.1.86. If no entry
                // fits, archiveVersion keeps its initial value.
                archiveVersion = entry.version;
                break;
            }
        }
    }
    // 13.-14.
    if (!unattended &&
        checkVersionsAndConfirm(*this, false, running, archiveVersion, firmwareFolderNative, latest))
        return kCanceled;
    if (unattended && !forced && !entries.empty() && running == entries.front().version)
        return kCanceled;

    // 15.-16. Confirmation and the user sets.
    bool keep = keepUserSets;
    // Unattended runs skip the question and use keepUserSets as passed in; otherwise it is just
    // the starting state of the dialog's box.
    if (!unattended) {
        const wxString question = wxString::Format(
            "Are you sure you want to update the firmware of device %s?\nThis might take several minutes "
            "during which the application will not react.\n\nPlease be patient and do NOT disconnect the "
            "device from the\npower supply during this time.",
            serial);
        FirmwareUpdateConfirmationDialog dialog(frame, wxID_ANY, "Firmware Update", wxDefaultPosition,
                                                wxDefaultSize, kConfirmationDialogStyle, question, keepUserSets);
        // A scripted OK's number is the box's state.
        const auto fill = [&dialog](const ScriptedAnswer& answer) {
            // The box is found by its window name, so renaming it in the dialog would leave
            // scripted answers without effect: the cast yields null and the box keeps its state.
            if (auto* box = dynamic_cast<wxCheckBox*>(wxWindow::FindWindowByName("check", &dialog)))
                box->SetValue(answer.number != 0);
        };
        // Anything but OK cancels, closing the window included. This is the last point at which
        // the user can back out.
        if (showDialog(dialog, "Firmware Update", question, fill) != wxID_OK) {
            logText(updateCanceledText());
            return kCanceled;
        }
        keep = dialog.keepUserSetSettings();
    }
    if (keep && device->family.readS() == "kzOrbaTARN3" &&
        (running == kBootLoaderVersion || running.major == 0)) {
        logText(wxString::Format(
            "No attempt to keep UserSets will be done for device %s(%s), because it is currently a "
            "bootloader device and cannot have valid UserSet settings.\n",
            serial, product));
        keep = false;
    }

    // 17. The store.
    int status = kDone;
    // True from the finished backup until the restore has returned. The catch below uses it to
    // tell whether an exception struck while the user sets might exist in the backup file alone.
    bool backedUp = false;
    try {
        // The returned value is what restoreDeviceSettings later selects, loads and writes back as
        // the default user set.
        const wxString previous = selectDefaultUserSet("Default");
        // Has to happen before the store, because the update may erase the user sets from the
        // device.
        if (keep) {
            backupDeviceSettings(unattended);
            backedUp = true;
        }
        applyCustomGenICamFile(customGenICamFile);
        // Dispatches to the store of the device's family. running is still the version from before
        // the update, which the RIDGE store needs for its polling settings.
        status = storeFirmware(unattended, serial, image.data(), image.size(), running);
        // Runs whatever the status is: a store that failed halfway may already have cost the
        // device its user sets.
        if (keep) {
            restoreDeviceSettings(unattended, previous);
            backedUp = false;
        }
        // Reports its findings itself; the result is not used here and leaves the status as
        // storeFirmware set it. It comes after the restore because it reopens the device.
        checkFirmwareHash(unattended, serial, archive, archivePath, fileName);
        if (status == kDone)
            reportFirmwareUpdated(unattended);
    } catch (const KestoZeverivException& e) {
        logText(wxString::Format("Failed to update device %s(%s)(%s, %s).\n", serial, product,
                                 wxString::FromUTF8(e.what()), wxString::FromUTF8(e.errorCodeText())));
        status = kDeviceOperationFailed;
        const wxString backup = userSetBackupFileName();
        if (backedUp && wxFileExists(backup))
            logError(wxString::Format("The UserSet backup of device %s was kept in '%s'.\n", serial, backup));
    }
    // Reached after success, after a failed store and after an exception alike. This also covers
    // the early returns of storeFirmware, which leave the device open.
    if (device->isOpen())
        device->close();
    return status;
}

// --- after the store: the device's hash of what it runs against the archive's ----------------------------

bool DeviceHandlerOrbaDevice::checkFirmwareHash(bool unattended, const wxString& deviceText,
                                                const ArchiveBuffer& archive, const wxString& archivePath,
                                                const wxString& fileName) {
    // Returns true only if the device's own hash equals the one in the archive. False covers a
    // mismatch as well as a check that could not be made; the message tells the two apart.
    try {
        // The features have to be read from a fresh connection, since the restore and the store
        // both leave the device closed when they finish.
        reopenWithGenICamLayout();
        const GenICam::DeviceControlFeatures control(device, "Base");
        // All three are needed: one to choose the algorithm, one to start the calculation and one
        // to fetch the result. A device that lacks any of them is not verified, which is logged
        // and not treated as an error.
        if (!control.kzDeviceFirmwareHashAlgorithm.isValid() || !control.kzCalculateHashCode.isValid() ||
            !control.kzDeviceFirmwareHashCode.isValid()) {
            if (frame)
                frame->appendLogText(
                    wxString::Format("Firmware hash cannot be verified since device '%s' is lacking "
                                     "the appropriate feature set.\n",
                                     deviceText),
                    makeLogColourAttr());
            return false;
        }
        // Tries the algorithms the device offers until one gives a verdict. Unknown kinds, missing
        // hash files and a wrong length move on to the next; a failed calculation or a differing
        // byte ends with false, a full match with true. If the list runs out, the result is false.
        for (const std::string& kind : control.kzDeviceFirmwareHashAlgorithm.getTranslationDictStrings()) {
            const char* extension = kind == "kzSHA1" ? ".sha1" : kind == "kzCRC32b" ? ".crc32b" : nullptr;
            if (!extension)
                continue;
            ArchiveBuffer expected;
            // An empty hash file counts as missing. The length test below relies on this, because
            // an expected size of zero would match an empty hash from the device.
            if (!extractArchiveEntry(archivePath, archive.data(), archive.size(),
                                     hashFileName(fileName, extension), expected, {}) ||
                expected.size() == 0) {
                if (frame)
                    frame->appendLogText(
                        wxString::Format("Firmware hash for '%s' could not be extracted from archive "
                                         "for device '%s'.\n",
                                         kind, deviceText),
                        makeLogColourAttr());
                continue;
            }
            // The order is fixed: choose the algorithm, let the device calculate, then read the
            // code. Read earlier, the code would not belong to this algorithm.
            control.kzDeviceFirmwareHashAlgorithm.writeS(kind);
            if (const int result = control.kzCalculateHashCode.call(); result != 0) {
                reportMessage(frame, "Information",
                              wxString::Format("Failed to verify firmware hash for device '%s'! Calling "
                                               "'kzCalculateHashCode' did return error: %s(%d(%s)).\n",
                                               deviceText, wxString::FromUTF8(errorCodeText()), result,
                                               devhubErrorCodeText(result)),
                              unattended, kInformation, false);
                return false;
            }
            // With no buffer to read from, an empty string stands in for the hash; it then fails
            // the length test instead of being read.
            const std::string hash = control.kzDeviceFirmwareHashCode.binaryDataBufferMaxSize() == 0
                                         ? std::string()
                                         : control.kzDeviceFirmwareHashCode.readBinary();
            // The file holds two hex digits per byte: a 20 byte SHA-1 needs 40 characters, a 4
            // byte CRC-32 needs 8. One extra character in the file, such as a line end, is already
            // a mismatch. Equal lengths also keep 2 * i + 2 within expected in the loop below.
            if (expected.size() != 2 * hash.size()) {
                reportMessage(
                    frame, "Information",
                    wxString::Format("Firmware hash verification did fail(Length mismatch: %u/%u) for device "
                                     "'%s'! The calculated hash and the expected hash did not match. Please "
                                     "repeat the update. If this problem persists and the device doesn't "
                                     "work properly please contact contact %s support (%s).\n",
                                     static_cast<unsigned>(2 * hash.size()),
                                     static_cast<unsigned>(expected.size()), deviceText, kToolsMakerName,
                                     supportLink()),
                    unattended, kInformation, false);
                continue;
            }
            // Compared byte by byte instead of in one go so that the message can name the first
            // index that differs.
            for (size_t i = 0; i < hash.size(); ++i) {
                const std::vector<unsigned char> one{static_cast<unsigned char>(hash[i])};
                if (!hashTextMatches(expected.data() + 2 * i, 2, one)) {
                    // Two characters cut out of the buffer have no terminator, which strtoul
                    // needs; the string supplies it. The text "ff" becomes 255 and is printed as
                    // ff beside the device's byte.
                    const std::string pair(reinterpret_cast<const char*>(expected.data() + 2 * i), 2);
                    reportMessage(
                        frame, "Information",
                        wxString::Format(
                            "Firmware hash verification did fail(Data mismatch at index %u: %x/%x) for "
                            "device '%s'! The calculated hash and the expected hash did not match. "
                            "Please repeat the update. If this problem persists and the device doesn't "
                            "work properly please contact %s support (%s).\n",
                            static_cast<unsigned>(i), static_cast<unsigned char>(hash[i]),
                            static_cast<unsigned>(std::strtoul(pair.c_str(), nullptr, 16)), deviceText,
                            kToolsMakerName, supportLink()),
                        unattended, kInformation, false);
                    return false;
                }
            }
            return true;
        }
    } catch (const KestoZeverivException& e) {
        // Kept inside this method so that a failed check does not reach the catch in
        // updateFromArchive and change the status of a store that is already done.
        reportMessage(frame, "Information",
                      wxString::Format("Failed to verify firmware hash for device '%s'! Error: %s(%d(%s)).\n",
                                       deviceText, wxString::FromUTF8(e.what()), e.errorCode(),
                                       wxString::FromUTF8(e.errorCodeText())),
                      unattended, kInformation, false);
    }
    return false;
}

// --- "Verify Firmware" -----------------------------------------------------------------------------------

int DeviceHandlerOrbaDevice::verifyFirmware(bool unattended) {
    const wxString serial = text(device->serial);
    const wxString product = text(device->product);
    // Built once because two places cancel: the opening question and the file dialog.
    const wxString canceled =
        wxString::Format("Firmware hash verification canceled for device %s(%s).\n", serial, product);
    if (!reportMessage(
            frame, "Firmware Hash Verification",
            wxString::Format("Please close all other applications using device %s before proceeding.\n\n"
                             "This will allow to verify the integrity of the firmware running on the "
                             "selected device by comparing its checksum with the one in the archive the "
                             "firmware image was uploaded from, so this exact archive is needed for the "
                             "process.\n\nOnce started, this process will take about 30 seconds to "
                             "complete during which the application will NOT react!",
                             serial),
            unattended, wxOK | wxCANCEL | wxICON_INFORMATION, false)) {
        if (frame)
            frame->appendLogText(canceled, makeLogColourAttr());
        return kCanceled;
    }
    // The path for unattended runs; otherwise it is replaced by the user's choice below.
    wxString archivePath = firmwareFolder + "/" + archiveName;
    if (!unattended) {
        const std::optional<wxString> chosen = chooseFile(
            frame,
            "Please select the update archive containing the firmware that shall be used to verify the one "
            "on the "
            "device",
            firmwareFolder, archiveName, firmwareFileFilter(), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!chosen) {
            if (frame)
                frame->appendLogText(canceled, makeLogColourAttr());
            return kCanceled;
        }
        archivePath = *chosen;
    }
    try {
        const std::string narrowPath(archivePath.mb_str(wxConvLibc));
        std::string message;
        // The comparison is left to the driver, which gets the path of the archive;
        // checkFirmwareHash with its own reading of hash files is not involved. Failure can come
        // as a non-zero result or as an exception, and both end in kDeviceOperationFailed.
        const int result = device->verifyFirmwareChecksum(narrowPath, &message);
        if (result != 0) {
            // Shows the running version and the driver's own text, since a non-zero result may
            // simply mean that the archive holds another version than the device runs.
            reportMessage(
                frame, "Information",
                wxString::Format("Firmware hash verification for device '%s' failed. Most likely the "
                                 "firmware version found inside the archive and the one running on the "
                                 "device(%s) are not the same!\n\nDetails from API:\n\nError code: "
                                 "%s(%d)\n\nResult message: %s",
                                 serial, wxString::FromUTF8(device->firmwareVersion.readS()),
                                 devhubErrorCodeText(result), result, wxString::FromUTF8(message)),
                unattended, wxOK | wxICON_WARNING, false);
            return kDeviceOperationFailed;
        }
        reportMessage(
            frame, "Information",
            wxString::Format("All good! Firmware hash verification for device '%s' succeeded. The firmware "
                             "running on the device and the one found in the selected archive are the "
                             "same and the firmware image installed on the device appears to be "
                             "undamaged!\n",
                             serial),
            unattended, kInformation, false);
        return kDone;
    } catch (const KestoZeverivException& e) {
        reportMessage(
            frame, "Information",
            wxString::Format("Failed to verify firmware hash for device '%s'!\n\nDetails from API:\n\n:\n\n"
                             "Error code: %s(%d)\n\nResult message: %s\n\nLast error: %s",
                             serial, wxString::FromUTF8(e.what()), e.errorCode(),
                             wxString::FromUTF8(e.errorCodeText()), wxString::FromUTF8(errorCodeText())),
            unattended, wxOK | wxICON_WARNING, false);
        return kDeviceOperationFailed;
    }
}
