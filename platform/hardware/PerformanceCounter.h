#pragma once

#include <atomic>
#include <cstdint>

namespace kz::sim {

// The machine's performance counter: the steady clock plus an offset that tests and simulated devices add to
// (a "slow" register read advances it instead of sleeping). In manual mode the counter stands still: only
// advance() and sleeps move it, and a sleep moves the time to its deadline at once, so that code which waits
// seconds runs in no time; it then returns after a real pause of a fiftieth of its length (none below a
// millisecond, at most a millisecond), so that a thread sleeping in a loop does not spin. Thread-safe.
class PerformanceCounter {
public:
    static constexpr std::int64_t kFrequency = 10'000'000;
    static constexpr std::int64_t kNsPerTick = 1'000'000'000 / kFrequency;

    std::int64_t now() const { return nowNs() / kNsPerTick; }  // in 100 ns ticks
    std::int64_t nowNs() const;
    void advance(std::int64_t ticks) { advanceNs(ticks * kNsPerTick); }
    void advanceNs(std::int64_t ns);

    // Entering manual mode freezes the counter at its current reading; leaving it lets the steady clock run on
    // from there. The counter never runs backwards.
    void setManual(bool manual);
    bool manual() const { return manual_.load(std::memory_order_acquire); }

    // Blocks until the counter reads deadline (ns); in manual mode moves it there instead (and pauses briefly).
    void sleepUntilNs(std::int64_t deadline);

private:
    static std::int64_t steadyNs();
    std::atomic<std::int64_t> offsetNs_{0};
    std::atomic<bool> manual_{false};
    std::atomic<std::int64_t> manualNs_{0};  // the reading while manual
};

PerformanceCounter& machineCounter();

// The machine counter as a clock source for the user-mode stand-in (win32::setClockSource), so that the
// libraries' sleeps and the simulated devices share one time.
std::int64_t machineNowNs();
void machineSleepUntilNs(std::int64_t deadline);

// Where an entry of a simulated core's log stands: the machine time, its place in one order that all the
// cores' logs share, and the values the watched counters held then (records the firmware keeps itself, such
// as its sequencer signals, which reach no core), so that logs of different cores and those records can be
// merged although manual time gives many entries one reading.
struct MachineStamp {
    std::int64_t ns = 0;
    std::uint64_t order = 0;
    std::uint32_t watched[2] = {};
};
MachineStamp machineStamp();
// The counters the stamps read (null: none); they must outlive the watch. Read atomically.
void watchCounters(const std::uint32_t* first, const std::uint32_t* second);

}  // namespace kz::sim
