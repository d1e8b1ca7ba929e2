#pragma once

// The one lock of the LED state, the time-synchronisation history and the IEEE 1588 timer's record, which the
// timer thread, the entry points and the managers change. Innermost: never held across a call into a manager
// or a callback slot.

#include <mutex>

namespace fw {
std::recursive_mutex& peripheralLock();
}  // namespace fw
