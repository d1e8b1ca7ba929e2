// The C exports of the device manager: argument checks and the one translation of errors into result codes.
#include "platform/devhub/devhub.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/devhub/ClientSeams.h"
#include "platform/devhub/DevhubError.h"
#include "platform/devhub/DeviceManager.h"
#include "platform/devhub/StoreAccess.h"
#include "platform/devhub/devhubTestSeams.h"
#include "platform/featstore/featstore.h"

namespace kz::devhub {
namespace {

// Upper bound for devhubAllocImageBuffer: 64 channels are accepted, 65 are refused.
constexpr int32_t kMaxImageBufferChannels = 64;

// The last error belongs to the calling thread, so parallel clients do not overwrite each other's
// text. A successful call does not clear it; it is meaningful after a failure or a negative method
// result.
thread_local int32_t tLastCode = 0;
thread_local std::string tLastText;

void setLastError(int32_t code, const std::string& text) {
    tLastCode = code;
    tLastText = text;
}

// Runs an export's body; every failure becomes its code and the calling thread's last error.
template <typename Body>
int32_t guarded(const char* exportName, Body&& body) {
    // Asked before the body runs, so an injected fault leaves the store and the device manager
    // untouched and looks to the client like a real failure.
    if (const std::optional<InjectedFault> fault = ClientSeams::instance().beforeCall(exportName)) {
        setLastError(fault->code, fault->text);
        return fault->code;
    }
    // No exception may leave an extern "C" export, hence the final catch-all. The handler for
    // bad_alloc has to stand before the one for std::exception, its base class, or it would never
    // be reached.
    try {
        body();
        return DEVHUB_OK;
    } catch (const DevhubError& e) {
        setLastError(e.code(), e.text());
        // Returns the error's own code, while exceptions of other types share
        // DEVHUB_INTERNAL_ERROR and differ just in their text.
        return e.code();
    } catch (const std::bad_alloc&) {
        setLastError(DEVHUB_INTERNAL_ERROR, "Out of memory");
    } catch (const std::exception& e) {
        setLastError(DEVHUB_INTERNAL_ERROR, e.what());
    } catch (...) {
        setLastError(DEVHUB_INTERNAL_ERROR, "Unknown exception");
    }
    return DEVHUB_INTERNAL_ERROR;
}

template <typename T>
T& require(T* pointer, const char* what) {
    // Turns a null pointer into an error code and otherwise gives a reference, so that callers
    // check and bind in one step.
    if (!pointer)
        throw DevhubError(DEVHUB_MISSING_ARGUMENT, formatText("The argument '%s' is missing", what));
    return *pointer;
}

// Checks the out argument before the work runs, so that a missing one changes nothing.
template <typename T, typename Work>
void deliver(T* out, const char* what, Work&& work) {
    T& target = require(out, what);
    // The assignment happens after work has returned. If work throws, the caller's variable keeps
    // its old value, unlike in the exports that first set a handle to DEVHUB_INVALID_HANDLE.
    target = work();
}

const char* requireText(const char* text, const char* what) {
    // Refuses null but lets an empty text through.
    return &require(text, what);
}

// Copies text with its zero into a caller's buffer of *size bytes; -2031 and the size needed when it is
// short.
void copyOut(const std::string& text, char* buffer, size_t& size) {
    const size_t needed = text.size() + 1;
    // "abc" needs 4 bytes with its zero. With a size of 3, or with no buffer at all, size becomes
    // 4 and nothing is copied, so the caller can allocate and call again.
    if (!buffer || size < needed) {
        size = needed;
        throw DevhubError(DEVHUB_INPUT_BUFFER_TOO_SMALL,
                          formatText("The buffer was too small for the result (%zu bytes needed)", needed));
    }
    std::memcpy(buffer, text.c_str(), needed);
    // On success size is the number of bytes written, again with the zero.
    size = needed;
}

bool kindWanted(int32_t type, int32_t mode) {
    if (type == DEVHUB_CT_LIST)
        return (mode & DEVHUB_SEARCH_SKIP_LISTS) == 0;
    if (type == DEVHUB_CT_METHOD)
        return (mode & DEVHUB_SEARCH_SKIP_METHODS) == 0;
    // What is neither list nor method counts as a property here.
    return (mode & DEVHUB_SEARCH_SKIP_PROPERTIES) == 0;
}

// Each character of delimiters separates on its own, and empty parts are dropped: "/a//b" split at
// "/" gives "a" and "b". An empty text gives no parts.
std::vector<std::string> split(const std::string& text, const std::string& delimiters) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        // Without a further delimiter find_first_of returns npos; min turns that into the end of
        // the text, so the last part is taken and the loop then ends.
        const size_t end = std::min(text.find_first_of(delimiters, start), text.size());
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

// Breadth first, so that the entry nearest to the base wins; level 1 are the base's own entries.
HOBJ searchBelow(HOBJ base, const std::string& name, int32_t mode, int32_t depth, bool listWanted) {
    std::vector<HOBJ> level{base};
    // Ends when a level has no lists to descend into, which also covers an empty base.
    for (int32_t d = 1; !level.empty(); ++d) {
        std::vector<HOBJ> next;
        for (HOBJ list : level) {
            for (HOBJ h = store::firstChild(list); h != DEVHUB_INVALID_HANDLE; h = store::nextSibling(h)) {
                const int32_t type = store::type(h);
                // An inner part of a path has to be a list, whatever the skip flags in mode say;
                // the flags apply to the last part.
                if (store::name(h) == name && (listWanted ? type == DEVHUB_CT_LIST : kindWanted(type, mode)))
                    return h;
                // The skip flags do not stop the descent: lists that may not match are still
                // searched. With depth 2 the base's entries and those of their lists are seen; a
                // depth of 0 or less works like 1.
                if (type == DEVHUB_CT_LIST && d < std::max(depth, 1))
                    next.push_back(h);
            }
        }
        level.swap(next);
    }
    return DEVHUB_INVALID_HANDLE;
}

// Resolves a path such as "A/B" part by part. Just the first part is searched down to depth; the
// following parts must be direct entries of the list found before. The first match is final: if
// that "A" has no "B", no other "A" is tried.
HOBJ findComponent(HOBJ base, const std::string& path, int32_t mode, int32_t depth) {
    const std::vector<std::string> parts = split(path, "/");
    // An empty path, or one made of slashes alone, finds nothing and is not an error.
    if (parts.empty())
        return DEVHUB_INVALID_HANDLE;
    HOBJ h = searchBelow(base, parts[0], mode, depth, parts.size() > 1);
    for (size_t i = 1; i < parts.size() && h != DEVHUB_INVALID_HANDLE; ++i)
        h = searchBelow(h, parts[i], mode, 1, i + 1 < parts.size());
    return h;
}

FeatInfoRecord parameterRecord(char letter, const std::string& text, size_t number,
                               const std::string& method) {
    const char* begin = text.c_str();
    char* end = nullptr;
    // The strto functions set errno on overflow but never reset it, so a value left from earlier
    // would be taken for a failure of this conversion.
    errno = 0;
    FeatInfoRecord record{};
    switch (letter) {
        case 'i': {
            // Base 0 accepts the C prefixes: "0x10" is 16 and "010" is 8.
            const long long v = std::strtoll(begin, &end, 0);
            // strtoll checks the 64-bit range alone. Setting errno sends a value such as
            // 3000000000 to the same rejection as a real overflow.
            if (v < INT32_MIN || v > INT32_MAX)
                errno = ERANGE;
            record = {ctPropInt, 0, v};
            break;
        }
        case 'I':
            record = {ctPropInt64, 0, static_cast<int64_t>(std::strtoll(begin, &end, 0))};
            break;
        case 'p':
            record = {ctPropPtr, 0, static_cast<int64_t>(std::strtoull(begin, &end, 0))};
            break;
        case 'f':
        case 'd': {
            const double v = std::strtod(begin, &end);
            record = {ctPropFloat, 0, 0};
            // The record has one integer field for all types, so a double is stored by its bits
            // and not by its value.
            std::memcpy(&record.value, &v, sizeof v);
            break;
        }
        default:  // 's', and parameters beyond the signature
            // Holds a pointer into text, so the caller's string must outlive the record. Text
            // parameters skip the number checks below.
            return {ctPropString, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(begin))};
    }
    // Callers end a number with a line break, as text from a stream does.
    while (end && end != begin && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    // The whole text has to be used up. "12" followed by a line break passes, while "12x" and
    // "1.5" for an integer stop early and are refused. With end at begin there was no number at
    // all.
    if (errno != 0 || end == begin || *end != '\0') {
        throw DevhubError(FEAT_E_INVALID_INPUT_PARAMETER,
                          formatText("Parameter %zu ('%s') of method '%s' does not fit its type '%c'", number,
                                     text.c_str(), method.c_str(), letter));
    }
    return record;
}

int32_t callMethod(HOBJ method, const char* parameters, const char* delimiters) {
    // Checked first, so that a wrong handle gives a clear code instead of a failure while the
    // parameters are converted.
    if (store::type(method) != DEVHUB_CT_METHOD) {
        throw DevhubError(FEAT_E_NOT_A_METHOD,
                          formatText("Component '%s' is not a method. Unable to perform function "
                                     "call operation",
                                     store::name(method).c_str()));
    }
    const std::string name = store::name(method);
    // The signature follows the last '@': its first letter is the result type, the others are the
    // parameters. For "LoadSettings@isii" the parameter types are "sii". Without '@' the string is
    // empty and the parameters go as text.
    const size_t at = name.rfind('@');
    const std::string parameterTypes =
        at == std::string::npos || at + 2 > name.size() ? "" : name.substr(at + 2);
    // The texts stay alive until the call returned: text records point into them.
    const std::vector<std::string> texts =
        split(parameters ? parameters : "", delimiters && *delimiters ? delimiters : " ");
    std::vector<FeatInfoRecord> records;
    for (size_t i = 0; i < texts.size(); ++i)
        records.push_back(
            parameterRecord(i < parameterTypes.size() ? parameterTypes[i] : 's', texts[i], i, name));
    // Clears the store's error text, so that after the call a text with the same code cannot stem
    // from an earlier failure.
    FeatSetErrorText(0, "");
    const int32_t result = store::callMethod(method, records);
    if (result < 0) {
        // A failing method is a result, not a failure of the call; its text becomes this thread's last error.
        int32_t code = 0;
        char text[1024];
        int64_t size = sizeof text;
        // The text counts just if it is present, not empty and set for this very result; otherwise
        // the general text of the code stands in.
        const bool hasText =
            FeatGetLastErrorText(&code, text, &size) == 0 && code == result && text[0] != '\0';
        setLastError(result, hasText ? text : devhubErrorCodeText(result));
    }
    // A negative result is returned as well: devhubCallMethod then reports DEVHUB_OK and the
    // client finds the failure in the method's result and the last error.
    return result;
}

// A setting method of an open device ("LoadSettings@isii", "SaveSettings@isii"): its result is the result.
void callSettingMethod(HOBJ driver, const char* methodName, const char* setting, int32_t flags,
                       int32_t scope) {
    const HOBJ methods = DeviceManager::instance().findList(driver, nullptr, dmltMethods);
    // The lookup uses the full name with its signature, so a method of that name with other
    // parameter types is not found. This guarantees that the three records below fit.
    const HOBJ method = store::findChild(methods, methodName);
    if (method == DEVHUB_INVALID_HANDLE)
        throw DevhubError(DEVHUB_NOT_SUPPORTED, formatText("The driver offers no method '%s'", methodName));
    // Keeps the text alive for the pointer in the first record until the method has returned.
    const std::string name = setting;
    std::vector<FeatInfoRecord> records{
        {ctPropString, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(name.c_str()))},
        {ctPropInt, 0, flags},
        {ctPropInt, 0, scope}};
    FeatSetErrorText(0, "");
    const int32_t result = store::callMethod(method, records);
    // Here a positive result is a failure too, unlike in callMethod, where just negative ones are.
    // check throws it, so it becomes the export's own result code.
    if (result != 0)
        store::check(result);
}

std::string stringParameter(HOBJ h, int32_t selector, int32_t index) {
    switch (selector) {
        case dmspName:
            return store::name(h);
        case dmspDocString:
            return store::docString(h);
        case dmspDisplayName:
            return store::displayName(h);
        case dmspValueAsString:
            // The index matters for this selector alone. The null format means that the caller
            // asked for none.
            return store::valueAsString(h, nullptr, index);
        case dmspTypeName: {
            const int32_t type = store::type(h);
            if (type == DEVHUB_CT_LIST)
                return "list";
            if (type == DEVHUB_CT_METHOD)
                return "method";
            // The value type sits in the low 16 bits. Codes other than the four numeric ones are
            // reported as "string".
            switch (type & 0xFFFF) {
                case ctPropInt:
                    return "int";
                case ctPropInt64:
                    return "int64";
                case ctPropFloat:
                    return "double";
                case ctPropPtr:
                    return "pointer";
                default:
                    return "string";
            }
        }
        default:
            throw DevhubError(DEVHUB_INVALID_ARGUMENT,
                              formatText("Unknown string parameter selector %d", selector));
    }
}

// Pointer properties are refused too, although store::readInt64 would read them.
void requireInteger(HOBJ h) {
    const int32_t t = store::valueType(h);
    if (t != ctPropInt && t != ctPropInt64) {
        throw DevhubError(
            FEAT_E_INVALID_VALUE_TYPE,
            formatText("Property '%s' does not support this value type", store::name(h).c_str()));
    }
}

template <typename Value>
void readDictionary(HOBJ h, char** texts, size_t textSize, Value* values, size_t count) {
    requireInteger(h);
    // Takes the smaller of dictionary and caller's arrays: 3 entries and room for 10 fill 3, and
    // the rest stays untouched. The number filled is not reported; devhubDictSize gives it.
    const uint32_t n = std::min<size_t>(store::dictSize(h), count);
    bool tooSmall = false;
    for (uint32_t i = 0; i < n; ++i) {
        // Either array may be null when the caller wants just the other one.
        if (texts) {
            const std::string text = store::dictText(h, i);
            // A short or missing buffer is skipped, and the loop goes on. Fitting texts and the
            // values are therefore filled in before the error is thrown at the end.
            if (!texts[i] || text.size() + 1 > textSize) {
                tooSmall = true;
            } else {
                std::memcpy(texts[i], text.c_str(), text.size() + 1);
            }
        }
        if (values)
            values[i] = static_cast<Value>(store::dictIntValue(h, i));
    }
    if (tooSmall) {
        throw DevhubError(DEVHUB_INPUT_BUFFER_TOO_SMALL,
                          formatText("The text buffers of %zu bytes are too small for the dictionary of '%s'",
                                     textSize, store::name(h).c_str()));
    }
}

void freeImageBuffer(TDevhubImageBuffer** buffer) {
    // A reference to the caller's own pointer, so that setting it to null below reaches the
    // caller. A second call with the same variable then does nothing.
    TDevhubImageBuffer*& record = require(buffer, "buffer");
    if (record) {
        // The channel array was allocated separately and must go first, while the record that
        // points to it still exists.
        delete[] record->channels;
        delete record;
        record = nullptr;
    }
}

}  // namespace
}  // namespace kz::devhub

using namespace kz::devhub;

extern "C" {

int32_t devhubInit(HOBJ* deviceList) {
    return guarded("devhubInit", [&] {
        // Runs before the argument check and before the device manager starts, so a bad
        // environment is reported even if deviceList is missing.
        if (const std::optional<std::string> error = ClientSeams::instance().environmentError())
            throw DevhubError(DEVHUB_INVALID_ARGUMENT, *error);
        deliver(deviceList, "deviceList", [&] { return DeviceManager::instance().init(); });
    });
}

int32_t devhubClose(void) {
    return guarded("devhubClose", [] { DeviceManager::instance().close(); });
}

int32_t devhubOpenDevice(HOBJ device, HOBJ* driver) {
    return guarded("devhubOpenDevice", [&] {
        HOBJ& out = require(driver, "driver");
        // Set before the work, so that after a failure the caller holds an invalid handle and not
        // an old one.
        out = DEVHUB_INVALID_HANDLE;
        out = DeviceManager::instance().openDevice(device);
    });
}

int32_t devhubCloseDevice(HOBJ driver, HOBJ device) {
    return guarded("devhubCloseDevice", [&] { DeviceManager::instance().closeDevice(driver, device); });
}

int32_t devhubFindDevice(HOBJ* device, int32_t mode, const char* text, int32_t index, char wildcard) {
    return guarded("devhubFindDevice", [&] {
        HOBJ& out = require(device, "device");
        out = DEVHUB_INVALID_HANDLE;
        // The text is checked after the handle has been reset, so a missing text also leaves
        // DEVHUB_INVALID_HANDLE behind.
        out = DeviceManager::instance().findDevice(mode, requireText(text, "text"), index, wildcard);
    });
}

int32_t devhubDeviceCount(uint32_t* count) {
    return guarded("devhubDeviceCount",
                   [&] { deliver(count, "count", [&] { return DeviceManager::instance().deviceCount(); }); });
}

int32_t devhubGetDriverHandle(HOBJ device, HOBJ* driver) {
    return guarded("devhubGetDriverHandle", [&] {
        HOBJ& out = require(driver, "driver");
        out = DEVHUB_INVALID_HANDLE;
        out = DeviceManager::instance().driverOf(device);
    });
}

// The two parameters have no effect; they are part of the exported signature.
int32_t devhubUpdateDeviceList(int32_t, int32_t) {
    return guarded("devhubUpdateDeviceList", [] { DeviceManager::instance().updateDeviceList(); });
}

int32_t devhubSetDeviceID(HOBJ device, int32_t id) {
    return guarded("devhubSetDeviceID", [&] {
        DeviceManager::instance().setParam(device, DEVHUB_PARAM_SET_DEVICE_ID, id,
                                           "Setting the device ID is not supported");
    });
}

int32_t devhubUpdateFirmware(HOBJ device) {
    return guarded("devhubUpdateFirmware", [&] {
        // This order carries no value, hence the 0 where devhubSetDeviceID passes the new ID.
        DeviceManager::instance().setParam(device, DEVHUB_PARAM_UPDATE_FIRMWARE, 0,
                                           "Updating the firmware is not supported");
    });
}

// Does not go through guarded, which would replace the stored error when this call fails. So it
// cannot be hit by an injected fault either.
int32_t devhubErrorText(int32_t* code, char* buffer, size_t* size) {
    // Answers without touching the last error, so that a short buffer can be retried.
    if (!size)
        return DEVHUB_MISSING_ARGUMENT;
    // The code is delivered even when the buffer is missing or too short.
    if (code)
        *code = tLastCode;
    const size_t needed = tLastText.size() + 1;
    // A missing buffer is a plain question for the size and succeeds, whereas copyOut reports it
    // as too small.
    if (!buffer) {
        *size = needed;
        return DEVHUB_OK;
    }
    if (*size < needed) {
        *size = needed;
        return DEVHUB_INPUT_BUFFER_TOO_SMALL;
    }
    std::memcpy(buffer, tLastText.c_str(), needed);
    *size = needed;
    return DEVHUB_OK;
}

int32_t devhubFindList(HOBJ driver, const char* name, int32_t listType, int32_t, HOBJ* list) {
    return guarded("devhubFindList", [&] {
        HOBJ& out = require(list, "list");
        out = DEVHUB_INVALID_HANDLE;
        out = DeviceManager::instance().findList(driver, name, listType);
    });
}

int32_t devhubLoadSetting(HOBJ driver, const char* name, int32_t storageFlags, int32_t scope) {
    return guarded("devhubLoadSetting", [&] {
        // A missing name is refused before the driver is asked for its methods.
        callSettingMethod(driver, "LoadSettings@isii", requireText(name, "name"), storageFlags, scope);
    });
}

int32_t devhubSaveSetting(HOBJ driver, const char* name, int32_t storageFlags, int32_t scope) {
    return guarded("devhubSaveSetting", [&] {
        callSettingMethod(driver, "SaveSettings@isii", requireText(name, "name"), storageFlags, scope);
    });
}

int32_t devhubDeleteList(const char* name, int32_t storageFlags, int32_t scope) {
    return guarded("devhubDeleteList", [&] {
        // Goes straight to the store and needs no driver handle, unlike loading and saving, which
        // call a method of the open device.
        store::check(FeatDeleteSetting(requireText(name, "name"), storageFlags, scope, FEAT_ACCESS_CLIENT));
    });
}

int32_t devhubAllocImageBuffer(TDevhubImageBuffer** buffer, int32_t channelCount) {
    return guarded("devhubAllocImageBuffer", [&] {
        TDevhubImageBuffer*& out = require(buffer, "buffer");
        if (channelCount < 0 || channelCount > kMaxImageBufferChannels)
            throw DevhubError(DEVHUB_INVALID_ARGUMENT, formatText("Invalid channel count %d", channelCount));
        // Handed to the caller, who gives it back through devhubFreeImageBuffer.
        auto record = std::make_unique<TDevhubImageBuffer>();
        // Both allocations are held by unique_ptr until they have succeeded, so running out of
        // memory leaks nothing. The elements are value-initialised, and 0 channels is a valid
        // count.
        auto channels = std::make_unique<TDevhubChannelData[]>(static_cast<size_t>(channelCount));
        record->channelCount = channelCount;
        record->channels = channels.release();
        // Written last: after a failure the caller's pointer is unchanged.
        out = record.release();
    });
}

int32_t devhubFreeImageBuffer(TDevhubImageBuffer** buffer) {
    return guarded("devhubFreeImageBuffer", [&] { freeImageBuffer(buffer); });
}

int32_t devhubReleaseImageBuffer(TDevhubImageBuffer** buffer) {
    // Does the same as devhubFreeImageBuffer; either one may be called, and with the same variable
    // even both.
    return guarded("devhubReleaseImageBuffer", [&] { freeImageBuffer(buffer); });
}

// Both modes give FEAT_E_COMPONENT_ID_INVALID for a bad handle. DEVHUB_CHECK also records the
// error text, while DEVHUB_TEST is a quiet question that keeps the thread's last error.
int32_t devhubCheckHandle(HOBJ component, int32_t mode) {
    if (mode == DEVHUB_TEST) {
        // Answers without a last-error text, unless a fault was injected.
        if (const std::optional<InjectedFault> fault =
                ClientSeams::instance().beforeCall("devhubCheckHandle")) {
            setLastError(fault->code, fault->text);
            return fault->code;
        }
        return store::isValid(component) ? int32_t{DEVHUB_OK} : int32_t{FEAT_E_COMPONENT_ID_INVALID};
    }
    return guarded("devhubCheckHandle", [&] {
        if (mode != DEVHUB_CHECK)
            throw DevhubError(DEVHUB_INVALID_ARGUMENT, formatText("Invalid check mode %d", mode));
        store::requireValid(component);
    });
}

int32_t devhubChangedCounter(HOBJ component, uint32_t* counter) {
    return guarded("devhubChangedCounter",
                   [&] { deliver(counter, "counter", [&] { return store::changeCounter(component); }); });
}

int32_t devhubComponentFlags(HOBJ component, int32_t* flags) {
    return guarded("devhubComponentFlags",
                   [&] { deliver(flags, "flags", [&] { return store::flags(component); }); });
}

int32_t devhubComponentType(HOBJ component, int32_t* type) {
    return guarded("devhubComponentType",
                   [&] { deliver(type, "type", [&] { return store::type(component); }); });
}

int32_t devhubNextSibling(HOBJ component, HOBJ* next) {
    return guarded("devhubNextSibling",
                   [&] { deliver(next, "next", [&] { return store::nextSibling(component); }); });
}

int32_t devhubFirstChild(HOBJ list, HOBJ* first) {
    return guarded("devhubFirstChild",
                   [&] { deliver(first, "first", [&] { return store::firstChild(list); }); });
}

int32_t devhubParent(HOBJ component, HOBJ* parent) {
    return guarded("devhubParent",
                   [&] { deliver(parent, "parent", [&] { return store::parent(component); }); });
}

int32_t devhubListSize(HOBJ list, uint32_t* count) {
    return guarded("devhubListSize", [&] { deliver(count, "count", [&] { return store::listSize(list); }); });
}

int32_t devhubFindComponent(HOBJ base, const char* name, HOBJ* found, int32_t mode, int32_t depth) {
    return guarded("devhubFindComponent", [&] {
        HOBJ& out = require(found, "found");
        out = DEVHUB_INVALID_HANDLE;
        // A component that is not found is no failure: the call succeeds and found holds
        // DEVHUB_INVALID_HANDLE.
        out = findComponent(base, requireText(name, "name"), mode, depth);
    });
}

int32_t devhubGetStringParam(HOBJ component, int32_t selector, char** text, devhubStringAllocator allocator,
                             int32_t, int32_t param2) {
    return guarded("devhubGetStringParam", [&] {
        char*& out = require(text, "text");
        if (!allocator)
            throw DevhubError(DEVHUB_MISSING_ARGUMENT, "The argument 'allocator' is missing");
        const std::string value = stringParameter(component, selector, param2);
        // The client's allocator receives the text and its size with the zero, so "abc" comes with
        // 4. It runs after the value was read, so nothing is allocated when reading fails.
        out = allocator(value.c_str(), value.size() + 1);
    });
}

int32_t devhubWriteInts(HOBJ property, int32_t value, int32_t index) {
    // Also serves 64-bit properties, as the value is widened; writeInt64 picks the width from the
    // property.
    return guarded("devhubWriteInts", [&] { store::writeInt64(property, value, index); });
}

int32_t devhubReadInts(HOBJ property, int32_t* value, int32_t index) {
    return guarded("devhubReadInts", [&] {
        int32_t& out = require(value, "value");
        // Narrower than devhubReadInt64s, which reads pointer properties as well.
        requireInteger(property);
        const int64_t v = store::readInt64(property, index);
        // A 64-bit property may be read here as long as its present value fits. 3000000000 gives
        // "too large", and the caller's variable stays unchanged.
        if (v < INT32_MIN || v > INT32_MAX) {
            throw DevhubError(v > INT32_MAX ? FEAT_E_VAL_TOO_LARGE : FEAT_E_VAL_TOO_SMALL,
                              formatText("Value %lld of '%s' does not fit 32 bits", static_cast<long long>(v),
                                         store::name(property).c_str()));
        }
        out = static_cast<int32_t>(v);
    });
}

int32_t devhubWriteInt64s(HOBJ property, int64_t value, int32_t index) {
    return guarded("devhubWriteInt64s", [&] { store::writeInt64(property, value, index); });
}

int32_t devhubReadInt64s(HOBJ property, int64_t* value, int32_t index) {
    return guarded("devhubReadInt64s",
                   [&] { deliver(value, "value", [&] { return store::readInt64(property, index); }); });
}

int32_t devhubWriteStrings(HOBJ property, const char* text, int32_t index) {
    return guarded("devhubWriteStrings",
                   [&] { store::writeText(property, requireText(text, "text"), index); });
}

int32_t devhubReadStrings(HOBJ property, char* buffer, size_t* size, const char* format, int32_t index) {
    return guarded("devhubReadStrings", [&] {
        size_t& capacity = require(size, "size");
        // An empty format counts as none. The value is formatted anew on each call, so a size
        // learned from a short buffer can be outdated if the value changes before the retry.
        copyOut(store::valueAsString(property, format && *format ? format : nullptr, index), buffer,
                capacity);
    });
}

int32_t devhubIsConstDefined(HOBJ property, int32_t which, int32_t* defined) {
    return guarded("devhubIsConstDefined", [&] {
        int32_t& out = require(defined, "defined");
        // Other indexes would be read as ordinary values and compared as a minimum, so they are
        // refused here.
        if (which != FEAT_INDEX_MIN && which != FEAT_INDEX_MAX)
            throw DevhubError(DEVHUB_INVALID_ARGUMENT, formatText("Invalid limit index %d", which));
        out = store::limitDefined(property, which) ? 1 : 0;
    });
}

int32_t devhubDictSize(HOBJ property, uint32_t* count) {
    return guarded("devhubDictSize",
                   [&] { deliver(count, "count", [&] { return store::dictSize(property); }); });
}

int32_t devhubDictIntValues(HOBJ property, char** texts, size_t textSize, int32_t* values, size_t count) {
    // Differs from devhubDictStrings just in the width of the values; the type of the values
    // pointer selects the instance of readDictionary.
    return guarded("devhubDictIntValues", [&] { readDictionary(property, texts, textSize, values, count); });
}

int32_t devhubDictStrings(HOBJ property, char** texts, size_t textSize, int64_t* values, size_t count) {
    return guarded("devhubDictStrings", [&] { readDictionary(property, texts, textSize, values, count); });
}

int32_t devhubWriteBinary(HOBJ property, const void* data, size_t length, int32_t index) {
    return guarded("devhubWriteBinary", [&] {
        // A null pointer is accepted with length 0, which writes an empty value.
        if (length > 0 && !data)
            throw DevhubError(DEVHUB_MISSING_ARGUMENT, "The argument 'data' is missing");
        store::writeBinary(property, data, length, index);
    });
}

int32_t devhubBinaryBufferMaxSize(HOBJ property, size_t* size) {
    return guarded("devhubBinaryBufferMaxSize",
                   [&] { deliver(size, "size", [&] { return store::binaryMaxSize(property); }); });
}

int32_t devhubReadBinary(HOBJ property, void* buffer, size_t* count, int32_t index) {
    return guarded("devhubReadBinary", [&] {
        size_t& capacity = require(count, "count");
        // Reads the whole value into a temporary first, so a buffer that is too small stays
        // untouched and the size needed comes from the same read.
        const std::string bytes = store::readBinary(property, index);
        // Binary data gets no terminating zero: 4 bytes fit a buffer of 4. An empty value succeeds
        // even without a buffer.
        if (capacity < bytes.size() || (!buffer && !bytes.empty())) {
            capacity = bytes.size();
            throw DevhubError(DEVHUB_INPUT_BUFFER_TOO_SMALL,
                              formatText("The buffer was too small for the %zu bytes of '%s'", bytes.size(),
                                         store::name(property).c_str()));
        }
        if (!bytes.empty())
            std::memcpy(buffer, bytes.data(), bytes.size());
        capacity = bytes.size();
    });
}

int32_t devhubCallMethod(HOBJ method, const char* parameters, const char* delimiters, int32_t* result) {
    return guarded("devhubCallMethod", [&] {
        int32_t& out = require(result, "result");
        // Assigned after the call, so result keeps its old value when the parameters do not
        // convert or the call cannot be made.
        out = callMethod(method, parameters, delimiters);
    });
}

void devhubTestFailCall(const char* exportName, int64_t k, int32_t code, const char* text) {
    // Runs outside guarded, so setting up a fault is not subject to one and leaves the thread's
    // last error alone. guarded asks this same instance.
    ClientSeams::instance().failCall(exportName, k, code, text);
}

void devhubTestFailPluginCall(int64_t k, int32_t code) {
    DeviceManager::instance().failPluginCall(k, code);
}

int32_t devhubTestDumpState(char* buffer, size_t* size) {
    return guarded("devhubTestDumpState",
                   [&] { copyOut(DeviceManager::instance().dumpState(), buffer, require(size, "size")); });
}

}  // extern "C"
