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
};
