#pragma once

// The serial interface manager: kzSerialInterfaceControl on the FPGA's UART, with the receive ring that the
// UART thread's callback fills and the register reads and the lens drivers empty.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::serial {
// COMMON_RW offsets.
inline constexpr std::uint32_t kEnable = 0x2C, kMode = 0x30, kBaudRate = 0x34, kDataBits = 0x38,
                               kParity = 0x3C, kStopBits = 0x40, kBuffer = 0x44, kBytesToWrite = 0x64,
                               kBytesToRead = 0x68;
// KZ_W offsets of the commands.
inline constexpr std::uint32_t kReadCommand = 0x44, kWriteCommand = 0x48;
// COMMONREADONLY offsets.
inline constexpr std::uint32_t kBytesAvailable = 0x2D0, kReceiveStatus = 0x2D4;
// The lens blocks the lens drivers keep: settings (COMMON_RW) and status (COMMONREADONLY).
inline constexpr std::uint32_t kLensSettings = 0x70, kLensSettingsEnd = 0xC4;
inline constexpr std::uint32_t kLensStatus = 0x300, kLensStatusEnd = 0x37C;
inline constexpr std::uint32_t kBufferSize = 32, kRingSize = 1024;
enum Mode : std::uint32_t { kPlain = 0, kLiquidLens = 1, kStepper = 2, kNmea = 3 };
}  // namespace fw::serial

KZ_FW_API std::int32_t RegisterSerialInterfaceManager(void);

// The receive ring, for the lens drivers.
KZ_FW_API std::uint32_t SerialInterfaceGetData(std::uint8_t* buffer, std::uint32_t count);
KZ_FW_API void SerialInterfaceClearReceiveBuffer(void);
// 1 once `bytes` are available, polling every 1 ms; 0 after `rounds` polls.
KZ_FW_API std::uint32_t SerialInterfaceWaitForData(std::uint32_t bytes, std::uint32_t rounds);
KZ_FW_API std::uint32_t SerialInterfaceBytesAvailable(void);
