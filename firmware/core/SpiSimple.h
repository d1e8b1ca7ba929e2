#pragma once

// The simple SPI master core (the sensor's register bus).

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/FpgaCore.h"

KZ_FW_API alt_llist spi_simple_dev_list;
KZ_FW_API std::int32_t spi_simple_init(void);
KZ_FW_API FpgaCoreDevice* spi_simple_open(const char* name);
