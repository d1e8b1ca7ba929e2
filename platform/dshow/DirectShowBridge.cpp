// The DirectShow module's stand-in: registrations as keys of their own below HKLM, so that they outlive the
// process and need the machine's rights, one key per serial number with the friendly name and the device's
// product, family and ID. "Register all" asks the device manager, in a session of its own, for its devices.
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devhub/devhub.h"
#include "platform/dshow/dshowbridge.h"
#include "platform/win32/Faults.h"
#include "platform/win32/Registry.h"

namespace {

constexpr const char* kDevicesKey = "SOFTWARE\\HOLVENT\\dshowbridge\\Devices";
constexpr const char* kFriendlyName = "FriendlyName";
constexpr const char* kProduct = "Product";
constexpr const char* kFamily = "Family";
constexpr const char* kDeviceID = "DeviceID";
// boundedText reads no further than this many bytes of a caller's string. Longer text is cut
// rather than refused: 5000 bytes become the first 4096.
constexpr size_t kTextLimit = 4096;

// Covers the call counters alone; the registry is read and written without it.
std::mutex gLock;
std::map<std::string, int64_t> gCalls;  // guarded by gLock

// The status the fault seam scripts for this call of the function; 0 when none.
int32_t scriptedStatus(const char* function) {
    // The count goes up on each call, scripted or not, so the k of a script counts real calls from
    // 1. The lock is released before the script is looked up.
    int64_t call = 0;
    {
        std::lock_guard guard(gLock);
        call = ++gCalls[function];
    }
    const std::optional<std::string> status = win32::scriptedFault(DSA_FAULTS_VARIABLE, function, call);
    // A script text that does not start with a number parses as 0, which callers take as "no
    // fault", and the call then runs normally.
    return status ? static_cast<int32_t>(std::strtol(status->c_str(), nullptr, 10)) : 0;
}

// An unset or empty variable matches no serial, so the seams stay off by default.
bool isSeamSerial(const char* variable, const std::string& serial) {
    const char* value = std::getenv(variable);
    return value && *value && serial == value;
}

std::vector<std::string> registeredSerials() {
    // When the parent key cannot be opened the list is empty, so a machine without registrations
    // has a count of 0 and no error.
    const std::optional<win32::RegistryKey> devices =
        win32::RegistryKey::open(win32::RootKey::localMachine, kDevicesKey);
    return devices ? devices->subkeyNames() : std::vector<std::string>();
}

std::string boundedText(const char* text) {
    return text ? std::string(text, strnlen(text, kTextLimit)) : std::string();
}

int32_t registerDevice(int32_t id, const std::string& product, const std::string& name,
                       const std::string& serial, const std::string& family) {
    // The serial becomes the key's name and the friendly name is what callers list, so neither may
    // be empty. Product and family may be.
    if (serial.empty() || name.empty())
        return DSA_E_INVALID_ARGUMENT;
    const std::optional<win32::RegistryKey> key =
        win32::RegistryKey::create(win32::RootKey::localMachine, std::string(kDevicesKey) + "\\" + serial);
    if (!key)
        return DSA_E_STORE;
    // The ID is stored as its four raw bytes, so a negative ID keeps its bit pattern.
    win32::RegistryValue value{win32::ValueType::dword, std::vector<uint8_t>(4)};
    std::memcpy(value.data.data(), &id, sizeof id);
    // The chain stops at the first value that fails to be written, and the whole registration then
    // reports DSA_E_STORE.
    const bool written = key->setString(kFriendlyName, name) && key->setString(kProduct, product) &&
                         key->setString(kFamily, family) && key->setValue(kDeviceID, value);
    return written ? 0 : DSA_E_STORE;
}

// A device's text property, empty when it has none.
std::string readDeviceText(HOBJ device, const char* name) {
    HOBJ property = DEVHUB_INVALID_HANDLE;
    if (devhubFindComponent(device, name, &property, DEVHUB_SEARCH_SKIP_LISTS, 1) != 0)
        return std::string();
    char buffer[256] = "";
    size_t size = sizeof buffer;
    if (devhubReadStrings(property, buffer, &size, nullptr, 0) != 0)
        return std::string();
    // strnlen bounds the text even if the buffer was filled to its last byte without a terminating
    // zero.
    return std::string(buffer, strnlen(buffer, sizeof buffer));
}

// A device without the property is registered with ID 0.
int32_t readDeviceID(HOBJ device) {
    HOBJ property = DEVHUB_INVALID_HANDLE;
    int32_t id = 0;
    if (devhubFindComponent(device, kDeviceID, &property, DEVHUB_SEARCH_SKIP_LISTS, 1) == 0)
        devhubReadInts(property, &id, 0);
    return id;
}

}  // namespace

extern "C" {

DSA_API int32_t DSA_GetDeviceCount(uint32_t* count) {
    // The script is consulted before the arguments are checked, so a scripted status comes back
    // even for a null count.
    if (const int32_t status = scriptedStatus("DSA_GetDeviceCount"))
        return status;
    if (!count)
        return DSA_E_INVALID_ARGUMENT;
    *count = static_cast<uint32_t>(registeredSerials().size());
    return 0;
}

DSA_API int32_t DSA_GetDeviceInfo(uint32_t index, uint32_t type, char* buffer, int64_t* size, int32_t) {
    if (const int32_t status = scriptedStatus("DSA_GetDeviceInfo"))
        return status;
    if (!size || *size < 0 || (type != DSA_INFO_SERIAL && type != DSA_INFO_FRIENDLY_NAME))
        return DSA_E_INVALID_ARGUMENT;
    // The serials are listed afresh on each call and the index counts into that listing, so an
    // index is good only as long as no registration is added or removed in between.
    const std::vector<std::string> serials = registeredSerials();
    if (index >= serials.size())
        return DSA_E_NO_SUCH_DEVICE;
    const std::string& serial = serials[index];
    std::string text = serial;
    if (type == DSA_INFO_FRIENDLY_NAME) {
        const std::optional<win32::RegistryKey> key =
            win32::RegistryKey::open(win32::RootKey::localMachine, std::string(kDevicesKey) + "\\" + serial);
        const std::optional<std::string> name = key ? key->queryString(kFriendlyName) : std::nullopt;
        // A registration whose friendly name cannot be read yields an empty text, not an error.
        text = name.value_or(std::string());
    }
    if (type == DSA_INFO_SERIAL && isSeamSerial(DSA_EMPTY_SERIAL_VARIABLE, serial)) {
        *size = 0;
        return 0;
    }
    const bool terminated = !isSeamSerial(DSA_NO_TERMINATOR_VARIABLE, serial);
    // For the serial "A12" this is 4 bytes, or 3 when the seam drops the terminating zero.
    const int64_t needed = static_cast<int64_t>(text.size()) + (terminated ? 1 : 0);
    // A null buffer is a size query and succeeds; a buffer that is too short gets the same size
    // but an error, and nothing is copied. Callers can ask first, allocate, then call again.
    if (!buffer || *size < needed) {
        *size = needed;
        return buffer ? DSA_E_BUFFER_TOO_SMALL : 0;
    }
    std::memcpy(buffer, text.data(), text.size());
    if (terminated)
        buffer[text.size()] = '\0';
    *size = needed;
    return 0;
}

#ifndef DSA_WITHOUT_REGISTER_DEVICE
DSA_API int32_t DSA_RegisterDevice(int32_t deviceID, const char* product, const char* friendlyName,
                                   const char* serial, const char* family) {
    if (const int32_t status = scriptedStatus("DSA_RegisterDevice"))
        return status;
    // Null texts arrive in registerDevice as empty ones, so a null serial or friendly name ends as
    // DSA_E_INVALID_ARGUMENT.
    return registerDevice(deviceID, boundedText(product), boundedText(friendlyName), boundedText(serial),
                          boundedText(family));
}
#endif

DSA_API int32_t DSA_UnregisterDevice(const char* serial) {
    if (const int32_t status = scriptedStatus("DSA_UnregisterDevice"))
        return status;
    const std::string name = boundedText(serial);
    if (name.empty())
        return DSA_E_INVALID_ARGUMENT;
    // Removes the whole key, values included. A failed removal is reported as an unknown device.
    return win32::RegistryKey::remove(win32::RootKey::localMachine, std::string(kDevicesKey) + "\\" + name)
               ? 0
               : DSA_E_NO_SUCH_DEVICE;
}

DSA_API int32_t DSA_RegisterAllDevices(int32_t) {
    if (const int32_t status = scriptedStatus("DSA_RegisterAllDevices"))
        return status;
    HOBJ list = DEVHUB_INVALID_HANDLE;
    // From here on the session is open, so each way out must pass devhubClose; the loop leaves by
    // break and not by return.
    if (devhubInit(&list) != 0)
        return DSA_E_DEVICE_MANAGER;
    int32_t result = 0;
    for (int32_t i = 0;; ++i) {
        HOBJ device = DEVHUB_INVALID_HANDLE;
        // The running number i picks the i-th match of the wildcard, and the first miss ends the
        // list.
        if (devhubFindDevice(&device, dmdsmSerial, "*", i, '*') != 0 || device == DEVHUB_INVALID_HANDLE)
            break;
        const std::string serial = readDeviceText(device, "Serial");
        const std::string product = readDeviceText(device, "Product");
        // Calls the internal registerDevice, so it neither advances the call counter of
        // DSA_RegisterDevice nor depends on that export being built.
        const int32_t status = registerDevice(readDeviceID(device), product, product + "_" + serial, serial,
                                              readDeviceText(device, "Family"));
        // One failing device does not stop the rest; the last failure is what the caller sees.
        if (status != 0)
            result = status;
    }
    devhubClose();
    return result;
}

DSA_API int32_t DSA_UnregisterAllDevices(int32_t) {
    if (const int32_t status = scriptedStatus("DSA_UnregisterAllDevices"))
        return status;
    int32_t result = 0;
    // The loop runs over a copy of the names, so removing keys does not disturb it. It goes on
    // after a failure, and with nothing registered the result is 0.
    for (const std::string& serial : registeredSerials())
        if (!win32::RegistryKey::remove(win32::RootKey::localMachine,
                                        std::string(kDevicesKey) + "\\" + serial))
            result = DSA_E_STORE;
    return result;
}

}  // extern "C"
