#include "firmware/core/CustomCommandManager.h"

std::int32_t CCM_RegisterCustomCommandManager(void) {
    return 0;
}

std::int32_t CCM_IsSmartFrameRecallEnabled(void) {
    return 0;
}
