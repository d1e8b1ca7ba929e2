#pragma once

#include <cstdint>

// Result codes of the framework libraries. The property store's codes (-2000 .. -2038) are carried by the
// exception classes of Exceptions.h (each class has its `errorCode`); these are the driver framework's codes
// that travel as plain results or inside kz::ERequest. Each number is named once, here or there.
namespace kz::errc {

constexpr int32_t ok = 0;

// Driver framework (-2100 .. -2147); -2124 and -2125 are EInternalError's and ELibraryNotFound's.
constexpr int32_t unknownDevice = -2101;        // a device handle the plug-in never gave out
constexpr int32_t notAnOpenDriver = -2103;      // a driver handle that is not an open driver of the plug-in
constexpr int32_t missingArgument = -2108;      // no place for a result, no parameter record
constexpr int32_t methodWithoutObject = -2111;  // a method call that reaches no object
constexpr int32_t parameterMissing = -2112;     // "No parameters specified" and friends
constexpr int32_t invalidParameterCount = -2113;
constexpr int32_t requestAlreadyUnlocked = -2115;
constexpr int32_t requestNumberInvalid = -2116;
constexpr int32_t noFreeRequest = -2118;
constexpr int32_t waitWithoutResult = -2119;  // time-out, or an item of another kind
constexpr int32_t unknownDriverParameter = -2120;
constexpr int32_t notRunningOrNoData = -2122;  // reset without worker; correction data unreadable
constexpr int32_t userBufferSizeZero = -2123;
constexpr int32_t notImplemented = -2126;  // a second "not supported" default body
constexpr int32_t notSupported = -2127;    // an operation the device does not support
constexpr int32_t importFileCannotOpen = -2129;
constexpr int32_t libraryFeaturesUnsupported = -2133;
constexpr int32_t waitAbandoned = -2135;
constexpr int32_t importModeUnsupported = -2136;
constexpr int32_t requestInUse = -2137;
constexpr int32_t userBufferInvalid = -2138;
constexpr int32_t userBufferMisaligned = -2139;
constexpr int32_t memoryInitPatternFailed = -2143;
constexpr int32_t queueIndexInvalid = -2144;

}  // namespace kz::errc
