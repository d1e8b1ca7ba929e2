#pragma once

#include <atomic>
#include <cstdint>

namespace kz::sim {

// The machine's performance counter: the steady clock in 100 ns ticks plus an offset that tests and simulated
// devices add to (a "slow" register read advances it instead of sleeping). Thread-safe.
class PerformanceCounter {
public:
    static constexpr std::int64_t kFrequency = 10'000'000;

    std::int64_t now() const;
    void advance(std::int64_t ticks) { offset_.fetch_add(ticks, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> offset_{0};
};

PerformanceCounter& machineCounter();

}  // namespace kz::sim
