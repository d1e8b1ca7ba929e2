#pragma once

#include <atomic>
#include <cstdint>

namespace kz::sim {

// The machine's performance counter: the steady clock in 100 ns ticks plus an offset that tests and simulated
// devices add to (a "slow" register read advances it instead of sleeping). Frozen, it stands still at the value
// it had and moves only by advance(), so that tests step time exactly. Thread-safe.
class PerformanceCounter {
public:
    static constexpr std::int64_t kFrequency = 10'000'000;

    std::int64_t now() const;
    void advance(std::int64_t ticks);
    void freeze();
    void thaw();
    bool frozen() const { return frozen_.load(std::memory_order_acquire); }

private:
    std::atomic<std::int64_t> offset_{0};
    std::atomic<bool> frozen_{false};
    std::atomic<std::int64_t> frozenAt_{0};
};

PerformanceCounter& machineCounter();

}  // namespace kz::sim
