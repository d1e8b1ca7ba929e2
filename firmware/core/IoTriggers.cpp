#include "firmware/core/IoTriggers.h"

std::int32_t GetChunkDataLayout(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*) {
    return -1;
}
