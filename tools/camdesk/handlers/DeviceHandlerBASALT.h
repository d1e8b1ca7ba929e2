#pragma once
// The BASALT frame grabbers: their configuration flash is programmed from a raw programming data file
// (".rpd") through the driver's SPI methods, and their permanent DMA buffer is read and resized; no ID.
#include <wx/string.h>

#include "tools/camdesk/handlers/DeviceHandler3rdParty.h"

class DeviceHandlerBASALT : public DeviceHandler3rdParty {
public:
    // The largest size in megabytes whose byte count the driver's signed 32-bit parameter holds.
    static constexpr long kMaxDMABufferMB = 2047;
    // A larger file is not read: the largest flash of the table holds 2 MiB.
    static constexpr long long kMaxFirmwareFileBytes = 64ll << 20;

    explicit DeviceHandlerBASALT(kzKESTO::acquire::Device* device) : DeviceHandler3rdParty(device) {}
    bool isLocalPackageUpdateSupported() override { return true; }
    // Without a pointer only whether the entry is offered (always); with one the size in kilobytes, left
    // alone when the driver cannot tell it.
    bool getPermanentDMABufferSize(int* sizeKB) override;
    int updateFirmware(bool unattended, bool keepUserSets, bool online) override;
    int setPermanentDMABufferSize(bool unattended) override;
    void setFirmwareFile(const wxString& name) override;
    void setFirmwarePath(const wxString& path) override;

    wxString firmwareFile;
    wxString firmwarePath;
};
