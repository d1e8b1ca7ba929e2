// Unattended device jobs with their IPv4 mask filter, and the interface configuration around a rescan: every
// technology and interface enumerated while the rescan runs, the recorded settings (or the command line's)
// written back afterwards.
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/common/Exceptions.h"
#include "tools/common/GenTLModules.h"
#include "tools/common/LogText.h"

namespace {

using kzKESTO::acquire::GenICam::SystemModule;

// Feature looked up in a device's component tree by runDeviceJob. A device that lacks it is not
// filtered by the IPv4 masks.
constexpr const char* kDeviceIPAddressFeature = "DeviceIPAddress";
// Text that stands in the address feature in place of an address. It is compared before the masks
// are applied, so a device reporting it is still configured.
constexpr const char* kAddressUnavailable = "Unavailable";
constexpr const char* kOnlineFirmwareFile = "online";
// The order matters: runDeviceJob takes the first hit, so a serial match wins over a product match
// for the same index.
constexpr kzKESTO::acquire::TDeviceSearchMode kSearchModes[] = {dmdsmSerial, dmdsmProduct};

// Statuses 0 and 1 of the set-ID and update operations are successes.
bool isFailure(int status) {
    // The cast folds negative statuses into the failure range: -1 becomes 4294967295, which is
    // greater than 1, while 0 and 1 stay successes.
    return static_cast<unsigned int>(status) > 1;
}

// Every producer's technology under either of its names.
constexpr const char* kTechnologies[] = {camdesk::kTechnologyGEV, camdesk::kTechnologyGigEVision,
                                         camdesk::kTechnologyU3V, camdesk::kTechnologyUSB3Vision,
                                         camdesk::kTechnologyPCI};

}  // namespace

// Only builds the text; the caller logs it, as checkInterfaceConfiguration does when a system
// module throws.
wxString describeSystemModuleFailure(unsigned int systemModule,
                                     const kzKESTO::acquire::KestoZeverivException& e) {
    return wxString::Format(
        "Failed to configure GEV interfaces of system module %u for 'advanced device discovery'. "
        "%s(numerical "
        "error representation: %d (%s)). The associated GenTL producer might not support a GenICam file for "
        "the "
        "System-module and therefore the required properties are not available.\n",
        systemModule, wxString::FromUTF8(e.errorText()), e.errorCode(),
        wxString::FromUTF8(e.errorCodeText()));
}

// Applies one job to every device found for the search text, and returns whether there was at
// least one. If no serial matches and three products do, n = 0, 1 and 2 each yield a device, n = 3
// yields none, and the result is true. Devices skipped by the mask filter count as found. Failures
// of the operations do not show in the result, only in applicationExitCode.
bool DeviceConfigureFrame::runDeviceJob(const std::string& searchText, const camdesk::DeviceJob& job) {
    // One index counts through both searches: the product search only where the serial search found nothing.
    for (unsigned int n = 0;; ++n) {
        kzKESTO::acquire::Device* device = nullptr;
        for (const kzKESTO::acquire::TDeviceSearchMode mode : kSearchModes)
            if (!device)
                device = deviceManager.findDevice(mode, searchText, n, '*');
        // The only way out of the loop. At n = 0 it means that neither search found anything, so
        // the result is false.
        if (!device)
            return n > 0;
        // With no masks given, the address is not even looked up and every device found is
        // configured.
        if (!ipv4Masks.empty()) {
            const kzKESTO::acquire::ComponentLocator locator(device->hDev());
            const kzKESTO::acquire::HOBJ h = locator.findComponent(kDeviceIPAddressFeature);
            if (kzKESTO::acquire::isValidHandle(h)) {
                const std::string address = kzKESTO::acquire::Property(h).readS();
                if (address != kAddressUnavailable && !camdesk::addressMatchesAnyMask(address, ipv4Masks)) {
                    appendLogText(wxString::Format("Device '%s'(%s) will not be configured as it IPv4 "
                                                   "address(%s) does not match any of the specified masks.\n",
                                                   wxString::FromUTF8(device->serial.readS()),
                                                   wxString::FromUTF8(device->product.readS()),
                                                   wxString::FromUTF8(address)),
                                  makeLogColourAttr());
                    // Moves on to the next index, so one filtered device does not end the job for
                    // the others.
                    continue;
                }
            }
        }
        if (job.doSetID) {
            // A failed set-ID does not stop the firmware update below. A later failure overwrites
            // the exit code, and a later success does not reset it.
            const int status = setDeviceID(device, job.deviceID);
            if (isFailure(status))
                applicationExitCode = status;
        }
        if (job.doFirmwareUpdate) {
            // A job without a file of its own takes the online road when the command line's file says so.
            const std::string& file =
                job.firmwareFile.empty() ? std::string(firmwareFileOption.utf8_string()) : job.firmwareFile;
            // The conditional above yields a temporary string, which the const reference keeps
            // alive to the end of this block. The comparison ignores case, so "Online" selects the
            // online update as well.
            const int status = wxString::FromUTF8(file).IsSameAs(kOnlineFirmwareFile, false)
                                   ? updateFirmwareFromOnline(device, true)
                                   : updateFirmware(device, true, persistentUserSetSettingsItem->IsChecked(),
                                                    false, wxString::FromUTF8(job.firmwareFile));
            if (isFailure(status))
                applicationExitCode = status;
        }
    }
}

// Prepares each system module for a rescan and records in gigEInterfaces what it changes: the
// behaviour text under the interface ID, the flag text under the technology name.
// restoreInterfaceConfiguration has to run before this is called again, because the map is cleared
// first and a second pass would record the temporary values as the original ones.
void DeviceConfigureFrame::configureInterfacesForEnumeration() {
    gigEInterfaces.clear();
    const unsigned int systems = SystemModule::systemModuleCount();
    for (unsigned int s = 0; s < systems; ++s) {
        // A module that fails is left as it is; the others are still configured.
        try {
            const SystemModule systemModule(s);
            // A module without this property is skipped whole, so its technology flags are not
            // touched either.
            if (!systemModule.kzDeviceUpdateListBehaviour.isValid())
                continue;
            for (const char* technology : kTechnologies)
                enableInterfaceTechnology(systemModule, technology);
            // Counted after the loop above, when the listed technologies the module knows are no
            // longer ignored.
            const unsigned int interfaces = systemModule.interfaceCount();
            for (unsigned int k = 0; k < interfaces; ++k) {
                // The interface ID and the behaviour refer to the interface selected here, so the
                // selector must be written before either is read or written.
                systemModule.interfaceSelector.write(k);
                const std::string behaviour = systemModule.kzDeviceUpdateListBehaviour.readS();
                gigEInterfaces.emplace(systemModule.interfaceID.readS(), behaviour);
                // Must follow the recording above, otherwise the map would hold this temporary
                // value and the restore would write it back.
                systemModule.kzDeviceUpdateListBehaviour.writeS(camdesk::kBehaviourNotConfigured);
            }
        } catch (const kzKESTO::acquire::KestoZeverivException&) {
        }
    }
}

// Clears the ignore flag of one technology and records it if it was set. A technology the module's
// selector does not list is left alone, which is why callers can pass both names of each
// technology.
void DeviceConfigureFrame::enableInterfaceTechnology(const SystemModule& systemModule,
                                                     const std::string& technology) {
    const auto& selector = systemModule.kzInterfaceTechnologyToIgnoreSelector;
    const auto& enable = systemModule.kzInterfaceTechnologyToIgnoreEnable;
    if (!selector.isValid() || !selector.containsDictString(technology) || !enable.isValid())
        return;
    // The enable property acts on the selected technology, so this write has to come before the
    // read and the write of the flag.
    selector.writeS(technology);
    // The flag's value as a number: the dictionary's text for true may be "True".
    if (enable.read() == kzKESTO::acquire::bTrue)
        gigEInterfaces.emplace(technology, camdesk::kIgnoredFlagText);
    enable.write(kzKESTO::acquire::bFalse);
}

// Counterpart of configureInterfacesForEnumeration, to be called after the rescan. Technology
// flags come from the command line's override or else from the record; interface behaviours come
// from the record alone. An exception ends the work on that module only.
void DeviceConfigureFrame::restoreInterfaceConfiguration() {
    const unsigned int systems = SystemModule::systemModuleCount();
    for (unsigned int s = 0; s < systems; ++s) {
        try {
            const SystemModule systemModule(s);
            if (!systemModule.kzInterfaceTechnologyToIgnoreSelector.isValid() ||
                !systemModule.kzInterfaceTechnologyToIgnoreEnable.isValid() ||
                !systemModule.kzDeviceUpdateListBehaviour.isValid())
                continue;
            // Both names of a technology: a producer that uses the long one keeps its setting too.
            applyTechnologyIgnoreSetting(systemModule, camdesk::kTechnologyGEV, ignoreGEV);
            applyTechnologyIgnoreSetting(systemModule, camdesk::kTechnologyGigEVision, ignoreGEV);
            applyTechnologyIgnoreSetting(systemModule, camdesk::kTechnologyU3V, ignoreU3V);
            applyTechnologyIgnoreSetting(systemModule, camdesk::kTechnologyUSB3Vision, ignoreU3V);
            applyTechnologyIgnoreSetting(systemModule, camdesk::kTechnologyPCI, ignorePCI);
            // The selector counts from zero, so its maximum plus one is the number of interfaces:
            // a maximum of 3 gives 4, indices 0 to 3.
            const int64_t count = systemModule.interfaceSelector.read(kzKESTO::acquire::plMaxValue) + 1;
            for (int64_t k = 0; k < count; ++k) {
                systemModule.interfaceSelector.write(k);
                const std::string& behaviour = gigEInterfaces[systemModule.interfaceID.readS()];
                // The lookup gives an empty string for an interface that was not recorded, such as
                // one that appeared during the rescan. Its behaviour is then left as it is.
                if (!behaviour.empty())
                    systemModule.kzDeviceUpdateListBehaviour.writeS(behaviour);
            }
        } catch (const kzKESTO::acquire::KestoZeverivException&) {
        }
    }
}

// Expects the caller to have checked that the selector and enable properties are valid. The
// override has three outcomes: ignore sets the flag, not given falls back on the recorded state,
// and any other value clears the flag whatever was recorded.
void DeviceConfigureFrame::applyTechnologyIgnoreSetting(const SystemModule& systemModule,
                                                        const std::string& technology, int32_t override) {
    const auto& selector = systemModule.kzInterfaceTechnologyToIgnoreSelector;
    if (!selector.containsDictString(technology))
        return;
    selector.writeS(technology);
    bool ignore = false;
    if (override == camdesk::kOverrideIgnore)
        ignore = true;
    else if (override == camdesk::kOverrideNotGiven)
        ignore = gigEInterfaces[technology] == camdesk::kIgnoredFlagText;
    systemModule.kzInterfaceTechnologyToIgnoreEnable.write(ignore ? kzKESTO::acquire::bTrue
                                                                  : kzKESTO::acquire::bFalse);
}
