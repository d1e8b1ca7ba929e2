// Starting the viewer for a device of the list: live acquisition, or for a grey row (an ignored interface)
// the viewer's interface configuration, after which camdesk ends so that the viewer can change the
// producers' settings undisturbed.
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/ProgramStart.h"

namespace {
constexpr const char* kViewer = "Lookglass";
constexpr int kJobTimerIntervalMs = 500;
const wxColour kIgnoredInterfaceBackground(200, 200, 200);
}  // namespace

void DeviceConfigureFrame::startLiveView(long deviceIndex) {
    const wxColour background = deviceIndex >= 0 && deviceIndex < deviceList->GetItemCount()
                                    ? deviceList->GetItemBackgroundColour(deviceIndex)
                                    : wxColour();
    if (background.IsOk() && background == kIgnoredInterfaceBackground &&
        background.Alpha() == wxALPHA_OPAQUE) {
        startProgram(findProgram(kViewer), {"interfaceConfiguration=1"});
        quitWhenDone = true;
        jobTimer.SetOwner(this, tiJobs);
        jobTimer.Start(kJobTimerIntervalMs);
        return;
    }
    deviceManager.refreshDeviceVector();
    if (deviceIndex < 0 || deviceIndex >= static_cast<long>(deviceManager.deviceCount()))
        return;
    kzKESTO::acquire::Device* device = deviceManager.getDevice(static_cast<unsigned int>(deviceIndex));
    // The serial is the device's own report: one argument whatever it holds.
    startProgram(findProgram(kViewer), {"device=" + wxString::FromUTF8(device->serial.readS()), "live=1"});
}
