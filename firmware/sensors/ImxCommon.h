#pragma once

// The common layer of the Sony IMX drivers, as far as the generic sensor layer uses it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// The sensor-specific controller word of the fitted IMX sensor (block scan and lines to cut).
KZ_FW_API std::uint32_t IMXCommonGetSensorSpecificReg(void);
