#pragma once
// The BASALT frame grabbers: firmware from local files, no ID.
#include "tools/camdesk/handlers/DeviceHandler3rdParty.h"

class DeviceHandlerBASALT : public DeviceHandler3rdParty {
public:
    explicit DeviceHandlerBASALT(kzKESTO::acquire::Device* device) : DeviceHandler3rdParty(device) {}
    bool isLocalPackageUpdateSupported() override { return true; }
};
