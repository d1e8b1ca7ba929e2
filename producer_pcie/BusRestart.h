#pragma once

#include <string>

#include "platform/kernel/Guid.h"

// Restarting a camera's PCI device: disable it in the current hardware profile, enable it again and
// re-enumerate the bus from its root, with the waits the device needs between the steps. Reentrant; it
// blocks for the waits (through kz::sleepMs).
namespace kz {

constexpr unsigned afterDisableWaitMs = 3000;
constexpr unsigned afterEnableWaitMs = 2000;
constexpr unsigned afterRescanWaitMs = 2000;

// True when the device was disabled and enabled again and the bus re-enumerated. A disable fails while a
// handle of the device is open anywhere.
bool RestartDeviceAndRescanBus(const std::string& instanceId, const kernel::Guid& interfaceClass);

}  // namespace kz
