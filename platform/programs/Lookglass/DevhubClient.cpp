/*
 * Wraps the device manager's C interface so that failures become exceptions and open resources
 * close with their objects. Most calls pass their result to check, which builds a DevhubFailure
 * from the attempted action, the text of lastErrorText and the code. findList and isProperty do
 * not throw; they fold a failure into their return value.
 */
#include "platform/programs/Lookglass/DevhubClient.h"

#include <cstdio>

namespace lookglass {

// Asks twice: first with a null buffer to learn the size, then with one of that size. The size
// includes the terminator, which is cut off at the end. Returns an empty string if either call
// fails.
std::string lastErrorText() {
    size_t size = 0;
    int32_t code = 0;
    if (devhubErrorText(&code, nullptr, &size) != 0 || size == 0)
        return {};
    std::string text(size, '\0');
    if (devhubErrorText(&code, text.data(), &size) != 0)
        return {};
    text.resize(size - 1);
    return text;
}

void check(int32_t result, const std::string& what) {
    if (result == 0)
        return;
    char code[160];
    std::snprintf(code, sizeof code, " (%d: %s)", result, devhubErrorCodeText(result));
    // When no error text is available, the static text of the code takes its place in front of the
    // bracketed code.
    const std::string text = lastErrorText();
    throw DevhubFailure(what + ": " + (text.empty() ? std::string(devhubErrorCodeText(result)) : text) + code,
                        result);
}

DevhubSession::DevhubSession() {
    HOBJ deviceList = DEVHUB_INVALID_HANDLE;
    // If this throws, the destructor does not run, so devhubClose is called only after a
    // successful devhubInit.
    check(devhubInit(&deviceList), "The device manager could not be initialised");
}

DevhubSession::~DevhubSession() {
    devhubClose();
}

OpenDevice::OpenDevice(HOBJ device) : device_(device) {
    // A throw here likewise skips the destructor, so a device that failed to open is not closed.
    check(devhubOpenDevice(device, &driver_), "The device could not be opened");
}

OpenDevice::~OpenDevice() {
    devhubCloseDevice(driver_, device_);
}

HOBJ findComponent(HOBJ base, const std::string& name, int32_t depth) {
    HOBJ found = DEVHUB_INVALID_HANDLE;
    check(devhubFindComponent(base, name.c_str(), &found, 0, depth), "Looking for '" + name + "' failed");
    return found;
}

HOBJ findList(HOBJ driver, int32_t listType, const char* name) {
    HOBJ list = DEVHUB_INVALID_HANDLE;
    // Every failure comes back as DEVHUB_INVALID_HANDLE, so callers must test the handle before
    // using it.
    return devhubFindList(driver, name, listType, 0, &list) == 0 ? list : DEVHUB_INVALID_HANDLE;
}

std::string readString(HOBJ property, int32_t index) {
    std::string text(256, '\0');
    size_t size = text.size();
    int32_t result = devhubReadStrings(property, text.data(), &size, nullptr, index);
    // The second attempt takes its buffer length from `size` as the failed call left it. There is
    // one retry; a further failure throws.
    if (result == DEVHUB_INPUT_BUFFER_TOO_SMALL) {
        text.assign(size, '\0');
        result = devhubReadStrings(property, text.data(), &size, nullptr, index);
    }
    check(result, "Reading a property failed");
    // Going through c_str() ends the result at the first zero byte and drops the unused rest of
    // the buffer.
    return text.c_str();
}

int64_t readInt64(HOBJ property, int32_t index) {
    int64_t value = 0;
    check(devhubReadInt64s(property, &value, index), "Reading a property failed");
    return value;
}

int32_t readInt(HOBJ property, int32_t index) {
    int32_t value = 0;
    check(devhubReadInts(property, &value, index), "Reading a property failed");
    return value;
}

bool isProperty(HOBJ component) {
    int32_t type = 0;
    return devhubComponentType(component, &type) == 0 && (type & DEVHUB_CT_PROPERTY) != 0;
}

// Two outcomes are kept apart: a call that fails throws, while the method's own result is returned
// unexamined for the caller to judge.
int32_t callMethod(HOBJ method, const std::string& parameters) {
    int32_t result = 0;
    check(devhubCallMethod(method, parameters.c_str(), " ", &result), "Calling a method failed");
    return result;
}

}  // namespace lookglass
