// Firmware commands, device-list update and menu state. The device entries follow the selected device's
// handler; until the commands come, they do nothing and a device-list update is the rescan and the rows.
#include "tools/camdesk/DeviceConfigureFrame.h"

namespace {
constexpr int kColumnRegisteredForDirectShow = 7;
}  // namespace

void DeviceConfigureFrame::updateMenuState(long deviceIndex) {
    kzKESTO::acquire::Device* device = nullptr;
    if (deviceIndex >= 0 && deviceIndex < static_cast<long>(deviceManager.deviceCount()))
        device = deviceManager.getDevice(static_cast<unsigned int>(deviceIndex));
    bool setID = false, specific = false, latestLocal = false, online = false, verify = false, dma = false;
    bool registered = false;
    if (device) {
        if (std::unique_ptr<DeviceHandler> handler =
                createDeviceHandler(handlerFactories, wxString::FromUTF8(device->family.readS()), device)) {
            setID = handler->setIdSupported;
            specific = handler->isPackageFileUpdateSupported();
            latestLocal = handler->isLocalPackageUpdateSupported();
            online = handler->isOnlineUpdateSupported();
            verify = handler->isFirmwareVerificationSupported();
            dma = handler->getPermanentDMABufferSize(nullptr);
        }
        // A row that cannot be read counts as not registered.
        registered = deviceIndex < deviceList->GetItemCount() &&
                     deviceList->GetItemText(deviceIndex, kColumnRegisteredForDirectShow) == "yes";
    }
    setIDItem->Enable(setID);
    updateFromSpecificPackageItem->Enable(specific);
    updateFromLatestLocalPackageItem->Enable(latestLocal);
    updateFromOnlinePackageItem->Enable(online);
    verifyFirmwareItem->Enable(verify);
    updatePermanentDMABufferSizeItem->Enable(dma);
    setFriendlyNameItem->Enable(device && runningAsAdministrator && registered);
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
