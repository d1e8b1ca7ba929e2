/*
 * Gives the Orba handlers the helpers their updates lean on: waiting for a rebooting device,
 * choosing the GenICam description and naming a private file for saved user sets. The temporary
 * folder is settled once in the constructor, while the backup folder below it is made only when a
 * backup name is first asked for and is then shared by later calls. The destructor tries to remove
 * that folder again. Driver properties are reached through the device's handle, and a missing one
 * raises an exception that is left to the caller.
 */
#include "tools/camdesk/handlers/DeviceHandlerOrbaDeviceBase.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/StringHelpers.h"
#include "platform/win32/Clock.h"
#include "platform/win32/Environment.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/ProgramStart.h"
#include "tools/camdesk/handlers/WorkerThreads.h"
#include "tools/common/Exceptions.h"
#include "tools/common/LogText.h"

namespace {

constexpr int kRebootTotalSeconds = 180;
constexpr int kRebootStepSeconds = 3;
constexpr int kRebootRange = 180000;
constexpr char kFileNameReplacement = '_';
// mkdtemp requires the six X characters at the very end and replaces them with a unique suffix.
constexpr const char* kBackupFolderTemplate = "camdesk-usersets-XXXXXX";

wxString temporaryFolder() {
    for (const char* name : {"TEMP", "TMPDIR"}) {
        // A variable that is set but empty counts as unset, so the search goes on to the next
        // name.
        if (const std::optional<std::string> value = win32::getEnvironmentVariable(name);
            value && !value->empty())
            return wxString::FromUTF8(*value) + "/";
    }
    return "/tmp/";
}

}  // namespace

DeviceHandlerOrbaDeviceBase::DeviceHandlerOrbaDeviceBase(kzKESTO::acquire::Device* device, bool supportsSetID)
    : DeviceHandler(device), tempFolder(temporaryFolder()) {
    setIdSupported = supportsSetID;
}

DeviceHandlerOrbaDeviceBase::~DeviceHandlerOrbaDeviceBase() {
    // A backup kept after a failed restore stays, and with it the folder.
    if (!backupFolder_.empty())
        ::rmdir(backupFolder_.utf8_string().c_str());
}

bool DeviceHandlerOrbaDeviceBase::offerDeviceUserIDTool(const wxString& standard, const wxString& tool) {
    const wxString text = wxString::Format(
        "Device %s does not support setting an integer device ID.\n\nAs this device is %s compliant it might "
        "however support setting a user defined string by modifying the property 'DeviceUserID' that can be "
        "used instead.\n\nThis string can be assigned using the tool '%s'. Do you want to launch this "
        "application now?",
        wxString::FromUTF8(device->serial.readS()), standard, tool);
    if (!reportMessage(frame, "Set Device ID", text, false, wxYES_NO | wxNO_DEFAULT | wxICON_INFORMATION,
                       false))
        return false;
    const std::optional<wxString> path = locateProgram(tool);
    // The short circuit keeps an empty path from being dereferenced; a tool not found and one that
    // does not start give the same log line.
    if ((!path || !startProgram(*path, {})) && frame)
        frame->appendLogError(wxString::Format("Failed to start '%s'.\n", tool));
    return false;
}

void DeviceHandlerOrbaDeviceBase::waitForReboot(const wxString& deviceText) {
    // Taken before the dialog is built, so the logged time covers the whole wait.
    const int64_t start = win32::queryPerformanceCounter();
    {
        const std::unique_ptr<wxProgressDialog> dialog =
            makeProgressDialog("Rebooting device", kPleaseWait, kRebootRange);
        RebootDeviceThread thread(device, kRebootTotalSeconds, kRebootStepSeconds);
        runDeviceWorker(thread, dialog.get(), kRebootRange);
    }
    if (device->state.read() != kzKESTO::acquire::dsPresent || !frame)
        return;
    // Multiplying before dividing keeps fractions of a second. At 10,000,000 ticks per second,
    // 450,000,000 ticks become 45,000,000 microseconds and are logged as 45000 ms.
    const int64_t micros =
        (win32::queryPerformanceCounter() - start) * 1000000 / win32::queryPerformanceFrequency();
    frame->appendLogText(wxString::Format("Rebooting device '%s' took %ld ms.\n", deviceText,
                                          static_cast<long>(micros / 1000)),
                         makeLogColourAttr());
}

void DeviceHandlerOrbaDeviceBase::applyCustomGenICamFile(const wxString& fileName) {
    using namespace kzKESTO::acquire;
    const ComponentLocator locator(device->hDev());
    // The typed constructors raise for a missing property or one of another type.
    const EnumPropertyI<int> descriptionToUse(locator.findComponent("DescriptionToUse"));
    // Both properties are looked up before either is written, so a missing one raises while the
    // device's selection is still unchanged, even when the name is empty.
    const PropertyS customDescriptionFileName(locator.findComponent("CustomDescriptionFileName"));
    if (fileName.empty()) {
        descriptionToUse.writeS("XMLLocation0");
        return;
    }
    descriptionToUse.writeS("CustomFile");
    customDescriptionFileName.writeS(std::string(fileName.mb_str(wxConvLibc)));
}

wxString backupFileNameOf(const wxString& serial) {
    std::string name = serial.utf8_string();
    kz::replaceInvalidFileNameChars(name, kFileNameReplacement);
    for (char& c : name) {
        // Without the cast, a signed char would make the bytes of UTF-8 multi-byte characters
        // negative and they would be replaced as control characters. A serial "A", tab, "B" ends
        // up as "A_B.xml".
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = kFileNameReplacement;
    }
    return wxString::FromUTF8(name) + ".xml";
}

wxString DeviceHandlerOrbaDeviceBase::userSetBackupFileName() {
    if (backupFolder_.empty()) {
        std::string pattern = (tempFolder + kBackupFolderTemplate).utf8_string();
        // mkdtemp writes the final name into its argument, so it gets a writable, null-terminated
        // copy.
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back('\0');
        // mkdtemp makes the folder 0700 and never follows a link planted in its place.
        if (!::mkdtemp(path.data()))
            kzKESTO::acquire::throwDeviceManagerError(
                "DeviceHandlerOrbaDeviceBase::userSetBackupFileName", __LINE__, DEVHUB_INTERNAL_ERROR,
                "Cannot create a folder in '" + tempFolder.utf8_string() + "': " + std::strerror(errno));
        // Stored only after success, so a failed call leaves the member empty and the next call
        // tries again.
        backupFolder_ = wxString::FromUTF8(path.data());
    }
    return backupFolder_ + "/" + backupFileNameOf(wxString::FromUTF8(device->serial.readS()));
}
