#include "firmware/core/SpiFlash.h"

std::int32_t SPI_FLASH_BYTE_WISE_UnInit(void) { return 0; }
