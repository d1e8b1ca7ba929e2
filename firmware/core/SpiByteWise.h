#pragma once

// The byte-wise SPI master core (the FLASH's bus).

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist spi_byte_wise_dev_list;
KZ_FW_API std::int32_t spi_byte_wise_init(void);
KZ_FW_API FpgaCoreDevice* spi_byte_wise_open(const char* name);
