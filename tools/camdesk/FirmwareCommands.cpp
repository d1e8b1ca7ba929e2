// Firmware commands, device-list update and menu state. Until the commands come, every device entry is
// disabled as for no device and the commands do nothing.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::updateMenuState(long) {
    for (wxMenuItem* item : {setIDItem, updateFromLatestLocalPackageItem, updateFromOnlinePackageItem,
                             updateFromSpecificPackageItem, verifyFirmwareItem,
                             updatePermanentDMABufferSizeItem, setFriendlyNameItem})
        if (item)
            item->Enable(false);
}

void DeviceConfigureFrame::rescanDevices(bool) {}

int DeviceConfigureFrame::updateFirmwareFromSpecificPackage(long) {
    return 0;
}
int DeviceConfigureFrame::updateFirmwareFromLatestLocalPackage(long) {
    return 0;
}
int DeviceConfigureFrame::updateFirmwareFromOnlinePackage(long) {
    return 0;
}
int DeviceConfigureFrame::verifyFirmwareOfDevice(long) {
    return 0;
}
int DeviceConfigureFrame::updatePermanentDMABufferSize(long) {
    return 0;
}
