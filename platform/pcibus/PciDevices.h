#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/Guid.h"

// The device-setup and configuration-manager subset: PCI devices with their hardware and instance ids, the
// device interfaces of a class, disable, enable and bus rescan. Over the kernel stand-in's plug and play.
// Thread-safe: the scopes, the failure seam and the call log sit under one lock of their own.
namespace kz::pcibus {

// Configuration-manager results by value.
enum class ConfigResult : std::uint32_t {
    Success = 0x00,
    NoSuchDevnode = 0x0D,
    Failure = 0x13,
    RemoveVetoed = 0x17,
};

// Where a disable or enable applies: to every hardware profile, or to the current one.
enum class Scope { global, configSpecific };

struct PciDevice {
    std::vector<std::string>
        hardwareIds;         // most specific first: "PCI\VEN_vvvv&DEV_dddd&SUBSYS_ssssssss&REV_rr"
    std::string instanceId;  // "PCI\VEN_...\<instance>"
    bool started = false;    // a driver runs it
    bool disabled = false;
    std::int32_t problem = 0;  // status of a failed start
};

// Present PCI devices, in bus order.
std::vector<PciDevice> listPciDevices();

// Interface paths of a class for one device instance (empty: any device); presentOnly keeps the enabled ones.
std::vector<std::string> deviceInterfacePaths(const kernel::Guid& interfaceClass,
                                              const std::string& instanceId, bool presentOnly = true);
bool hasDeviceInterface(const std::string& instanceId, const kernel::Guid& interfaceClass);

// A device runs while no scope holds it disabled. Disabling stops and removes the device's driver; it is
// vetoed while a handle of the device is open. Enabling a device that no scope holds disabled any more starts
// its driver again.
ConfigResult disableDevice(const std::string& instanceId, Scope scope = Scope::configSpecific);
ConfigResult enableDevice(const std::string& instanceId, Scope scope = Scope::configSpecific);
// Re-enumerates the bus from its root: new devices start, devices that left it are removed.
ConfigResult rescanBus();

// Test seam.
enum class Call { disable, enable, rescan };
struct CallRecord {
    Call call;
    std::string instanceId;  // empty for a rescan
    Scope scope;             // configSpecific for a rescan
    ConfigResult result;
};
// The k-th next call (1: the next) of that kind fails once with `code`, without reaching the bus.
void failCallOnce(Call call, unsigned k, ConfigResult code);
std::vector<CallRecord> callLog();
// Forgets the log, the pending failures and the scopes.
void resetSeam();
// The call log and the scopes, one line each.
std::string stateDump();

}  // namespace kz::pcibus
