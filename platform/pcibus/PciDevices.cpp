#include "platform/pcibus/PciDevices.h"

#include "platform/kernel/Kernel.h"

namespace kz::pcibus {

namespace {
ConfigResult fromStatus(kernel::NTSTATUS status) {
    switch (status) {
        case kernel::STATUS_SUCCESS: return ConfigResult::Success;
        case kernel::STATUS_NO_SUCH_DEVICE: return ConfigResult::NoSuchDevnode;
        case kernel::STATUS_INVALID_DEVICE_STATE: return ConfigResult::RemoveVetoed;
        default: return ConfigResult::Failure;
    }
}
}  // namespace

std::vector<PciDevice> listPciDevices() {
    std::vector<PciDevice> out;
    for (const auto& node : kernel::Kernel::instance().deviceNodes()) {
        if (node.removed) continue;
        PciDevice device;
        device.hardwareIds = node.hardwareIds;
        device.instanceId = node.instanceId;
        device.started = node.started;
        device.disabled = node.disabled;
        device.problem = node.problem;
        out.push_back(std::move(device));
    }
    return out;
}

std::vector<std::string> deviceInterfacePaths(const kernel::Guid& interfaceClass, const std::string& instanceId,
                                              bool presentOnly) {
    return kernel::Kernel::instance().interfacePaths(interfaceClass, instanceId, presentOnly);
}

bool hasDeviceInterface(const std::string& instanceId, const kernel::Guid& interfaceClass) {
    return !instanceId.empty() && !deviceInterfacePaths(interfaceClass, instanceId, true).empty();
}

ConfigResult disableDevice(const std::string& instanceId) {
    return fromStatus(kernel::Kernel::instance().disableDevice(instanceId));
}

ConfigResult enableDevice(const std::string& instanceId) {
    return fromStatus(kernel::Kernel::instance().enableDevice(instanceId));
}

ConfigResult rescanBus() {
    kernel::Kernel::instance().rescan();
    return ConfigResult::Success;
}

}  // namespace kz::pcibus
