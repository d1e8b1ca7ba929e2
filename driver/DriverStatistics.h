#pragma once

#include "foundation/StopWatch.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace kz {

// Positions of the "Statistics" list.
enum TStatisticsEntry : int {
  steResetStatistics = 0,
  steFramesPerSecond = 1,
  steBandwidthConsumed = 2,
  steFrameCount = 3,
  steErrorCount = 4,
  steTimedOutRequestsCount = 5,
  steAbortedRequestsCount = 6,
  steLostImagesCount = 7,
  steFramesIncompleteCount = 8,
  steMissingDataAverage = 9,
  steRetransmitCount = 10,
  steQueueTime = 12,
  steCaptureTime = 13,
  steImageProcTime = 14,
  steFormatConvertTime = 15,
};

// Turns the time stamps of completed requests into a frame period. Requests that carry frame numbers give
// an exponential average from the second request on; requests without need an interval that five following
// intervals confirm within 20 % before a period is published, and lose the estimate on a long gap.
//
// Threads: period() may be read by any thread (the period is written only by atomic exchange); everything
// else belongs to one owner at a time (DriverStatistics locks around it).
class FrameRateEstimator {
 public:
  using Clock = int64_t (*)();  // monotonic nanoseconds

  explicit FrameRateEstimator(Clock clock = monotonicNowNs);

  // timeStamp_us 0 means the request carries none (the estimator's clock measures the interval then);
  // frameNr -1 means it carries no frame number.
  void update(int64_t timeStamp_us, int64_t frameNr);
  double period() const { return m_period.load(std::memory_order_acquire); }
  double framesPerSecond() const;
  // Forgets the estimate; the stable count keeps its value.
  void clear();
  // The idle rule: with a period, once the clock shows more than ten periods, forgets the estimate and
  // returns true. The clock is not restarted.
  bool clearWhenIdle();

 private:
  double restartClock();
  double clockElapsed() const;

  Clock m_clock;
  int64_t m_clockStart;
  std::atomic<double> m_period{0.0};  // seconds; 0 = unknown
  double m_candidate = 0.0;
  int32_t m_stableCount = 0;
  int64_t m_lastTimeStamp = 0;
  int64_t m_lastFrameNr = -1;  // -1: the last request had no frame number
};

// What the statistics read of one completed request.
struct CompletedRequestFigures {
  double queueTime_s = 0.0;
  double captureTime_s = 0.0;
  double imageProcTime_s = 0.0;
  double formatConvertTime_s = 0.0;
  double missingData_pc = 0.0;
};

// The statistics of one driver and their publication in its "Statistics" list.
//
// Threads: the worker thread feeds images and completions and runs the idle rule; "ResetStatistics@i" clears
// from an application thread. m_lock guards the estimator and the counters; the store writes that go with a
// change happen under the store's tree lock, taken before m_lock, so that a reset and a completion never
// interleave their writes.
class DriverStatistics {
 public:
  explicit DriverStatistics(FrameRateEstimator::Clock clock = monotonicNowNs);

  // A completion that counts for the frame rate and the bandwidth (not aborted, not negative).
  void recordImage(int64_t timeStamp_us, int64_t frameNr, uint64_t imageSize);
  // Writes the statistics after one completed request into the list whose first entry is given. The caller
  // holds the store's tree lock.
  void publishCompletion(int firstEntry, int result, const CompletedRequestFigures& figures, bool countAsError);
  // The idle rule: returns true when it cleared the estimate and wrote the rate and the bandwidth as 0.
  bool applyIdleRule(int firstEntry);
  // Clears the estimate, the counters and the average image size (the store values are the caller's).
  void clear();

  double framesPerSecond() const { return m_estimator.framesPerSecond(); }
  // KB/s (K = 1000) from the average image size and the frame rate.
  double bandwidth() const;
  uint64_t averageImageSize() const { return m_averageImageSize.load(std::memory_order_relaxed); }

 private:
  mutable std::mutex m_lock;
  FrameRateEstimator m_estimator;
  int32_t m_completed = 0;
  int32_t m_errors = 0;
  int32_t m_timedOut = 0;
  int32_t m_aborted = 0;
  int32_t m_incomplete = 0;
  std::atomic<uint64_t> m_averageImageSize{0};  // bytes; 0 = none yet
};

}  // namespace kz
