#pragma once

// The cache of the identity record in the boot EEPROM: loaded and validated on first use, written with a
// commit byte. Not locked: the entry points and manager updates use it.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"
#include "firmware/core/NvRecord.h"

typedef void (*NonVolatileDataInitializeCallback)(std::int32_t* result, NonVolatileData* record);

KZ_FW_API std::int32_t GetNonVolatileData(NonVolatileData* record);
KZ_FW_API std::int32_t WriteNonVolatileData(const NonVolatileData* record);
KZ_FW_API std::int32_t ClearNonVolatileData(void);
KZ_FW_API std::int32_t NonVolatileDataValidate(NonVolatileData* record);
KZ_FW_API void PrintNonVolatileData(const NonVolatileData* record);
KZ_FW_API void SetNonVolatileDataInitializeCallback(NonVolatileDataInitializeCallback callback);
KZ_FW_API double GetHWRevision(void);

namespace fw::nv {
// True while the cache holds what the EEPROM holds (a failed read serves the default record unloaded).
bool loaded();
}  // namespace fw::nv
