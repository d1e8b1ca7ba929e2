#pragma once

// The two I2C buses of the board with the one critical section every transfer on either holds.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/I2cMaster.h"

KZ_FW_API std::int32_t I2CDriverInit(void);

namespace fw {

inline constexpr std::uint32_t kI2cBuses = 2;

// The bus's driver object, null before the start-up.
I2cDriver* i2cBus(std::uint32_t bus);
// Enters and leaves the I2C critical section (innermost of the library's locks); without a start-up, nothing.
void i2cLock();
void i2cUnlock();

}  // namespace fw
