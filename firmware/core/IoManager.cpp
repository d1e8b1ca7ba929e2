#include "firmware/core/IoManager.h"

std::int32_t hasIOExtensionBoard(void) { return 0; }
std::int32_t hasXLamp(void) { return 0; }
