#pragma once
// Devices of the Orba line with a GenICam interface.
#include "tools/camdesk/handlers/DeviceHandler.h"

class DeviceHandlerOrbaDeviceBase : public DeviceHandler {
public:
    DeviceHandlerOrbaDeviceBase(kzKESTO::acquire::Device* device, bool supportsSetID)
        : DeviceHandler(device) {
        setIdSupported = supportsSetID;
    }
    void setCustomGenICamFile(const wxString& fileName) override { customGenICamFile = fileName; }

    wxString customGenICamFile;  // the GenICam description to use instead of the device's own; empty: its own
};
