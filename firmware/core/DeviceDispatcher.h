#pragma once

// The device dispatcher: the managers' lifecycle and what a register write means for non-volatile data and
// acquisition.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// The status of the non-volatile data a write touched.
KZ_FW_API std::uint32_t UpdateNonVolatileParameters(std::uint32_t address, std::uint16_t length);
// The status of an acquisition command the write carried; *runUpdates is 1 when no command was pending, so that
// the managers' updates run for the write.
KZ_FW_API std::uint32_t HandleAcquisitionRegisterChanges(std::uint32_t address, std::uint32_t length,
                                                         std::uint8_t* runUpdates);
KZ_FW_API std::int32_t DeviceDispatcherDestroy(void);
