/*
 * Keeps the frame rate, mean image size and request counters of a driver and writes the figures to
 * its statistics entries in the store. recordImage feeds the estimator and the size average,
 * publishCompletion writes rates and counts for a completed request, and applyIdleRule zeroes the
 * rates once the estimate is stale. The estimator takes no lock itself: DriverStatistics holds
 * m_lock around the calls that change it.
 */
#include "driver/DriverStatistics.h"

#include "foundation/Component.h"
#include "foundation/Property.h"

#include <cmath>

namespace kz {

namespace {

constexpr double kUsPerSecond = 1'000'000.0;
constexpr double kNsPerSecond = 1'000'000'000.0;
constexpr double kConfirmTolerance = 0.2;  // of the interval
constexpr int32_t kConfirmations = 5;
constexpr double kSmoothingKeep = 0.7;
constexpr double kSmoothingNew = 0.3;
constexpr double kGapPeriods = 10.0;  // a gap of this many periods that is also ...
constexpr double kGapSeconds = 5.0;   // ... at least this long clears an estimate without frame numbers
constexpr double kIdlePeriods = 10.0;
constexpr double kBytesPerKB = 1000.0;
constexpr uint64_t kAverageWeight = 4;  // new average = (size + 4 x average) / 5

// Result codes of a request that the counters tell apart.
constexpr int kResultOK = 0;
constexpr int kResultTimeout = 1;
constexpr int kResultAborted = 3;
constexpr int kResultFrameIncomplete = 4;

Property entry(int firstEntry, TStatisticsEntry position) {
  return Property(Component(firstEntry).listEntry(uint16_t(position)));
}

}  // namespace

FrameRateEstimator::FrameRateEstimator(Clock clock) : m_clock(clock), m_clockStart(clock()) {}

double FrameRateEstimator::restartClock() {
  const int64_t now = m_clock();
  const double seconds = double(now - m_clockStart) / kNsPerSecond;
  m_clockStart = now;
  return seconds;
}

double FrameRateEstimator::clockElapsed() const { return double(m_clock() - m_clockStart) / kNsPerSecond; }

// A time stamp of 0 makes the interval come from the estimator's clock; a frameNr of -1 means no
// frame number. If the previous image had a number, a first interval is accepted at once;
// otherwise it has to prove stable.
void FrameRateEstimator::update(int64_t timeStamp_us, int64_t frameNr) {
  double delta = 0.0;
  if (timeStamp_us != 0) {
    if (frameNr == -1) m_lastFrameNr = -1;
    delta = double(timeStamp_us - m_lastTimeStamp) / kUsPerSecond;
    m_lastTimeStamp = timeStamp_us;
    // A stamp older than the last one changes no estimate, but it is already stored, so the next
    // interval is measured from it.
    if (delta < 0.0) return;
  } else {
    delta = restartClock();
  }
  const double p = period();
  if (p == 0.0) {
    if (m_lastFrameNr == -1) {
      // With a candidate of 0.040 s, an interval of 0.045 s is off by 0.005, within its 20%
      // (0.009), and confirms it; 0.060 s would become the new candidate. The fifth confirmation
      // in a row publishes the candidate, not the latest interval.
      if (std::fabs(m_candidate - delta) > kConfirmTolerance * delta) {
        m_candidate = delta;
        m_stableCount = 0;
      } else if (++m_stableCount >= kConfirmations) {
        m_period.exchange(m_candidate, std::memory_order_acq_rel);
      }
    } else {
      m_period.exchange(delta, std::memory_order_acq_rel);
    }
  } else if (m_lastFrameNr == -1 && !(kGapPeriods * p > delta || kGapSeconds > delta)) {
    // Needs a gap of at least 10 periods and at least 5 s: at 0.04 s per frame the 5 s decide, at
    // 1 s per frame the 10 periods.
    m_period.exchange(0.0, std::memory_order_acq_rel);
    m_candidate = 0.0;
    m_lastTimeStamp = 0;
  } else {
    // A period of 0.040 s and an interval of 0.050 s give 0.028 + 0.015 = 0.043 s.
    m_period.exchange(kSmoothingKeep * p + kSmoothingNew * delta, std::memory_order_acq_rel);
  }
  m_lastFrameNr = frameNr;
}

double FrameRateEstimator::framesPerSecond() const {
  const double p = period();
  return p == 0.0 ? 0.0 : 1.0 / p;
}

void FrameRateEstimator::clear() {
  m_period.exchange(0.0, std::memory_order_acq_rel);
  m_candidate = 0.0;
  m_lastTimeStamp = 0;
  m_lastFrameNr = -1;
}

// Returns true once per estimate: after clear() the period is 0 and further calls return false
// until a new one is found.
bool FrameRateEstimator::clearWhenIdle() {
  const double p = period();
  if (p == 0.0 || !(clockElapsed() > kIdlePeriods * p)) return false;
  clear();
  return true;
}

DriverStatistics::DriverStatistics(FrameRateEstimator::Clock clock) : m_estimator(clock) {}

void DriverStatistics::recordImage(int64_t timeStamp_us, int64_t frameNr, uint64_t imageSize) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_estimator.update(timeStamp_us, frameNr);
  const uint64_t average = m_averageImageSize.load(std::memory_order_relaxed);
  // An average of 1000 and a size of 2000 give (2000 + 4 x 1000) / 5 = 1200. An average of 0 means
  // no image yet, and the size is taken whole.
  m_averageImageSize.store(average == 0 ? imageSize : (imageSize + kAverageWeight * average) / (kAverageWeight + 1),
                           std::memory_order_relaxed);
}

// Also called with m_lock held, so it must not take the lock itself: std::mutex is not recursive.
double DriverStatistics::bandwidth() const {
  return double(averageImageSize()) * m_estimator.framesPerSecond() / kBytesPerKB;
}

void DriverStatistics::publishCompletion(int firstEntry, int result, const CompletedRequestFigures& figures,
                                         bool countAsError) {
  std::lock_guard<std::mutex> guard(m_lock);
  entry(firstEntry, steFramesPerSecond).writeDouble(m_estimator.framesPerSecond());
  entry(firstEntry, steBandwidthConsumed).writeDouble(bandwidth());
  entry(firstEntry, steFrameCount).writeInt(++m_completed);
  entry(firstEntry, steQueueTime).writeDouble(figures.queueTime_s);
  entry(firstEntry, steCaptureTime).writeDouble(figures.captureTime_s);
  entry(firstEntry, steImageProcTime).writeDouble(figures.imageProcTime_s);
  entry(firstEntry, steFormatConvertTime).writeDouble(figures.formatConvertTime_s);
  // countAsError governs only this total; the counters below go by result alone.
  if (countAsError && result != kResultOK) entry(firstEntry, steErrorCount).writeInt(++m_errors);
  switch (result) {
    case kResultTimeout:
      entry(firstEntry, steTimedOutRequestsCount).writeInt(++m_timedOut);
      break;
    case kResultAborted:
      entry(firstEntry, steAbortedRequestsCount).writeInt(++m_aborted);
      break;
    case kResultFrameIncomplete: {
      if (figures.missingData_pc >= 0.0) {
        Property mean = entry(firstEntry, steMissingDataAverage);
        // m_incomplete must still be the count before this frame: 3 frames with a mean of 10 and a
        // new 30 give (3 x 10 + 30) / 4 = 15.
        const double n = double(uint32_t(m_incomplete));
        mean.writeDouble((n * mean.readDouble() + figures.missingData_pc) / (n + 1.0));
      }
      entry(firstEntry, steFramesIncompleteCount).writeInt(++m_incomplete);
      break;
    }
    default:
      break;
  }
}

bool DriverStatistics::applyIdleRule(int firstEntry) {
  std::lock_guard<std::mutex> guard(m_lock);
  if (!m_estimator.clearWhenIdle()) return false;
  entry(firstEntry, steFramesPerSecond).writeDouble(0.0);
  entry(firstEntry, steBandwidthConsumed).writeDouble(bandwidth());
  return true;
}

// Resets only the members; the entries in the store keep their last values until the next write.
void DriverStatistics::clear() {
  std::lock_guard<std::mutex> guard(m_lock);
  m_estimator.clear();
  m_completed = m_errors = m_timedOut = m_aborted = m_incomplete = 0;
  m_averageImageSize.store(0, std::memory_order_relaxed);
}

}  // namespace kz
