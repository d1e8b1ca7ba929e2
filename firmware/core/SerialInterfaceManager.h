#pragma once

// The serial interface manager; it comes with the serial interface issue.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t RegisterSerialInterfaceManager(void);
