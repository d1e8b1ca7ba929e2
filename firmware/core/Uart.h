#pragma once

// The driver of the FPGA's UART core and its receive thread "40:Uart Thread", which moves the core's received
// words into a 1024-byte soft ring and tells the receive callback. One UART per instance. The soft ring has
// one producer (the thread) and one consumer (the callback, on the thread); the other operations are called
// under the register lock. The thread never takes the register lock, so closing the UART may join it there.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct UartHandle;

// code: bit 0 break, bit 1 overrun, bit 2 parity and bit 3 framing error since the last call; softOverrun:
// the soft ring overflowed.
typedef void (*UartReceiveCallback)(UartHandle* handle, std::uint32_t code, std::uint32_t softOverrun);

namespace fw::uart {
inline constexpr std::uint32_t kBase = 0xC0000;
inline constexpr std::uint32_t kReceive = 0, kTransmit = 4, kEvent = 8, kControl = 12, kDivisor = 16,
                               kWaiting = 24, kTransmitFill = 28;
inline constexpr std::uint32_t kFifoDepth = 16;
inline constexpr std::uint32_t kRingSize = 1024;
}  // namespace fw::uart

KZ_FW_API std::int32_t UartInit(std::uint32_t base, UartHandle** handle, UartReceiveCallback callback);
// Only the baud rate reaches the core; the line format is the core's own.
KZ_FW_API std::int32_t UartConfig(UartHandle* handle, std::int32_t baud, std::int32_t dataBits,
                                  std::int32_t parity, std::int32_t stopBits);
// Returns once the bytes are on the line and the FIFO is empty; -1 also when the FIFO made no progress for
// 1000 rounds: `sent` then holds the bytes that went into it.
KZ_FW_API std::int32_t UartTransmit(UartHandle* handle, const std::uint8_t* data, std::uint32_t count,
                                    std::uint32_t* sent);
// -1 after an overflow of the soft ring, which is then emptied.
KZ_FW_API std::int32_t UartReceive(UartHandle* handle, std::uint8_t* buffer, std::int32_t maximum,
                                   std::uint32_t* received);
KZ_FW_API std::int32_t UartDeInit(UartHandle* handle);
// Disconnect and destroy: an open UART is closed and remembered; create reopens it with its callback.
KZ_FW_API void UartPause(void);
KZ_FW_API void UartUnpause(void);
// A UART paused before the serial interface was initialised anew is not reopened.
void UartForgetPaused(void);
// Whether the receive thread runs (for the tests of pause and resume).
KZ_FW_API std::int32_t UartThreadRunning(void);
