#include "platform/hardware/PerformanceCounter.h"

#include <chrono>

namespace kz::sim {

namespace {
std::int64_t steadyTicks() {
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, PerformanceCounter::kFrequency>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch()).count();
}
}  // namespace

std::int64_t PerformanceCounter::now() const {
    if (frozen_.load(std::memory_order_acquire)) return frozenAt_.load(std::memory_order_acquire);
    return steadyTicks() + offset_.load(std::memory_order_relaxed);
}

void PerformanceCounter::advance(std::int64_t ticks) {
    if (frozen_.load(std::memory_order_acquire)) frozenAt_.fetch_add(ticks, std::memory_order_acq_rel);
    offset_.fetch_add(ticks, std::memory_order_relaxed);
}

void PerformanceCounter::freeze() {
    if (frozen_.load(std::memory_order_acquire)) return;
    frozenAt_.store(now(), std::memory_order_release);
    frozen_.store(true, std::memory_order_release);
}

void PerformanceCounter::thaw() {
    if (!frozen_.load(std::memory_order_acquire)) return;
    // Time goes on from where it stood: the counter never runs backwards.
    offset_.store(frozenAt_.load(std::memory_order_acquire) - steadyTicks(), std::memory_order_relaxed);
    frozen_.store(false, std::memory_order_release);
}

PerformanceCounter& machineCounter() {
    static PerformanceCounter counter;
    return counter;
}

}  // namespace kz::sim
