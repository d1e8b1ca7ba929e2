#include "firmware/core/SerialInterfaceManager.h"

std::int32_t RegisterSerialInterfaceManager(void) {
    return 0;
}
