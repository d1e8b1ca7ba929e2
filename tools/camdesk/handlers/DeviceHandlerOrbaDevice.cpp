/*
 * Finds the firmware archive that belongs to a device, picks the suitable entry in it and compares
 * that entry's version with the running one. Construction fixes the device kind and the base
 * folder first; the derived constructors then add the archive name, the search patterns and the
 * family's subfolder. A version query walks from the folder through the patterns to one archive,
 * parses it, lets selectFirmwareFile choose an entry and leaves the result in the caller's cache.
 * The choice list and the confirmation step serve the update itself.
 */
#include "tools/camdesk/handlers/DeviceHandlerOrbaDevice.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <wx/dir.h>
#include <wx/filename.h>
#include <wx/tokenzr.h>

#include "platform/win32/FileSearch.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/handlers/FamilyRecognition.h"
#include "tools/camdesk/handlers/FirmwareArchiveFolder.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/LogText.h"
#include "tools/common/PathSeparator.h"

namespace {

using kzKESTO::acquire::Device;

// Above this firmware version a RIDGE-S device takes the second revision of its FPGA image.
constexpr int32_t kRIDGESFirstRevisionLastVersion = 65791;

wxString text(const kzKESTO::acquire::PropertyS& property) {
    return wxString::FromUTF8(property.readS());
}

// The order of the tests decides the kind when a device passes more than one: the RIDGE-S product
// name wins over all others, and the ZNQCAGT1 test comes before the RIDGE-X test. The constructors
// choose the archive by this result, so reordering can send a device to another archive.
int32_t kindOf(Device* device) {
    if (device->product.readS().find("kzOrbaRIDGE-S") != std::string::npos)
        return DeviceHandlerOrbaDevice::dkRIDGES;
    if (isZNQCAGT1Device(device))
        return DeviceHandlerOrbaDevice::dkZNQCAGT1;
    if (isOrbaRIDGEXDevice(device))
        return DeviceHandlerOrbaDevice::dkRIDGEX;
    if (isOrbaRIDGEYDevice(device))
        return DeviceHandlerOrbaDevice::dkRIDGEY;
    if (isOrbaTARN3Device(device))
        return DeviceHandlerOrbaDevice::dkTARN3;
    return DeviceHandlerOrbaDevice::dkOther;
}

// The folder every Orba handler starts from, before its family's suffix.
wxString folderAtConstruction() {
    // The data directory wins when both variables are set; the source directory variable only
    // switches to firmwareSearchDirectories, its own value is not used. With neither, the folder
    // starts out empty.
    wxString folder;
    if (const char* data = std::getenv("KZKESTO_ZEVERIV_DATA_DIR"))
        folder = wxString::FromUTF8(data);
    else if (std::getenv("KZKESTO_ZEVERIV_SOURCE_DIR"))
        folder = firmwareSearchDirectories(wxString());
    // setArchive appends its suffix directly, so the separator has to be there already:
    // "/opt/data" must become "/opt/data/" before "FirmwareUpdates/kzOrbaTARN" follows.
    ensureTrailingPathSeparator(folder);
    return folder;
}

// The device version the firmware files' ranges are read against: "1.0" without the property.
VersionNumber deviceVersionOf(Device* device) {
    return parseVersionNumber(device->deviceVersion.isValid() ? text(device->deviceVersion)
                                                              : wxString("1.0"));
}

// Either kind of slash counts as an ending, since a folder from setFirmwarePath may use one or the
// other or have none.
wxString joined(const wxString& folder, const wxString& name) {
    return folder.EndsWith("/") || folder.EndsWith("\\") ? folder + name : folder + "/" + name;
}

}  // namespace

// The kind and the base folder must be ready before a derived constructor body runs, because that
// body switches on the kind and extends the folder.
DeviceHandlerOrbaDevice::DeviceHandlerOrbaDevice(Device* device)
    : DeviceHandlerOrbaDeviceBase(device, true),
      deviceKind(kindOf(device)),
      firmwareFolder(folderAtConstruction()) {}

// Call it once per object: the suffix is appended, so a second call would add another subfolder to
// the first. firmwareFolderNative keeps the resulting default folder and does not follow a later
// setFirmwarePath.
void DeviceHandlerOrbaDevice::setArchive(const wxString& name, const wxString& patterns,
                                         const wxString& folderSuffix) {
    archiveName = name;
    archivePatterns = patterns;
    firmwareFolder += folderSuffix;
    firmwareFolderNative = firmwareFolder;
}

DeviceHandlerOrbaRIDGE::DeviceHandlerOrbaRIDGE(Device* device) : DeviceHandlerOrbaDevice(device) {
    const wxString product = text(device->product);
    switch (deviceKind) {
        case dkRIDGES: {
            // With product "kzOrbaRIDGE-S", firmware 65792 gives "kzOrbaRIDGE-S_R001_Update.fpg",
            // while 65791 still gives "kzOrbaRIDGE-S_Update.fpg".
            const wxString stem =
                product + (device->firmwareVersion.read() > kRIDGESFirstRevisionLastVersion ? "_R001" : "");
            setArchive(stem + "_Update.fpg", stem + "_Update*.fpg", "");
            break;
        }
        // These archives share one folder and differ by file name. The model tests run before the
        // general RIDGE-X name, which takes whatever none of them claimed.
        case dkRIDGEX:
            if (isZNQRIDGEModel(device))
                setArchive("ZNQ_CA_Update.kzu", "ZNQ_CA_Update*.kzu", "FirmwareUpdates/kzOrbaRIDGE");
            else if (product.Contains("kzOrbaCEDAR"))
                setArchive("kzOrbaCEDAR_Update.kzu", "kzOrbaCEDAR_Update*.kzu",
                           "FirmwareUpdates/kzOrbaRIDGE");
            else if (isZNQCAGT1Device(device))
                setArchive("kzOrbaRIDGE-XT_Update.kzu", "kzOrbaRIDGE-XT_Update*.kzu",
                           "FirmwareUpdates/kzOrbaRIDGE");
            else
                setArchive("kzOrbaRIDGE-X_Update.kzu", "kzOrbaRIDGE-X_Update*.kzu",
                           "FirmwareUpdates/kzOrbaRIDGE");
            break;
        case dkZNQCAGT1:
            setArchive("kzOrbaRIDGE-XT_Update.kzu", "kzOrbaRIDGE-XT_Update*.kzu",
                       "FirmwareUpdates/kzOrbaRIDGE-XT");
            break;
        case dkRIDGEY:
            setArchive("kzOrbaRIDGE-Y_Update.kzu", "kzOrbaRIDGE-Y_Update*.kzu", "");
            break;
        default:
            // Empty patterns yield no search tokens, so the archive query ends with kNotFound. The
            // call is still needed to set firmwareFolderNative.
            setArchive("", "", "");
            break;
    }
}

DeviceHandlerOrbaTARN3::DeviceHandlerOrbaTARN3(Device* device) : DeviceHandlerOrbaDevice(device) {
    // The table creates this class for the family name alone, so a device that fails the TARN3
    // test can arrive here. It gets the folder but no patterns, and no archive is found for it.
    if (deviceKind != dkTARN3)
        setArchive("", "", "FirmwareUpdates/kzOrbaTARN");
    else if (isZNQTARN3Model(device))
        setArchive("ZNQ_CA_Update.kzu", "ZNQ_CA_Update*.kzu", "FirmwareUpdates/kzOrbaTARN");
    else
        setArchive("kzOrbaTARN3_Update.kzu", "kzOrbaTARN3_Update*.kzu", "FirmwareUpdates/kzOrbaTARN");
}

void DeviceHandlerOrbaDevice::setFirmwareFile(const wxString& fileName) {
    if (!fileName.empty())
        archiveName = fileName;
}

// Replaces the whole folder, family suffix included; the path must lead straight to the archives.
void DeviceHandlerOrbaDevice::setFirmwarePath(const wxString& path) {
    if (!path.empty())
        firmwareFolder = path;
}

int DeviceHandlerOrbaDevice::getFirmwareDownloadFolder(wxString& folder) {
    folder = firmwareFolder;
    return kDone;
}

wxString DeviceHandlerOrbaDevice::getFirmwareUpdateHint() const {
    return wxString::Format(
        "Firmware updates can be downloaded from %s. When copied into "
        "$(KZKESTO_ZEVERIV_DATA_DIR)/FirmwareUpdates/<productFamily> this tool will "
        "automatically check if the firmware archive contains an update for this device.",
        kToolsMakerWebSite);
}

// Splits the entries into choices for this device and descriptions of the files that do not fit
// it. Both output lists are appended to and not cleared, and each entryIndex refers to the given
// entries vector, which must stay unchanged while the choices are in use.
void DeviceHandlerOrbaDevice::buildFirmwareChoiceList(const wxString& manufacturerKey,
                                                      const wxString& product,
                                                      const std::vector<FirmwareFileEntry>& entries,
                                                      const VersionNumber& deviceVersion,
                                                      std::vector<FirmwareChoice>& candidates,
                                                      std::vector<wxString>& detectedFiles) const {
    std::vector<FirmwareChoice> found;
    for (size_t i = 0; i < entries.size(); ++i) {
        const FirmwareFileEntry& entry = entries[i];
        if (const SuitableProductKey* key = suitableKey(entry, product, manufacturerKey, deviceVersion)) {
            found.push_back({wxString::Format("%s(%s, %s file version: %s)", key->name, entry.name,
                                              entry.description, formatFirmwareVersion(entry.version)),
                             i, key});
            continue;
        }
        // For a file that does not fit, the text names the products and revision ranges it was
        // made for, so the user can see why it was left out.
        wxString keys;
        for (const auto& [name, key] : entry.suitableProducts)
            keys += wxString::Format(
                "  %s(%s, rev. %ld.%ld.%ld - %ld.%ld.%ld)\n", name, key.name,
                static_cast<long>(key.revisionMin.major), static_cast<long>(key.revisionMin.minor),
                static_cast<long>(key.revisionMin.revision), static_cast<long>(key.revisionMax.major),
                static_cast<long>(key.revisionMax.minor), static_cast<long>(key.revisionMax.revision));
        detectedFiles.push_back(wxString::Format("%s(%s, file version: %s), suitable products:\n %s",
                                                 entry.name, entry.description,
                                                 formatFirmwareVersion(entry.version), keys));
    }
    // Only the new choices are sorted; whatever candidates already held keeps its place in front
    // of them.
    sortChoicesByVersion(found, entries);
    candidates.insert(candidates.end(), found.begin(), found.end());
}

// Picks one entry without asking the user. On kDone and kCanceled both version and index are set;
// on kUnsuitableInput neither is touched.
int DeviceHandlerOrbaDevice::selectFirmwareFile(VersionNumber& version,
                                                const std::vector<FirmwareFileEntry>& entries,
                                                size_t& index) {
    const wxString product = text(device->product);
    // A second name to match by, for devices whose product text alone does not find a key.
    const wxString productFromManufacturerInfo = wxString::FromUTF8(readProductFromManufacturerInfo(device));
    const VersionNumber deviceVersion = deviceVersionOf(device);
    std::vector<FirmwareChoice> choices;
    for (size_t i = 0; i < entries.size(); ++i)
        if (const SuitableProductKey* key =
                suitableKey(entries[i], product, productFromManufacturerInfo, deviceVersion))
            choices.push_back(
                {wxString::Format("%s(%s, file version: %s)", entries[i].name, entries[i].description,
                                  formatFirmwareVersion(entries[i].version)),
                 i, key});
    if (choices.empty())
        return kUnsuitableInput;
    sortChoicesByVersion(choices, entries);
    // The reference points into entries, not into choices, and the front exists because the empty
    // case has already returned.
    const wxString& fileName = entries[choices.front().entryIndex].name;
    const VersionNumber running = parseVersionNumber(wxString::FromUTF8(device->firmwareVersion.readS()));
    // The first entry of that name, as the name is what the user and the update road go by.
    const auto named = std::find_if(entries.begin(), entries.end(),
                                    [&](const FirmwareFileEntry& entry) { return entry.name == fileName; });
    index = static_cast<size_t>(named - entries.begin());
    version = named->version;
    // Only a strictly higher version counts as new: running 2.30.0 against 2.31.0 gives kDone,
    // against 2.30.0 or 2.29.0 kCanceled.
    return running < version ? kDone : kCanceled;
}

int DeviceHandlerOrbaDevice::getLatestArchiveFirmwareVersion(VersionNumber& version,
                                                             ArchiveVersionCache& cache) {
    // The RIDGE-S kind is turned away before the folder is looked at.
    if (deviceKind == dkRIDGES)
        return kNotSupported;
    if (!wxDirExists(firmwareFolder))
        return kNotFound;
    std::vector<wxString> archives;
    // Patterns are separated by "|", and the hits of all of them go into one list before it is
    // sorted.
    wxStringTokenizer patterns(archivePatterns, "|");
    while (patterns.HasMoreTokens()) {
        const wxString pattern = patterns.GetNextToken();
        for (const std::string& name : win32::findFiles(joined(firmwareFolder, pattern).utf8_string())) {
            const wxString path = joined(firmwareFolder, wxString::FromUTF8(name));
            // The folder's own files only: no subfolders, no hidden files.
            if (name.front() != '.' && wxFileName::FileExists(path))
                archives.push_back(path);
        }
    }
    // Only the first archive in this order is opened; the others are not tried, even if that one
    // turns out to be unreadable or unsuitable.
    std::stable_sort(archives.begin(), archives.end(),
                     [](const wxString& a, const wxString& b) { return compareArchiveFileNames(a, b) < 0; });
    if (archives.empty() || !wxFileName::FileExists(archives.front()))
        return kNotFound;
    const wxString& candidate = archives.front();
    const wxString fileName = candidate.Contains("/") ? candidate.AfterLast('/') : candidate.AfterLast('\\');
    PackageDescriptionFileParser parser;
    ArchiveBuffer buffer;
    // A nonzero status of the reader is passed on unchanged, with version and cache untouched.
    if (const int status = readUpdateArchive(parser, candidate, {}, buffer); status != 0)
        return status;
    size_t index = 0;
    const int status = selectFirmwareFile(version, parser.entries, index);
    // kCanceled goes on as well: the index is valid then, and the cache should know the entry even
    // when the device is up to date.
    if (status == kUnsuitableInput)
        return status;
    const wxString product = text(device->product);
    // The parser ends with this call, so the cache needs an entry of its own. It is filed under
    // the product name and completed with the archive's bare file name and the device's family.
    FirmwareFileEntry& cached = cache.try_emplace(product, parser.entries[index]).first->second;
    cached.archiveName = fileName;
    cached.onlineInfo.deviceFamily = text(device->family);
    return status;
}

// The cache is thrown away; this query wants only the version and the status.
int DeviceHandlerOrbaDevice::getLatestFirmwareVersion(VersionNumber& version) {
    ArchiveVersionCache cache;
    return getLatestArchiveFirmwareVersion(version, cache);
}

// True means stop, false means go on, the opposite of what reportMessage returns. An unattended
// run is never stopped here, since its warnings are logged and count as confirmed.
bool checkVersionsAndConfirm(DeviceHandlerOrbaDevice& handler, bool unattended, const VersionNumber& running,
                             const VersionNumber& chosen, const wxString& folderNative,
                             const VersionNumber& newest) {
    wxString warning;
    // An equal version is warned about too, worded as an upgrade to one "equal to" the running
    // version.
    if (chosen <= running) {
        const bool equal = running == chosen;
        warning += wxString::Format(
            "You are about to %sgrade from firmware version %ld.%ld.%ld to %ld.%ld.%ld so the new version "
            "will be "
            "%s the one currently running on the device!\n\n",
            equal ? "up" : "down", static_cast<long>(running.major), static_cast<long>(running.minor),
            static_cast<long>(running.build), static_cast<long>(chosen.major),
            static_cast<long>(chosen.minor), static_cast<long>(chosen.build),
            equal ? "equal to" : "older than");
    }
    // Independent of the first warning, so both can appear in one message: running 2.30.0, chosen
    // 2.29.0 and newest 2.31.0 bring a downgrade warning and a hint at the newer file.
    if (chosen < newest)
        warning += wxString::Format(
            "The firmware version in the %s default firmware folder (%s) is newer "
            "(%ld.%ld.%ld) than the one currently selected (%ld.%ld.%ld)!\n\n",
            kToolsMakerName, folderNative, static_cast<long>(newest.major), static_cast<long>(newest.minor),
            static_cast<long>(newest.build), static_cast<long>(chosen.major), static_cast<long>(chosen.minor),
            static_cast<long>(chosen.build));
    // Nothing to object to, so the user is not asked.
    if (warning.empty())
        return false;
    warning += "Should the operation continue?\n";
    if (reportMessage(handler.frame, "Firmware Update Issues Detected!", warning, unattended,
                      wxOK | wxCANCEL | wxICON_EXCLAMATION, false))
        return false;
    if (handler.frame)
        handler.frame->appendLogText(
            wxString::Format("Firmware update canceled for device %s(%s).\n", text(handler.device->product),
                             text(handler.device->serial)),
            makeLogColourAttr());
    return true;
}
