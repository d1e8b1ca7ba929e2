/*
 * Tells whether the caller has administrator rights, and reads or changes the processors' idle
 * states through a power library that is loaded anew for each call. The getter and the setter
 * follow the same path: load the table, check the entry points needed, work on the legacy policy
 * of the active scheme, then, depending on the OS version, on the newer setting addressed by
 * GUIDs. The override path is the one piece of state kept between calls. The frame's method only
 * asks the user and closes the window.
 */
#include "tools/camdesk/Administrator.h"

#include <cstdlib>
#include <type_traits>

#include "platform/win32/LastError.h"
#include "platform/win32/OsVersion.h"
#include "platform/win32/Security.h"
#include "producer_pcie/CallerElevation.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/ProgramStart.h"
#include "tools/common/MessageDialogs.h"

bool isRunningAsAdministrator() {
    const char* forced = std::getenv(kz::forceNotElevatedVariable);
    // Only emptiness is tested, so a value of "0" also forces the answer false; an empty variable
    // counts as unset.
    if (forced != nullptr && *forced != '\0')
        return false;
    return win32::isCallerAdministrator();
}

namespace {

constexpr const char* kPowerLibrary = "powrprof.so";
// GUID_PROCESSOR_SETTINGS_SUBGROUP and GUID_PROCESSOR_IDLE_DISABLE.
constexpr PowerGuid kProcessorSettingsSubgroup = {
    0x54533251, 0x82BE, 0x4824, {0x96, 0xC1, 0x47, 0xB6, 0x0B, 0x74, 0x0D, 0x00}};
constexpr PowerGuid kProcessorIdleDisable = {
    0x5D76A2CA, 0xE8C0, 0x402F, {0xA1, 0x33, 0x21, 0x58, 0x49, 0x2D, 0x58, 0xAD}};
// The setting is a "disable" switch, so 0 means that the idle states are on.
constexpr uint32_t kIdleEnabled = 0;
constexpr uint32_t kIdleDisabled = 1;
constexpr unsigned kNewerInterfaceMajor = 6;
constexpr unsigned kNewerInterfaceWriteMinorLimit = 2;  // the newer setting is written below 6.2 only

// A function-local static is built on first use, so the override exists however early it is set.
std::optional<std::string>& powerLibraryOverride() {
    static std::optional<std::string> path;
    return path;
}

// One entry with the promotion flag is enough, so a policy with mixed entries counts as enabled.
bool anyPromotion(const ProcessorPowerPolicy& policy) {
    for (const ProcessorPowerPolicyInfo& entry : policy.policy)
        if (entry.flags & POWER_ALLOW_PROMOTION)
            return true;
    return false;
}

}  // namespace

PowerSchemeFunctions::~PowerSchemeFunctions() = default;

PowerSchemeFunctions loadPowerSchemeFunctions() {
    PowerSchemeFunctions table;
    const std::optional<std::string>& override = powerLibraryOverride();
    const wxString own = ownFolderFile(kPowerLibrary);
    // The override wins, then the file in the program's own folder; the bare name leaves the
    // search to the loader.
    const std::string name = override      ? *override
                             : own.empty() ? std::string(kPowerLibrary)
                                           : own.utf8_string();
    table.library = win32::Library::load(name, win32::LibrarySearch::standard);
    if (!table.library)
        return table;
    // The cast takes its type from the field, so the compiler cannot notice a symbol name paired
    // with the wrong field. Keep both in step when adding an entry.
    const auto resolve = [&](auto& entry, const char* symbol) {
        entry = reinterpret_cast<std::remove_reference_t<decltype(entry)>>(table.library->symbol(symbol));
    };
    resolve(table.getActivePwrScheme, "GetActivePwrScheme");
    resolve(table.setActivePwrScheme, "SetActivePwrScheme");
    resolve(table.readProcessorPwrScheme, "ReadProcessorPwrScheme");
    resolve(table.writeProcessorPwrScheme, "WriteProcessorPwrScheme");
    resolve(table.powerGetActiveScheme, "PowerGetActiveScheme");
    resolve(table.powerSetActiveScheme, "PowerSetActiveScheme");
    resolve(table.powerReadACValueIndex, "PowerReadACValueIndex");
    resolve(table.powerWriteACValueIndex, "PowerWriteACValueIndex");
    // The pointers lead into the loaded library, so they may be called only while the returned
    // table is alive.
    return table;
}

void setPowerLibraryForTesting(std::optional<std::string> path) {
    powerLibraryOverride() = std::move(path);
}

bool getProcessorIdleStatesEnabled(bool& enabled) {
    enabled = false;
    const PowerSchemeFunctions power = loadPowerSchemeFunctions();
    if (!power.getActivePwrScheme || !power.readProcessorPwrScheme)
        return false;
    bool legacy = false;
    uint32_t index = 0;
    if (power.getActivePwrScheme(&index)) {
        MachineProcessorPowerPolicy policy{};
        if (power.readProcessorPwrScheme(index, &policy))
            legacy = anyPromotion(policy.processorPolicyAc);
        else
            legacy = win32::lastError().code == POWER_ERROR_NOT_SUPPORTED;
    }
    const win32::OsVersion os = win32::getOsVersion();
    // Below major version 6 this stays true, so the legacy answer alone decides.
    bool current = true;
    if (os.major >= kNewerInterfaceMajor) {
        if (!power.powerGetActiveScheme || !power.powerReadACValueIndex) {
            enabled = legacy;
            return false;
        }
        current = false;
        PowerGuid scheme{};
        uint32_t value = kIdleEnabled;
        if (power.powerGetActiveScheme(nullptr, &scheme) == 0) {
            // The read's own result is not looked at: a failed read leaves the value enabled.
            power.powerReadACValueIndex(nullptr, &scheme, &kProcessorSettingsSubgroup, &kProcessorIdleDisable,
                                        &value);
            current = value == kIdleEnabled;
        }
    }
    // Both interfaces must agree: promotion allowed but a disable value of 1 gives false.
    enabled = legacy && current;
    return true;
}

bool setProcessorIdleStatesEnabled(bool enable) {
    const PowerSchemeFunctions power = loadPowerSchemeFunctions();
    if (!power.getActivePwrScheme || !power.readProcessorPwrScheme || !power.setActivePwrScheme ||
        !power.writeProcessorPwrScheme)
        return false;
    bool ok = false;
    uint32_t index = 0;
    if (power.getActivePwrScheme(&index)) {
        MachineProcessorPowerPolicy policy{};
        if (power.readProcessorPwrScheme(index, &policy)) {
            // The policy was read whole and is written back whole, so everything but the AC
            // promotion flags keeps its value.
            for (ProcessorPowerPolicyInfo& entry : policy.processorPolicyAc.policy)
                entry.flags =
                    enable ? entry.flags | POWER_ALLOW_PROMOTION : entry.flags & ~POWER_ALLOW_PROMOTION;
            // Setting the same scheme active again makes the edited policy take effect.
            if (power.writeProcessorPwrScheme(index, &policy))
                ok = power.setActivePwrScheme(index, nullptr, nullptr) != 0;
        } else {
            ok = win32::lastError().code == POWER_ERROR_NOT_SUPPORTED;
        }
    }
    const win32::OsVersion os = win32::getOsVersion();
    // Holds for 6.0 and 6.1; on 6.2 or 10.0 the legacy result is returned as it is.
    if (os.major == kNewerInterfaceMajor && os.minor < kNewerInterfaceWriteMinorLimit) {
        if (!power.powerGetActiveScheme || !power.powerWriteACValueIndex || !power.powerSetActiveScheme)
            return false;
        PowerGuid scheme{};
        // These calls return 0 on success, whereas the legacy ones return nonzero. The scheme is
        // activated only after the write succeeded, and a legacy failure is never turned into
        // success.
        if (power.powerGetActiveScheme(nullptr, &scheme) == 0 &&
            power.powerWriteACValueIndex(nullptr, &scheme, &kProcessorSettingsSubgroup,
                                         &kProcessorIdleDisable, enable ? kIdleEnabled : kIdleDisabled) == 0)
            ok = ok && power.powerSetActiveScheme(nullptr, &scheme) == 0;
    }
    return ok;
}

void DeviceConfigureFrame::askRestartAsAdministrator() {
    // OK ends the program without starting it again; Cancel leaves it running.
    if (messageBox(
            "In order for this operation to succeed the application needs to be restarted with elevated "
            "privileges. On Windows you will need to restart it either 'as Administrator' or when being "
            "logged on with a user that is part of the local administrators. If you want to terminate this "
            "application now press 'Ok'!",
            "Administrator Rights Needed", wxOK | wxCANCEL | wxICON_INFORMATION, nullptr) == wxOK)
        Close(true);
}
