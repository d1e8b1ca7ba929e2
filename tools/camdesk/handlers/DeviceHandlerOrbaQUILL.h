#pragma once
// The PCIe camera: firmware is installed through a method of its GenTL interface; the newest firmware it
// knows of is its own "FirmwareVersionLatest".
#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"

class DeviceHandlerOrbaQUILL : public DeviceHandlerOrbaDeviceBase {
public:
    explicit DeviceHandlerOrbaQUILL(kzKESTO::acquire::Device* device)
        : DeviceHandlerOrbaDeviceBase(device, true) {}
    bool isLocalPackageUpdateSupported() override { return updateMethodFound; }
    bool isPackageFileUpdateSupported() override { return false; }
    int getLatestFirmwareVersion(VersionNumber& version) override;
    // No integer ID: the device is named through its GenICam features instead.
    bool setID(int&, int, int) override { return false; }

    bool updateMethodFound = false;
};
