/*
 * Wraps one device entry: binds its properties by name, opens and closes its driver, and finds
 * lists of the opened device. Copies share the handle block, so an open or close through one copy
 * shows in hDrv() of the others. The library decides whether the device is open; the cached driver
 * handle is brought up to date by open, isOpen and close. DeviceComponentLocator and
 * ComponentCollection open the device as a side effect of being constructed with one.
 */
#include "tools/common/Device.h"

#include "platform/devhub/devhub.h"
#include "tools/common/Exceptions.h"

namespace kzKESTO::acquire {

namespace {

constexpr int32_t kWrongInterfaceLayout = -2108;

}  // namespace

Device::Device(HOBJ device)
    : block_(std::make_shared<DeviceHandleBlock>(DeviceHandleBlock{device})), userData_(device) {
    // The answers of bindComponent are ignored: a property the device lacks ends up with an
    // invalid handle, so code that may meet such a device asks isValid() first, as
    // validateInterfaceLayout does. Types are not checked either, since binding bypasses the typed
    // constructors.
    const ComponentLocator locator(device);
    locator.bindComponent(deviceClass, "DeviceClass");
    locator.bindComponent(family, "Family");
    locator.bindComponent(product, "Product");
    locator.bindComponent(capabilities, "Capabilities");
    locator.bindComponent(serial, "Serial");
    locator.bindComponent(state, "State");
    locator.bindComponent(deviceID, "DeviceID");
    locator.bindComponent(deviceVersion, "DeviceVersion");
    locator.bindComponent(firmwareVersion, "FirmwareVersion");
    locator.bindComponent(loadSettings, "LoadSettings");
    locator.bindComponent(autoLoadSettingOrder, "AutoLoadSettingOrder");
    locator.bindComponent(interfaceLayout, "InterfaceLayout");
    locator.bindComponent(customDataDirectory, "CustomDataDirectory");
    locator.bindComponent(defaultRequestCount, "DefaultRequestCount");
    locator.bindComponent(resultQueueCount, "ResultQueueCount");
    locator.bindComponent(userControlledImageProcessingEnable, "UserControlledImageProcessingEnable");
    locator.bindComponent(allowUnrecommendedFeatures, "AllowUnrecommendedFeatures");
    locator.bindComponent(acquisitionStartStopBehaviour, "AcquisitionStartStopBehaviour");
    locator.bindComponent(HWUpdateResult, "HWUpdateResult");
    locator.bindComponent(manufacturer, "Manufacturer");
    locator.bindComponent(manufacturerSpecificInformation, "ManufacturerSpecificInformation");
    locator.bindComponent(desiredAccess, "DesiredAccess");
    locator.bindComponent(grantedAccess, "GrantedAccess");
    locator.bindComponent(autoNegotiatePacketSize, "AutoNegotiatePacketSize");
    locator.bindComponent(autoNegotiatePacketSizeMode, "AutoNegotiatePacketSizeMode");
}

void Device::open() {
    HOBJ driver = INVALID_ID;
    int32_t rc = devhubGetDriverHandle(block_->deviceHandle, &driver);
    // Only a successful query without a handle leads to an open; a failed query keeps its code and
    // raises below.
    if (rc == 0 && driver == INVALID_ID)
        rc = devhubOpenDevice(block_->deviceHandle, &driver);
    if (rc != 0)
        throwForErrorCode("kzKESTO::acquire::Device::open", __LINE__, rc, INVALID_ID);
    // Reached only on success, so a failed open leaves the shared handle as it was.
    block_->driverHandle = driver;
}

bool Device::isOpen() const {
    HOBJ driver = INVALID_ID;
    if (devhubGetDriverHandle(block_->deviceHandle, &driver) != 0)
        driver = INVALID_ID;
    // The method is const, yet it updates the block that the copies share. A failed query counts
    // as closed.
    block_->driverHandle = driver;
    return driver != INVALID_ID;
}

void Device::close() {
    // Judged by the cached handle: a device opened elsewhere is left alone unless open() or
    // isOpen() has recorded its handle before.
    if (block_->driverHandle == INVALID_ID)
        return;
    HOBJ driver = INVALID_ID;
    devhubGetDriverHandle(block_->deviceHandle, &driver);
    block_->driverHandle = driver;
    if (driver != INVALID_ID) {
        // The device may have been closed underneath; the handle is given up either way.
        devhubCloseDevice(driver, block_->deviceHandle);
        block_->driverHandle = INVALID_ID;
    }
}

int Device::verifyFirmwareChecksum(const std::string& archivePath, std::string* statusMessage) {
    // isOpen() also records a handle opened elsewhere, without which close() would return early.
    // The layout is then written while the device is closed, and the locator below opens it again.
    if (isOpen())
        close();
    try {
        interfaceLayout.write(dilGenICam);
    } catch (const KestoZeverivException&) {
        // No close is needed on this path, because the device has not been reopened yet.
        return DEVHUB_NOT_SUPPORTED;
    }
    const DeviceComponentLocator locator(this, dmltSystemSettings);
    const HOBJ method = locator.findComponent("VerifyDeviceFirmwareChecksum@i");
    if (!isValidHandle(method)) {
        close();
        return DEVHUB_NOT_SUPPORTED;
    }
    const PropertyS fileName(locator.findComponent("FileName"));
    // Kept as a plain handle because the message is optional; it is wrapped only after the
    // validity check below.
    const HOBJ message = locator.findComponent("UpdateStatusMessage");
    fileName.writeS(archivePath);
    const int result = Method(method).call();
    // Read after the call, which may have changed the text, and before the close, while the device
    // is still open.
    if (statusMessage && isValidHandle(message))
        *statusMessage = PropertyS(message).readS();
    close();
    return result;
}

void Device::validateInterfaceLayout(TDeviceInterfaceLayout required) const {
    // A device without this property passes, whatever layout is required.
    if (!interfaceLayout.isValid())
        return;
    if (interfaceLayout.read() != required) {
        throwDeviceManagerError(
            "kzKESTO::acquire::Device::validateInterfaceLayout", __LINE__, kWrongInterfaceLayout,
            "The current interface layout does not support the current operation or object "
            "instantiation. Refer to the API documentation for details about different "
            "interface layouts");
    }
}

DeviceComponentLocator::DeviceComponentLocator(Device* device, int32_t listType,
                                               const std::string& subListName) {
    bindSearchBaseList(device, listType, subListName);
}

void DeviceComponentLocator::bindSearchBaseList(Device* device, int32_t listType,
                                                const std::string& subListName) {
    device->open();
    // Normally set by the open() above; the library is asked once more if the block still holds
    // -1.
    HOBJ driver = device->hDrv();
    if (driver == INVALID_ID)
        devhubGetDriverHandle(device->hDev(), &driver);
    HOBJ list = INVALID_ID;
    if (const int32_t rc =
            devhubFindList(driver, subListName.empty() ? nullptr : subListName.c_str(), listType, 0, &list))
        throwForErrorCode("kzKESTO::acquire::DeviceComponentLocator::bindSearchBaseList", __LINE__, rc,
                          INVALID_ID);
    // Both are set only after the list was found, so a failed rebind keeps the earlier list.
    // Searches start at searchBase_, while hObj() answers handle_.
    handle_ = list;
    searchBase_ = list;
}

ComponentCollection::ComponentCollection(Device* device) {
    // handle_ stays -1 here; setting it is left to a subclass.
    device->open();
}

}  // namespace kzKESTO::acquire
