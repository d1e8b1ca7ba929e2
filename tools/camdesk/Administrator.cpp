#include "tools/camdesk/Administrator.h"

bool isRunningAsAdministrator() {
    return false;
}

bool getProcessorIdleStatesEnabled(bool&) {
    return false;
}

bool setProcessorIdleStatesEnabled(bool) {
    return false;
}

#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::askRestartAsAdministrator() {}
