// "&Configure Log Output": the section dialog over the frame's configuration, which outlives it.
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/LogOutputHandlerDlg.h"

void DeviceConfigureFrame::showLogOutputDialog() {
    LogOutputHandlerDlg dialog(this, deviceManager, logWriters);
    dialog.ShowModal();
}
