// The log-output configuration dialog; it comes with its own work.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::showLogOutputDialog() {}
