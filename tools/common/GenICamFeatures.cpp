/*
 * Connects groups of camera features to the components a GenICam device publishes below one of its
 * settings. Each constructor follows the same path: genICamLocator checks the device's interface
 * layout and narrows the search to the setting's GenICam branch, then bindFeatures goes through
 * the constructor's table and stores what it finds in the members. The lookups happen once, at
 * construction, and the groups share no state, so one can be built without the others. Cameras
 * differ in what they offer, so a member has to be checked for a valid handle before its feature
 * is relied on.
 */
#include "tools/common/GenICamFeatures.h"

#include "platform/devhub/devhub.h"
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire::GenICam {

namespace {

// The search base of every group: "Camera/GenICam" of the named setting.
DeviceComponentLocator genICamLocator(Device* device, const std::string& settingName) {
    // Runs before any lookup, so a device with another layout is turned away before its settings
    // are searched. No result is examined here, which means the check can stop the construction
    // only by raising.
    device->validateInterfaceLayout(dilGenICam);
    // Starts at the named setting, so two groups built with different setting names are bound to
    // the components of different settings of the same device.
    DeviceComponentLocator locator(device, dmltSetting, settingName);
    // The path is relative to the base passed in with it. The current base, the setting itself, is
    // read first and then replaced by the branch below it, so the names in the tables are searched
    // from "Camera/GenICam" and need no path of their own.
    locator.bindSearchBase(locator.searchBase(), "Camera/GenICam");
    return locator;
}

}  // namespace

// Several members can end up on the same component. Without "DeviceSerialNumber" the serial number
// member is bound to "DeviceID", which deviceID is bound to as well, and the event and message
// channel counts share "GevMessageChannelCount" as their second name. The second names that begin
// with "Gev" are the GigE Vision spellings of a feature. A caller that must know which name was
// matched has to ask the bound component, because the member itself is the same in both cases.
DeviceControlFeatures::DeviceControlFeatures(Device* device, const std::string& settingName) {
    // The locator is a temporary that lives until the call returns, which is long enough because
    // bindFeatures only searches through it. The rows do not depend on each other, so their order
    // does not change the result. A new feature needs a member in the class and a row here; a
    // member without a row is not bound by this constructor. Names of methods end in "@i", and
    // where such a row has a second name, as for timestampReset and timestampLatch, that name
    // needs the ending too.
    bindFeatures(genICamLocator(device, settingName),
                 {
                     {&deviceType, "DeviceType", "GevDeviceClass"},
                     {&deviceScanType, "DeviceScanType", nullptr},
                     {&deviceVendorName, "DeviceVendorName", nullptr},
                     {&deviceModelName, "DeviceModelName", nullptr},
                     {&deviceFamilyName, "DeviceFamilyName", nullptr},
                     {&deviceManufacturerInfo, "DeviceManufacturerInfo", nullptr},
                     {&deviceVersion, "DeviceVersion", nullptr},
                     {&deviceFirmwareVersion, "DeviceFirmwareVersion", nullptr},
                     {&kzDeviceFirmwareBuildDate, "kzDeviceFirmwareBuildDate", nullptr},
                     {&deviceSerialNumber, "DeviceSerialNumber", "DeviceID"},
                     {&deviceID, "DeviceID", nullptr},
                     {&deviceUserID, "DeviceUserID", nullptr},
                     {&deviceSFNCVersionMajor, "DeviceSFNCVersionMajor", nullptr},
                     {&deviceSFNCVersionMinor, "DeviceSFNCVersionMinor", nullptr},
                     {&deviceSFNCVersionSubMinor, "DeviceSFNCVersionSubMinor", nullptr},
                     {&deviceManifestEntrySelector, "DeviceManifestEntrySelector", nullptr},
                     {&deviceManifestXMLMajorVersion, "DeviceManifestXMLMajorVersion", nullptr},
                     {&deviceManifestXMLMinorVersion, "DeviceManifestXMLMinorVersion", nullptr},
                     {&deviceManifestXMLSubMinorVersion, "DeviceManifestXMLSubMinorVersion", nullptr},
                     {&deviceManifestSchemaMajorVersion, "DeviceManifestSchemaMajorVersion", nullptr},
                     {&deviceManifestSchemaMinorVersion, "DeviceManifestSchemaMinorVersion", nullptr},
                     {&deviceManifestPrimaryURL, "DeviceManifestPrimaryURL", nullptr},
                     {&deviceManifestSecondaryURL, "DeviceManifestSecondaryURL", nullptr},
                     {&deviceTLType, "DeviceTLType", nullptr},
                     {&deviceTLVersionMajor, "DeviceTLVersionMajor", "GevVersionMajor"},
                     {&deviceTLVersionMinor, "DeviceTLVersionMinor", "GevVersionMinor"},
                     {&deviceTLVersionSubMinor, "DeviceTLVersionSubMinor", nullptr},
                     {&deviceGenCPVersionMajor, "DeviceGenCPVersionMajor", nullptr},
                     {&deviceGenCPVersionMinor, "DeviceGenCPVersionMinor", nullptr},
                     {&deviceMaxThroughput, "DeviceMaxThroughput", nullptr},
                     {&deviceConnectionSelector, "DeviceConnectionSelector", nullptr},
                     {&deviceConnectionSpeed, "DeviceConnectionSpeed", nullptr},
                     {&deviceConnectionStatus, "DeviceConnectionStatus", nullptr},
                     {&deviceLinkSelector, "DeviceLinkSelector", nullptr},
                     {&deviceLinkSpeed, "DeviceLinkSpeed", nullptr},
                     {&deviceLinkThroughputLimitMode, "DeviceLinkThroughputLimitMode", nullptr},
                     {&deviceLinkThroughputLimit, "DeviceLinkThroughputLimit", nullptr},
                     {&deviceLinkConnectionCount, "DeviceLinkConnectionCount", nullptr},
                     {&deviceLinkHeartbeatMode, "DeviceLinkHeartbeatMode", nullptr},
                     {&deviceLinkHeartbeatTimeout, "DeviceLinkHeartbeatTimeout", nullptr},
                     {&deviceLinkCommandTimeout, "DeviceLinkCommandTimeout", nullptr},
                     {&deviceStreamChannelCount, "DeviceStreamChannelCount", "GevStreamChannelCount"},
                     {&deviceStreamChannelSelector, "DeviceStreamChannelSelector", nullptr},
                     {&deviceStreamChannelType, "DeviceStreamChannelType", nullptr},
                     {&deviceStreamChannelLink, "DeviceStreamChannelLink", nullptr},
                     {&deviceStreamChannelEndianness, "DeviceStreamChannelEndianness", nullptr},
                     {&deviceStreamChannelPacketSize, "DeviceStreamChannelPacketSize", nullptr},
                     {&deviceEventChannelCount, "DeviceEventChannelCount", "GevMessageChannelCount"},
                     {&deviceMessageChannelCount, "DeviceMessageChannelCount", "GevMessageChannelCount"},
                     {&deviceCharacterSet, "DeviceCharacterSet", "GevDeviceModeCharacterSet"},
                     {&deviceReset, "DeviceReset@i", nullptr},
                     {&deviceIndicatorMode, "DeviceIndicatorMode", nullptr},
                     {&deviceFeaturePersistenceStart, "DeviceFeaturePersistenceStart@i", nullptr},
                     {&deviceFeaturePersistenceEnd, "DeviceFeaturePersistenceEnd@i", nullptr},
                     {&deviceRegistersStreamingStart, "DeviceRegistersStreamingStart@i", nullptr},
                     {&deviceRegistersStreamingEnd, "DeviceRegistersStreamingEnd@i", nullptr},
                     {&deviceRegistersCheck, "DeviceRegistersCheck@i", nullptr},
                     {&deviceRegistersValid, "DeviceRegistersValid", nullptr},
                     {&kzDeviceRegistersStatus, "kzDeviceRegistersStatus", nullptr},
                     {&deviceRegistersEndianness, "DeviceRegistersEndianness", "GevDeviceModeIsBigEndian"},
                     {&deviceTemperatureSelector, "DeviceTemperatureSelector", nullptr},
                     {&deviceTemperature, "DeviceTemperature", nullptr},
                     {&deviceClockSelector, "DeviceClockSelector", nullptr},
                     {&deviceClockFrequency, "DeviceClockFrequency", nullptr},
                     {&deviceSerialPortSelector, "DeviceSerialPortSelector", nullptr},
                     {&deviceSerialPortBaudRate, "DeviceSerialPortBaudRate", nullptr},
                     {&timestamp, "Timestamp", nullptr},
                     {&timestampReset, "TimestampReset@i", "GevTimestampControlReset@i"},
                     {&timestampLatch, "TimestampLatch@i", "GevTimestampControlLatch@i"},
                     {&timestampLatchValue, "TimestampLatchValue", "GevTimestampValue"},
                     {&rcSystemReady, "RcSystemReady", nullptr},
                     {&kzDeviceTemperatureRaw, "kzDeviceTemperatureRaw", nullptr},
                     {&kzDeviceTemperatureUpperLimit, "kzDeviceTemperatureUpperLimit", nullptr},
                     {&kzDeviceTemperatureLowerLimit, "kzDeviceTemperatureLowerLimit", nullptr},
                     {&kzDeviceTemperatureLimitHysteresis, "kzDeviceTemperatureLimitHysteresis", nullptr},
                     {&kzDeviceClockFrequency, "kzDeviceClockFrequency", nullptr},
                     {&kzDeviceSensorColorMode, "kzDeviceSensorColorMode", nullptr},
                     {&kzDeviceFPGAVersion, "kzDeviceFPGAVersion", nullptr},
                     {&kzDeviceFirmwareSource, "kzDeviceFirmwareSource", "FirmwareSource"},
                     {&kzDeviceProcessingUnitSelector, "kzDeviceProcessingUnitSelector", nullptr},
                     {&kzDeviceProcessingUnit, "kzDeviceProcessingUnit", nullptr},
                     {&kzDeviceStatusLEDEnable, "kzDeviceStatusLEDEnable", nullptr},
                     {&kzDevicePowerMode, "kzDevicePowerMode", nullptr},
                     {&kzDeviceStandbyTimeoutEnable, "kzDeviceStandbyTimeoutEnable", nullptr},
                     {&kzDeviceStandbyTimeout, "kzDeviceStandbyTimeout", nullptr},
                     {&kzDeviceFirmwareHashCode, "kzDeviceFirmwareHashCode", nullptr},
                     {&kzCalculateHashCode, "kzCalculateHashCode@i", nullptr},
                     {&kzDeviceFirmwareHashAlgorithm, "kzDeviceFirmwareHashAlgorithm", nullptr},
                     {&kzDeviceLaserCurrent, "kzDeviceLaserCurrent", nullptr},
                     {&kzTimestampPPSSync, "kzTimestampPPSSync", "kzGevTimestampPPSSync"},
                     {&kzTimestampPPSTriggerEdge, "kzTimestampPPSTriggerEdge", nullptr},
                     {&kzTimestampPPSPulsesMissed, "kzTimestampPPSPulsesMissed", nullptr},
                     {&kzTimestampPPSStatus, "kzTimestampPPSStatus", nullptr},
                     {&kzTimestampResetValue, "kzTimestampResetValue", nullptr},
                     {&kzDeviceTimeSync, "kzDeviceTimeSync", nullptr},
                     {&kzDeviceTimeSyncPushValue, "kzDeviceTimeSyncPushValue", nullptr},
                     {&kzTemperatureState, "kzTemperatureState", nullptr},
                     {&kzTemperatureStateCriticalThreshold, "kzTemperatureStateCriticalThreshold", nullptr},
                 });
}

// Binds the features for reading and writing files stored on the camera. This only finds them and
// starts no transfer. By the GenICam naming convention the two selectors decide which file and
// which operation the other features refer to, so a user of this group sets them before running
// fileOperationExecute and reads the status and result afterwards.
FileAccessFeatures::FileAccessFeatures(Device* device, const std::string& settingName) {
    // No row has a second name, so a camera that lacks one of these features leaves that member
    // invalid. A transfer needs several of them together, so check them all before starting one
    // rather than halfway through.
    bindFeatures(genICamLocator(device, settingName),
                 {
                     {&fileSelector, "FileSelector", nullptr},
                     {&fileOperationSelector, "FileOperationSelector", nullptr},
                     {&fileOperationExecute, "FileOperationExecute@i", nullptr},
                     {&fileOpenMode, "FileOpenMode", nullptr},
                     {&fileAccessBuffer, "FileAccessBuffer", nullptr},
                     {&fileAccessOffset, "FileAccessOffset", nullptr},
                     {&fileAccessLength, "FileAccessLength", nullptr},
                     {&fileOperationStatus, "FileOperationStatus", nullptr},
                     {&fileOperationResult, "FileOperationResult", nullptr},
                     {&fileSize, "FileSize", nullptr},
                 });
}

// Binds the features for loading and saving the camera's stored configurations. Construction loads
// and saves nothing. userSetLoad and userSetSave act on the set chosen with userSetSelector, so
// the selector has to be written before either method is called.
UserSetFeatures::UserSetFeatures(Device* device, const std::string& settingName) {
    // On a camera that has only "UserSetDefaultSelector", userSetDefault and
    // userSetDefaultSelector are bound to the same component, and writing one changes the other.
    // The fallback works in one direction: on a camera that has only "UserSetDefault",
    // userSetDefaultSelector stays invalid. Code meant for both kinds of camera should therefore
    // use userSetDefault.
    bindFeatures(genICamLocator(device, settingName),
                 {
                     {&userSetSelector, "UserSetSelector", nullptr},
                     {&userSetDescription, "UserSetDescription", nullptr},
                     {&userSetLoad, "UserSetLoad@i", nullptr},
                     {&userSetSave, "UserSetSave@i", nullptr},
                     {&userSetDefault, "UserSetDefault", "UserSetDefaultSelector"},
                     {&userSetDefaultSelector, "UserSetDefaultSelector", nullptr},
                     {&userSetFeatureSelector, "UserSetFeatureSelector", nullptr},
                     {&userSetFeatureEnable, "UserSetFeatureEnable", nullptr},
                     {&kzUserData, "kzUserData", nullptr},
                 });
}

}  // namespace kzKESTO::acquire::GenICam
