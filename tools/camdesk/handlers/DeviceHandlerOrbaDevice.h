#pragma once
// Orba devices updated from firmware archives.
#include <cstdint>

#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"

class DeviceHandlerOrbaDevice : public DeviceHandlerOrbaDeviceBase {
public:
    explicit DeviceHandlerOrbaDevice(kzKESTO::acquire::Device* device)
        : DeviceHandlerOrbaDeviceBase(device, true) {}
    bool isLocalPackageUpdateSupported() override { return !archiveName.empty(); }
    bool isFirmwareVerificationSupported() override { return isLocalPackageUpdateSupported(); }
    // No integer ID: the device is named through its GenICam features instead.
    bool setID(int&, int, int) override { return false; }

    // 0: go on with the chosen file although it changes the device's interface.
    virtual int confirmInterfaceChange(bool unattended, const wxString& serial,
                                       const std::vector<FirmwareFileEntry>& entries,
                                       const wxString& fileName, const VersionNumber& running) = 0;
    virtual int storeFirmware(bool unattended, const wxString& serial, const unsigned char* data,
                              uint64_t size, const VersionNumber& running) = 0;
    // True when the device runs its regular firmware, not a fall-back one.
    virtual bool checkFallbackFirmware() { return true; }

    wxString archiveName;  // the family's archive name; empty: no local package
};

// The RIDGE and CEDAR cameras and the "ZNQ CA" devices that pass the RIDGE-X test.
class DeviceHandlerOrbaRIDGE : public DeviceHandlerOrbaDevice {
public:
    explicit DeviceHandlerOrbaRIDGE(kzKESTO::acquire::Device* device) : DeviceHandlerOrbaDevice(device) {}
    bool isOnlineUpdateSupported() override { return true; }
    bool isPackageFileUpdateSupported() override { return true; }
    int confirmInterfaceChange(bool, const wxString&, const std::vector<FirmwareFileEntry>&, const wxString&,
                               const VersionNumber&) override {
        return kNotSupported;
    }
    int storeFirmware(bool, const wxString&, const unsigned char*, uint64_t, const VersionNumber&) override {
        return kNotSupported;
    }
};

// The TARN3 cameras and the "ZNQ CA" devices that pass the TARN3 test; their interface never changes.
class DeviceHandlerOrbaTARN3 : public DeviceHandlerOrbaDevice {
public:
    explicit DeviceHandlerOrbaTARN3(kzKESTO::acquire::Device* device) : DeviceHandlerOrbaDevice(device) {}
    bool isOnlineUpdateSupported() override { return true; }
    bool isPackageFileUpdateSupported() override { return true; }
    int confirmInterfaceChange(bool, const wxString&, const std::vector<FirmwareFileEntry>&, const wxString&,
                               const VersionNumber&) override {
        return kDone;
    }
    int storeFirmware(bool, const wxString&, const unsigned char*, uint64_t, const VersionNumber&) override {
        return kNotSupported;
    }
};
