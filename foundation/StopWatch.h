#pragma once

#include <cstdint>

namespace kz {

// Monotonic clock in nanoseconds (the performance counter, converted without overflow).
int64_t monotonicNowNs();

// The deadline ms milliseconds after now, clamped to the largest signed 64-bit value.
int64_t deadlineAfterMs(int64_t nowNs, uint32_t ms);

// Sleeps ms milliseconds on the monotonic clock; 0 returns at once.
void sleepMs(uint32_t ms);

// Measures elapsed time in seconds. Not thread-safe: one owner.
class CStopWatch {
public:
    CStopWatch() : start_(monotonicNowNs()) {}
    double elapsed() const;
    // Starts anew and returns the time elapsed until the restart.
    double restart();

private:
    int64_t start_;
};

}  // namespace kz
