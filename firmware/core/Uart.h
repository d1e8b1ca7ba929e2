#pragma once

// The UART thread; it comes with the serial interface issue.

#include "firmware/core/FirmwareExport.h"

KZ_FW_API void UartPause(void);
KZ_FW_API void UartUnpause(void);
