#pragma once
// A device of the device manager's list: typed access to its entry and opening on demand.
//
// Copies of a Device share one handle block; the last copy frees it. Destroying a Device never closes the
// device. Not thread-safe: a Device belongs to the thread of its DeviceManager.
#include <memory>

#include "tools/common/Component.h"
#include "tools/common/Enums.h"
#include "tools/common/UserData.h"

namespace kzKESTO::acquire {

struct DeviceHandleBlock {
    HOBJ deviceHandle;
    HOBJ driverHandle = INVALID_ID;  // -1 while the device is closed
};

class Device {
public:
    explicit Device(HOBJ device);

    HOBJ hDev() const { return block_->deviceHandle; }
    HOBJ hDrv() const { return block_->driverHandle; }
    // Asks the device manager, so that a close elsewhere (another copy of the entry) is seen.
    bool isOpen() const;
    // Objects sharing this one's handle block, this one included.
    long referenceCount() const { return block_.use_count(); }

    // Takes over the library's driver handle when the device is open already, else opens it.
    void open();
    void close();
    // Asks the driver to compare the firmware on the device with the archive at that path
    // ("VerifyDeviceFirmwareChecksum@i"): its result, 0 when they agree; -2127 when the GenICam layout cannot
    // be selected or the driver has no such method. statusMessage receives "UpdateStatusMessage" when given.
    // Leaves the device closed.
    int verifyFirmwareChecksum(const std::string& archivePath, std::string* statusMessage = nullptr);
    // Raises -2108 when the device has an interface layout other than `required`.
    void validateInterfaceLayout(TDeviceInterfaceLayout required) const;
    const UserData& userData() const { return userData_; }

private:
    std::shared_ptr<DeviceHandleBlock> block_;
    UserData userData_;

public:
    EnumPropertyI<TDeviceClass> deviceClass;
    PropertyS family;
    PropertyS product;
    EnumPropertyI<TDeviceCapability> capabilities;
    PropertyS serial;
    EnumPropertyI<TDeviceState> state;
    EnumPropertyI<int> deviceID;
    PropertyS deviceVersion;
    EnumPropertyI<int> firmwareVersion;
    EnumPropertyI<TDeviceLoadSettings> loadSettings;
    PropertyS autoLoadSettingOrder;
    EnumPropertyI<TDeviceInterfaceLayout> interfaceLayout;
    PropertyS customDataDirectory;
    EnumPropertyI<int> defaultRequestCount;
    EnumPropertyI<int> resultQueueCount;
    EnumPropertyI<TBoolean> userControlledImageProcessingEnable;
    EnumPropertyI<TBoolean> allowUnrecommendedFeatures;
    EnumPropertyI<TAcquisitionStartStopBehaviour> acquisitionStartStopBehaviour;
    EnumPropertyI<THWUpdateResult> HWUpdateResult;
    PropertyS manufacturer;
    PropertyS manufacturerSpecificInformation;
    EnumPropertyI<TDeviceAccessMode> desiredAccess;
    EnumPropertyI<TDeviceAccessMode> grantedAccess;
    EnumPropertyI<TBoolean> autoNegotiatePacketSize;
    EnumPropertyI<TDeviceAutoNegotiatePacketSizeMode> autoNegotiatePacketSizeMode;
};

// Binds to a list of an open device: the locator's handle and search base are the list.
class DeviceComponentLocator : public ComponentLocatorBase {
public:
    DeviceComponentLocator(Device* device, int32_t listType, const std::string& subListName = std::string());
    void bindSearchBaseList(Device* device, int32_t listType, const std::string& subListName = std::string());
};

// Base of the bindings to an open device's lists; opens the device.
class ComponentCollection {
public:
    explicit ComponentCollection(Device* device);
    virtual ~ComponentCollection() = default;
    HOBJ hObj() const { return handle_; }

protected:
    // Bound to lists of no device (the device manager's own): nothing is opened.
    ComponentCollection() = default;
    HOBJ handle_ = INVALID_ID;
};

}  // namespace kzKESTO::acquire
