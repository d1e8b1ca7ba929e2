// Device-list refresh and the row checks. Until the rows come, a refresh records the list's counter only.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::refreshDeviceList() {
    lastDeviceListChangeCounter = static_cast<int32_t>(deviceManager.deviceListChangedCounter());
}

bool DeviceConfigureFrame::checkInterfaceConfiguration(long) {
    return false;
}
