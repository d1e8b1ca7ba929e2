#pragma once
// Devices of the Orba line with a GenICam interface.
#include "tools/camdesk/handlers/DeviceHandler.h"

class DeviceHandlerOrbaDeviceBase : public DeviceHandler {
public:
    DeviceHandlerOrbaDeviceBase(kzKESTO::acquire::Device* device, bool supportsSetID)
        : DeviceHandler(device) {
        setIdSupported = supportsSetID;
    }
};
