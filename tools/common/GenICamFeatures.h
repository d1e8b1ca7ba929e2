/*
 * Gives callers typed access to a device's own data and controls, to the files it stores and to
 * its saved parameter sets. Each class takes a device and a setting name at construction; after
 * that, callers work directly on the public members. The member's type tells how a feature is
 * used: PropertyS for text or raw bytes, EnumPropertyI64 for integers and enumerations,
 * EnumPropertyF for floating-point values, EnumPropertyI<TBoolean> for switches and Method for
 * commands. Several values depend on a selector member, which must be written before the values
 * that depend on it are used.
 */
#pragma once
// Typed bindings of a device's GenICam feature groups below "Camera/GenICam" of one of its settings.
//
// Plain collections of handles: binding requires the GenICam interface layout and opens the device (which
// stays open); a feature the device lacks leaves its member unbound. Copies copy handles, destruction
// releases nothing. Reentrant: no state beyond the handles.
#include <string>

#include "tools/common/Component.h"
#include "tools/common/Device.h"

namespace kzKESTO::acquire::GenICam {

// Two copies act on the same device features, so a selector changed through one copy also changes
// what the dependent members of the other refer to.
class DeviceControlFeatures {
public:
    DeviceControlFeatures(Device* device, const std::string& settingName);

    EnumPropertyI64 deviceType;
    EnumPropertyI64 deviceScanType;
    PropertyS deviceVendorName;
    PropertyS deviceModelName;
    PropertyS deviceFamilyName;
    PropertyS deviceManufacturerInfo;
    PropertyS deviceVersion;
    PropertyS deviceFirmwareVersion;
    PropertyS kzDeviceFirmwareBuildDate;
    PropertyS deviceSerialNumber;
    PropertyS deviceID;
    PropertyS deviceUserID;
    EnumPropertyI64 deviceSFNCVersionMajor;
    EnumPropertyI64 deviceSFNCVersionMinor;
    EnumPropertyI64 deviceSFNCVersionSubMinor;
    // Chooses the manifest entry that the version, schema and URL members below describe.
    EnumPropertyI64 deviceManifestEntrySelector;
    EnumPropertyI64 deviceManifestXMLMajorVersion;
    EnumPropertyI64 deviceManifestXMLMinorVersion;
    EnumPropertyI64 deviceManifestXMLSubMinorVersion;
    EnumPropertyI64 deviceManifestSchemaMajorVersion;
    EnumPropertyI64 deviceManifestSchemaMinorVersion;
    PropertyS deviceManifestPrimaryURL;
    PropertyS deviceManifestSecondaryURL;
    EnumPropertyI64 deviceTLType;
    EnumPropertyI64 deviceTLVersionMajor;
    EnumPropertyI64 deviceTLVersionMinor;
    EnumPropertyI64 deviceTLVersionSubMinor;
    EnumPropertyI64 deviceGenCPVersionMajor;
    EnumPropertyI64 deviceGenCPVersionMinor;
    EnumPropertyI64 deviceMaxThroughput;
    EnumPropertyI64 deviceConnectionSelector;
    EnumPropertyI64 deviceConnectionSpeed;
    EnumPropertyI64 deviceConnectionStatus;
    // Chooses the link that the speed, throughput limit, heartbeat and command timeout members
    // below refer to.
    EnumPropertyI64 deviceLinkSelector;
    EnumPropertyI64 deviceLinkSpeed;
    // The limit in deviceLinkThroughputLimit has an effect only while this mode is on.
    EnumPropertyI64 deviceLinkThroughputLimitMode;
    EnumPropertyI64 deviceLinkThroughputLimit;
    EnumPropertyI64 deviceLinkConnectionCount;
    EnumPropertyI64 deviceLinkHeartbeatMode;
    EnumPropertyF deviceLinkHeartbeatTimeout;
    EnumPropertyF deviceLinkCommandTimeout;
    EnumPropertyI64 deviceStreamChannelCount;
    EnumPropertyI64 deviceStreamChannelSelector;
    EnumPropertyI64 deviceStreamChannelType;
    EnumPropertyI64 deviceStreamChannelLink;
    EnumPropertyI64 deviceStreamChannelEndianness;
    EnumPropertyI64 deviceStreamChannelPacketSize;
    EnumPropertyI64 deviceEventChannelCount;
    EnumPropertyI64 deviceMessageChannelCount;
    EnumPropertyI64 deviceCharacterSet;
    Method deviceReset;
    EnumPropertyI64 deviceIndicatorMode;
    Method deviceFeaturePersistenceStart;
    Method deviceFeaturePersistenceEnd;
    // Start and End bracket a bulk write of registers, during which intermediate states may be
    // inconsistent. deviceRegistersCheck then validates the result, and deviceRegistersValid
    // reports it.
    Method deviceRegistersStreamingStart;
    Method deviceRegistersStreamingEnd;
    Method deviceRegistersCheck;
    EnumPropertyI<TBoolean> deviceRegistersValid;
    EnumPropertyI64 kzDeviceRegistersStatus;
    EnumPropertyI64 deviceRegistersEndianness;
    EnumPropertyI64 deviceTemperatureSelector;
    EnumPropertyF deviceTemperature;
    EnumPropertyI64 deviceClockSelector;
    EnumPropertyF deviceClockFrequency;
    EnumPropertyI64 deviceSerialPortSelector;
    EnumPropertyI64 deviceSerialPortBaudRate;
    EnumPropertyI64 timestamp;
    Method timestampReset;
    // Run this before reading timestampLatchValue, which holds the counter as it stood at the
    // latch and not at the time of the read.
    Method timestampLatch;
    EnumPropertyI64 timestampLatchValue;
    EnumPropertyI<TBoolean> rcSystemReady;
    EnumPropertyI64 kzDeviceTemperatureRaw;
    EnumPropertyF kzDeviceTemperatureUpperLimit;
    EnumPropertyF kzDeviceTemperatureLowerLimit;
    EnumPropertyI64 kzDeviceTemperatureLimitHysteresis;
    EnumPropertyI64 kzDeviceClockFrequency;
    EnumPropertyI64 kzDeviceSensorColorMode;
    PropertyS kzDeviceFPGAVersion;
    EnumPropertyI64 kzDeviceFirmwareSource;
    EnumPropertyI64 kzDeviceProcessingUnitSelector;
    EnumPropertyI64 kzDeviceProcessingUnit;
    EnumPropertyI<TBoolean> kzDeviceStatusLEDEnable;
    EnumPropertyI64 kzDevicePowerMode;
    EnumPropertyI<TBoolean> kzDeviceStandbyTimeoutEnable;
    EnumPropertyI64 kzDeviceStandbyTimeout;
    PropertyS kzDeviceFirmwareHashCode;
    Method kzCalculateHashCode;
    EnumPropertyI64 kzDeviceFirmwareHashAlgorithm;
    EnumPropertyI64 kzDeviceLaserCurrent;
    EnumPropertyI64 kzTimestampPPSSync;
    EnumPropertyI64 kzTimestampPPSTriggerEdge;
    EnumPropertyI64 kzTimestampPPSPulsesMissed;
    EnumPropertyI64 kzTimestampPPSStatus;
    EnumPropertyI64 kzTimestampResetValue;
    EnumPropertyI64 kzDeviceTimeSync;
    EnumPropertyI64 kzDeviceTimeSyncPushValue;
    EnumPropertyI64 kzTemperatureState;
    EnumPropertyI64 kzTemperatureStateCriticalThreshold;
};

// A file is accessed in several steps: open, read or write piece by piece, close. For each step,
// set fileOperationSelector first and then call fileOperationExecute.
class FileAccessFeatures {
public:
    FileAccessFeatures(Device* device, const std::string& settingName);

    EnumPropertyI64 fileSelector;
    EnumPropertyI64 fileOperationSelector;
    Method fileOperationExecute;
    EnumPropertyI64 fileOpenMode;
    // Carries the raw bytes of one transfer; its maximum binary size is the transfer capacity.
    PropertyS fileAccessBuffer;
    // Offset and length describe one transfer and must be set before it is executed. With a
    // 4096-byte buffer, a 10000-byte file takes three transfers, at offsets 0, 4096 and 8192, the
    // last one 1808 bytes long.
    EnumPropertyI64 fileAccessOffset;
    EnumPropertyI64 fileAccessLength;
    EnumPropertyI64 fileOperationStatus;
    EnumPropertyI64 fileOperationResult;
    EnumPropertyI64 fileSize;
};

class UserSetFeatures {
public:
    UserSetFeatures(Device* device, const std::string& settingName);

    // Chooses the set that userSetLoad and userSetSave act on. Loading replaces the device's
    // current values, saving replaces the stored ones.
    EnumPropertyI64 userSetSelector;
    PropertyS userSetDescription;
    Method userSetLoad;
    Method userSetSave;
    EnumPropertyI64 userSetDefault;
    EnumPropertyI64 userSetDefaultSelector;
    EnumPropertyI64 userSetFeatureSelector;
    EnumPropertyI<TBoolean> userSetFeatureEnable;
    PropertyS kzUserData;
};

}  // namespace kzKESTO::acquire::GenICam
