#pragma once
// Orba devices updated from firmware archives: the family's archive name, the patterns of its newer copies
// and the folder they lie in are fixed at construction from the device's kind.
#include <cstdint>
#include <vector>

#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"
#include "tools/camdesk/handlers/FirmwareChoice.h"
#include "tools/camdesk/handlers/archive/UpdateArchive.h"
#include "tools/common/DevFileStream.h"

class DeviceHandlerOrbaDevice : public DeviceHandlerOrbaDeviceBase {
public:
    // The device kinds that choose the archive names.
    enum DeviceKind : int32_t {
        dkOther = 0,
        dkRIDGES = 1,
        dkRIDGEX = 2,
        dkZNQCAGT1 = 3,
        dkRIDGEY = 4,
        dkTARN3 = 5
    };

    explicit DeviceHandlerOrbaDevice(kzKESTO::acquire::Device* device);

    bool isLocalPackageUpdateSupported() override { return !archiveName.empty(); }
    bool isFirmwareVerificationSupported() override { return isLocalPackageUpdateSupported(); }
    int getFirmwareDownloadFolder(wxString& folder) override;
    int selectFirmwareFile(VersionNumber& version, const std::vector<FirmwareFileEntry>& entries,
                           size_t& index) override;
    int getLatestFirmwareVersion(VersionNumber& version) override;
    int getLatestArchiveFirmwareVersion(VersionNumber& version, ArchiveVersionCache& cache) override;
    wxString getFirmwareUpdateHint() const override;
    void setFirmwareFile(const wxString& fileName) override;
    void setFirmwarePath(const wxString& path) override;

    // 0: go on with the chosen file although it changes the device's interface.
    virtual int confirmInterfaceChange(bool unattended, const wxString& serial,
                                       const std::vector<FirmwareFileEntry>& entries,
                                       const wxString& fileName, const VersionNumber& running) = 0;
    virtual int storeFirmware(bool unattended, const wxString& serial, const unsigned char* data,
                              uint64_t size, const VersionNumber& running) = 0;
    // True when the device runs its regular firmware, not a fall-back one.
    virtual bool checkFallbackFirmware() { return true; }

    // Closes the device when open, selects the GenICam layout and the custom description, opens it again.
    void reopenWithGenICamLayout();
    // The road's first step: a device offering "UpdateBootProgrammer@i" gets its boot programmer updated
    // (asked first unless unattended) and is waited for. kDone: go on; kCanceled; kDeviceOperationFailed.
    int updateBootProgrammer(bool unattended);
    // Writes value into the device's start-up user set and answers the one before ("Default" when the
    // device has none); a refused write is logged. The device is closed afterwards.
    wxString selectDefaultUserSet(const wxString& value);
    // After a store: resets the device (or asks the user to reconnect it) and waits for it to come back.
    void announceUpdateAndReset(bool unattended, const wxString& deviceText);

    // The update command: asks to close other programs, then takes the archive road, or the two-file road
    // of the RIDGE-S devices.
    int updateFirmware(bool unattended, bool keepUserSets, bool online) override;
    // RIDGE-S: the firmware file and the newest GenICam description zip of the firmware folder (unattended)
    // or the two files the user chooses, installed one after the other, the description first.
    int updateRIDGESFirmware(bool unattended);
    // Has the driver's file exchange upload and install a host file, with that custom GenICam description
    // applied; 0 when the driver took it ("LastResult" is only logged), 5 when it did not or a device
    // access failed. The device is closed afterwards.
    int installFile(const wxString& path, const wxString& customGenICamFileName);
    // The archive road: boot programmer, archive, choice, checks, user sets, store, restore.
    int updateFromArchive(bool unattended, bool keepUserSets, bool online);
    // Writes the image into the device file "DeviceFirmware" in blocks; 0 with the file left open in stream,
    // 4 when it could not be opened or written (the stream then closed).
    int uploadFirmwareFile(kzKESTO::acquire::GenICam::ODevFileStreamBase& stream, bool unattended,
                           const wxString& serial, const unsigned char* data, uint64_t size,
                           uint64_t blockSize);
    // "Verify Firmware": the driver compares the device's firmware with the archive the user names.
    int verifyFirmware(bool unattended) override;
    // After an update: the device's hash of the firmware it runs against the archive's hash files for the
    // installed file, in the order of the device's hash kinds; true when one matched. Only reports.
    bool checkFirmwareHash(bool unattended, const wxString& deviceText, const ArchiveBuffer& archive,
                           const wxString& archivePath, const wxString& fileName);
    // Saves the device's setting with its user sets into the backup file; a failure is only reported.
    void backupDeviceSettings(bool unattended);
    // Loads the backup file back, removes it when the load succeeded (else keeps it and says where), then
    // makes userSet the loaded and start-up set again. Failures are only reported.
    void restoreDeviceSettings(bool unattended, const wxString& userSet);

    // Appends the entries that suit the device (under productFromManufacturerInfo's or product's keys)
    // as candidates, newest first, and the others as detected-file lines with all their keys.
    void buildFirmwareChoiceList(const wxString& manufacturerKey, const wxString& product,
                                 const std::vector<FirmwareFileEntry>& entries,
                                 const VersionNumber& deviceVersion, std::vector<FirmwareChoice>& candidates,
                                 std::vector<wxString>& detectedFiles) const;

    int32_t deviceKind = dkOther;
    wxString archiveName;           // the family's archive; empty: no local package
    wxString archivePatterns;       // of the family's archives, "|" separated
    wxString firmwareFolder;        // searched for archives
    wxString firmwareFolderNative;  // firmwareFolder as constructed, for messages

protected:
    // Lines of the update roads into the frame's log window, in button-text colour or red; nowhere without
    // a frame.
    void logText(const wxString& line) const;
    void logError(const wxString& line) const;
    // "Firmware update canceled for device <serial>(<product>).\n"
    wxString updateCanceledText() const;
    // The file dialog filter of the family's firmware files.
    wxString firmwareFileFilter() const;
    // Tells the user that the new firmware runs.
    void reportFirmwareUpdated(bool unattended) const;
    // Reopens the device with its GenICam layout and runs the setting save or load on the backup file path
    // under its progress dialog; the device manager's result.
    template <class Thread>
    int runSettingWorker(const wxString& title, const wxString& path);
    // The subclass's names; suffix is appended to the folder.
    void setArchive(const wxString& name, const wxString& patterns, const wxString& folderSuffix);
};

// The RIDGE and CEDAR cameras and the "ZNQ CA" devices that pass the RIDGE-X test.
class DeviceHandlerOrbaRIDGE : public DeviceHandlerOrbaDevice {
public:
    explicit DeviceHandlerOrbaRIDGE(kzKESTO::acquire::Device* device);
    bool setID(int&, int, int) override { return offerDeviceUserIDTool("GigE Vision", "ipdesk"); }
    // Regular unless the firmware source reads other than "ProgramSection"; a device layer failure leaves
    // what was found so far.
    bool checkFallbackFirmware() override;
    bool isOnlineUpdateSupported() override { return true; }
    bool isPackageFileUpdateSupported() override { return true; }
    // Asks before an update that crosses the interface change at 1.1.86.0; 0 go on, 2 declined.
    int confirmInterfaceChange(bool unattended, const wxString& serial,
                               const std::vector<FirmwareFileEntry>& entries, const wxString& fileName,
                               const VersionNumber& running) override;
    // Uploads the image, has the device write it to flash, resets and reopens it and checks its firmware
    // source.
    int storeFirmware(bool unattended, const wxString& serial, const unsigned char* data, uint64_t size,
                      const VersionNumber& running) override;
};

// The TARN3 cameras and the "ZNQ CA" devices that pass the TARN3 test; their interface never changes.
class DeviceHandlerOrbaTARN3 : public DeviceHandlerOrbaDevice {
public:
    explicit DeviceHandlerOrbaTARN3(kzKESTO::acquire::Device* device);
    bool setID(int&, int, int) override { return offerDeviceUserIDTool("USB3 Vision", "Lookglass"); }
    // Regular unless the firmware's major version is 0; a failed read counts as regular.
    bool checkFallbackFirmware() override;
    bool isOnlineUpdateSupported() override { return true; }
    bool isPackageFileUpdateSupported() override { return true; }
    int confirmInterfaceChange(bool, const wxString&, const std::vector<FirmwareFileEntry>&, const wxString&,
                               const VersionNumber&) override {
        return kDone;
    }
    // Erases the old image, uploads the new one and has the device check and program it at the close.
    int storeFirmware(bool unattended, const wxString& serial, const unsigned char* data, uint64_t size,
                      const VersionNumber& running) override;
};

// Warns before a version is installed that is not newer than the running one, or older than the newest of
// the folder; true when the user cancels.
bool checkVersionsAndConfirm(DeviceHandlerOrbaDevice& handler, bool unattended, const VersionNumber& running,
                             const VersionNumber& chosen, const wxString& folderNative,
                             const VersionNumber& newest);
