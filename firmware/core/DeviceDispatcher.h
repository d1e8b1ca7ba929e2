#pragma once

// The device dispatcher: creates the register space, registers the managers in their fixed order, runs their
// start-up and applies its own, and on every register write handles the acquisition command and the
// registers that mirror the identity record, user data, user sets and the factory tests before the managers
// see the write. Runs on the writing thread inside the write road.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t DeviceDispatcherCreate(void);
KZ_FW_API std::int32_t DeviceDispatcherStart(void);
KZ_FW_API std::int32_t DeviceDispatcherStop(void);
KZ_FW_API std::int32_t DeviceDispatcherDestroy(void);
// The managers in their lifecycle order; a failure stops at that manager and unregisters the ones before it
// that can be unregistered. 0 or -1.
KZ_FW_API std::int32_t DeviceDispatcherRegisterManagers(void);
// The status of the non-volatile data a write touched.
KZ_FW_API std::uint32_t UpdateNonVolatileParameters(std::uint32_t address, std::uint16_t length);
// The status of an acquisition command the write carried; *runUpdates is 1 when no command was pending, so
// that the managers' updates run for the write.
KZ_FW_API std::uint32_t HandleAcquisitionRegisterChanges(std::uint32_t address, std::uint32_t length,
                                                         std::uint8_t* runUpdates);
KZ_FW_API std::int32_t SendDeviceResetRequest(void);

namespace fw {
inline constexpr const char* kDebugUnlockSetting = "KZORBAQUILL_DEBUG_UNLOCK";
// Reads the setting (hexadecimal); unset, empty or unparsable gives the built-in value, the last with an
// error line that names the setting and not its value. Called once per init.
void readDebugUnlockSetting();
std::uint32_t debugUnlockValue();
// True for a device version text: digits with at most one '.', neither first nor last (empty is one).
bool isDeviceVersion(const char* text, std::size_t length);
}  // namespace fw
