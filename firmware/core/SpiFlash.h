#pragma once

// The SPI FLASH driver.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API std::int32_t SPI_FLASH_BYTE_WISE_UnInit(void);
