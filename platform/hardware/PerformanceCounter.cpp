#include "platform/hardware/PerformanceCounter.h"

#include <chrono>

namespace kz::sim {

std::int64_t PerformanceCounter::now() const {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, kFrequency>>;
    const auto ticks = std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch());
    return ticks.count() + offset_.load(std::memory_order_relaxed);
}

PerformanceCounter& machineCounter() {
    static PerformanceCounter counter;
    return counter;
}

}  // namespace kz::sim
