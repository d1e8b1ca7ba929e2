/*
 * Exercises the frame rate estimator on its own and then the statistics object through the
 * properties it writes into a test driver's list. Time stamps are passed in microseconds, while
 * time measured without them comes from one hand-driven nanosecond counter shared by both
 * fixtures. That counter is not reset between tests, so a test may only advance it and reason
 * about differences. Recorded images feed the averages, and a completion or the idle rule then
 * brings the figures into the properties that the tests read back.
 */
#include "driver/DriverStatistics.h"

#include "driver/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace kz::test {
namespace {

// 40,000 µs is a period of 0.04 s, so a settled estimate reads 1 / 0.04 = 25 frames per second.
constexpr int64_t kFrameInterval_us = 40'000;
constexpr int64_t kNsPerMs = 1'000'000;

// The estimators' clock in tests: only ever moved forward, by hand.
int64_t gFakeNowNs = 1'000 * kNsPerMs;
int64_t fakeClock() { return gFakeNowNs; }

// GoogleTest builds a new fixture object for each test, so every estimator starts empty although
// the fake clock keeps its value.
class FrameRateEstimatorTest : public testing::Test {
 protected:
  FrameRateEstimator estimator_{fakeClock};
};

TEST_F(FrameRateEstimatorTest, StartsWithoutAnEstimate) { EXPECT_EQ(estimator_.framesPerSecond(), 0.0); }

TEST_F(FrameRateEstimatorTest, FrameNumbersGiveThePeriodFromTheSecondRequest) {
  const int64_t start = 5'000'000;
  estimator_.update(start, 0);
  EXPECT_EQ(estimator_.framesPerSecond(), 0.0) << "the first completion only takes a candidate";
  // Frame numbers make confirmations unnecessary: the second update, 40,000 µs and one frame after
  // the first, already yields 25.
  for (int64_t n = 1; n < 10; ++n) {
    estimator_.update(start + n * kFrameInterval_us, n);
    EXPECT_NEAR(estimator_.framesPerSecond(), 25.0, 1e-9) << "frame " << n;
  }
}

TEST_F(FrameRateEstimatorTest, WithoutFrameNumbersFiveConfirmationsPublishThePeriod) {
  const int64_t start = 5'000'000;
  estimator_.update(start, -1);                       // candidate: the distance to 0
  estimator_.update(start + kFrameInterval_us, -1);   // candidate 0.04
  // Confirmations 1 to 4 arrive at start + 2 to start + 5 intervals and must publish nothing; the
  // fifth, at start + 6 intervals, does.
  for (int confirmation = 1; confirmation < 5; ++confirmation) {
    estimator_.update(start + (confirmation + 1) * kFrameInterval_us, -1);
    EXPECT_EQ(estimator_.framesPerSecond(), 0.0) << "after " << confirmation << " confirmations";
  }
  estimator_.update(start + 6 * kFrameInterval_us, -1);
  EXPECT_NEAR(estimator_.framesPerSecond(), 25.0, 1e-9);
}

TEST_F(FrameRateEstimatorTest, AnIntervalOutsideTwentyPercentTakesANewCandidate) {
  int64_t t = 5'000'000;
  estimator_.update(t, -1);
  // This takes 0.04 s as the candidate, and the next two updates confirm it only twice, so nothing
  // is published before the interval changes.
  estimator_.update(t += kFrameInterval_us, -1);
  estimator_.update(t += kFrameInterval_us, -1);
  estimator_.update(t += kFrameInterval_us, -1);
  estimator_.update(t += 2 * kFrameInterval_us, -1);  // 80 ms: a new candidate
  // Four confirmations of 0.08 s are still one short. The two earlier ones for 0.04 s must not
  // count towards the new candidate, otherwise a rate would show here.
  for (int i = 0; i < 4; ++i) estimator_.update(t += 2 * kFrameInterval_us, -1);
  EXPECT_EQ(estimator_.framesPerSecond(), 0.0);
  estimator_.update(t += 2 * kFrameInterval_us, -1);
  EXPECT_NEAR(estimator_.framesPerSecond(), 12.5, 1e-9);
}

// Brings the estimator to a period of 0.04 s without frame numbers; returns the last time stamp.
int64_t settleWithoutFrameNumbers(FrameRateEstimator& estimator) {
  int64_t t = 5'000'000;
  // Seven updates are the fewest that settle: the first measures the distance to 0, the second
  // takes 0.04 s as candidate, and five more confirm it. The returned stamp is 5,280,000.
  for (int i = 0; i < 7; ++i) estimator.update(t += kFrameInterval_us, -1);
  return t;
}

TEST_F(FrameRateEstimatorTest, ALongGapClearsAnEstimateWithoutFrameNumbers) {
  const int64_t t = settleWithoutFrameNumbers(estimator_);
  ASSERT_NEAR(estimator_.framesPerSecond(), 25.0, 1e-9);
  // Six seconds without an image drops the estimate, whereas the half second in the next test is
  // still blended in.
  estimator_.update(t + 6'000'000, -1);
  EXPECT_EQ(estimator_.framesPerSecond(), 0.0);
}

TEST_F(FrameRateEstimatorTest, AShortGapIsAveraged) {
  const int64_t t = settleWithoutFrameNumbers(estimator_);
  estimator_.update(t + 500'000, -1);
  // The old period keeps a weight of 0.7 and the new interval gets 0.3: 0.028 + 0.15 = 0.178 s.
  EXPECT_NEAR(estimator_.period(), 0.7 * 0.04 + 0.3 * 0.5, 1e-12);
}

TEST_F(FrameRateEstimatorTest, ATimeStampThatGoesBackIsIgnored) {
  const int64_t t = settleWithoutFrameNumbers(estimator_);
  estimator_.update(t - 1'000, -1);
  EXPECT_NEAR(estimator_.framesPerSecond(), 25.0, 1e-9);
}

// A time stamp of 0 means that none was delivered, so the 40 ms by which the fake clock moves
// between the two updates become the period.
TEST_F(FrameRateEstimatorTest, WithoutTimeStampsTheClockMeasures) {
  estimator_.update(0, 0);
  gFakeNowNs += 40 * kNsPerMs;
  estimator_.update(0, 1);
  EXPECT_NEAR(estimator_.framesPerSecond(), 25.0, 1e-6);
}

TEST_F(FrameRateEstimatorTest, IdleRuleClearsAfterTenPeriodsOnTheClock) {
  estimator_.update(5'000'000, 0);
  estimator_.update(5'000'000 + kFrameInterval_us, 1);
  // Ten periods of 40 ms are 400 ms. At 399 ms the estimate must survive, and at 401 ms it goes.
  // The wait is measured on the clock, even though the period came from time stamps.
  gFakeNowNs += 399 * kNsPerMs;
  EXPECT_FALSE(estimator_.clearWhenIdle());
  gFakeNowNs += 2 * kNsPerMs;
  EXPECT_TRUE(estimator_.clearWhenIdle());
  EXPECT_EQ(estimator_.framesPerSecond(), 0.0);
  EXPECT_FALSE(estimator_.clearWhenIdle()) << "nothing left to clear";
}

// The statistics as the driver publishes them in its "Statistics" list.
class DriverStatisticsTest : public StoreFixture {
 protected:
  // The order matters: the base creates the store and the host list that the device is entered in,
  // and the driver is built on the device. The first entry of its statistics list anchors all
  // later look-ups.
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<TestDriver>(*device_);
    first_ = Component(driver_->GetStatisticsList()).firstChild();
  }
  // Runs in the reverse order of the set-up, so the driver goes before the device it was built on,
  // and both before the store is reset.
  void TearDown() override {
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }
  // Keeps the upper 16 bits of the first entry's handle and puts the entry's index into the lower
  // 16.
  Property value(TStatisticsEntry e) const { return Property(entryOf(first_, e)); }
  void complete(int result, double missing = 0.0, bool countAsError = true) {
    CompletedRequestFigures figures;
    figures.missingData_pc = missing;
    stats_.publishCompletion(first_, result, figures, countAsError);
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
  DriverStatistics stats_{fakeClock};
  int first_ = -1;
};

TEST_F(DriverStatisticsTest, AverageImageSizeAndBandwidth) {
  stats_.recordImage(1'000'000, 0, 1'000'000);
  EXPECT_EQ(stats_.averageImageSize(), 1'000'000u);
  stats_.recordImage(1'100'000, 1, 2'000'000);  // period 0.1 s
  // The new size enters with a weight of one fifth: 0.8 * 1,000,000 + 0.2 * 2,000,000 = 1,200,000.
  EXPECT_EQ(stats_.averageImageSize(), 1'200'000u);
  // The bandwidth uses the averaged size, not the last one: 1,200,000 bytes / 0.1 s = 12,000,000
  // bytes per second, given in units of 1000 bytes.
  EXPECT_NEAR(stats_.bandwidth(), 12000.0, 1e-6);
  complete(0);
  EXPECT_NEAR(value(steFramesPerSecond).readDouble(), 10.0, 1e-9);
  EXPECT_NEAR(value(steBandwidthConsumed).readDouble(), 12000.0, 1e-6);
}

// One result code with the expected value of each counter after a single completion; the integers
// follow the order in which the test reads them.
struct CounterCase {
  int result;
  bool countAsError;
  int frames, errors, timedOut, aborted, incomplete;
};

class CounterTable : public DriverStatisticsTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(CounterTable, OneCompletionRaisesItsCounters) {
  const CounterCase& c = GetParam();
  // Every case reports 10 % missing data, which shows that the incomplete counter follows the
  // result code and not this figure.
  complete(c.result, 10.0, c.countAsError);
  EXPECT_EQ(value(steFrameCount).readInt(), c.frames);
  EXPECT_EQ(value(steErrorCount).readInt(), c.errors);
  EXPECT_EQ(value(steTimedOutRequestsCount).readInt(), c.timedOut);
  EXPECT_EQ(value(steAbortedRequestsCount).readInt(), c.aborted);
  EXPECT_EQ(value(steFramesIncompleteCount).readInt(), c.incomplete);
}

INSTANTIATE_TEST_SUITE_P(Results, CounterTable,
                         testing::Values(CounterCase{0, true, 1, 0, 0, 0, 0},   // OK
                                         CounterCase{1, true, 1, 1, 1, 0, 0},   // time-out
                                         CounterCase{2, true, 1, 1, 0, 0, 0},   // error
                                         CounterCase{3, true, 1, 1, 0, 1, 0},   // aborted
                                         CounterCase{3, false, 1, 0, 0, 1, 0},  // aborted by a reset
                                         CounterCase{4, true, 1, 1, 0, 0, 1}));  // incomplete

TEST_F(DriverStatisticsTest, MissingDataIsAveragedOverIncompleteRequests) {
  complete(4, 10.0);
  EXPECT_DOUBLE_EQ(value(steMissingDataAverage).readDouble(), 10.0);
  complete(4, 20.0);
  EXPECT_DOUBLE_EQ(value(steMissingDataAverage).readDouble(), 15.0);
  EXPECT_EQ(value(steFramesIncompleteCount).readInt(), 2);
  // A negative percentage still counts the request as incomplete but stays out of the average;
  // including it would give 29 / 3 instead of 15.
  complete(4, -1.0);
  EXPECT_DOUBLE_EQ(value(steMissingDataAverage).readDouble(), 15.0);
  EXPECT_EQ(value(steFramesIncompleteCount).readInt(), 3);
}

TEST_F(DriverStatisticsTest, IdleRuleWritesZeroRateAndBandwidth) {
  stats_.recordImage(1'000'000, 0, 1000);
  stats_.recordImage(1'100'000, 1, 1000);
  complete(0);
  ASSERT_GT(value(steFramesPerSecond).readDouble(), 0.0);
  // The images lie 0.1 s apart, so ten periods are 1000 ms and 1001 ms is just past the limit.
  gFakeNowNs += 1'001 * kNsPerMs;
  EXPECT_TRUE(stats_.applyIdleRule(first_));
  EXPECT_EQ(value(steFramesPerSecond).readDouble(), 0.0);
  EXPECT_EQ(value(steBandwidthConsumed).readDouble(), 0.0);
}

TEST_F(DriverStatisticsTest, ClearStartsTheCountsAgain) {
  complete(1);
  stats_.recordImage(1'000'000, 0, 1000);
  stats_.clear();
  EXPECT_EQ(stats_.averageImageSize(), 0u);
  // The same result is completed once before and once after clearing, so a count that survived
  // would read 2 here.
  complete(1);
  EXPECT_EQ(value(steFrameCount).readInt(), 1);
  EXPECT_EQ(value(steTimedOutRequestsCount).readInt(), 1);
}

}  // namespace
}  // namespace kz::test
