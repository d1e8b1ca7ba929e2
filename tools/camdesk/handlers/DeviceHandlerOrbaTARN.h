#pragma once
// The TARN cameras: their firmware comes with the driver library, their version is one number, and they
// take an integer ID.
#include "tools/camdesk/handlers/DeviceHandler3rdParty.h"

class DeviceHandlerOrbaTARN : public DeviceHandler3rdParty {
public:
    explicit DeviceHandlerOrbaTARN(kzKESTO::acquire::Device* device);
    bool isLocalPackageUpdateSupported() override { return true; }
    wxString getFirmwareUpdateHint() const override;
    wxString formatFirmwareVersion(const VersionNumber& version) const override;
    // The newest version the driver can write against the running one; an empty offer answers 1.
    int getLatestFirmwareVersion(VersionNumber& version) override;
    // Has the driver write its firmware: 0 done, 1 not supported, 2 declined, 7 the update failed.
    int updateFirmware(bool unattended, bool keepUserSets, bool online) override;
};
