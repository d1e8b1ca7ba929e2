#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>

#include "platform/devhub/devhub.h"

namespace lookglass {

// A failed device manager call; the message holds what was attempted, the device manager's text for it and
// the code with its static text.
class DevhubFailure : public std::runtime_error {
public:
    DevhubFailure(const std::string& message, int32_t code) : std::runtime_error(message), code_(code) {}
    int32_t code() const { return code_; }

private:
    int32_t code_;
};

// Throws DevhubFailure for a non-zero result; `what` says what was attempted.
void check(int32_t result, const std::string& what);

// One device manager session: devhubInit, and devhubClose when it goes.
class DevhubSession {
public:
    DevhubSession();
    ~DevhubSession();
    DevhubSession(const DevhubSession&) = delete;
    DevhubSession& operator=(const DevhubSession&) = delete;
};

// An open device, closed when it goes.
class OpenDevice {
public:
    explicit OpenDevice(HOBJ device);
    ~OpenDevice();
    OpenDevice(const OpenDevice&) = delete;
    OpenDevice& operator=(const OpenDevice&) = delete;
    HOBJ driver() const { return driver_; }
    HOBJ device() const { return device_; }

private:
    HOBJ device_;
    HOBJ driver_ = DEVHUB_INVALID_HANDLE;
};

// -1 when there is no such component below base.
HOBJ findComponent(HOBJ base, const std::string& name, int32_t depth = INT32_MAX);
HOBJ findList(HOBJ driver, int32_t listType, const char* name = nullptr);
std::string readString(HOBJ property, int32_t index = 0);
int64_t readInt64(HOBJ property, int32_t index = 0);
int32_t readInt(HOBJ property, int32_t index = 0);
bool isProperty(HOBJ component);
// The method's own result; parameters separated by blanks.
int32_t callMethod(HOBJ method, const std::string& parameters);
// The calling thread's last device manager error text.
std::string lastErrorText();

}  // namespace lookglass
