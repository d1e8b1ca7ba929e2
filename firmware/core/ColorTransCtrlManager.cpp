#include "firmware/core/ColorTransCtrlManager.h"

std::int32_t RegisterColorTransCtrlManager(std::uint32_t, std::uint8_t) {
    return 0;
}
