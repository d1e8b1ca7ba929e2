/*
 * Holds the stateless rules that sort interfaces by technology, decide whether enumeration skips
 * one, and match a device's address to an adapter's subnet.
 */
#include "tools/camdesk/InterfaceConfiguration.h"

namespace camdesk {

bool isGigEVisionType(const std::string& type) {
    return type == kTechnologyGEV || type == kTechnologyGigEVision;
}

bool isUSB3VisionType(const std::string& type) {
    return type == kTechnologyU3V || type == kTechnologyUSB3Vision;
}

bool isInterfaceIgnored(bool gevIgnored, bool u3vIgnored, const std::string& type,
                        const std::string& setting) {
    // ForceEnumerate overrides a technology's ignore flag, while ForceIgnore wins even with both
    // flags off.
    const bool enumerated = setting == kBehaviourForceEnumerate;
    return (gevIgnored && isGigEVisionType(type) && !enumerated) ||
           (u3vIgnored && isUSB3VisionType(type) && !enumerated) || setting == kBehaviourForceIgnore;
}

bool subnetMatches(int64_t deviceAddress, int64_t deviceMask, int64_t subnetAddress, int64_t subnetMask) {
    return deviceMask == subnetMask && (subnetAddress & subnetMask) == (deviceAddress & deviceMask);
}

}  // namespace camdesk
