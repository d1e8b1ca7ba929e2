/*
 * Derives the performance counter, the tick counts and the sleeps from one replaceable time source
 * in nanoseconds. Readings and sleeps go through two atomic function pointers, so a source
 * installed by setClockSource serves the whole process from the next call on. The previous pair is
 * returned so that a caller can put it back.
 */
#include "platform/win32/Clock.h"

#include <time.h>

#include <atomic>
#include <cerrno>

namespace win32 {

namespace {

constexpr int64_t kNsPerSecond = 1'000'000'000;
constexpr int64_t kNsPerMs = 1'000'000;

int64_t systemNowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

// The deadline is absolute, so repeating after a signal does not lengthen the sleep, and a
// deadline already past returns at once.
void systemSleepUntilNs(int64_t deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNsPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

std::atomic<int64_t (*)()> nowSource{&systemNowNs};
std::atomic<void (*)(int64_t)> sleepSource{&systemSleepUntilNs};

}  // namespace

int64_t queryPerformanceCounter() {
    return nowSource.load(std::memory_order_acquire)();
}

int64_t queryPerformanceFrequency() {
    return kNsPerSecond;
}

uint64_t getTickCount64() {
    // Rounds down: 1,999,999 ns is still tick 1.
    return static_cast<uint64_t>(queryPerformanceCounter() / kNsPerMs);
}

uint32_t getTickCount() {
    return static_cast<uint32_t>(getTickCount64());
}

void sleepUntil(int64_t deadlineNs) {
    sleepSource.load(std::memory_order_acquire)(deadlineNs);
}

ClockSource systemClockSource() {
    return {&systemNowNs, &systemSleepUntilNs};
}

ClockSource setClockSource(ClockSource source) {
    ClockSource previous{nowSource.load(), sleepSource.load()};
    nowSource.store(source.nowNs, std::memory_order_release);
    sleepSource.store(source.sleepUntilNs, std::memory_order_release);
    return previous;
}

}  // namespace win32
