#pragma once

#include <cstdint>

// Monotonic clock and sleeps. Tests replace the clock source so that code that waits seconds does not.
namespace win32 {

// Counter and frequency of the performance counter (counts per second).
int64_t queryPerformanceCounter();
int64_t queryPerformanceFrequency();

// Milliseconds on the monotonic clock; the 32-bit form wraps after 49.7 days, as GetTickCount does.
uint32_t getTickCount();
uint64_t getTickCount64();

// Sleeps until the monotonic clock (in nanoseconds, the performance counter's unit) reaches deadline.
void sleepUntil(int64_t deadlineNs);

struct ClockSource {
    int64_t (*nowNs)();  // monotonic nanoseconds
    void (*sleepUntilNs)(int64_t deadline);
};

// Replaces the clock source for the whole process and returns the previous one.
ClockSource setClockSource(ClockSource source);
ClockSource systemClockSource();

}  // namespace win32
