#pragma once

// The I2C interface manager.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::i2c {
// COMMON_RW offsets; the write command is in KZ_W.
inline constexpr std::uint32_t kEnable = 0xC4, kDeviceAddress = 0xC8, kSubAddress = 0xCC, kBuffer = 0xD0,
                               kBytesToWrite = 0xF0, kBytesToRead = 0xF4, kReadCommand = 0xF8, kSpeed = 0xFC;
inline constexpr std::uint32_t kWriteCommand = 0x4C;
inline constexpr std::uint32_t kBufferSize = 32;
}  // namespace fw::i2c

// Without effect in this build.
KZ_FW_API std::int32_t I2cCustomDeviceAddressCheck(void);
KZ_FW_API std::int32_t I2cSetExternalI2cEnable(void);

// kzI2cInterfaceControl on I2C bus 1.
KZ_FW_API std::int32_t RegisterI2cInterfaceManager(void);
// 0: the board has no I2C switch.
KZ_FW_API std::int32_t IsI2cSwitchAvailable(void);
// Bus 1 at `speedKHz` x 1000 Hz; 0 or 0x8FFF.
KZ_FW_API std::int32_t I2cCustomConfig(std::uint32_t speedKHz);
// A transfer on bus 1; `subAddress` -1: none, below 256: one byte, else two. 0 or 0x8FFF.
KZ_FW_API std::int32_t I2cCustomReceive(std::uint8_t device, std::int32_t subAddress, std::uint8_t* bytes,
                                        std::uint32_t count);
KZ_FW_API std::int32_t I2cCustomTransmit(std::uint8_t device, std::int32_t subAddress, std::uint8_t* bytes,
                                         std::uint32_t count);
