// The online update check: the update server's documents, the firmware each product would take from it,
// and the download of archives into the local firmware folders. Each fetch runs on a thread of its own that
// the GUI thread joins; everything else runs on the GUI thread.
#include <wx/msgdlg.h>
#include <wx/progdlg.h>
#include <wx/socket.h>
#include <wx/utils.h>

#include "tools/camdesk/ContactUpdateServerThread.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/UpdateInformation.h"
#include "tools/camdesk/UpdatesInformationDlg.h"
#include "tools/camdesk/handlers/archive/PackageDescriptionFileParser.h"
#include "tools/common/BuildInfo.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

// The amount of work is unknown beforehand, so the dialogs are only pulsed while they wait. The
// range matters at the end: updating to its full value makes wxPD_AUTO_HIDE close the dialog.
constexpr int kCheckRange = 5000;
constexpr int kDownloadRange = 60000;
constexpr const char* kUpdateInfoAddress = "%s/Firmware/UpdateInformation/UpdateInfo.xml";
// A fetched string holds either a document or an error text, and this prefix is what tells the two
// apart.
constexpr const char* kURLErrorPrefix = "wxURL Error:";

// The socket layer for the length of a scope.
class SocketLayer {
public:
    // wxWidgets wants its sockets initialised on the main thread before another thread uses them.
    // The calls are counted, so a scope nested in another leaves the layer up until the outermost
    // one ends.
    SocketLayer() { wxSocketBase::Initialize(); }
    SocketLayer(const SocketLayer&) = delete;
    SocketLayer& operator=(const SocketLayer&) = delete;
    ~SocketLayer() { wxSocketBase::Shutdown(); }
};

wxString contactingText() {
    return wxString::Format("Contacting %s Servers...", kToolsMakerName);
}

// Fetches the address on its own thread and joins it.
UpdateFetchOutcome fetchFromUpdateServer(const wxString& url, int timeoutSeconds, wxString& result) {
    // Blocks the caller until the fetch is over. If the thread cannot be created or started, the
    // result keeps what the caller passed in; the callers here pass an empty string, which then
    // counts as an unreachable server or an unreadable description.
    ContactUpdateServerThread thread(url, result, timeoutSeconds);
    if (thread.Create() != wxTHREAD_NO_ERROR || thread.Run() != wxTHREAD_NO_ERROR)
        return UpdateFetchOutcome::noAnswer;
    thread.Wait();
    return thread.outcome();
}

// A null return means success, and an archive that was already present counts as much as one just
// stored.
const char* downloadFailure(UpdateFetchOutcome outcome) {
    switch (outcome) {
        case UpdateFetchOutcome::archiveStored:
        case UpdateFetchOutcome::archivePresent:
            return nullptr;
        case UpdateFetchOutcome::badName:
            return "its address names no plain archive file name.";
        case UpdateFetchOutcome::folderFailed:
            return "its folder could not be created.";
        case UpdateFetchOutcome::notAnArchive:
            return "it is not a valid update archive.";
        default:
            return "no complete answer from the server.";
    }
}

}  // namespace

// Returns true when the fetch failed, after reporting it. An empty result becomes "Server not
// reachable!", a text beginning with "wxURL Error:" is passed on as the reason, and anything else
// returns false without a report.
bool reportUpdateServerError(const wxString& result, bool logOnly, DeviceConfigureFrame* frame) {
    if (!result.empty() && !result.StartsWith(kURLErrorPrefix))
        return false;
    const wxString reason = result.empty() ? wxString("Server not reachable!") : result;
    reportMessage(frame, "Connection Error!",
                  wxString::Format("An error occurred while trying to contact %s server:\n%s\n",
                                   kToolsMakerName, reason),
                  logOnly, wxOK | wxICON_ERROR, true);
    return true;
}

// Follows a chain of documents: the index names product documents, these name package
// descriptions, and their entries are matched to the connected devices. Only a failing index ends
// the check with false; a failing product document is reported and skipped. The rescan comes last,
// when the selection and the fetched flag are already set.
bool DeviceConfigureFrame::checkForOnlineUpdates(bool logOnly) {
    const SocketLayer sockets;
    wxProgressDialog progress("Checking For New Releases", contactingText(), kCheckRange, this,
                              wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
    wxString result;
    // Without an address the check goes nowhere and says so.
    if (!updateServerAddress.empty())
        fetchFromUpdateServer(wxString::Format(kUpdateInfoAddress, updateServerAddress),
                              updateServerTimeouts().documentSeconds, result);
    if (reportUpdateServerError(result, logOnly, this))
        return false;
    for (const UpdateInfoInclude& include : parseUpdateInfo(result)) {
        progress.Pulse();
        // Declared inside the loop so that a failed fetch leaves it empty instead of showing the
        // previous product's text.
        wxString product;
        fetchFromUpdateServer(wxString::FromUTF8(include.url), updateServerTimeouts().documentSeconds,
                              product);
        if (reportUpdateServerError(product, logOnly, this))
            continue;
        onlineUpdateInformation.push_back(
            parseProductUpdateInfo(wxString::FromUTF8(include.deviceFamily), product));
    }
    // The fetch below only appends, so the entries of an earlier check have to go first.
    onlineFirmwareEntries.clear();
    fetchOnlinePackageDescriptions();
    selectOnlineFirmwareFiles(onlineFirmwareEntries);
    onlineInfoFetched = true;
    progress.Update(kCheckRange);
    rescanDevices(true);
    return true;
}

// Takes its addresses from onlineUpdateInformation, which must be filled before. A description
// that cannot be read costs only its own product's entries.
void DeviceConfigureFrame::fetchOnlinePackageDescriptions() {
    for (const OnlineUpdateInfo& info : onlineUpdateInformation) {
        wxString description;
        {
            const SocketLayer sockets;
            fetchFromUpdateServer(info.packageDescriptionURL,
                                  updateServerTimeouts().packageDescriptionSeconds, description);
        }
        // A fresh parser for each product keeps one product's entries from being added again under
        // the next. The UTF-8 buffer is held in a variable because the parser reads through a bare
        // pointer into it.
        PackageDescriptionFileParser parser;
        const wxScopedCharBuffer bytes = description.utf8_str();
        if (parsePackageDescription(parser, bytes.data(), static_cast<int64_t>(bytes.length()),
                                    logTo(this)) != kPackageDescriptionRead)
            continue;
        // Works on a copy that is then moved into the list. Each entry takes its product's
        // addresses along, so it can be used later without the product document.
        for (FirmwareFileEntry entry : parser.entries) {
            entry.isOnline = true;
            entry.onlineInfo = info;
            onlineFirmwareEntries.push_back(std::move(entry));
        }
    }
}

void DeviceConfigureFrame::selectOnlineFirmwareFiles(const std::vector<FirmwareFileEntry>& entries) {
    deviceManager.refreshDeviceVector();
    for (unsigned int i = 0; i < deviceManager.deviceCount(); ++i) {
        // Devices can come and go while the loop runs, so the list is refreshed and the count
        // tested again before each access. With three devices at the loop test and two after the
        // refresh, index 2 stops here.
        deviceManager.refreshDeviceVector();
        if (i >= deviceManager.deviceCount())
            break;
        kzKESTO::acquire::Device* device = deviceManager.getDevice(i);
        if (!device)
            continue;
        const std::unique_ptr<DeviceHandler> handler =
            createDeviceHandler(handlerFactories, wxString::FromUTF8(device->family.readS()), device);
        if (!handler || entries.empty())
            continue;
        VersionNumber version{-1, -1, -1, 0};
        size_t index = 0;
        // The index is checked as well as the answer, since it is used to address the entries
        // below.
        if (handler->selectFirmwareFile(version, entries, index) == DeviceHandler::kUnsuitableInput ||
            index >= entries.size())
            continue;
        // try_emplace keeps an existing choice: with two devices of the same product, the first
        // one decides.
        onlineSelection.try_emplace(wxString::FromUTF8(device->product.readS()), entries[index]);
    }
}

bool DeviceConfigureFrame::downloadFirmwareArchive(const wxString& url) {
    const wxTextAttr plain = makeLogColourAttr();
    appendLogText(wxString::Format("Starting download of firmware file %s.\n", url.AfterLast('/')), plain);
    // Stays as it is when the address yields no file name, so that case reaches the failure
    // message without opening a socket or a thread.
    UpdateFetchOutcome outcome = UpdateFetchOutcome::badName;
    wxString name;
    if (onlineArchiveFileName(url, name)) {
        const SocketLayer sockets;
        wxProgressDialog progress("Downloading New Firmware Release", contactingText(), kDownloadRange, this,
                                  wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_ELAPSED_TIME);
        wxString result;
        ContactUpdateServerThread thread(url, result, updateServerTimeouts().archiveSeconds);
        if (thread.Create() == wxTHREAD_NO_ERROR && thread.Run() == wxTHREAD_NO_ERROR) {
            // Polling keeps the dialog moving during a long download, where a plain Wait would
            // freeze it. The Wait afterwards still joins the ended thread before its outcome is
            // read.
            while (thread.IsRunning()) {
                wxMilliSleep(updateServerTimeouts().downloadPulseMs);
                progress.Pulse("Downloading firmware file... ");
            }
            thread.Wait();
            outcome = thread.outcome();
        } else {
            outcome = UpdateFetchOutcome::noAnswer;
        }
        // Reached after a failed download too, so the dialog closes before the outcome is logged.
        progress.Update(kDownloadRange);
    }
    // Success is said only when the archive is in place.
    if (const char* failure = downloadFailure(outcome)) {
        appendLogError(
            wxString::Format("Download of firmware file %s failed: %s\n", url.AfterLast('/'), failure));
        return false;
    }
    appendLogText("Done.\n", plain);
    return true;
}

void DeviceConfigureFrame::showOnlineUpdateResult() {
    if (!updateCandidates.empty()) {
        UpdatesInformationDlg dialog(this, "Update Info", updateCandidates, autoCheckWeeklyItem->IsChecked());
        dialog.ShowModal();
        // The weekly setting is taken back however the dialog was closed.
        autoCheckWeeklyItem->Check(dialog.weeklyCheck());
        return;
    }
    messageBox(
        "The latest firmware package is already available on this system. It can be used to update the "
        "corresponding devices using the 'Action'->'UpdateFirmware' menu.",
        "No new firmware available", wxOK | wxICON_INFORMATION, nullptr);
}
