#pragma once
// A time limit in milliseconds on the platform clock (monotonic, replaced in tests). Thread-bound.
#include <algorithm>
#include <cstdint>

#include "platform/win32/Clock.h"

class DeadlineTimer {
public:
    // Starts the interval now; an interval below one millisecond lasts one.
    void start(int64_t milliseconds) {
        start_ = now();
        deadline_ = start_ + std::max<int64_t>(milliseconds, 1);
    }
    bool expired() const { return now() > deadline_; }
    int64_t startTime() const { return start_; }

    static void sleep(int64_t milliseconds) {
        win32::sleepUntil(win32::queryPerformanceCounter() + milliseconds * kNsPerMs);
    }

private:
    static constexpr int64_t kNsPerMs = 1000000;
    static int64_t now() { return static_cast<int64_t>(win32::getTickCount64()); }

    int64_t start_ = 0;
    int64_t deadline_ = 0;
};
