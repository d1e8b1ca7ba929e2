// Unattended device jobs and the interface configuration around a rescan; until the jobs come, no device
// matches.
#include "tools/camdesk/DeviceConfigureFrame.h"

bool DeviceConfigureFrame::runDeviceJob(const std::string&, const camdesk::DeviceJob&) {
    return false;
}

void DeviceConfigureFrame::configureInterfacesForEnumeration() {}

void DeviceConfigureFrame::restoreInterfaceConfiguration() {}
