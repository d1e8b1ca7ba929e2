#include "firmware/core/LutManager.h"

std::int32_t LutManagerGetLUTSizeInBytes(void) { return 0; }

std::int32_t RegisterLutManager(void) {
    return 0;
}
std::int32_t UnregisterLutManager(void) {
    return 0;
}
