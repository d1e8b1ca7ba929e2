#pragma once
// Devices of other makers reached through GigE Vision or USB3 Vision: no firmware updates, no ID.
#include "tools/camdesk/handlers/DeviceHandler.h"

class DeviceHandler3rdParty : public DeviceHandler {
public:
    explicit DeviceHandler3rdParty(kzKESTO::acquire::Device* device) : DeviceHandler(device) {}
    bool isLocalPackageUpdateSupported() override { return false; }
    bool isPackageFileUpdateSupported() override { return false; }
};
