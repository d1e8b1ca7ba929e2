/*
 * Replaces the real device handlers in tests by one that answers from a script and records the
 * calls that matter. Scripts are kept in a shared map by serial number, filled directly or from
 * the text form that the parser reads. The registered factory looks up a device's script when a
 * handler is created and gives the handler its own copy, so a script must be in the map before
 * that moment. Calls go to a shared list and, on request, to a file, which lets a test follow a
 * program running in another process.
 */
#include "ScriptedHandler.h"

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "tools/camdesk/DeviceConfigureFrame.h"

namespace camdesk_test {

namespace {

// Keeps the call in memory and, if KZ_HANDLER_RECORD names a file, appends it there as a line. The
// file is opened and closed for each call, so a line is out of the stream's buffer once the call
// is recorded, even if the program ends abruptly later. A file that cannot be opened is skipped
// silently.
void record(const std::string& call) {
    handlerCalls().push_back(call);
    if (const char* path = std::getenv("KZ_HANDLER_RECORD")) {
        if (FILE* file = std::fopen(path, "a")) {
            std::fprintf(file, "%s\n", call.c_str());
            std::fclose(file);
        }
    }
}

// Does no work on the device: the status codes come from the script, and the recorded lines show
// what the caller asked for and in which state the window was.
class ScriptedHandler : public DeviceHandler {
public:
    ScriptedHandler(kzKESTO::acquire::Device* device, HandlerScript script, std::string serial)
        : DeviceHandler(device), script_(std::move(script)), serial_(std::move(serial)) {
        // This flag is a member of the base class, so it cannot be set in the initializer list.
        setIdSupported = script_.setIdSupported;
    }
    bool isLocalPackageUpdateSupported() override { return script_.localPackageUpdate; }
    bool isPackageFileUpdateSupported() override { return script_.packageFileUpdate; }
    bool isOnlineUpdateSupported() override { return script_.onlineUpdate; }
    bool isFirmwareVerificationSupported() override { return script_.firmwareVerification; }
    int getLatestFirmwareVersion(VersionNumber& version) override {
        record("getLatestFirmwareVersion " + serial_);
        // With the "no firmware" status the caller's version stays untouched, so a test can see
        // whether the caller uses it regardless.
        if (script_.latestStatus != kNoFirmware)
            version = script_.latestVersion;
        return script_.latestStatus;
    }
    int getLatestArchiveFirmwareVersion(VersionNumber& version, ArchiveVersionCache&) override {
        record("getLatestArchiveFirmwareVersion " + serial_);
        if (script_.archiveStatus != kNoFirmware)
            version = script_.archiveVersion;
        return script_.archiveStatus;
    }
    wxString getFirmwareUpdateHint() const override { return script_.updateHint; }
    int getFirmwareDownloadFolder(wxString& folder) override {
        // Without a scripted folder the base class decides, so its own behaviour stays testable.
        if (!script_.downloadFolder)
            return DeviceHandler::getFirmwareDownloadFolder(folder);
        folder = wxString::FromUTF8(*script_.downloadFolder);
        return kDone;
    }
    int selectFirmwareFile(VersionNumber& version, const std::vector<FirmwareFileEntry>& entries,
                           size_t& index) override {
        record("selectFirmwareFile " + serial_ + " of " + std::to_string(entries.size()));
        // The outputs are written only for a usable choice. With two entries and a scripted index
        // of 2, version and index stay as the caller set them, while the scripted status is still
        // returned.
        if (script_.selectStatus != kUnsuitableInput && script_.selectIndex < entries.size()) {
            index = script_.selectIndex;
            version = entries[index].version;
        }
        return script_.selectStatus;
    }
    bool getPermanentDMABufferSize(int* sizeKB) override {
        // The pointer may be null when the caller only wants to know whether the device has such a
        // buffer.
        if (script_.permanentDMABufferKB && sizeKB)
            *sizeKB = *script_.permanentDMABufferKB;
        return script_.permanentDMABufferKB.has_value();
    }
    bool setID(int& newID, int minimum, int maximum) override {
        // The limits are recorded for the test to check; the scripted ID is handed back without
        // being compared with them.
        record("setID " + serial_ + " " + std::to_string(minimum) + ".." + std::to_string(maximum) +
               (frame ? " with frame" : " without frame"));
        if (!script_.newID)
            return false;
        newID = *script_.newID;
        return true;
    }

    int updateFirmware(bool unattended, bool keepUserSets, bool online) override {
        // The flags are written as 1 or 0, for example "updateFirmware X unattended 1 keep 0
        // online 0 without frame" for serial X. The tests compare this text, so its wording and
        // order must stay.
        record("updateFirmware " + serial_ + " unattended " + std::to_string(unattended) + " keep " +
               std::to_string(keepUserSets) + " online " + std::to_string(online) + context());
        return script_.updateStatus;
    }
    int verifyFirmware(bool unattended) override {
        record("verifyFirmware " + serial_ + " unattended " + std::to_string(unattended) + context());
        return script_.updateStatus;
    }
    int setPermanentDMABufferSize(bool unattended) override {
        record("setPermanentDMABufferSize " + serial_ + " unattended " + std::to_string(unattended) +
               context());
        return script_.updateStatus;
    }
    void setFirmwareFile(const wxString& file) override { record("setFirmwareFile " + file.utf8_string()); }
    void setFirmwarePath(const wxString& path) override { record("setFirmwarePath " + path.utf8_string()); }
    void setCustomGenICamFile(const wxString& file) override {
        record("setCustomGenICamFile " + file.utf8_string());
    }

private:
    // The poll timer's state and the device row's background as the handler sees them.
    std::string context() const {
        // Must come first, as everything below reads through the frame pointer, which is null in a
        // run without a window.
        if (!frame)
            return " without frame";
        std::string row = "-";
        // Finds the device by pointer and takes its index as the row number, so list rows and
        // manager must have the same order. The count check keeps a device that has no row yet
        // from being looked up; the row then stays "-".
        for (unsigned int i = 0; i < frame->deviceManager.deviceCount(); ++i) {
            if (frame->deviceManager.getDevice(i) == device &&
                static_cast<long>(i) < frame->deviceList->GetItemCount())
                row =
                    frame->deviceList->GetItemBackgroundColour(i).GetAsString(wxC2S_CSS_SYNTAX).utf8_string();
        }
        return std::string(" poll ") + (frame->pollTimer.IsRunning() ? "running" : "stopped") + " row " + row;
    }
    // Status on which the two version queries leave their output alone.
    static constexpr int kNoFirmware = 4;
    HandlerScript script_;
    std::string serial_;
};

// Only "1" switches a feature on; "true", "yes" or a missing value count as off.
bool flag(const std::string& value) {
    return value == "1";
}

// Parts missing from the text keep the defaults of VersionNumber: "2.5" sets only major and minor.
VersionNumber version(const std::string& text) {
    VersionNumber v;
    std::sscanf(text.c_str(), "%d.%d.%d.%d", &v.major, &v.minor, &v.build, &v.revision);
    return v;
}

}  // namespace

// The map is created on first use, so it is ready even for code that runs during static
// initialization. Callers get the shared map itself and change it in place.
std::map<std::string, HandlerScript>& handlerScripts() {
    static std::map<std::string, HandlerScript> scripts;
    return scripts;
}

// Nothing here empties the list, so a test that counts calls has to clear it first.
std::vector<std::string>& handlerCalls() {
    static std::vector<std::string> calls;
    return calls;
}

// Registers one factory for the scripted family and for each further family named. The factory
// reads the map when a device gets its handler, so scripts may still be changed after
// registration.
void enterScriptedHandler(const std::vector<std::string>& moreFamilies) {
    const HandlerFactory factory = [](kzKESTO::acquire::Device* device) -> std::unique_ptr<DeviceHandler> {
        const std::string serial = device->serial.readS();
        const auto& scripts = handlerScripts();
        // The script for the exact serial wins over the one under "*". With neither, the handler
        // runs on a default script.
        auto found = scripts.find(serial);
        if (found == scripts.end())
            found = scripts.find("*");
        return std::make_unique<ScriptedHandler>(
            device, found == scripts.end() ? HandlerScript{} : found->second, serial);
    };
    addHandlerFactory(testHandlerFactories(), kScriptedFamily, factory);
    for (const std::string& family : moreFamilies)
        addHandlerFactory(testHandlerFactories(), wxString::FromUTF8(family), factory);
}

std::map<std::string, HandlerScript> parseHandlerScript(const std::string& text) {
    std::map<std::string, HandlerScript> scripts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string serial;
        if (!(words >> serial))
            continue;
        // A serial that appears on several lines gets one script, with later words overriding
        // earlier ones.
        HandlerScript& s = scripts[serial];
        // Words end at white space, so no value, not even a folder, can contain a blank.
        for (std::string word; words >> word;) {
            // A word without "=" becomes a key with an empty value, so "local" alone switches the
            // feature off.
            const size_t eq = word.find('=');
            const std::string key = word.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            const size_t at = value.find('@');
            if (key == "setid")
                s.setIdSupported = flag(value);
            else if (key == "local")
                s.localPackageUpdate = flag(value);
            else if (key == "file")
                s.packageFileUpdate = flag(value);
            else if (key == "online")
                s.onlineUpdate = flag(value);
            else if (key == "verify")
                s.firmwareVerification = flag(value);
            else if (key == "dma")
                s.permanentDMABufferKB = std::atoi(value.c_str());
            else if (key == "status")
                s.updateStatus = std::atoi(value.c_str());
            else if (key == "newid")
                s.newID = std::atoi(value.c_str());
            else if (key == "folder")
                s.downloadFolder = value;
            else if (key == "select") {
                // "select=0@2" gives status 0 and index 2. Without "@", substr takes the whole
                // value as the status and the index keeps its default.
                s.selectStatus = std::atoi(value.substr(0, at).c_str());
                if (at != std::string::npos)
                    s.selectIndex = static_cast<size_t>(std::atoi(value.substr(at + 1).c_str()));
            } else if (key == "latest" || key == "archive") {
                const int status = std::atoi(value.substr(0, at).c_str());
                const VersionNumber v =
                    at == std::string::npos ? VersionNumber{} : version(value.substr(at + 1));
                (key == "latest" ? s.latestStatus : s.archiveStatus) = status;
                (key == "latest" ? s.latestVersion : s.archiveVersion) = v;
            }
        }
    }
    return scripts;
}

}  // namespace camdesk_test
