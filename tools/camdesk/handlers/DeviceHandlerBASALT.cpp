/*
 * Programs the flash of a frame grabber from a file and reads or changes its permanent DMA buffer
 * size. An update takes its path from the setters when unattended and from a file dialog
 * otherwise, loads the whole file into memory and hands it to programSerialFlash, whose report
 * reaches the log only after the run has ended. The buffer size goes through two driver methods
 * found by name, which count in bytes, while the frame is given kilobytes and the user types
 * megabytes.
 */
#include "tools/camdesk/handlers/DeviceHandlerBASALT.h"

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include "tools/camdesk/Administrator.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/handlers/CEpcs.h"
#include "tools/common/Exceptions.h"
#include "tools/common/LogText.h"
#include "tools/common/MessageDialogs.h"

namespace {

using namespace kzKESTO::acquire;

constexpr const char* kReadSizeMethod = "ReadPermanentDMABufferSize@i";
constexpr const char* kWriteSizeMethod = "WritePermanentDMABufferSize@ii";
constexpr int kBytesPerKB = 1024;
constexpr int kMBShift = 20;
constexpr int64_t kBytesPerMB = 1 << kMBShift;

wxString text(const std::string& utf8) {
    return wxString::FromUTF8(utf8);
}

// Lets unique_ptr close the file on every return path. The deleter is not run for a null pointer,
// so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

// An empty name keeps the earlier value. An unattended update joins this name to firmwarePath, so
// both have to be set before it starts.
void DeviceHandlerBASALT::setFirmwareFile(const wxString& name) {
    if (!name.empty())
        firmwareFile = name;
}

void DeviceHandlerBASALT::setFirmwarePath(const wxString& path) {
    if (!path.empty())
        firmwarePath = path;
}

bool DeviceHandlerBASALT::getPermanentDMABufferSize(int* sizeKB) {
    // The null test comes before any driver access, so asking whether the entry is offered never
    // touches the device.
    if (!sizeKB)
        return true;
    try {
        // The driver answers in bytes: 4194304 becomes 4096 KB. If an exception is thrown on the
        // way, the assignment is not reached and the caller's value stays as it was.
        const Method read(ComponentLocator(device->hDev()).findComponent(kReadSizeMethod));
        *sizeKB = read.call() / kBytesPerKB;
    } catch (const KestoZeverivException& e) {
        if (frame)
            frame->appendLogError(wxString::Format("Failed to query DMA memory size for %s(%s, %s).\n",
                                                   text(device->serial.readS()), text(e.errorText()),
                                                   text(e.errorCodeText())));
    }
    return true;
}

// Runs on the calling thread until the flash is done, which is why the user is told beforehand
// that the application will not react. Exceptions from programSerialFlash are not caught here and
// pass to the caller; the file is closed on the way out.
int DeviceHandlerBASALT::updateFirmware(bool unattended, bool, bool) {
    wxString path;
    if (unattended) {
        path = firmwarePath + "/" + firmwareFile;
    } else {
        const std::optional<wxString> chosen =
            chooseFile(nullptr, "Load an existing raw programming data file", wxString(), wxString(),
                       "raw-programming-data Files (*.rpd)|*.rpd", wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (!chosen)
            return kCanceled;
        path = *chosen;
    }
    // The result is not used: this message informs and offers no choice.
    reportMessage(
        frame, "Information",
        wxString::Format("The firmware will now be updated using file '%s'. During this time(approx. "
                         "90 sec.) the application will not react. Please be patient.",
                         path),
        unattended, wxOK | wxICON_INFORMATION, false);
    const std::unique_ptr<FILE, FileCloser> file(std::fopen(path.utf8_string().c_str(), "rb"));
    struct stat st {};
    // The check is made on the open handle, so type and size belong to the very file that is read
    // below. Opening a directory can succeed on some platforms, hence the test for a regular file.
    if (!file || ::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        if (frame)
            frame->appendLogError(wxString::Format("ERROR! Could not open file '%s'.\n", path));
        return kNotFound;
    }
    // Tested before the buffer is allocated, so an oversized file costs no memory. Exactly 64 MiB
    // (67108864 bytes) is still accepted.
    if (st.st_size > kMaxFirmwareFileBytes) {
        if (frame)
            frame->appendLogError(
                wxString::Format("ERROR! The file '%s' is too large (%s bytes).\n", path,
                                 wxString::Format("%lld", static_cast<long long>(st.st_size))));
        return kNotFound;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
    // An empty vector may have a null data pointer, which fread should not be given, so the call
    // is skipped for an empty file.
    const size_t read = bytes.empty() ? 0 : std::fread(bytes.data(), 1, bytes.size(), file.get());
    bytes.resize(read);
    std::ostringstream report;
    const bool programmed = programSerialFlash(device, bytes.data(), bytes.size(), report);
    if (frame) {
        if (programmed)
            frame->appendLogText(text(report.str()), makeLogColourAttr());
        else
            frame->appendLogError(text(report.str()));
    }
    return programmed ? kDone : kDeviceOperationFailed;
}

// Needs a frame even for the dialogs, and asks the user whatever the unattended argument says.
int DeviceHandlerBASALT::setPermanentDMABufferSize(bool) {
    if (!frame)
        return kDeviceOperationFailed;
    const wxString serial = text(device->serial.readS());
    frame->appendLogText(
        "Trying to update permanent DMA buffer size now. Please note that this change will not "
        "become effective until the system has been rebooted.\n",
        makeLogColourAttr());
    try {
        const ComponentLocator locator(device->hDev());
        const Method read(locator.findComponent(kReadSizeMethod));
        const Method write(locator.findComponent(kWriteSizeMethod));
        const int32_t current = read.call();
        // Whole megabytes, rounded down, as the dialog's start value: 1572864 bytes shows 1. A
        // negative answer from the driver is shown as 0, which keeps the start value inside the
        // dialog's range.
        const long currentMB = current < 0 ? 0 : current >> kMBShift;
        const long sizeMB = showNumberEntryDialog(
            frame,
            "Enter the new size for the permanent DMA buffer.\nPlease note that this change will not become "
            "effective until the system has been rebooted.\n",
            "New Size in Megabytes:",
            wxString::Format("Set New DMA Buffer Size For %s(%s)", serial, text(device->family.readS())),
            currentMB, 0, kMaxDMABufferMB);
        // Zero is a valid size and goes on to the driver; only a negative result means cancelled.
        if (sizeMB < 0) {
            frame->appendLogText("Operation canceled by the user.\n", makeLogColourAttr());
            return kCanceled;
        }
        // Checked after the size was entered but before the write, so without administrator rights
        // the driver's setting is left untouched.
        if (!isRunningAsAdministrator()) {
            frame->askRestartAsAdministrator();
            frame->appendLogText("Operation canceled by the user.\n", makeLogColourAttr());
            return kDeviceOperationFailed;
        }
        // Formed in 64 bits: 2047 MB still fits the driver's signed 32-bit count.
        const std::string parameter = std::to_string(static_cast<int64_t>(sizeMB) * kBytesPerMB) + "\n";
        // The size travels as decimal text in bytes with a closing newline: 16 MB is sent as
        // "16777216\n". The driver can refuse in two ways, by a nonzero result handled here or by
        // an exception handled below.
        if (const int32_t result = write.call(parameter.c_str(), " "); result != 0) {
            frame->appendLogError(wxString::Format("Failed to update DMA memory: %s(%s).\n", serial,
                                                   devhubErrorCodeText(result)));
            return kDeviceOperationFailed;
        }
        return kDone;
    } catch (const KestoZeverivException& e) {
        frame->appendLogError(wxString::Format("Failed to update DMA memory: %s(%s, %s).\n", serial,
                                               text(e.errorText()), text(e.errorCodeText())));
        return kDeviceOperationFailed;
    }
}
