#pragma once

// The register write functions of the sensor controller's hardware descriptor.

#include "firmware/core/FirmwareExport.h"

// Without effect in this build.
KZ_FW_API void SCW_CompleteAndDisableHWDescriptor(void);
KZ_FW_API void SCW_EnableHWDescriptor(void);
