#include "firmware/core/StatusLed.h"

namespace {
std::uint32_t ledStatus = 0;
}  // namespace

// Keeps the status only; the LED's PWM core is driven once the board peripherals are.
std::uint32_t LedSetStatus(std::uint32_t status) {
    return __atomic_exchange_n(&ledStatus, status, __ATOMIC_ACQ_REL);
}
