#pragma once
// The PCIe camera: firmware is installed through a method of its GenTL interface; the newest firmware it
// knows of is its own "FirmwareVersionLatest".
#include <memory>

#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"

class DeviceHandlerOrbaQUILL : public DeviceHandlerOrbaDeviceBase {
public:
    // Finds the update method on the PCI interface of a GenTL system module that lists the device (by its
    // "InterfaceID" and serial); a module whose features fail is passed over.
    explicit DeviceHandlerOrbaQUILL(kzKESTO::acquire::Device* device);
    bool isLocalPackageUpdateSupported() override { return updateMethodFound; }
    bool isPackageFileUpdateSupported() override { return false; }
    int getLatestFirmwareVersion(VersionNumber& version) override;
    // Has the producer write the firmware it carries and waits for the camera: 0 updated, 1 no update
    // method, 5 no administrator rights (with a frame), 7 declined or failed.
    int updateFirmware(bool unattended, bool keepUserSets, bool online) override;
    bool setID(int&, int, int) override { return offerDeviceUserIDTool("GenTL", "Lookglass"); }

    bool updateMethodFound = false;
    // The interface's "kzDeviceUpdateFirmware@i", its "DeviceSelector" left on this device; none when not
    // found.
    std::unique_ptr<kzKESTO::acquire::Method> updateMethod;
};
