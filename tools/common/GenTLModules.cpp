/*
 * Finds the GenTL system and interface modules in the device manager's component tree and fills
 * the typed members of the two classes from them. A system index is turned into a path below
 * "GenTL", the component found there becomes the object's handle, and a table of feature names
 * then binds the members relative to that handle. An interface is reached from its system by
 * climbing to the common parent and descending into "Interfaces". The counting functions look at
 * the same tree but answer 0 where the list they need is absent, so a caller can ask for the count
 * first and then construct modules with indices below it.
 */
#include "tools/common/GenTLModules.h"

#include <string>

#include "platform/devhub/devhub.h"
#include "tools/common/Exceptions.h"
#include "tools/common/FeatureBinding.h"

namespace kzKESTO::acquire::GenICam {

namespace {

// The constructor and systemModuleCount both search by this name, so counts and indices refer to
// the same list. The constructor's error text spells the name out again and has to follow a change
// here.
constexpr const char* kConsumerList = "kzGenTLConsumer";
// Search depth for the lookups that must not descend. Every producer has a "System" of its own
// further down, which a deeper search for the consumer's "System" could match by mistake.
constexpr int32_t kDirectChildren = 1;

}  // namespace

// Works in three steps: find the consumer list, translate the index into a path, bind the features
// of the component at that path.
SystemModule::SystemModule(unsigned int index) {
    HOBJ consumer = INVALID_ID;
    // A failed search throws here because there is no module to stand for; systemModuleCount turns
    // the same result into a count of 0.
    if (const int32_t rc = devhubFindList(INVALID_ID, kConsumerList, dmltDeviceDriverLib, 0, &consumer))
        throwDeviceManagerError("kzKESTO::acquire::GenICam::SystemModule::SystemModule", __LINE__, rc,
                                "Couldn't find list 'kzGenTLConsumer'(type: dmltDeviceDriverLib)");
    ComponentLocator locator(consumer);
    // Later lookups are relative to "GenTL", which is why the paths built below begin with
    // "System" or "Producers".
    locator.bindSearchBase(consumer, "GenTL");
    // Whether the consumer has a system of its own decides how all the indices are numbered, so it
    // is settled before the path is built.
    const bool ownSystem = isValidHandle(locator.findComponent("System", 0, kDirectChildren));
    std::string path;
    // With an own system, index 0 gives "System" and index 3 gives "Producers/Producer2/System";
    // without one, index 3 gives "Producers/Producer3/System". The subtraction cannot wrap around,
    // because index 0 with an own system has already taken the first branch.
    if (ownSystem && index == 0)
        path = "System";
    else
        path = "Producers/Producer" + std::to_string(ownSystem ? index - 1 : index) + "/System";
    // The handle must be set before the features are bound, since the names in the table are
    // looked up below it.
    handle_ = ComponentAccess(locator.findComponent(path)).hObj();
    // Each row pairs a member with its feature name and an optional second name, nullptr where
    // there is none. Names of Method members carry the suffix "@i", which a new command row of
    // this kind needs as well.
    bindFeatures(
        ComponentLocator(handle_),
        {
            {&tlVendorName, "TLVendorName", nullptr},
            {&tlModelName, "TLModelName", nullptr},
            {&tlID, "TLID", nullptr},
            {&tlVersion, "TLVersion", nullptr},
            {&tlFileName, "TLFileName", nullptr},
            {&tlDisplayName, "TLDisplayName", nullptr},
            {&tlPath, "TLPath", nullptr},
            {&tlType, "TLType", nullptr},
            {&genTLVersionMajor, "GenTLVersionMajor", nullptr},
            {&genTLVersionMinor, "GenTLVersionMinor", nullptr},
            {&genTLSFNCVersionMajor, "GenTLSFNCVersionMajor", nullptr},
            {&genTLSFNCVersionMinor, "GenTLSFNCVersionMinor", nullptr},
            {&genTLSFNCVersionSubMinor, "GenTLSFNCVersionSubMinor", nullptr},
            {&genCPVersionMajor, "GenCPVersionMajor", nullptr},
            {&genCPVersionMinor, "GenCPVersionMinor", nullptr},
            {&gevVersionMajor, "GevVersionMajor", nullptr},
            {&gevVersionMinor, "GevVersionMinor", nullptr},
            {&u3vVersionMajor, "U3vVersionMajor", nullptr},
            {&u3vVersionMinor, "U3vVersionMinor", nullptr},
            {&kzGevChannelDummyPacketSendEnable, "kzGevChannelDummyPacketSendEnable", nullptr},
            {&kzGevChannelDummyPacketSendInterval, "kzGevChannelDummyPacketSendInterval", nullptr},
            {&kzInterfaceTechnologyToIgnoreSelector, "kzInterfaceTechnologyToIgnoreSelector", nullptr},
            {&kzInterfaceTechnologyToIgnoreEnable, "kzInterfaceTechnologyToIgnoreEnable", nullptr},
            {&interfaceUpdateList, "InterfaceUpdateList@i", nullptr},
            {&interfaceUpdateTimeout, "InterfaceUpdateTimeout", nullptr},
            {&interfaceSelector, "InterfaceSelector", nullptr},
            {&interfaceID, "InterfaceID", nullptr},
            {&interfaceDisplayName, "InterfaceDisplayName", nullptr},
            {&interfaceType, "InterfaceType", nullptr},
            {&gevInterfaceMACAddress, "GevInterfaceMACAddress", nullptr},
            {&gevInterfaceDefaultIPAddress, "GevInterfaceDefaultIPAddress", nullptr},
            {&gevInterfaceDefaultSubnetMask, "GevInterfaceDefaultSubnetMask", nullptr},
            {&gevInterfaceDefaultGateway, "GevInterfaceDefaultGateway", nullptr},
            {&kzGevInterfaceMTU, "kzGevInterfaceMTU", nullptr},
            {&kzGevInterfaceLinkSpeed, "kzGevInterfaceLinkSpeed", nullptr},
            {&kzDeviceUpdateListBehaviour, "kzDeviceUpdateListBehaviour", nullptr},
            {&eventSelector, "EventSelector", nullptr},
            {&eventNotification, "EventNotification", nullptr},
        });
}

// Counts the own system, if there is one, plus the entries of "Producers". An own system and two
// producers give 3, so indices 0 to 2 can be constructed, the last being "Producer1". Count and
// constructor agree as long as the producers are numbered from 0 without gaps, because the
// constructor finds them by name.
unsigned int SystemModule::systemModuleCount() {
    HOBJ consumer = INVALID_ID;
    // Either a failed search or an invalid handle means that there is nothing to count; neither is
    // reported as an error.
    if (devhubFindList(INVALID_ID, kConsumerList, dmltDeviceDriverLib, 0, &consumer) != 0 ||
        !isValidHandle(consumer))
        return 0;
    const HOBJ genTL = ComponentLocator(consumer).findComponent("GenTL", 0, kDirectChildren);
    if (!isValidHandle(genTL))
        return 0;
    const ComponentLocator locator(genTL);
    const HOBJ system = locator.findComponent("System", 0, kDirectChildren);
    const HOBJ producers = locator.findComponent("Producers", 0, kDirectChildren);
    // The two parts are independent: a tree without "Producers" still counts its own system, and
    // the reverse.
    return (isValidHandle(system) ? 1u : 0u) +
           (isValidHandle(producers) ? ComponentList(producers).size() : 0u);
}

// Nothing is cached: each call walks the list as it stands at that moment, so an earlier result
// may no longer hold after the list was updated.
unsigned int SystemModule::interfaceCount() const {
    // "Interfaces" lies beside "System" and not below it, so the search starts one level up.
    const Component parent = Component(handle_).parent();
    const HOBJ interfaces = ComponentLocator(parent.hObj()).findComponent("Interfaces", smListAsBase);
    if (!isValidHandle(interfaces))
        return 0;
    unsigned int count = 0;
    // Steps from sibling to sibling until the handle becomes invalid; an empty list ends the loop
    // at once with a count of 0.
    for (Component entry = Component(interfaces).firstChild(); entry.isValid(); ++entry)
        ++count;
    return count;
}

// Only the handle of systemModule is used and no reference to it is kept, so the system object may
// be destroyed before this one.
InterfaceModule::InterfaceModule(const SystemModule& systemModule, unsigned int index) {
    // Leads to the level shared by a system and its interfaces. For "Producers/Producer2/System"
    // that is "Producers/Producer2", and index 0 then resolves to
    // "Producers/Producer2/Interfaces/Interface0".
    const HOBJ parent = ComponentList(systemModule.hObj()).parent().hObj();
    if (parent != INVALID_ID)
        ComponentAccess check(parent);
    ComponentLocator locator(parent);
    locator.bindSearchBase(parent, "Interfaces");
    handle_ = ComponentAccess(locator.findComponent("Interface" + std::to_string(index))).hObj();
    // Same row layout as in SystemModule. The switchover key and several action features also have
    // a second name, which must denote the same feature because both serve a single member.
    bindFeatures(
        ComponentLocator(handle_),
        {
            {&interfaceID, "InterfaceID", nullptr},
            {&interfaceDisplayName, "InterfaceDisplayName", nullptr},
            {&interfaceType, "InterfaceType", nullptr},
            {&interfaceTLVersionMajor, "InterfaceTLVersionMajor", nullptr},
            {&interfaceTLVersionMinor, "InterfaceTLVersionMinor", nullptr},
            {&gevInterfaceGatewaySelector, "GevInterfaceGatewaySelector", nullptr},
            {&gevInterfaceGateway, "GevInterfaceGateway", nullptr},
            {&gevInterfaceMACAddress, "GevInterfaceMACAddress", nullptr},
            {&gevInterfaceSubnetSelector, "GevInterfaceSubnetSelector", nullptr},
            {&gevInterfaceSubnetIPAddress, "GevInterfaceSubnetIPAddress", nullptr},
            {&gevInterfaceSubnetMask, "GevInterfaceSubnetMask", nullptr},
            {&kzGevInterfaceMTU, "kzGevInterfaceMTU", nullptr},
            {&kzGevInterfaceLinkSpeed, "kzGevInterfaceLinkSpeed", nullptr},
            {&kzGevAdvancedDeviceDiscoveryEnable, "kzGevAdvancedDeviceDiscoveryEnable", nullptr},
            {&deviceUpdateList, "DeviceUpdateList@i", nullptr},
            {&kzUnicastDeviceDiscoveryCommandCount, "kzUnicastDeviceDiscoveryCommandCount", nullptr},
            {&kzUnicastDeviceDiscoveryCommandSelector, "kzUnicastDeviceDiscoveryCommandSelector", nullptr},
            {&kzUnicastDeviceDiscoveryDestinationIPAddress, "kzUnicastDeviceDiscoveryDestinationIPAddress",
             nullptr},
            {&deviceUpdateTimeout, "DeviceUpdateTimeout", nullptr},
            {&deviceSelector, "DeviceSelector", nullptr},
            {&deviceID, "DeviceID", nullptr},
            {&deviceVendorName, "DeviceVendorName", nullptr},
            {&deviceModelName, "DeviceModelName", nullptr},
            {&deviceType, "DeviceType", nullptr},
            {&deviceLinkSpeed, "DeviceLinkSpeed", nullptr},
            {&deviceAccessStatus, "DeviceAccessStatus", nullptr},
            {&deviceSerialNumber, "DeviceSerialNumber", nullptr},
            {&kzU3VDeviceGUID, "kzU3VDeviceGUID", nullptr},
            {&deviceUserID, "DeviceUserID", nullptr},
            {&deviceTLVersionMajor, "DeviceTLVersionMajor", nullptr},
            {&deviceTLVersionMinor, "DeviceTLVersionMinor", nullptr},
            {&gevDeviceIPAddress, "GevDeviceIPAddress", nullptr},
            {&gevDeviceSubnetMask, "GevDeviceSubnetMask", nullptr},
            {&gevDeviceGateway, "GevDeviceGateway", nullptr},
            {&gevDeviceIPConfigurationStatus, "GevDeviceIPConfigurationStatus", nullptr},
            {&gevDeviceMACAddress, "GevDeviceMACAddress", nullptr},
            {&gevCurrentControlMode, "GevCurrentControlMode", nullptr},
            {&kzDeviceCommandChannelTransmissionTimeout, "kzDeviceCommandChannelTransmissionTimeout",
             nullptr},
            {&kzDeviceCommandChannelRetryCount, "kzDeviceCommandChannelRetryCount", nullptr},
            {&gevVersionMajor, "GevVersionMajor", nullptr},
            {&gevVersionMinor, "GevVersionMinor", nullptr},
            {&genCPVersionMajor, "GenCPVersionMajor", nullptr},
            {&genCPVersionMinor, "GenCPVersionMinor", nullptr},
            {&u3vVersionMajor, "U3vVersionMajor", nullptr},
            {&u3vVersionMinor, "U3vVersionMinor", nullptr},
            {&kzDevicePrimaryApplicationSwitchoverSupported, "kzDevicePrimaryApplicationSwitchoverSupported",
             nullptr},
            {&kzDevicePrimaryApplicationSwitchoverEnable, "kzDevicePrimaryApplicationSwitchoverEnable",
             nullptr},
            {&gevApplicationSwitchoverKey, "GevApplicationSwitchoverKey",
             "kzDevicePrimaryApplicationSwitchoverKey"},
            {&kzDeviceNetworkInterfaceCount, "kzDeviceNetworkInterfaceCount", nullptr},
            {&gevDeviceForceIP, "GevDeviceForceIP@i", nullptr},
            {&gevDeviceForceIPAddress, "GevDeviceForceIPAddress", nullptr},
            {&gevDeviceForceSubnetMask, "GevDeviceForceSubnetMask", nullptr},
            {&gevDeviceForceGateway, "GevDeviceForceGateway", nullptr},
            {&kzDeviceUpdateFirmware, "kzDeviceUpdateFirmware@i", nullptr},
            {&actionCommand, "ActionCommand@i", "kzActionSend@i"},
            {&actionDeviceKey, "ActionDeviceKey", "kzActionDeviceKey"},
            {&actionGroupKey, "ActionGroupKey", "kzActionGroupKey"},
            {&actionGroupMask, "ActionGroupMask", "kzActionGroupMask"},
            {&actionScheduledTimeEnable, "ActionScheduledTimeEnable", "kzActionScheduledTimeEnable"},
            {&actionScheduledTime, "ActionScheduledTime", "kzActionScheduledTime"},
            {&gevActionDestinationIPAddress, "GevActionDestinationIPAddress", "kzActionDestinationIPAddress"},
            {&kzActionAcknowledgeEnable, "kzActionAcknowledgeEnable", nullptr},
            {&kzActionAcknowledgesExpected, "kzActionAcknowledgesExpected", nullptr},
            {&kzActionAcknowledgeTimeout, "kzActionAcknowledgeTimeout", nullptr},
            {&kzActionAcknowledgesReceived, "kzActionAcknowledgesReceived", nullptr},
            {&kzActionAcknowledgesFailed, "kzActionAcknowledgesFailed", nullptr},
            {&eventSelector, "EventSelector", nullptr},
            {&eventNotification, "EventNotification", nullptr},
        });
}

}  // namespace kzKESTO::acquire::GenICam
