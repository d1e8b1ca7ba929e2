#include "producer_pcie/BusRestart.h"

#include "foundation/StopWatch.h"
#include "platform/pcibus/PciDevices.h"

namespace kz {

namespace {

using pcibus::ConfigResult;
using pcibus::Scope;

// The device of the interface class with that instance ID must be in the set; the disabled device is not
// present, so the enable looks at every device with such an interface.
bool inInterfaceSet(const std::string& instanceId, const kernel::Guid& interfaceClass, bool presentOnly) {
    return !pcibus::deviceInterfacePaths(interfaceClass, instanceId, presentOnly).empty();
}

}  // namespace

bool RestartDeviceAndRescanBus(const std::string& instanceId, const kernel::Guid& interfaceClass) {
    if (!inInterfaceSet(instanceId, interfaceClass, true) ||
        pcibus::disableDevice(instanceId, Scope::configSpecific) != ConfigResult::Success) {
        return false;
    }
    sleepMs(afterDisableWaitMs);
    if (!inInterfaceSet(instanceId, interfaceClass, false)) {
        return false;
    }
    pcibus::enableDevice(instanceId, Scope::global);  // only the profile's own scope must succeed
    if (pcibus::enableDevice(instanceId, Scope::configSpecific) != ConfigResult::Success) {
        return false;
    }
    sleepMs(afterEnableWaitMs);
    const bool ok = pcibus::rescanBus() == ConfigResult::Success;
    sleepMs(afterRescanWaitMs);
    return ok;
}

}  // namespace kz
