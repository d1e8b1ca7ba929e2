// The power-management library's stand-in over registry state below HKLM, so that a change outlives the
// process as a power scheme does and needs the machine's rights.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/power/powrprof.h"
#include "platform/win32/Faults.h"
#include "platform/win32/LastError.h"
#include "platform/win32/Registry.h"

namespace {

using win32::RegistryKey;
using win32::RootKey;

constexpr const char* kActiveScheme = "ActiveScheme";
constexpr const char* kSchemes = "Schemes";
constexpr const char* kGuid = "Guid";
constexpr const char* kProcessorPolicy = "ProcessorPolicy";
constexpr const char* kACValueIndex = "ACValueIndex";
constexpr const char* kLegacyNotSupported = "LegacyNotSupported";
// The balanced scheme's GUID, the one index 0 has unless the state names another.
constexpr const char* kBalancedScheme = "{381B4222-F694-41F0-9685-FF5BB260DF2E}";
constexpr uint32_t kPolicyRevision = 1;
constexpr uint32_t kSuccess = 0;
constexpr int32_t kTrue = 1;
constexpr int32_t kFalse = 0;

std::mutex gLock;
// Counts per function name, starting at 0 for a name not yet seen, so the first call has number 1
// as the fault variable expects.
std::map<std::string, int64_t> gCalls;  // guarded by gLock

// True when the fault seam fails this call of the function.
bool scriptedFailure(const char* function) {
    int64_t call = 0;
    {
        std::lock_guard guard(gLock);
        call = ++gCalls[function];
    }
    return win32::scriptedFault(POWER_FAULTS_VARIABLE, function, call).has_value();
}

// Sets the last error and returns the legacy failure value in one step, so that callers can write
// it as their return expression.
int32_t legacyFailure(int code) {
    win32::setLastError(code, code == POWER_ERROR_NOT_SUPPORTED
                                  ? "The request is not supported."
                                  : "A device attached to the system is not functioning.");
    return kFalse;
}

// Readers pass false and leave the registry untouched when no state exists; writers pass true. An
// empty result means that the key could not be opened or created.
std::optional<RegistryKey> stateKey(bool create) {
    return create ? RegistryKey::create(RootKey::localMachine, POWER_STATE_KEY)
                  : RegistryKey::open(RootKey::localMachine, POWER_STATE_KEY);
}

// A value of another type or size counts as absent, so callers fall back to their default instead
// of reading a damaged number. The bytes are copied because the data is a plain byte buffer.
std::optional<uint32_t> queryDword(const RegistryKey& key, const char* name) {
    const std::optional<win32::RegistryValue> value = key.queryValue(name);
    if (!value || value->type != win32::ValueType::dword || value->data.size() != sizeof(uint32_t))
        return std::nullopt;
    uint32_t out = 0;
    std::memcpy(&out, value->data.data(), sizeof out);
    return out;
}

bool setDword(const RegistryKey& key, const char* name, uint32_t number) {
    win32::RegistryValue value{win32::ValueType::dword, std::vector<uint8_t>(sizeof number)};
    std::memcpy(value.data.data(), &number, sizeof number);
    return key.setValue(name, value);
}

// A missing state key and a missing value both mean scheme 0, so a machine without any stored
// state still has an active scheme.
uint32_t activeIndex() {
    const std::optional<RegistryKey> key = stateKey(false);
    return key ? queryDword(*key, kActiveScheme).value_or(0) : 0;
}

std::string schemePath(uint32_t index) {
    return std::string(POWER_STATE_KEY) + "\\" + kSchemes + "\\" + std::to_string(index);
}

// The text has 38 characters (32 digits, 4 hyphens, 2 braces) and fits the buffer with its
// terminator. Digits are upper case, as in kBalancedScheme; GUIDs are compared as text, so a
// stored "Guid" has to use the same form.
std::string guidText(const PowerGuid& g) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return text;
}

// Unused when POWER_WITHOUT_NEWER_INTERFACE drops its caller, hence the attribute; the same holds
// for schemeIndex and settingPath.
[[maybe_unused]] std::optional<PowerGuid> parseGuid(const std::string& text) {
    PowerGuid g{};
    // The scan writes full unsigned integers, so the 16-bit and 8-bit fields pass through wider
    // variables and are narrowed afterwards.
    unsigned d2 = 0, d3 = 0, b[8] = {};
    if (std::sscanf(text.c_str(), "{%8X-%4X-%4X-%2X%2X-%2X%2X%2X%2X%2X%2X}", &g.data1, &d2, &d3, &b[0], &b[1],
                    &b[2], &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return std::nullopt;
    g.data2 = static_cast<uint16_t>(d2);
    g.data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; ++i)
        g.data4[i] = static_cast<uint8_t>(b[i]);
    return g;
}

std::string schemeGuid(uint32_t index) {
    const std::optional<RegistryKey> key = RegistryKey::open(RootKey::localMachine, schemePath(index));
    const std::optional<std::string> guid = key ? key->queryString(kGuid) : std::nullopt;
    // The balanced default applies to index 0 alone, and a stored GUID takes precedence over it.
    return guid.value_or(index == 0 ? kBalancedScheme : "");
}

// The index of the scheme with that GUID, none when no scheme has it.
[[maybe_unused]] std::optional<uint32_t> schemeIndex(const PowerGuid* scheme) {
    if (!scheme)
        return std::nullopt;
    const std::string wanted = guidText(*scheme);
    const std::optional<RegistryKey> schemes =
        RegistryKey::open(RootKey::localMachine, std::string(POWER_STATE_KEY) + "\\" + kSchemes);
    if (schemes)
        for (const std::string& name : schemes->subkeyNames()) {
            // Subkey names are scheme numbers in decimal. A name with trailing characters, such as
            // "3x", leaves end short of the terminator and is skipped. If two schemes share a
            // GUID, the first one enumerated wins.
            char* end = nullptr;
            const unsigned long index = std::strtoul(name.c_str(), &end, 10);
            if (*end == '\0' && schemeGuid(static_cast<uint32_t>(index)) == wanted)
                return static_cast<uint32_t>(index);
        }
    // Scheme 0 exists even without a key of its own, in which case the loop cannot meet it. It is
    // matched here by its default GUID, unless the state gives index 0 another one.
    if (wanted == kBalancedScheme && schemeGuid(0) == kBalancedScheme)
        return 0;
    return std::nullopt;
}

// Everything but the revisions, the entry counts and the two permission flags stays zero. Mains
// and battery get the same values.
MachineProcessorPowerPolicy defaultPolicy() {
    MachineProcessorPowerPolicy policy{};
    policy.revision = kPolicyRevision;
    for (ProcessorPowerPolicy* p : {&policy.processorPolicyAc, &policy.processorPolicyDc}) {
        p->revision = kPolicyRevision;
        p->policyCount = POWER_POLICY_ENTRY_COUNT;
        for (ProcessorPowerPolicyInfo& entry : p->policy)
            entry.flags = POWER_ALLOW_DEMOTION | POWER_ALLOW_PROMOTION;
    }
    return policy;
}

[[maybe_unused]] std::string settingPath(uint32_t index, const PowerGuid* subgroup,
                                         const PowerGuid* setting) {
    // For scheme 0 this gives "SYSTEM\PowerStandIn\Schemes\0\{subgroup}\{setting}". Both pointers
    // are dereferenced, so callers check them for null first.
    return schemePath(index) + "\\" + guidText(*subgroup) + "\\" + guidText(*setting);
}

}  // namespace

extern "C" {

POWRPROF_API int32_t GetActivePwrScheme(uint32_t* index) {
    if (scriptedFailure("GetActivePwrScheme"))
        return legacyFailure(POWER_ERROR_GEN_FAILURE);
    if (!index)
        return legacyFailure(POWER_ERROR_GEN_FAILURE);
    *index = activeIndex();
    return kTrue;
}

// Stores the index as given; the two policy pointers are ignored. The result is the same
// "ActiveScheme" value that the GUID-based functions read.
POWRPROF_API int32_t SetActivePwrScheme(uint32_t index, const void*, const void*) {
    if (scriptedFailure("SetActivePwrScheme"))
        return legacyFailure(POWER_ERROR_GEN_FAILURE);
    const std::optional<RegistryKey> key = stateKey(true);
    return key && setDword(*key, kActiveScheme, index) ? kTrue : legacyFailure(POWER_ERROR_GEN_FAILURE);
}

POWRPROF_API int32_t ReadProcessorPwrScheme(uint32_t index, MachineProcessorPowerPolicy* policy) {
    if (scriptedFailure("ReadProcessorPwrScheme") || !policy)
        return legacyFailure(POWER_ERROR_GEN_FAILURE);
    const std::optional<RegistryKey> state = stateKey(false);
    // An absent flag reads as 0 and lets the call go on. A non-zero one ends it with error 50
    // before the policy is touched, which callers can tell from the general failure 31.
    if (state && queryDword(*state, kLegacyNotSupported).value_or(0) != 0)
        return legacyFailure(POWER_ERROR_NOT_SUPPORTED);
    const std::optional<RegistryKey> key = RegistryKey::open(RootKey::localMachine, schemePath(index));
    const std::optional<win32::RegistryValue> stored = key ? key->queryValue(kProcessorPolicy) : std::nullopt;
    // The stored bytes are copied straight into the caller's structure, so the size must match
    // exactly: 4 bytes of revision and two policies of 76 make 156. Anything else, or nothing
    // stored, yields the default policy and still counts as success.
    if (stored && stored->type == win32::ValueType::binary && stored->data.size() == sizeof *policy)
        std::memcpy(policy, stored->data.data(), sizeof *policy);
    else
        *policy = defaultPolicy();
    return kTrue;
}

POWRPROF_API int32_t WriteProcessorPwrScheme(uint32_t index, const MachineProcessorPowerPolicy* policy) {
    if (scriptedFailure("WriteProcessorPwrScheme") || !policy)
        return legacyFailure(POWER_ERROR_GEN_FAILURE);
    const std::optional<RegistryKey> key = RegistryKey::create(RootKey::localMachine, schemePath(index));
    // The structure is stored byte for byte. A change to its layout changes the size that
    // ReadProcessorPwrScheme compares, and older values of another size then read as the default.
    win32::RegistryValue value{win32::ValueType::binary, std::vector<uint8_t>(sizeof *policy)};
    std::memcpy(value.data.data(), policy, sizeof *policy);
    return key && key->setValue(kProcessorPolicy, value) ? kTrue : legacyFailure(POWER_ERROR_GEN_FAILURE);
}

#ifndef POWER_WITHOUT_NEWER_INTERFACE
POWRPROF_API uint32_t PowerGetActiveScheme(const void*, PowerGuid* scheme) {
    if (scriptedFailure("PowerGetActiveScheme") || !scheme)
        return POWER_ERROR_GEN_FAILURE;
    // Goes from the active index to its GUID text and on to the structure. Text that does not
    // parse is a failure, and the caller's GUID is left unchanged.
    const std::optional<PowerGuid> guid = parseGuid(schemeGuid(activeIndex()));
    if (!guid)
        return POWER_ERROR_GEN_FAILURE;
    *scheme = *guid;
    return kSuccess;
}

POWRPROF_API uint32_t PowerSetActiveScheme(const void*, const PowerGuid* scheme) {
    if (scriptedFailure("PowerSetActiveScheme"))
        return POWER_ERROR_GEN_FAILURE;
    // The GUID is translated back to an index, so both interfaces share one stored choice: a
    // scheme set here is what GetActivePwrScheme returns. A null or unknown GUID gives no index
    // and fails.
    const std::optional<uint32_t> index = schemeIndex(scheme);
    const std::optional<RegistryKey> key = stateKey(true);
    return index && key && setDword(*key, kActiveScheme, *index) ? kSuccess : POWER_ERROR_GEN_FAILURE;
}

POWRPROF_API uint32_t PowerReadACValueIndex(const void*, const PowerGuid* scheme, const PowerGuid* subgroup,
                                            const PowerGuid* setting, uint32_t* value) {
    if (scriptedFailure("PowerReadACValueIndex") || !subgroup || !setting || !value)
        return POWER_ERROR_GEN_FAILURE;
    const std::optional<uint32_t> index = schemeIndex(scheme);
    if (!index)
        return POWER_ERROR_GEN_FAILURE;
    // A setting that was never written has no key and reads as 0 with success; an unknown scheme,
    // by contrast, was refused above.
    const std::optional<RegistryKey> key =
        RegistryKey::open(RootKey::localMachine, settingPath(*index, subgroup, setting));
    *value = key ? queryDword(*key, kACValueIndex).value_or(0) : 0;
    return kSuccess;
}

POWRPROF_API uint32_t PowerWriteACValueIndex(const void*, const PowerGuid* scheme, const PowerGuid* subgroup,
                                             const PowerGuid* setting, uint32_t value) {
    if (scriptedFailure("PowerWriteACValueIndex") || !subgroup || !setting)
        return POWER_ERROR_GEN_FAILURE;
    const std::optional<uint32_t> index = schemeIndex(scheme);
    if (!index)
        return POWER_ERROR_GEN_FAILURE;
    // Creates the key for the setting on first use, but under an existing scheme: an unknown GUID
    // has already failed, so no scheme comes into being here.
    const std::optional<RegistryKey> key =
        RegistryKey::create(RootKey::localMachine, settingPath(*index, subgroup, setting));
    return key && setDword(*key, kACValueIndex, value) ? kSuccess : POWER_ERROR_GEN_FAILURE;
}
#endif

}  // extern "C"
