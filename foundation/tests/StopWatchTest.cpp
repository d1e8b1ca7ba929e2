/*
 * Checks sleeping, deadlines and the stop watch, mostly against a fake clock that jumps straight
 * to the requested deadline. Results are therefore exact and take no real time; only the last test
 * uses the real clock and so checks lower bounds.
 */
#include <gtest/gtest.h>

#include <limits>

#include "foundation/StopWatch.h"
#include "platform/win32/Clock.h"

namespace {

// A clock that only moves when someone sleeps.
int64_t fakeNow = 0;
int64_t fakeNowNs() {
    return fakeNow;
}
void fakeSleepUntil(int64_t deadline) {
    if (deadline > fakeNow)
        fakeNow = deadline;
}

class FakeClock : public ::testing::Test {
protected:
    void SetUp() override {
        fakeNow = 5'000'000'000;
        // The old source is kept because the clock is global and must be restored for other tests.
        previous_ = win32::setClockSource({&fakeNowNs, &fakeSleepUntil});
    }
    void TearDown() override { win32::setClockSource(previous_); }

private:
    win32::ClockSource previous_{};
};

TEST(SleepMs, DeadlineNeverOverflows) {
    constexpr int64_t maxNs = std::numeric_limits<int64_t>::max();
    // Adding about 4.29e15 ns to a time 10 ns below the maximum would overflow, so the result
    // stops at the maximum.
    EXPECT_EQ(kz::deadlineAfterMs(maxNs - 10, 0xFFFFFFFFu), maxNs);
    EXPECT_EQ(kz::deadlineAfterMs(1000, 0xFFFFFFFFu), 1000 + int64_t{0xFFFFFFFF} * 1'000'000);
    EXPECT_EQ(kz::deadlineAfterMs(maxNs, 0), maxNs);
}

TEST_F(FakeClock, SleepWaitsTheGivenTime) {
    kz::sleepMs(250);
    EXPECT_EQ(fakeNow, 5'250'000'000);
    kz::sleepMs(0);
    EXPECT_EQ(fakeNow, 5'250'000'000);
}

TEST_F(FakeClock, StopWatchMeasuresAndRestarts) {
    kz::CStopWatch w;
    kz::sleepMs(1500);
    EXPECT_DOUBLE_EQ(w.elapsed(), 1.5);
    // Returns the time so far and starts again from zero: the next reading is 0.02, not 1.52.
    EXPECT_DOUBLE_EQ(w.restart(), 1.5);
    kz::sleepMs(20);
    EXPECT_DOUBLE_EQ(w.elapsed(), 0.02);
}

TEST(StopWatch, RealClockMovesForward) {
    kz::CStopWatch w;
    const int64_t before = kz::monotonicNowNs();
    kz::sleepMs(1);
    EXPECT_GE(kz::monotonicNowNs() - before, 1'000'000);
    EXPECT_GT(w.elapsed(), 0.0);
}

}  // namespace
