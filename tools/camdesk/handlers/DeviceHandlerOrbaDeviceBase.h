#pragma once
// Devices of the Orba line with a GenICam interface.
#include <wx/string.h>

#include "tools/camdesk/handlers/DeviceHandler.h"

class DeviceHandlerOrbaDeviceBase : public DeviceHandler {
public:
    DeviceHandlerOrbaDeviceBase(kzKESTO::acquire::Device* device, bool supportsSetID);
    // Removes the private backup folder when nothing was left in it.
    ~DeviceHandlerOrbaDeviceBase() override;
    void setCustomGenICamFile(const wxString& fileName) override { customGenICamFile = fileName; }

    // No integer ID: offers the tool that sets the standard's 'DeviceUserID' and starts it on Yes; false.
    bool offerDeviceUserIDTool(const wxString& standard, const wxString& tool);
    // Waits up to 180 s for the rebooting device to be present again, rescanning every 3 s in a worker
    // thread; logs how long it took when it came back, nothing when it did not.
    void waitForReboot(const wxString& deviceText);
    // Makes the device use the GenICam description of that file, or its own when the name is empty.
    void applyCustomGenICamFile(const wxString& fileName);
    // Where the device's user sets are kept during an update: a file named after the serial (made a plain
    // file name) in a folder of this handler's own, made on the first call, mode 0700.
    wxString userSetBackupFileName();

    wxString tempFolder;         // "TEMP", else "TMPDIR", else "/tmp", with a trailing "/"
    wxString customGenICamFile;  // the GenICam description to use instead of the device's own; empty: its own

private:
    wxString backupFolder_;  // empty until the first backup name
};

// What the device's serial may put into a file name: a plain name, no control characters.
wxString backupFileNameOf(const wxString& serial);
