// Firmware commands, device-list update and menu state: the device commands through the device's handler, the
// entries following the selected device's handler, the rescan with every interface enumerated.
#include <wx/filename.h>
#include <wx/utils.h>

#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/UpdateDeviceListThread.h"
#include "tools/camdesk/UpdateInformation.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenTLModules.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"
#include "tools/common/PathSeparator.h"

namespace {
// Position of "Registered For DirectShow" among the list's titles.
constexpr int kColumnRegisteredForDirectShow = 7;
// Distinct negative values let a caller tell where a command stopped: no selection, no usable
// entry, no handler for the family, or no online firmware for the product.
constexpr int kNoDeviceSelected = -1;
constexpr int kInvalidDeviceEntry = -2;
constexpr int kNoHandler = -3;
constexpr int kNoOnlineFirmware = -42;
// Used to restart the poll timer after an update or a verification.
constexpr int kPollIntervalMs = 500;
const wxColour kUpdatingBackground(200, 255, 200);

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}
}  // namespace

// Gives the frame's menu the same answers that the list's pop-up menu works out for itself, so a
// new command needs its condition in both places. An index that is negative or past the last
// device leaves the device null and disables every entry handled here.
void DeviceConfigureFrame::updateMenuState(long deviceIndex) {
    kzKESTO::acquire::Device* device = nullptr;
    if (deviceIndex >= 0 && deviceIndex < static_cast<long>(deviceManager.deviceCount()))
        device = deviceManager.getDevice(static_cast<unsigned int>(deviceIndex));
    bool setID = false, specific = false, latestLocal = false, online = false, verify = false, dma = false;
    bool registered = false;
    if (device) {
        // The handler exists just for these questions. A family without one leaves the firmware
        // entries disabled.
        if (std::unique_ptr<DeviceHandler> handler =
                createDeviceHandler(handlerFactories, wxString::FromUTF8(device->family.readS()), device)) {
            setID = handler->setIdSupported;
            specific = handler->isPackageFileUpdateSupported();
            latestLocal = handler->isLocalPackageUpdateSupported();
            online = handler->isOnlineUpdateSupported();
            verify = handler->isFirmwareVerificationSupported();
            // Null because the size itself is not needed, just whether the call succeeds.
            dma = handler->getPermanentDMABufferSize(nullptr);
        }
        // A row that cannot be read counts as not registered.
        registered = deviceIndex < deviceList->GetItemCount() &&
                     deviceList->GetItemText(deviceIndex, kColumnRegisteredForDirectShow) == "yes";
    }
    setIDItem->Enable(setID);
    updateFromSpecificPackageItem->Enable(specific);
    updateFromLatestLocalPackageItem->Enable(latestLocal);
    updateFromOnlinePackageItem->Enable(online);
    verifyFirmwareItem->Enable(verify);
    updatePermanentDMABufferSizeItem->Enable(dma);
    // Independent of the handler: a registered device whose family has no handler can still be
    // renamed, given administrator rights.
    setFriendlyNameItem->Enable(device && runningAsAdministrator && registered);
}

void DeviceConfigureFrame::enableAdvancedDeviceDiscovery() {
    const unsigned int systems = kzKESTO::acquire::GenICam::SystemModule::systemModuleCount();
    for (unsigned int s = 0; s < systems; ++s) {
        // Inside the loop, so a failing system module is logged and the next one is still
        // processed. The remaining interfaces of the failed module are skipped.
        try {
            const kzKESTO::acquire::GenICam::SystemModule systemModule(s);
            const unsigned int interfaces = systemModule.interfaceCount();
            for (unsigned int k = 0; k < interfaces; ++k) {
                const kzKESTO::acquire::GenICam::InterfaceModule interfaceModule(systemModule, k);
                const auto& discovery = interfaceModule.kzGevAdvancedDeviceDiscoveryEnable;
                // Validity is tested first, so the flags of an absent feature are not read.
                // Interfaces that lack the feature or hold it read-only are passed over.
                if (discovery.isValid() && (discovery.flags() & kzKESTO::acquire::cfWriteAccess))
                    discovery.write(kzKESTO::acquire::bTrue);
            }
        } catch (const kzKESTO::acquire::KestoZeverivException& e) {
            appendLogError(describeSystemModuleFailure(s, e));
        }
    }
}

// Switches the interfaces to full enumeration, scans, rebuilds the rows and puts the interface
// settings back. The settings must be changed before the scan to affect it, and they are restored
// on the normal path as well as on an exception.
void DeviceConfigureFrame::rescanDevices(bool showProgress) {
    wxBusyCursor busy;
    logCtrl->SetInsertionPointEnd();
    appendLogText("Updating device list...\n", makeLogColourAttr());
    enableAdvancedDeviceDiscovery();
    configureInterfacesForEnumeration();
    try {
        // A failure of the scan with progress leaves through the outer handler and reaches the
        // caller; without progress it is logged, and the rows are still refreshed.
        if (showProgress) {
            updateDeviceListWithProgress(deviceManager);
        } else {
            // Only the constructor rescans so: it goes on with the rows it has.
            try {
                deviceManager.updateDeviceList();
            } catch (const kzKESTO::acquire::KestoZeverivException& e) {
                appendLogError(text(describeScanFailure({e.errorText(), e.errorCode(), e.errorCodeText()})));
            }
        }
        // Kept inside the try block so that an exception from the refresh also restores the
        // interface settings.
        refreshDeviceList();
    } catch (...) {
        // The producers' settings are shared by every application on the machine: never leave them switched
        // to enumerate everything.
        restoreInterfaceConfiguration();
        // The same exception goes on to the caller, so "Done." is not logged for a scan that
        // failed.
        throw;
    }
    restoreInterfaceConfiguration();
    appendLogText("Done.\n", makeLogColourAttr());
    if (interfacesIgnored)
        appendLogText(
            "\nWARNING: Some interfaces are being ignored during device enumeration!!! Devices connected "
            "to those interfaces will appear in grey in the device list above. To fix this, double click "
            "on the device to configure those interfaces in Lookglass\n",
            makeLogColourAttr());
}

// Common entry check of the device commands: returns the device, or null with the reason in
// status. On success status is left untouched, which is why callers set it to 0 beforehand.
kzKESTO::acquire::Device* DeviceConfigureFrame::commandDevice(long deviceIndex, long boxIcon, bool markRow,
                                                              int& status) {
    // Tested before the vector is refreshed. A missing selection opens a box, whereas a bad index
    // is written to the log.
    if (deviceIndex < 0) {
        messageBox("Select a device.", "Error", wxOK | boxIcon, nullptr);
        status = kNoDeviceSelected;
        return nullptr;
    }
    // Must come before the range test, so that the count and the lookup both see the refreshed
    // vector.
    deviceManager.refreshDeviceVector();
    // An index beyond the vector is an empty entry, never the vector's range error.
    kzKESTO::acquire::Device* device = deviceIndex < static_cast<long>(deviceManager.deviceCount())
                                           ? deviceManager.getDevice(static_cast<unsigned int>(deviceIndex))
                                           : nullptr;
    // Covers an index past the end as well as an empty entry. With three devices, index 3 gives
    // null and -2, while index -1 has already left above with -1.
    if (!device) {
        appendLogError(
            wxString::Format("Invalid item selection(index: %d).\n", static_cast<int>(deviceIndex)));
        status = kInvalidDeviceEntry;
        return nullptr;
    }
    if (markRow && deviceIndex < deviceList->GetItemCount()) {
        // Selection highlighting would cover the background colour set next. Clearing it can
        // trigger the list's deselect handler, which resets selectedDevice to -1; the command is
        // unaffected because deviceIndex is its own copy.
        deviceList->SetItemState(deviceIndex, 0, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        deviceList->SetItemBackgroundColour(deviceIndex, kUpdatingBackground);
    }
    return device;
}

// Shared last step of the package commands: creates the handler, passes it the files and options,
// runs the update and rescans. The device must not be null. The result is the handler's status, or
// -3 when the family has no handler.
int DeviceConfigureFrame::updateFirmware(kzKESTO::acquire::Device* device, bool unattended, bool keepUserSets,
                                         bool online, const wxString& firmwareFile) {
    const std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    if (!handler) {
        appendLogError(
            wxString::Format("Device %s doesn't support firmware updates.\n", text(device->serial.readS())));
        return kNoHandler;
    }
    wxBusyCursor busy;
    // Polling is suspended for the whole update, so that a timer tick handled while the handler
    // works cannot interfere with the device. It resumes before the rescan.
    pollTimer.Stop();
    // The handler reads its settings during the update, so the frame, the dialog choice and the
    // files are set first.
    handler->frame = this;
    // A hidden frame means no progress dialogs.
    handler->showProgressDialogs = IsShown();
    // A file named by the caller wins over the configured one. An empty argument, as the specific
    // package command passes, falls back to firmwareFileOption.
    handler->setFirmwareFile(firmwareFile.empty() ? firmwareFileOption : firmwareFile);
    handler->setFirmwarePath(firmwarePathOption);
    handler->setCustomGenICamFile(customGenICamFile);
    const int status = handler->updateFirmware(unattended, keepUserSets, online);
    pollTimer.Start(kPollIntervalMs);
    // Runs after a failed update too, so the list is rebuilt in either case. The callers return
    // straight afterwards without using their device pointer again.
    rescanDevices(true);
    return status;
}

int DeviceConfigureFrame::updateFirmwareFromSpecificPackage(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_INFORMATION, true, status);
    // The empty file name leaves the choice to the configured file option or, if that is empty
    // too, to the handler.
    return device
               ? updateFirmware(device, false, persistentUserSetSettingsItem->IsChecked(), false, wxString())
               : status;
}

// Splits by what the handler accepts. One that takes package files gets the archive name cached
// for the product; the others get an empty name.
int DeviceConfigureFrame::updateFirmwareFromLatestLocalPackage(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_INFORMATION, true, status);
    if (!device)
        return status;
    const std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    const bool keep = persistentUserSetSettingsItem->IsChecked();
    // A null handler falls through to the last line, where updateFirmware logs the missing support
    // and returns -3.
    if (handler && handler->isPackageFileUpdateSupported()) {
        const wxString product = text(device->product.readS());
        // The key is the product name, not the family or the serial, so devices of the same
        // product share one archive.
        const auto cached = archiveVersionCache.find(product);
        if (cached == archiveVersionCache.end()) {
            appendLogError(wxString::Format("No local update archive found for device %s (index: %d).\n",
                                            product, static_cast<int>(deviceIndex)));
            // No update was started, so no rescan follows and the result is 0.
            return 0;
        }
        return updateFirmware(device, false, keep, false, cached->second.archiveName);
    }
    return updateFirmware(device, false, keep, false, wxString());
}

// Narrows down step by step: supported kind of device, handler, download folder, online selection,
// archive on disk. The update starts after the last of these holds, and the earlier exits leave
// the firmware untouched.
int DeviceConfigureFrame::updateFirmwareFromOnline(kzKESTO::acquire::Device* device, bool unattended) {
    const wxString serial = text(device->serial.readS());
    // One match is enough. The test comes before the website is contacted, so other devices cause
    // no network traffic.
    if (!isOrbaRIDGEXDevice(device) && !isOrbaTARN3Device(device) && !isZNQCAGT1Device(device)) {
        appendLogError(
            wxString::Format("Device %s doesn't support firmware updates from Internet.\n", serial));
        return 0;
    }
    const std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    if (!handler)
        return 0;
    const wxString product = text(device->product.readS());
    wxString folder;
    // Here 0 means the folder is known; any other status is logged and returned unchanged.
    if (const int status = handler->getFirmwareDownloadFolder(folder); status != 0) {
        appendLogError(wxString::Format(
            "\nCould not locate the firmware download folder for device %s(%s).\n", serial, product));
        return status;
    }
    // The file name is appended directly below: folder "C:\fw" and name "a.zip" would otherwise
    // join to "C:\fwa.zip".
    ensureTrailingPathSeparator(folder);
    appendLogText(
        wxString::Format("\nChecking firmware update information from %s website...\n", kToolsMakerName),
        makeLogColourAttr());
    // Has to precede the lookup, which should see the selection as it stands after this check.
    checkForOnlineUpdates(true);
    const auto selected = onlineSelection.find(product);
    if (selected == onlineSelection.end()) {
        appendLogError(
            wxString::Format("For device %s are no firmware updates available from Internet.\n", serial));
        return kNoOnlineFirmware;
    }
    appendLogText(wxString::Format("\nStarting firmware update using the latest firmware version available "
                                   "online for device %s(%s).\n",
                                   serial, product),
                  makeLogColourAttr());
    // A reference into the selection entry, not a copy, so the entry has to stay in place until
    // the download returns.
    const wxString& url = selected->second.onlineInfo.updateFileURL;
    // The download refuses an address that names no plain archive; without an archive at its path the
    // handler would take any archive of its family's name that the folder holds.
    wxString name;
    // An archive already in the folder is used again without a download. A name that is not plain
    // goes to the download as well, whose refusal then ends in kNotFound below.
    const bool plainName = onlineArchiveFileName(url, name);
    if (!plainName || !wxFileName::FileExists(folder + name))
        downloadFirmwareArchive(url);
    // Repeated because the download can fail. What counts is the file on disk, not an answer from
    // the download.
    if (!plainName || !wxFileName::FileExists(folder + name))
        return DeviceHandler::kNotFound;
    // The bare name is passed on, without the folder; the true argument marks the update as an
    // online one.
    return updateFirmware(device, unattended, persistentUserSetSettingsItem->IsChecked(), true, name);
}

int DeviceConfigureFrame::updateFirmwareFromOnlinePackage(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_INFORMATION, true, status);
    return device ? updateFirmwareFromOnline(device, false) : status;
}

// Runs like updateFirmware with the timer stopped and the dialogs following the frame's
// visibility, but passes no files and does not rescan the devices afterwards.
int DeviceConfigureFrame::verifyFirmware(kzKESTO::acquire::Device* device, bool unattended) {
    const std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    if (!handler) {
        appendLogError(wxString::Format("Device %s doesn't support firmware verification.\n",
                                        text(device->serial.readS())));
        return kNoHandler;
    }
    wxBusyCursor busy;
    pollTimer.Stop();
    handler->frame = this;
    handler->showProgressDialogs = IsShown();
    const int status = handler->verifyFirmware(unattended);
    // Restarted whatever status the verification returned.
    pollTimer.Start(kPollIntervalMs);
    return status;
}

int DeviceConfigureFrame::verifyFirmwareOfDevice(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_INFORMATION, true, status);
    return device ? verifyFirmware(device, false) : status;
}

// Leaves the row's colour and selection alone, since commandDevice is told not to mark it. The
// handler does the work, and its status is returned.
int DeviceConfigureFrame::updatePermanentDMABufferSize(long deviceIndex) {
    int status = 0;
    kzKESTO::acquire::Device* device = commandDevice(deviceIndex, wxICON_WARNING, false, status);
    if (!device)
        return status;
    const std::unique_ptr<DeviceHandler> handler =
        createDeviceHandler(handlerFactories, text(device->family.readS()), device);
    // Gives the same -3 as the firmware commands for a family without a handler.
    if (!handler) {
        appendLogError(
            wxString::Format("Device %s doesn't support firmware updates.\n", text(device->serial.readS())));
        return kNoHandler;
    }
    wxBusyCursor busy;
    handler->frame = this;
    return handler->setPermanentDMABufferSize(false);
}
