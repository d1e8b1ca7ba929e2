#include "firmware/core/LutManager.h"

std::int32_t LutManagerGetLUTSizeInBytes(void) { return 0; }
