// Firmware commands, device-list update and menu state. Until the commands come, every device entry is
// disabled as for no device, the commands do nothing and a device-list update is the rescan and the rows.
#include "tools/camdesk/DeviceConfigureFrame.h"

void DeviceConfigureFrame::updateMenuState(long) {
    for (wxMenuItem* item : {setIDItem, updateFromLatestLocalPackageItem, updateFromOnlinePackageItem,
                             updateFromSpecificPackageItem, verifyFirmwareItem,
                             updatePermanentDMABufferSizeItem, setFriendlyNameItem})
        if (item)
            item->Enable(false);
}

void DeviceConfigureFrame::rescanDevices(bool showProgress) {
    if (showProgress)
        updateDeviceListWithProgress(deviceManager);
    else
        deviceManager.updateDeviceList();
    refreshDeviceList();
}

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
