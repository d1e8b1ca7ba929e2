#include "firmware/core/DeviceDispatcher.h"

// Non-volatile data and acquisition commands come with the dispatcher; until then no write carries either.
std::uint32_t UpdateNonVolatileParameters(std::uint32_t, std::uint16_t) { return 0; }

std::uint32_t HandleAcquisitionRegisterChanges(std::uint32_t, std::uint32_t, std::uint8_t* runUpdates) {
    if (runUpdates) *runUpdates = 1;
    return 0;
}

std::int32_t DeviceDispatcherDestroy(void) { return 0; }
