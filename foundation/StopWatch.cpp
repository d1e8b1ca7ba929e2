/*
 * Converts performance counter ticks to nanoseconds and bases sleeps, deadlines and stopwatch
 * times on that one clock, so their values can be compared and subtracted.
 */
#include "foundation/StopWatch.h"

#include <limits>

#include "platform/win32/Clock.h"

namespace kz {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;
constexpr int64_t kHundredNsFrequency = 10'000'000;
constexpr int64_t kNsPerHundredNs = 100;

}  // namespace

int64_t monotonicNowNs() {
    const int64_t counter = win32::queryPerformanceCounter();
    const int64_t frequency = win32::queryPerformanceFrequency();
    // At 10 MHz one tick is exactly 100 ns, so a single multiplication gives the result without
    // any division.
    if (frequency == kHundredNsFrequency)
        return counter * kNsPerHundredNs;
    // Seconds and remainder apart, so that counter * 10^9 cannot overflow.
    return counter / frequency * kNsPerSecond + counter % frequency * kNsPerSecond / frequency;
}

int64_t deadlineAfterMs(int64_t nowNs, uint32_t ms) {
    const int64_t delta = static_cast<int64_t>(ms) * kNsPerMs;
    // Tested before adding, because signed overflow is undefined. The delta itself fits: the
    // largest ms gives about 4.3 * 10^15 ns.
    if (nowNs > std::numeric_limits<int64_t>::max() - delta)
        return std::numeric_limits<int64_t>::max();
    return nowNs + delta;
}

void sleepMs(uint32_t ms) {
    if (ms == 0)
        return;
    win32::sleepUntil(deadlineAfterMs(monotonicNowNs(), ms));
}

double CStopWatch::elapsed() const {
    return static_cast<double>(monotonicNowNs() - start_) / 1e9;
}

double CStopWatch::restart() {
    const int64_t old = start_;
    start_ = monotonicNowNs();
    return static_cast<double>(monotonicNowNs() - old) / 1e9;
}

}  // namespace kz
