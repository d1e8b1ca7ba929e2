#pragma once
// The PCIe camera: firmware is installed through a method of its GenTL interface.
#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"

class DeviceHandlerOrbaQUILL : public DeviceHandlerOrbaDeviceBase {
public:
    explicit DeviceHandlerOrbaQUILL(kzKESTO::acquire::Device* device)
        : DeviceHandlerOrbaDeviceBase(device, true) {}
    bool isLocalPackageUpdateSupported() override { return updateMethodFound; }
    bool isPackageFileUpdateSupported() override { return false; }
    // No integer ID: the device is named through its GenICam features instead.
    bool setID(int&, int, int) override { return false; }

    bool updateMethodFound = false;
};
