#include "producer_pcie/HandleChecks.h"

#include "foundation/StringHelpers.h"
#include "producer_pcie/InterfaceModule.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

namespace kz {

namespace {

[[noreturn]] void refusePort(const void* handle) {
    throw ETLInvalidHandle(
        formatString("Invalid handle(source pointer: 0x%p, destination pointer: 0x%p)", handle, nullptr));
}

}  // namespace

SystemModule& checkTLHandle(TL_HANDLE handle) {
    SystemModule* system = currentSystemModule();
    if (handle == nullptr || system == nullptr || handle != system->handle()) {
        throw ETLInvalidHandle("Invalid transport layer handle");
    }
    return *system;
}

PortRecord checkPortHandle(PORT_HANDLE handle) {
    const PortRecord record = findPort(handle);
    if (record.port == nullptr) {
        refusePort(handle);
    }
    return record;
}

// No remote device port exists yet; its open-device check comes with it.
PortRecord checkPortHandleChecked(PORT_HANDLE handle) {
    return checkPortHandle(handle);
}

InterfaceModule& checkInterfaceHandle(IF_HANDLE handle) {
    const PortRecord record = findPort(handle);
    if (record.port == nullptr || record.kind != PortKind::interface) {
        refusePort(handle);
    }
    auto& module = static_cast<InterfaceModule&>(*record.port);
    if (module.openCount() == 0) {
        throw ETLInvalidHandle(formatString("Invalid handle(0x%p)", handle));
    }
    return module;
}

void refuseStalePort(const void* handle) {
    refusePort(handle);
}

}  // namespace kz
