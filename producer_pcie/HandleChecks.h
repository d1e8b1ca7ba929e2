#pragma once

#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/PortRegistry.h"

// The checks of the handle kinds. Each asks the port registry before anything is read through the
// handle, and refuses with the handle kind's text. Process lock.
namespace kz {

class SystemModule;
class InterfaceModule;

SystemModule& checkTLHandle(TL_HANDLE handle);
// Any live port object.
PortRecord checkPortHandle(PORT_HANDLE handle);
// A live port object, and for a remote device port an open device (legacy mode aside).
PortRecord checkPortHandleChecked(PORT_HANDLE handle);
// A live interface module that is open.
InterfaceModule& checkInterfaceHandle(IF_HANDLE handle);

// The open device and stream sets: a device or stream handle is valid while its module is in its set.
// Modules are added when opened and taken out when closed or deleted another way.
void addOpenDevice(const void* device);
void removeOpenDevice(const void* device);
// The open stream set maps each stream to its device. It has a lock of its own, taken last and held only
// for the look-up or the change: a device adds its streams under its device lock alone.
void addOpenStream(const void* stream, const void* device);
void removeOpenStream(const void* stream);
// The module of a handle in its set, else kz::ETLInvalidHandle with the kind's text.
void* checkDeviceHandle(DEV_HANDLE handle);
void* checkStreamHandle(DS_HANDLE handle);
// The device of an open stream, or null.
void* deviceOfOpenStream(const void* stream);
// Whether the handle is an open device, without failing: the module, or null.
void* findOpenDevice(const void* handle);

// The refusal of a port that is no longer the object that the first check saw.
[[noreturn]] void refuseStalePort(const void* handle);

}  // namespace kz
