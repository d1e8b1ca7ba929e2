#pragma once
// The per-family device handlers: the frame makes one for one device and one command through the factory
// its table holds for the device's "Family", and deletes it after the command.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "tools/camdesk/OnlineUpdateInfo.h"
#include "tools/common/Device.h"

class DeviceConfigureFrame;

// Major, minor, build, revision; ordered part by part.
struct VersionNumber {
    int32_t major = -1;
    int32_t minor = -1;
    int32_t build = -1;
    int32_t revision = 0;
    auto operator<=>(const VersionNumber&) const = default;
};

struct FirmwareFileEntry {
    VersionNumber version;
    wxString archivePath;
    bool isOnline = false;
    OnlineUpdateInfo onlineInfo;
};

// Firmware entries by product, kept by the frame between handlers.
using ArchiveVersionCache = std::map<wxString, FirmwareFileEntry>;

class DeviceHandler {
public:
    explicit DeviceHandler(kzKESTO::acquire::Device* device) : device(device) {}
    DeviceHandler(const DeviceHandler&) = delete;
    DeviceHandler& operator=(const DeviceHandler&) = delete;
    virtual ~DeviceHandler() = default;

    virtual bool isLocalPackageUpdateSupported() = 0;
    virtual bool isOnlineUpdateSupported() { return false; }
    virtual bool isPackageFileUpdateSupported() = 0;
    virtual bool isFirmwareVerificationSupported() { return false; }
    virtual int getFirmwareDownloadFolder(wxString& folder);
    virtual int selectFirmwareFile(VersionNumber& version, const std::vector<FirmwareFileEntry>& entries,
                                   size_t& index);
    virtual int getLatestFirmwareVersion(VersionNumber& version);
    virtual int getLatestArchiveFirmwareVersion(VersionNumber& version, ArchiveVersionCache& cache);
    virtual wxString getFirmwareUpdateHint() const { return wxString(); }
    virtual wxString formatFirmwareVersion(const VersionNumber& version) const;
    // The ID dialog comes with the handler base; until then the answer is false (nothing to apply).
    virtual bool setID(int& newID, int minimum, int maximum);
    virtual bool getPermanentDMABufferSize(int* sizeKB) { return (void)sizeKB, false; }
    virtual int updateFirmware(bool unattended, bool keepUserSets, bool online);
    virtual int setPermanentDMABufferSize(bool unattended) { return (void)unattended, kNotSupported; }
    virtual int verifyFirmware(bool unattended) { return (void)unattended, kNotSupported; }
    virtual void setFirmwareFile(const wxString&) {}
    virtual void setFirmwarePath(const wxString&) {}
    virtual void setCustomGenICamFile(const wxString&) {}

    static constexpr int kNotSupported = 1;

    bool setIdSupported = false;
    bool showProgressDialogs = true;
    kzKESTO::acquire::Device* device;  // not owned
    DeviceConfigureFrame* frame = nullptr;
};

using HandlerFactory = std::function<std::unique_ptr<DeviceHandler>(kzKESTO::acquire::Device*)>;
using HandlerFactories = std::map<wxString, HandlerFactory>;

// Enters a factory; a name already present keeps its first factory.
void addHandlerFactory(HandlerFactories& factories, const wxString& family, HandlerFactory factory);
// The table of the nine families.
HandlerFactories makeHandlerFactories();
// The handler of the factory entered under exactly this family; none when there is none or it declines.
std::unique_ptr<DeviceHandler> createDeviceHandler(const HandlerFactories& factories, const wxString& family,
                                                   kzKESTO::acquire::Device* device);

bool isOrbaRIDGEXDevice(kzKESTO::acquire::Device* device);
bool isOrbaTARN3Device(kzKESTO::acquire::Device* device);
bool isZNQCAGT1Device(kzKESTO::acquire::Device* device);
