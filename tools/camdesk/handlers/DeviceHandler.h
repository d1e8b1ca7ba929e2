#pragma once
// The per-family device handlers: the frame makes one for one device and one command through the factory
// its table holds for the device's "Family", hands it the frame and the command's options, calls one
// operation and deletes it. Handlers keep no state between commands. Thread-bound to the GUI thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <wx/progdlg.h>
#include <wx/string.h>

#include "tools/camdesk/handlers/archive/ArchiveMessageSink.h"
#include "tools/camdesk/handlers/archive/FirmwareFileEntry.h"
#include "tools/camdesk/handlers/archive/VersionNumber.h"
// The family tests, which the factory and the frame's device list ask.
#include "tools/camdesk/handlers/FamilyRecognition.h"
#include "tools/common/Device.h"

class DeviceConfigureFrame;

// The message of the progress dialogs over the handlers' worker threads, widened by 32 blanks.
inline constexpr char kPleaseWait[] = "Please wait...                                ";
static_assert(sizeof kPleaseWait - 1 == 46);

// Firmware entries by product, kept by the frame between handlers.
using ArchiveVersionCache = std::map<wxString, FirmwareFileEntry>;

class DeviceHandler {
public:
    // Status of the handlers' operations.
    static constexpr int kDone = 0;  // for version queries: a newer version was found
    static constexpr int kNotSupported = 1;
    static constexpr int kCanceled = 2;  // or nothing to do
    static constexpr int kUnsuitableInput = 3;
    static constexpr int kNotFound = 4;  // or not readable
    static constexpr int kDeviceOperationFailed = 5;
    static constexpr int kUpdateFailed = 7;  // declined, failed or threw (PCIe and TARN updates)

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
    // Asks for the new ID (-1 when the user cancels); true lets the frame apply it.
    virtual bool setID(int& newID, int minimum, int maximum);
    virtual bool getPermanentDMABufferSize(int* sizeKB) { return (void)sizeKB, false; }
    virtual int updateFirmware(bool unattended, bool keepUserSets, bool online);
    virtual int setPermanentDMABufferSize(bool unattended) { return (void)unattended, kNotSupported; }
    virtual int verifyFirmware(bool unattended) { return (void)unattended, kNotSupported; }
    virtual void setFirmwareFile(const wxString&) {}
    virtual void setFirmwarePath(const wxString&) {}
    virtual void setCustomGenICamFile(const wxString&) {}

    // A progress dialog over the frame (application-modal, hidden when complete, with the elapsed time);
    // none while the handler shows none.
    std::unique_ptr<wxProgressDialog> makeProgressDialog(const wxString& title, const wxString& message,
                                                         int maximum,
                                                         long style = wxPD_APP_MODAL | wxPD_AUTO_HIDE |
                                                                      wxPD_ELAPSED_TIME) const;

    bool setIdSupported = false;
    bool showProgressDialogs = true;
    kzKESTO::acquire::Device* device;       // not owned
    DeviceConfigureFrame* frame = nullptr;  // set by the frame after construction
};

// Asks or tells the user: unattended, "caption: text" goes to the frame's log window (red for an error)
// and counts as confirmed; otherwise a modal message box with the toolkit's style bits, true for OK,
// Apply, Yes and Yes to all.
bool reportMessage(DeviceConfigureFrame* frame, const wxString& caption, const wxString& text,
                   bool unattended, long style, bool error);

// The archive readers' messages into the frame's log window in red; nowhere without a frame.
ArchiveMessageSink logTo(DeviceConfigureFrame* frame);

using HandlerFactory = std::function<std::unique_ptr<DeviceHandler>(kzKESTO::acquire::Device*)>;
using HandlerFactories = std::map<wxString, HandlerFactory>;

// Enters a factory; a name already present keeps its first factory.
void addHandlerFactory(HandlerFactories& factories, const wxString& family, HandlerFactory factory);
// The table of the nine families.
HandlerFactories makeHandlerFactories();
// The handler of the factory entered under exactly this family; none when there is none or it declines.
// An exception of the device layer while the handler is built passes to the caller.
std::unique_ptr<DeviceHandler> createDeviceHandler(const HandlerFactories& factories, const wxString& family,
                                                   kzKESTO::acquire::Device* device);
