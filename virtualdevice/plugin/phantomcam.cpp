// The exports of the virtual camera plug-in. Each one is a C boundary: nothing raised inside leaves it.
#include "foundation/Exceptions.h"
#include "virtualdevice/CVirtualDeviceDriver.h"
#include "virtualdevice/PluginExports.h"

#include <cstdint>

#define PHANTOMCAM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

template <class Call>
int32_t guarded(Call&& call, int32_t onFailure = kz::EInternalError::errorCode) noexcept {
    try {
        return call();
    } catch (...) {
        return onFailure;
    }
}

// The plug-in opens virtual cameras from the moment it is loaded, and its state goes when it unloads.
struct PluginLifetime {
    PluginLifetime() { kz::plugin::setDriverFactory(&kz::createVirtualDeviceDriver); }
    ~PluginLifetime() { kz::plugin::unload(); }
} pluginLifetime;

}  // namespace

PHANTOMCAM_EXPORT int32_t DriverClose(int32_t driverData) {
    return guarded([&] { return kz::plugin::DriverClose(driverData); });
}

PHANTOMCAM_EXPORT int32_t DriverEnum(int32_t hostList) {
    return guarded([&] { return kz::plugin::DriverEnum(hostList); }, 0);
}

PHANTOMCAM_EXPORT int32_t DriverEnumClose() {
    return guarded([] { return kz::plugin::DriverEnumClose(); });
}

PHANTOMCAM_EXPORT int32_t DriverGetParam(int32_t a, int32_t b, void* c, void* d, void* e, void* f) {
    return guarded([&] { return kz::plugin::DriverGetParam(a, b, c, d, e, f); });
}

PHANTOMCAM_EXPORT int32_t DriverInit(int32_t deviceList, int32_t* driverData) {
    return guarded([&] { return kz::plugin::DriverInit(deviceList, driverData); });
}

PHANTOMCAM_EXPORT int32_t DriverSetParam(int32_t a, int32_t b, const void* c, void* d) {
    return guarded([&] { return kz::plugin::DriverSetParam(a, b, c, d); });
}
