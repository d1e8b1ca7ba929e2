#pragma once

// The byte-wise SPI master core (the FLASH's bus; its configuration access port reboots the FPGA). No lock:
// the FLASH driver and the device reset drive it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

struct SpiByteWiseDevice {
    FpgaCoreDevice head;
    std::uint32_t control;  // bit 23 chip select
};

KZ_FW_API alt_llist spi_byte_wise_dev_list;
KZ_FW_API std::int32_t spi_byte_wise_init(void);
KZ_FW_API SpiByteWiseDevice* spi_byte_wise_open(const char* name);
KZ_FW_API void spi_byte_wise_configure(SpiByteWiseDevice* device, std::uint32_t ignored, std::uint32_t low,
                                       std::uint32_t high);
KZ_FW_API void spi_byte_wise_set_cs_directly(SpiByteWiseDevice* device, std::uint32_t level);
KZ_FW_API std::int32_t spi_byte_wise_command(SpiByteWiseDevice* device, std::uint32_t transmitCount,
                                             const std::uint8_t* transmit, std::uint32_t receiveCount,
                                             std::uint8_t* receive, std::uint32_t keepSelected);
KZ_FW_API void spi_byte_wise_initiate_reboot(SpiByteWiseDevice* device, std::uint32_t flashAddress);
