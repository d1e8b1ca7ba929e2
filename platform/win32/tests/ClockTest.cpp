/*
 * Checks the clock functions against a replaceable time source. A fixed time gives exact expected
 * values, and the second test sleeps on the source that the first one puts back.
 */
#include <gtest/gtest.h>

#include "platform/win32/Clock.h"

namespace {

int64_t fixedNow = 0;
int64_t fixedNowNs() {
    return fixedNow;
}
void noSleep(int64_t) {}

TEST(Clock, TickCountWrapsAt32Bits) {
    const win32::ClockSource previous = win32::setClockSource({&fixedNowNs, &noSleep});
    // The count is rounded down: the extra 999,999 ns do not make another millisecond. Of 2^32 + 5
    // ms the 32-bit count keeps 5.
    fixedNow = ((int64_t{1} << 32) + 5) * 1'000'000 + 999'999;
    EXPECT_EQ(win32::getTickCount64(), (uint64_t{1} << 32) + 5);
    EXPECT_EQ(win32::getTickCount(), 5u);
    EXPECT_EQ(win32::queryPerformanceCounter(), fixedNow);
    win32::setClockSource(previous);
}

TEST(Clock, SystemCounterIsMonotonic) {
    const int64_t a = win32::queryPerformanceCounter();
    win32::sleepUntil(a + 1'000'000);
    EXPECT_GE(win32::queryPerformanceCounter(), a + 1'000'000);
    EXPECT_EQ(win32::queryPerformanceFrequency(), 1'000'000'000);
}

}  // namespace
