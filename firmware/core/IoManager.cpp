#include "firmware/core/IoManager.h"

std::int32_t hasIOExtensionBoard(void) { return 0; }
std::int32_t hasXLamp(void) { return 0; }

std::int32_t RegisterIOManager(std::uint8_t) {
    return 0;
}
std::int32_t UnregisterIOManager(void) {
    return 0;
}
std::uint32_t GetLineMask(void) {
    return 0;
}
