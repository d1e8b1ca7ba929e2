#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Guid.h"

// The device-setup and configuration-manager subset: PCI devices with their hardware and instance ids, the
// device interfaces of a class, disable, enable and bus rescan. Over the kernel stand-in's plug and play.
namespace kz::pcibus {

// Configuration-manager results by value.
enum class ConfigResult : std::uint32_t {
    Success = 0x00,
    NoSuchDevnode = 0x0D,
    Failure = 0x13,
    RemoveVetoed = 0x17,
};

struct PciDevice {
    std::vector<std::string> hardwareIds;  // most specific first: "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr"
    std::string instanceId;                // "PCI\VEN_...\<instance>"
    bool started = false;                  // a driver runs it
    bool disabled = false;
    std::int32_t problem = 0;              // status of a failed start
};

// Present PCI devices, in bus order.
std::vector<PciDevice> listPciDevices();

// Interface paths of a class for one device instance (empty: any device); presentOnly keeps the enabled ones.
std::vector<std::string> deviceInterfacePaths(const kernel::Guid& interfaceClass, const std::string& instanceId,
                                              bool presentOnly = true);
bool hasDeviceInterface(const std::string& instanceId, const kernel::Guid& interfaceClass);

// Disabling stops and removes the device's driver; it is vetoed while a handle of the device is open.
ConfigResult disableDevice(const std::string& instanceId);
ConfigResult enableDevice(const std::string& instanceId);
// Re-enumerates the bus from its root: new devices start, devices that left it are removed.
ConfigResult rescanBus();

}  // namespace kz::pcibus
