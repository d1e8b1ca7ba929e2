/*
 * Declares typed views of two levels of the GenTL hierarchy: a system, which stands for one
 * producer, and an interface below it. A caller asks systemModuleCount for the range, constructs a
 * SystemModule by index, asks it for interfaceCount and passes it to InterfaceModule with a second
 * index. Both classes inherit their component handle from ComponentCollection, and their
 * constructors bind the public members to the features found below it. Update commands, selectors
 * and the values that depend on them are separate members, so the caller keeps them in order.
 */
#pragma once
// The GenTL system and interface modules that the device manager's GenTL consumer publishes in its
// library-wide list "kzGenTLConsumer": typed access to one producer's system module and to its interfaces.
//
// Plain collections of handles bound to no device: copies copy handles, destruction releases nothing; a
// feature a module lacks leaves its member unbound. Reentrant: no state beyond the handles.
#include "tools/common/Component.h"
#include "tools/common/Device.h"
#include "tools/common/Enums.h"

namespace kzKESTO::acquire::GenICam {

class SystemModule : public ComponentCollection {
public:
    // Index 0 is the consumer's own "System" when "GenTL" has one, then the producers' in order.
    explicit SystemModule(unsigned int index);
    ~SystemModule() override = default;

    // 0 when the consumer or its tree is missing.
    static unsigned int systemModuleCount();
    // Gives the upper bound for the index of InterfaceModule: a result of 2 allows indices 0 and
    // 1.
    unsigned int interfaceCount() const;

    PropertyS tlVendorName;
    PropertyS tlModelName;
    PropertyS tlID;
    PropertyS tlVersion;
    PropertyS tlFileName;
    PropertyS tlDisplayName;
    PropertyS tlPath;
    EnumPropertyI64 tlType;
    EnumPropertyI64 genTLVersionMajor;
    EnumPropertyI64 genTLVersionMinor;
    EnumPropertyI64 genTLSFNCVersionMajor;
    EnumPropertyI64 genTLSFNCVersionMinor;
    EnumPropertyI64 genTLSFNCVersionSubMinor;
    EnumPropertyI64 genCPVersionMajor;
    EnumPropertyI64 genCPVersionMinor;
    EnumPropertyI64 gevVersionMajor;
    EnumPropertyI64 gevVersionMinor;
    EnumPropertyI64 u3vVersionMajor;
    EnumPropertyI64 u3vVersionMinor;
    EnumPropertyI<TBoolean> kzGevChannelDummyPacketSendEnable;
    EnumPropertyI64 kzGevChannelDummyPacketSendInterval;
    EnumPropertyI64 kzInterfaceTechnologyToIgnoreSelector;
    EnumPropertyI<TBoolean> kzInterfaceTechnologyToIgnoreEnable;
    // Refreshes the producer's list of interfaces, waiting no longer than interfaceUpdateTimeout.
    // Run it before relying on interfaceSelector or on the members that describe the selected
    // interface.
    Method interfaceUpdateList;
    EnumPropertyI64 interfaceUpdateTimeout;
    EnumPropertyI64 interfaceSelector;
    PropertyS interfaceID;
    PropertyS interfaceDisplayName;
    EnumPropertyI64 interfaceType;
    EnumPropertyI64 gevInterfaceMACAddress;
    EnumPropertyI64 gevInterfaceDefaultIPAddress;
    EnumPropertyI64 gevInterfaceDefaultSubnetMask;
    EnumPropertyI64 gevInterfaceDefaultGateway;
    EnumPropertyI64 kzGevInterfaceMTU;
    EnumPropertyI64 kzGevInterfaceLinkSpeed;
    EnumPropertyI64 kzDeviceUpdateListBehaviour;
    // Chooses the event whose notification eventNotification switches on or off.
    EnumPropertyI64 eventSelector;
    EnumPropertyI64 eventNotification;
};

// Covers one interface together with the devices visible through it, so device data can be read
// here without a Device object.
class InterfaceModule : public ComponentCollection {
public:
    InterfaceModule(const SystemModule& systemModule, unsigned int index);
    ~InterfaceModule() override = default;

    // Members from deviceID on describe the device that deviceSelector selects; selecting first is the
    // caller's business.
    PropertyS interfaceID;
    PropertyS interfaceDisplayName;
    EnumPropertyI64 interfaceType;
    EnumPropertyI64 interfaceTLVersionMajor;
    EnumPropertyI64 interfaceTLVersionMinor;
    EnumPropertyI64 gevInterfaceGatewaySelector;
    EnumPropertyI64 gevInterfaceGateway;
    EnumPropertyI64 gevInterfaceMACAddress;
    EnumPropertyI64 gevInterfaceSubnetSelector;
    EnumPropertyI64 gevInterfaceSubnetIPAddress;
    EnumPropertyI64 gevInterfaceSubnetMask;
    EnumPropertyI64 kzGevInterfaceMTU;
    EnumPropertyI64 kzGevInterfaceLinkSpeed;
    EnumPropertyI<TBoolean> kzGevAdvancedDeviceDiscoveryEnable;
    // Refreshes the list of devices on this interface, bounded by deviceUpdateTimeout. The list
    // can change with it, so select the device again afterwards.
    Method deviceUpdateList;
    EnumPropertyI64 kzUnicastDeviceDiscoveryCommandCount;
    EnumPropertyI64 kzUnicastDeviceDiscoveryCommandSelector;
    EnumPropertyI64 kzUnicastDeviceDiscoveryDestinationIPAddress;
    EnumPropertyI64 deviceUpdateTimeout;
    EnumPropertyI64 deviceSelector;
    PropertyS deviceID;
    PropertyS deviceVendorName;
    PropertyS deviceModelName;
    EnumPropertyI64 deviceType;
    EnumPropertyI64 deviceLinkSpeed;
    EnumPropertyI64 deviceAccessStatus;
    PropertyS deviceSerialNumber;
    PropertyS kzU3VDeviceGUID;
    PropertyS deviceUserID;
    EnumPropertyI64 deviceTLVersionMajor;
    EnumPropertyI64 deviceTLVersionMinor;
    EnumPropertyI64 gevDeviceIPAddress;
    EnumPropertyI64 gevDeviceSubnetMask;
    EnumPropertyI64 gevDeviceGateway;
    EnumPropertyI64 gevDeviceIPConfigurationStatus;
    EnumPropertyI64 gevDeviceMACAddress;
    EnumPropertyI64 gevCurrentControlMode;
    EnumPropertyI64 kzDeviceCommandChannelTransmissionTimeout;
    EnumPropertyI64 kzDeviceCommandChannelRetryCount;
    EnumPropertyI64 gevVersionMajor;
    EnumPropertyI64 gevVersionMinor;
    EnumPropertyI64 genCPVersionMajor;
    EnumPropertyI64 genCPVersionMinor;
    EnumPropertyI64 u3vVersionMajor;
    EnumPropertyI64 u3vVersionMinor;
    EnumPropertyI<TBoolean> kzDevicePrimaryApplicationSwitchoverSupported;
    EnumPropertyI<TBoolean> kzDevicePrimaryApplicationSwitchoverEnable;
    EnumPropertyI64 gevApplicationSwitchoverKey;
    EnumPropertyI64 kzDeviceNetworkInterfaceCount;
    // Applies the three gevDeviceForce values below to the selected device, so write address, mask
    // and gateway before calling it.
    Method gevDeviceForceIP;
    EnumPropertyI64 gevDeviceForceIPAddress;
    EnumPropertyI64 gevDeviceForceSubnetMask;
    EnumPropertyI64 gevDeviceForceGateway;
    Method kzDeviceUpdateFirmware;
    // Sends an action command built from the members below, which therefore have to be set first.
    // A device reacts only if its device key and group key match and its group mask shares at
    // least one bit with actionGroupMask: masks 0x6 and 0x2 match, 0x6 and 0x1 do not.
    Method actionCommand;
    EnumPropertyI64 actionDeviceKey;
    EnumPropertyI64 actionGroupKey;
    EnumPropertyI64 actionGroupMask;
    // While this is off, actionScheduledTime is ignored and devices act on receipt.
    EnumPropertyI<TBoolean> actionScheduledTimeEnable;
    EnumPropertyI64 actionScheduledTime;
    EnumPropertyI64 gevActionDestinationIPAddress;
    EnumPropertyI<TBoolean> kzActionAcknowledgeEnable;
    EnumPropertyI64 kzActionAcknowledgesExpected;
    EnumPropertyI64 kzActionAcknowledgeTimeout;
    EnumPropertyI64 kzActionAcknowledgesReceived;
    EnumPropertyI64 kzActionAcknowledgesFailed;
    EnumPropertyI64 eventSelector;
    EnumPropertyI64 eventNotification;
};

}  // namespace kzKESTO::acquire::GenICam
