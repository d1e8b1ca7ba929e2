#include "tools/camdesk/handlers/DeviceHandlerOrbaQUILL.h"

#include <string>

#include "tools/common/Exceptions.h"
#include "tools/common/GenTLModules.h"

namespace {

using namespace kzKESTO::acquire;

constexpr const char* kPCIInterfaceType = "PCI";

// Whether the interface holds what the search reads, is the device's and a PCI interface.
bool isDevicesPCIInterface(const GenICam::InterfaceModule& itf, const std::string& interfaceID) {
    const ComponentAccess* const needed[] = {&itf.interfaceID, &itf.interfaceType, &itf.deviceSelector,
                                             &itf.deviceSerialNumber};
    for (const ComponentAccess* feature : needed) {
        if (!feature->isValid())
            return false;
    }
    return itf.interfaceID.readS() == interfaceID && itf.interfaceType.readS() == kPCIInterfaceType;
}

}  // namespace

DeviceHandlerOrbaQUILL::DeviceHandlerOrbaQUILL(Device* device) : DeviceHandlerOrbaDeviceBase(device, true) {
    const HOBJ idHandle = ComponentLocator(device->hDev()).findComponent("InterfaceID");
    if (!isValidHandle(idHandle))
        return;
    const std::string interfaceID = PropertyS(idHandle).readS();
    const std::string serial = device->serial.readS();
    const unsigned int modules = GenICam::SystemModule::systemModuleCount();
    for (unsigned int m = 0; m < modules; ++m) {
        try {
            const GenICam::SystemModule systemModule(m);
            bool found = false;
            for (unsigned int i = 0; i < systemModule.interfaceCount() && !found; ++i) {
                const GenICam::InterfaceModule itf(systemModule, i);
                if (!isDevicesPCIInterface(itf, interfaceID))
                    continue;
                const int64_t last = itf.deviceSelector.read(plMaxValue);
                for (int64_t selector = 0; selector <= last && !found; ++selector) {
                    itf.deviceSelector.write(selector);
                    if (itf.deviceSerialNumber.readS() != serial)
                        continue;
                    found = true;
                    // The typed handle raises when the component is no method.
                    if (itf.kzDeviceUpdateFirmware.isValid())
                        updateMethod = std::make_unique<Method>(itf.kzDeviceUpdateFirmware.hObj());
                    updateMethodFound = updateMethod != nullptr;
                }
            }
            if (found)
                return;
        } catch (const KestoZeverivException&) {
            // A module the layer cannot read holds no interface of the device.
        }
    }
}
