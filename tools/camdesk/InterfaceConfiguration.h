#pragma once
// The GigE interface table: technology names to their ignore flag's text, and interface identifiers to their
// update-list behaviour before a rescan; 8-bit keys in byte order. Rebuilt by every interface configuration;
// a look-up of a missing key adds it with an empty value. Also the rules the device list applies with it.
#include <cstdint>
#include <map>
#include <string>

using GigEInterfaceTable = std::map<std::string, std::string>;

namespace camdesk {

// The technology names producers use (one of the two names of a technology) and the behaviour values.
inline constexpr const char* kTechnologyGEV = "GEV";
inline constexpr const char* kTechnologyGigEVision = "GigEVision";
inline constexpr const char* kTechnologyU3V = "U3V";
inline constexpr const char* kTechnologyUSB3Vision = "USB3Vision";
inline constexpr const char* kTechnologyPCI = "PCI";
inline constexpr const char* kIgnoredFlagText = "1";
inline constexpr const char* kBehaviourNotConfigured = "NotConfigured";
inline constexpr const char* kBehaviourForceEnumerate = "ForceEnumerate";
inline constexpr const char* kBehaviourForceIgnore = "ForceIgnore";

// Exact, case-sensitive comparisons.
bool isGigEVisionType(const std::string& type);
bool isUSB3VisionType(const std::string& type);

// Whether an interface of the type with the recorded setting is left out of enumeration.
bool isInterfaceIgnored(bool gevIgnored, bool u3vIgnored, const std::string& type,
                        const std::string& setting);

// A device's address and mask fit an adapter's subnet: the same mask and the same network.
bool subnetMatches(int64_t deviceAddress, int64_t deviceMask, int64_t subnetAddress, int64_t subnetMask);

}  // namespace camdesk
