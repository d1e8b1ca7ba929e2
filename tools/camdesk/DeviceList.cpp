// The device list's scan under its progress dialog and the refresh that rebuilds every row and judges each
// device: shared IDs, unreachable devices, firmware older than an archive, an online package or another
// device of the product.
#include <map>

#include <wx/progdlg.h>

#include "platform/devhub/devhub.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/ThreadWithProgress.h"
#include "tools/camdesk/UpdateDeviceListThread.h"
#include "tools/camdesk/VersionText.h"
#include "tools/common/Exceptions.h"
#include "tools/common/LogText.h"

namespace {

constexpr int kScanPollMs = 100;
// Used both as the dialog's maximum and as the range handed to runThreadWithProgress; the two must
// agree for the progress to be in scale.
constexpr int kScanRange = 10000;
// This and the next value are compared with the raw number of the device's state property, not
// with its text.
constexpr int32_t kStatePresent = 1;
constexpr int32_t kStateUnreachable = 3;
// Column indices of the list control. Column 0 has no constant: it holds the device family, set
// when the row is inserted.
constexpr int kColumnProduct = 1;
constexpr int kColumnSerial = 2;
constexpr int kColumnState = 3;
constexpr int kColumnFirmwareVersion = 4;
constexpr int kColumnDeviceID = 5;
constexpr int kColumnDMABuffer = 6;
constexpr int kColumnRegistered = 7;
constexpr int kColumnFriendlyName = 8;
constexpr int kLastFittedColumn = 3;
constexpr int kColumnCount = 9;
// Status values from a handler's firmware lookup. The refresh treats any status other than these
// two as up to date.
constexpr int kLocalUpdateAvailable = 0;
constexpr int kNoFirmwareFound = 4;

const wxColour kRed(255, 0, 0);
// A row has one background, so the last one set wins: not present, then outdated, then ignored
// interface, in the order refreshDeviceList applies them.
const wxColour kNotPresentBackground(255, 200, 200);
const wxColour kOutdatedBackground(200, 220, 255);
const wxColour kNoteColour(80, 100, 255);
const wxColour kIgnoredBackground(200, 200, 200);

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

}  // namespace

// A joinable thread does not delete itself when it ends, which lets the caller keep it on the
// stack and read its failure afterwards. The manager is only pointed to and must outlive the
// thread.
UpdateDeviceListThread::UpdateDeviceListThread(kzKESTO::acquire::DeviceManager& manager)
    : wxThread(wxTHREAD_JOINABLE), deviceManager(&manager) {}

UpdateDeviceListThread::~UpdateDeviceListThread() = default;

// Runs on the worker thread and touches no window. The outcome travels in failure, which stays
// empty on success; the exit code carries nothing.
wxThread::ExitCode UpdateDeviceListThread::Entry() {
    // The toolkit would end the thread with a line on standard error only: the GUI thread reports it instead.
    try {
        // The library's own exception is caught first because only it brings an error code and its
        // text. The other two handlers fill in DEVHUB_INTERNAL_ERROR, so a failure always has all
        // three parts.
        deviceManager->updateDeviceList();
    } catch (const kzKESTO::acquire::KestoZeverivException& e) {
        failure = ScanFailure{e.errorText(), e.errorCode(), e.errorCodeText()};
    } catch (const std::exception& e) {
        failure = ScanFailure{e.what(), DEVHUB_INTERNAL_ERROR, devhubErrorCodeText(DEVHUB_INTERNAL_ERROR)};
    } catch (...) {
        failure = ScanFailure{"Unknown exception", DEVHUB_INTERNAL_ERROR,
                              devhubErrorCodeText(DEVHUB_INTERNAL_ERROR)};
    }
    return nullptr;
}

std::string describeScanFailure(const ScanFailure& failure) {
    return wxString::Format(
               "Failed to update the device list. %s(numerical error representation: %d (%s)).\n",
               text(failure.message), failure.code, text(failure.codeText))
        .utf8_string();
}

// Runs the scan on a worker thread while the modal dialog shows progress. It does not rebuild the
// rows, and a failed scan is logged rather than thrown, so the caller carries on either way.
void DeviceConfigureFrame::updateDeviceListWithProgress(kzKESTO::acquire::DeviceManager& manager) {
    wxProgressDialog dialog("Scanning For Drivers, Interfaces and Devices",
                            "Scanning for drivers, interfaces and devices...\n\nThis dialog will disappear "
                            "automatically once this operation completes!",
                            kScanRange, this, wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
    UpdateDeviceListThread thread(manager);
    runThreadWithProgress(thread, &dialog, kScanPollMs, kScanRange);
    // Read only after runThreadWithProgress has returned, because the worker thread writes this
    // field.
    if (thread.failure)
        appendLogError(text(describeScanFailure(*thread.failure)));
}

// Rebuilds the list in two passes: the first finds the highest firmware version per product, the
// second fills and judges the rows. The firmware remark of a row is built by overwriting: local
// lookup, then online information, then rescue or backup firmware, then comparison with other
// devices of the product. A later step replaces the text of an earlier one, so their order decides
// what the user sees.
void DeviceConfigureFrame::refreshDeviceList() {
    // Taken before the devices are read, so a change that arrives during the rebuild leaves the
    // manager's counter different from the stored one.
    lastDeviceListChangeCounter = static_cast<int32_t>(deviceManager.deviceListChangedCounter());
    deviceList->DeleteAllItems();
    std::map<std::string, std::string> registrations;
    directShowModule.getRegisteredDevices(registrations);
    const unsigned int count = deviceManager.deviceCount();

    // Needs a pass of its own, since a row must also be compared with devices that come after it.
    std::map<wxString, int32_t> productMaximum;
    for (unsigned int i = 0; i < count; ++i) {
        kzKESTO::acquire::Device* device = deviceManager.getDevice(i);
        const int32_t version = device->firmwareVersion.read();
        // emplace leaves an existing entry alone and returns it. For versions 3, 7 and 5 of one
        // product, 3 is inserted, 7 replaces it and 5 changes nothing, so the maximum is 7.
        const auto [entry, added] = productMaximum.emplace(text(device->product.readS()), version);
        if (!added && version > entry->second)
            entry->second = version;
    }
    // Gathers the result over all rows. The check further down is the left operand of its ||, so
    // it still runs and marks rows after the flag has become true; swapping the operands would
    // skip it.
    interfacesIgnored = false;
    // Passed to every archive lookup of this refresh and emptied here so that results from an
    // earlier refresh are not carried over.
    archiveVersionCache.clear();
    updateCandidates.clear();

    const wxTextAttr plain = makeLogColourAttr();
    // Keyed by family first, so equal IDs in different families are no conflict.
    std::map<wxString, std::map<int32_t, int>> firstRowWithID;
    for (unsigned int i = 0; i < count; ++i) {
        kzKESTO::acquire::Device* device = deviceManager.getDevice(i);
        VersionNumber currentVersion;
        VersionNumber latestVersion;
        wxString versionText;
        wxString suffix;
        bool outdated = false;

        const wxString family = text(device->family.readS());
        const long row = deviceList->InsertItem(i, family);
        const wxString serial = text(device->serial.readS());

        const int32_t id = device->deviceID.read();
        std::map<int32_t, int>& ids = firstRowWithID[family];
        // Only the first row with an ID is stored. With the same ID in rows 0, 2 and 5, rows 2 and
        // 5 are both reported against row 0, and all three turn red.
        if (const auto first = ids.find(id); first == ids.end()) {
            ids.emplace(id, static_cast<int>(row));
        } else {
            // The stored row also serves as the device index in the message below, which relies on
            // rows being inserted in the manager's order.
            const int firstRow = first->second;
            deviceList->SetItemTextColour(row, kRed);
            deviceList->SetItemTextColour(firstRow, kRed);
            appendLogError(wxString::Format(
                "WARNING: The device in row %ld(%s) has the same ID as the device in row %d(%s) belonging to "
                "the same device family. This should be resolved.\n",
                row, serial, firstRow,
                text(deviceManager.getDevice(static_cast<unsigned>(firstRow))->serial.readS())));
        }

        const wxString product = text(device->product.readS());
        deviceList->SetItem(row, kColumnProduct, product);
        deviceList->SetItem(row, kColumnSerial, serial);
        deviceList->SetItem(row, kColumnState, text(device->state.readS()));
        // Registrations are looked up by serial number. A missing entry counts as "no" only when
        // running as administrator; otherwise the row says "unknown", as the registration may just
        // not be visible.
        if (const auto registered = registrations.find(serial.utf8_string());
            registered != registrations.end()) {
            deviceList->SetItem(row, kColumnRegistered, "yes");
            deviceList->SetItem(row, kColumnFriendlyName, text(registered->second));
        } else if (runningAsAdministrator) {
            deviceList->SetItem(row, kColumnRegistered, "no");
            deviceList->SetItem(row, kColumnFriendlyName, "not registered");
        } else {
            deviceList->SetItem(row, kColumnRegistered, "unknown");
            deviceList->SetItem(row, kColumnFriendlyName, "Restart with elevated rights to see this");
        }
        // Keeps the device's index in the manager with the row, so the device can be found again
        // from the list item.
        deviceList->SetItemData(row, static_cast<long>(i));
        if (device->state.read() != kStatePresent)
            deviceList->SetItemBackgroundColour(row, kNotPresentBackground);

        // Stays null for a family without a factory. Such a device still gets a row and the
        // comparison within its product, so each later use outside the block below has to test the
        // pointer.
        std::unique_ptr<DeviceHandler> handler;
        if (const auto factory = handlerFactories.find(family); factory != handlerFactories.end())
            handler = factory->second(device);

        const wxString firmwareText = text(device->firmwareVersion.readS());
        currentVersion = parseFirmwareVersionText(firmwareText);
        if (handler) {
            // Handlers that support package files look into archives and share the version cache;
            // the others use their own lookup without it.
            const int status =
                handler->isPackageFileUpdateSupported()
                    ? handler->getLatestArchiveFirmwareVersion(latestVersion, archiveVersionCache)
                    : handler->getLatestFirmwareVersion(latestVersion);
            if (status == kLocalUpdateAvailable) {
                versionText = wxString::Format("(Version %s)", handler->formatFirmwareVersion(latestVersion));
                suffix = wxString::Format(" (UPDATE AVAILABLE FROM LOCAL ARCHIVE %s)", versionText);
                outdated = true;
            } else if (status == kNoFirmwareFound) {
                suffix = " (No firmware found on local system. Try to check for available online updates.)";
            } else {
                suffix =
                    " (Firmware is up to date with local package. Try to check for available online "
                    "updates.)";
            }
            // Online information can overrule the local verdict, but only once it has been fetched
            // and only for handlers that work with package files.
            if (onlineInfoFetched && handler->isPackageFileUpdateSupported()) {
                const auto selected = onlineSelection.find(product);
                // No online entry for the product counts as up to date, and this also withdraws an
                // update offered from a local archive.
                if (selected == onlineSelection.end()) {
                    suffix = " (Latest firmware installed.)";
                    outdated = false;
                } else {
                    const VersionNumber& online = selected->second.version;
                    // The online package is offered only if it beats both the local archive and
                    // the device. With the device at 1.9, the archive at 2.0 and online at 2.1,
                    // online wins. With online also at 2.0, neither branch applies and the offer
                    // from the local archive stays.
                    if (online > latestVersion && handler->isLocalPackageUpdateSupported() &&
                        online > currentVersion) {
                        versionText = wxString::Format("(Version %d.%d.%d.%d)", online.major, online.minor,
                                                       online.build, online.revision);
                        suffix = wxString::Format(" (UPDATE AVAILABLE ONLINE %s)", versionText);
                        outdated = true;
                        // Recorded only in this branch, so the candidates are the devices for
                        // which the online package was offered.
                        updateCandidates.push_back({serial, currentVersion, product, selected->second});
                    } else if (currentVersion >= online) {
                        suffix = " (Latest firmware installed.)";
                        outdated = false;
                    }
                }
            }
            // Major version 0 marks a device of the two kinds below as running its fallback
            // firmware. Other devices with a 0 keep their remark. The outdated flag is not changed
            // here.
            if (currentVersion.major == 0) {
                // Used as a format string: its one %s takes the handler's update hint, so a
                // literal percent sign added to this text would have to be doubled.
                const wxString again =
                    "Most likely the previous firmware update was interrupted (e.g. due to a power failure). "
                    "In "
                    "order to use this device's full feature set, another firmware update must be applied. "
                    "Until then image acquisition will not be possible!\n%s\n";
                if (isZNQCAGT1Device(device)) {
                    suffix = " (RESCUE MODE FIRMWARE -> UPDATE REQUIRED)";
                    appendLogError(wxString::Format(
                        "WARNING: The device in row %ld(%s, %s) is running in rescue mode.\n", row, serial,
                        product));
                    appendLogText(wxString::Format(again, handler->getFirmwareUpdateHint()), plain);
                } else if (isOrbaTARN3Device(device)) {
                    suffix = " (BOOTPROGRAMMER FIRMWARE -> UPDATE REQUIRED)";
                    appendLogError(
                        wxString::Format("WARNING: The device in row %ld(%s, %s) uses a backup firmware.\n",
                                         row, serial, product));
                    appendLogText(wxString::Format(again, handler->getFirmwareUpdateHint()), plain);
                }
            }
        }
        // Works without a handler, on the raw version numbers from the first pass. With two
        // devices of one product at 3 and 7, the first is marked and the second is not, as 7 is
        // not below 7. A version reading "unknown" is left out, whatever its number, and a device
        // already found outdated keeps its more specific remark.
        if (!outdated && device->firmwareVersion.read() < productMaximum[product] &&
            makeLowerCase(firmwareText.utf8_string()) != "unknown") {
            deviceList->SetItemTextColour(row, kRed);
            suffix = wxString::Format(
                "(UPDATE AVAILABLE BASED ON THE PRESENCE OF A MORE RECENT DEVICE IN THE SYSTEM %s)",
                versionText);
            outdated = true;
        }
        deviceList->SetItem(row, kColumnFirmwareVersion, firmwareText + suffix);
        // Covers all sources of the verdict, local, online or another device. Without a handler
        // the note simply ends with no hint.
        if (outdated) {
            appendLogText(wxString::Format("NOTE: The device in row %ld(%s, %s) uses an outdated firmware "
                                           "version. %s\n",
                                           row, serial, product,
                                           handler ? handler->getFirmwareUpdateHint() : wxString()),
                          wxTextAttr(kNoteColour));
            deviceList->SetItemBackgroundColour(row, kOutdatedBackground);
        }
        // Filled by the call in the condition below, which is evaluated before the size is
        // formatted. A missing handler and a failed query both show "unsupported".
        int sizeKB = 0;
        deviceList->SetItem(row, kColumnDMABuffer,
                            handler && handler->getPermanentDMABufferSize(&sizeKB)
                                ? wxString::Format("%d kB", sizeKB)
                                : wxString("unsupported"));
        if (device->state.read() == kStateUnreachable) {
            deviceList->SetItemTextColour(row, kRed);
            appendLogError(wxString::Format(
                "WARNING: device in row %ld(%s, %s)' is currently reported as 'unreachable'. This indicates "
                "a "
                "compliant device has been detected but for some reasons cannot be used at the moment. For "
                "GEV "
                "devices this might be a result of an incorrect network configuration (run 'ipdesk' with "
                "'Advanced Device Discovery' enabled to get more information on this). For U3V devices this "
                "might be a result of the device being bound to a different (third party) U3V device driver. "
                "Refer to the documentation in section 'Troubleshooting' for additional information "
                "regarding "
                "this issue.\n",
                row, serial, product));
        }
        // A device without the property has no GenICam layout to check.
        if (device->interfaceLayout.isValid() &&
            device->interfaceLayout.isAllowedValue(kzKESTO::acquire::dilGenICam))
            interfacesIgnored = checkInterfaceConfiguration(device, row) || interfacesIgnored;
        deviceList->SetItem(row, kColumnDeviceID, text(device->deviceID.readS()));
    }
    // The first four columns, 0 to 3, fit their contents if there are devices. The others, and all
    // of them when the list is empty, fit their headers.
    for (int column = 0; column < kColumnCount; ++column)
        deviceList->SetColumnWidth(
            column, column <= kLastFittedColumn && count > 0 ? wxLIST_AUTOSIZE : wxLIST_AUTOSIZE_USEHEADER);
    appendLogText("\n", plain);
}

// Finds the interface the device is attached to by comparing interface IDs across the system
// modules, marks the row if that interface is ignored, and checks the network setup of GigE Vision
// devices. Returns true if at least one matching interface is ignored. It judges by the settings
// recorded in gigEInterfaces, not by the current ones, which are changed for a rescan.
bool DeviceConfigureFrame::checkInterfaceConfiguration(kzKESTO::acquire::Device* device, long row) {
    using kzKESTO::acquire::GenICam::InterfaceModule;
    using kzKESTO::acquire::GenICam::SystemModule;
    const bool gevIgnored = gigEInterfaces[camdesk::kTechnologyGEV] == camdesk::kIgnoredFlagText;
    const bool u3vIgnored = gigEInterfaces[camdesk::kTechnologyU3V] == camdesk::kIgnoredFlagText;
    const kzKESTO::acquire::ComponentLocator locator(device->hDev());
    const kzKESTO::acquire::HOBJ interfaceHandle = locator.findComponent("InterfaceID");
    const kzKESTO::acquire::HOBJ macHandle = locator.findComponent("DeviceMACAddress");
    // Both features are needed, the ID to find the interface and the MAC address to find the
    // device on it. A device lacking either is not checked and counts as not ignored.
    if (!kzKESTO::acquire::isValidHandle(interfaceHandle) || !kzKESTO::acquire::isValidHandle(macHandle))
        return false;
    const std::string interfaceID = kzKESTO::acquire::PropertyS(interfaceHandle).readS();
    const int64_t macAddress = kzKESTO::acquire::EnumPropertyI64(macHandle).read();
    int ignoredCount = 0;
    const unsigned int systems = SystemModule::systemModuleCount();
    for (unsigned int s = 0; s < systems; ++s) {
        // The try block sits inside the loop, so a module that fails is logged and the remaining
        // ones are still searched.
        try {
            const SystemModule systemModule(s);
            const unsigned int interfaces = systemModule.interfaceCount();
            for (unsigned int k = 0; k < interfaces; ++k) {
                const InterfaceModule interfaceModule(systemModule, k);
                if (!interfaceModule.interfaceID.isValid() || !interfaceModule.interfaceType.isValid() ||
                    !interfaceModule.deviceSelector.isValid() ||
                    interfaceModule.interfaceID.readS() != interfaceID)
                    continue;
                // An interface without a recorded setting gives an empty string here, and the
                // lookup adds that empty entry to the map.
                const std::string setting = gigEInterfaces[interfaceID];
                const std::string type = interfaceModule.interfaceType.readS();
                if (camdesk::isInterfaceIgnored(gevIgnored, u3vIgnored, type, setting)) {
                    // Replaces a background set earlier for the row. The state is read afresh from
                    // the device, so a second match does not append the remark twice.
                    deviceList->SetItemBackgroundColour(row, kIgnoredBackground);
                    deviceList->SetItem(row, kColumnState,
                                        text(device->state.readS()) + "(Interface Ignored)");
                    ++ignoredCount;
                }
                if (camdesk::isGigEVisionType(type) && interfaceModule.gevInterfaceSubnetSelector.isValid() &&
                    interfaceModule.gevDeviceMACAddress.isValid() &&
                    interfaceModule.gevDeviceSubnetMask.isValid() &&
                    interfaceModule.gevDeviceIPAddress.isValid() &&
                    interfaceModule.gevInterfaceSubnetIPAddress.isValid()) {
                    checkGigEDeviceNetwork(interfaceModule, macAddress, row);
                    // Leaves only the loop over this module's interfaces; the remaining system
                    // modules are still visited.
                    break;
                }
            }
        } catch (const kzKESTO::acquire::KestoZeverivException& e) {
            appendLogError(describeSystemModuleFailure(s, e));
        }
    }
    return ignoredCount > 0;
}

// Looks for the device with the given MAC address on this interface and warns if none of the
// interface's subnets matches its address and mask. If no device has that MAC address, it ends
// without a warning. Both selectors are left where the search stopped.
void DeviceConfigureFrame::checkGigEDeviceNetwork(
    const kzKESTO::acquire::GenICam::InterfaceModule& interfaceModule, int64_t macAddress, long row) {
    // Both maxima are the last valid index, not a count, hence the <= in the loops: a maximum of 0
    // still means one pass.
    const int64_t deviceMax = interfaceModule.deviceSelector.read(kzKESTO::acquire::plMaxValue);
    const int64_t subnetMax = interfaceModule.gevInterfaceSubnetSelector.read(kzKESTO::acquire::plMaxValue);
    for (int64_t d = 0; d <= deviceMax; ++d) {
        // The device's MAC address, mask, IP address and ID all refer to the device selected here,
        // so this write must precede the reads.
        interfaceModule.deviceSelector.write(d);
        if (interfaceModule.gevDeviceMACAddress.read() != macAddress)
            continue;
        const int64_t deviceMask = interfaceModule.gevDeviceSubnetMask.read();
        const int64_t deviceAddress = interfaceModule.gevDeviceIPAddress.read();
        for (int64_t n = 0; n <= subnetMax; ++n) {
            interfaceModule.gevInterfaceSubnetSelector.write(n);
            // One matching subnet is enough, and the method returns without touching the row.
            if (camdesk::subnetMatches(deviceAddress, deviceMask,
                                       interfaceModule.gevInterfaceSubnetIPAddress.read(),
                                       interfaceModule.gevInterfaceSubnetMask.read()))
                return;
        }
        // Reached only when no subnet matched. The device selector still stands at d, so the ID
        // read for the message is that of this device.
        deviceList->SetItemTextColour(row, kRed);
        appendLogError(wxString::Format(
            "WARNING: GigE Vision device '%s' in row %ld will currently not work properly as its network "
            "configuration is invalid in the current setup. Run 'ipdesk' with 'Advanced Device Discovery' "
            "enabled "
            "to get more information on this).\n",
            text(interfaceModule.deviceID.readS()), row));
        // The MAC address identifies the device, so the rest are not searched and the row gets at
        // most one such warning per call.
        return;
    }
}
