/*
 * Drives an SPI master through one record per core, which is opened by name and then passed to
 * each later call. The record carries the word queue, control value and register writer from call
 * to call, so calls on one device must not overlap.
 */
#pragma once

// The simple SPI master core (the sensor's register bus). The driver keeps no lock: the sensor layer drives
// it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

// Carries no context pointer, so an installed function has to find its target from base and index
// alone.
typedef void (*SpiSimpleRegWrite)(std::uint32_t base, std::uint32_t index, std::uint32_t value);

// Forty 32-bit words give room for 160 bytes, or 1280 bits.
inline constexpr std::uint32_t kSpiSimpleQueueWords = 40;

struct SpiSimpleDevice {
    // Stays first: a pointer to the head can be cast to the whole record only at offset zero.
    FpgaCoreDevice head;
    std::uint32_t coreClockHz;
    std::uint32_t queue[kSpiSimpleQueueWords];
    std::uint32_t queued;
    std::uint32_t control;
    std::uint8_t reverseBytes;
    std::uint8_t queuedMode;
    std::uint8_t writeWordByWord;
    SpiSimpleRegWrite regWrite;  // installed by the user before the first command
};

KZ_FW_API alt_llist spi_simple_dev_list;
KZ_FW_API std::int32_t spi_simple_init(void);
KZ_FW_API SpiSimpleDevice* spi_simple_open(const char* name);
KZ_FW_API void spi_simple_set_reg_write_functions(SpiSimpleDevice* device, SpiSimpleRegWrite write,
                                                  std::uint8_t writeWordByWord);
KZ_FW_API std::int32_t spi_simple_configure(SpiSimpleDevice* device, std::uint32_t mode,
                                            std::uint32_t timing1, std::uint32_t timing2,
                                            std::uint32_t clockMHz, std::uint32_t flag0, std::uint32_t flag1,
                                            std::uint32_t flag2, std::uint32_t flag3);
KZ_FW_API void spi_simple_set_cs_directly(SpiSimpleDevice* device, std::uint32_t level);
// Both lengths count bits while the buffers are bytes: 12 bits need two bytes.
KZ_FW_API std::int32_t spi_simple_command(SpiSimpleDevice* device, std::uint32_t bitCount,
                                          const std::uint8_t* transmit, std::uint32_t receiveBits,
                                          std::uint8_t* receive);
KZ_FW_API void spi_simple_flush(SpiSimpleDevice* device);
