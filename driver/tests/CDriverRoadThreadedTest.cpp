/*
 * Puts the request cycle under load from several threads and checks that no request is lost,
 * delivered twice or put in the wrong result queue. Application threads send, wait and unlock
 * while a device thread completes requests, or while another thread clears the statistics or
 * resets the driver. Worker threads only count what they see; the totals are compared after they
 * have been joined. A final reset comes before the statistics are read, so that the last
 * completion is included.
 */
#include "driver/tests/RoadTestSupport.h"
#include "foundation/ErrorCodes.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kSends = 10'000;
constexpr int kThreads = 3;
constexpr int kSendsPerPass =
    2;  // two threads' worth more than the four requests, so some sends find none free
// Queue numbers 0 and 1 are written out in the tests below, so there must be at least two.
constexpr int kResultQueues = 2;

class RoadThreadedTest : public RoadFixture {
protected:
    // Without this the fixture's driver would have a single result queue, and waiting on queue 1
    // would be an error.
    int resultQueueCount() const override { return kResultQueues; }
};

// What the application threads saw, checked when they are done.
struct Observations {
    std::mutex lock;  // guards everything below
    // Serials and not request numbers, because the few request numbers are used again and again.
    std::set<int64_t> serials;
    int duplicates = 0;
    int wrongQueue = 0;
    int unexpectedCodes = 0;
};

TEST_F(RoadThreadedTest, EverySendComesBackOnceInTheResultQueueOfItsControl) {
    // Two controls share queue 0, one has queue 1: two threads compete for the results of one queue.
    const std::array<int, kThreads> queueOfThread = {0, 1, 0};
    // Holds what addRequestControl returns, which is what a send expects as its control.
    std::array<int, kThreads> controlOfThread{};
    for (int t = 0; t < kThreads; ++t) {
        controlOfThread[t] = driver_->addRequestControl("Thread" + std::to_string(t), queueOfThread[t]);
    }
    // The mode is set before the device's thread starts, so the thread finds it in place.
    device().mode = RoadDevice::Mode::ownThread;
    device().startThread();

    std::atomic<int> sent{0};
    std::atomic<int> noFreeRequest{0};
    std::atomic<int> received{0};
    Observations seen;
    auto application = [&](int t) {
        // Spreads the remainder: 10,000 / 3 leaves 1, so thread 0 sends 3,334 and the others 3,333
        // each.
        const int share = kSends / kThreads + (t < kSends % kThreads ? 1 : 0);
        const int queue = queueOfThread[t];
        // Counts successful sends only, so a send that finds no free request is tried again and
        // the total is still reached.
        for (int done = 0; done < share;) {
            int mine = 0;
            for (int i = 0; i < kSendsPerPass && done < share; ++i) {
                const int nr = driver_->ImageRequestSingle(controlOfThread[t]);
                if (nr >= 0) {
                    ++mine;
                    ++done;
                } else if (nr == errc::noFreeRequest) {
                    ++noFreeRequest;
                } else {
                    std::lock_guard<std::mutex> guard(seen.lock);
                    ++seen.unexpectedCodes;
                }
            }
            sent += mine;
            // Each thread waits only for as many results as it sent, so a waiter always has one coming.
            for (; mine > 0; --mine) {
                // Threads 0 and 2 share queue 0 and may get each other's results, so the number is
                // not compared with the one sent.
                const int nr = driver_->ImageRequestWaitFor(kWaitLong_ms, queue);
                if (nr < 0) {
                    std::lock_guard<std::mutex> guard(seen.lock);
                    ++seen.unexpectedCodes;
                    // The loop still counts down, so a failed wait is recorded once and cannot
                    // keep the thread here for good.
                    continue;
                }
                // Must be read before the unlock; after it another thread may send the same
                // request again and give it a new serial.
                const int64_t serial = driver_->requestFrameNr(nr);
                // Goes from the serial back to the control it was sent with, whose result queue
                // must be the one this result came from.
                const int control = device().controlOfSerial(serial);
                const int resultQueue = Property(entryIn(control, rceResultQueue)).readInt(0);
                ++received;
                {
                    std::lock_guard<std::mutex> guard(seen.lock);
                    // insert reports false when the serial is already in the set, which means one
                    // send came back twice.
                    if (!seen.serials.insert(serial).second)
                        ++seen.duplicates;
                    if (resultQueue != queue)
                        ++seen.wrongQueue;
                }
                if (driver_->ImageRequestUnlock(nr) != 0) {
                    std::lock_guard<std::mutex> guard(seen.lock);
                    ++seen.unexpectedCodes;
                }
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(application, t);
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(sent, kSends);
    EXPECT_EQ(received, sent);
    EXPECT_EQ(seen.unexpectedCodes, 0);
    EXPECT_EQ(seen.duplicates, 0);
    EXPECT_EQ(seen.wrongQueue, 0);
    // As many different serials as sends: together with the count of duplicates this shows that
    // nothing is missing.
    EXPECT_EQ(int(seen.serials.size()), sent.load());
    for (int q = 0; q < kResultQueues; ++q)
        EXPECT_EQ(driver_->ImageRequestResultQueueElementCount(q), 0);
    ASSERT_EQ(driver_->ImageRequestReset(0, 0), 0);  // the last completion's statistics are written by now
    EXPECT_EQ(driver_->statistic(steFrameCount).readInt(0), sent.load());
    EXPECT_EQ(driver_->statistic(steErrorCount).readInt(0), 0);
    // Every request was unlocked by the thread that received it, so all of them are free again.
    EXPECT_EQ(driver_->GetFreeRequestCount(), driver_->GetRequestCount());
}

TEST_F(RoadThreadedTest, StatisticsResetsDuringTrafficNeitherInterleaveNorBlock) {
    constexpr int kRoundTrips = 300;
    constexpr int kAfterwards = 10;
    // Looked up once, so that the loop below spends its time in the calls that are to collide.
    const int resetMethod = entryIn(driver_->GetStatisticsList(), steResetStatistics);
    auto resetStatistics = [resetMethod] {
        int32_t result = -1;
        FeatCallMethod(resetMethod, nullptr, 0, &result, nullptr, kClient);
        return result;
    };
    auto roundTrips = [this](int count) {
        int failed = 0;
        for (int i = 0; i < count; ++i) {
            const int nr = driver_->ImageRequestSingle(0);
            // A single thread sends here, so the wait must return the same number. After a failed
            // send the wait and the unlock are skipped.
            if (nr < 0 || driver_->ImageRequestWaitFor(kWaitLong_ms, 0) != nr ||
                driver_->ImageRequestUnlock(nr) != 0)
                ++failed;
        }
        return failed;
    };
    std::atomic<bool> trafficDone{false};
    std::atomic<int> resetFailures{0};
    std::thread resetter([&] {
        // Clears the statistics again and again while the worker updates them; yield lets the
        // other threads run in between.
        while (!trafficDone) {
            if (resetStatistics() != 0)
                ++resetFailures;
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(roundTrips(kRoundTrips), 0);
    // Has to be set before the join, or the loop would never end.
    trafficDone = true;
    resetter.join();
    EXPECT_EQ(resetFailures, 0);
    ASSERT_EQ(driver_->ImageRequestReset(0, 0), 0);  // the last completion's statistics are written by now
    // The order matters: the reset above lets the last completion be counted first, then the
    // values are cleared. The other way round, a late frame could be added to the ten that follow.
    ASSERT_EQ(resetStatistics(), 0);
    EXPECT_EQ(roundTrips(kAfterwards), 0);
    ASSERT_EQ(driver_->ImageRequestReset(0, 0), 0);
    // Exactly 10: a counter left over from the 300 earlier round trips would show here.
    EXPECT_EQ(driver_->statistic(steFrameCount).readInt(0), kAfterwards);
}

TEST_F(RoadThreadedTest, ResetsDuringTrafficLoseNoRequest) {
    constexpr int kSendsPerThread = 1'500;
    constexpr int kResets = 40;
    // Kept short because a reset may take the awaited result away, and each such wait then runs
    // its full time.
    constexpr int kShortWait_ms = 20;
    device().mode = RoadDevice::Mode::ownThread;
    device().startThread();
    // The index is the queue number, so each thread finds the control for its queue with the same
    // value.
    const std::array<int, kResultQueues> controls = {driver_->addRequestControl("Q0", 0),
                                                     driver_->addRequestControl("Q1", 1)};
    std::atomic<int> unexpected{0};
    std::atomic<int> delivered{0};
    auto application = [&](int queue) {
        for (int i = 0; i < kSendsPerThread; ++i) {
            const int nr = driver_->ImageRequestSingle(controls[size_t(queue)]);
            if (nr < 0 && nr != errc::noFreeRequest)
                ++unexpected;
            // Also after finding no free request: results that came too late for an earlier wait wait here.
            // A reset may take the result away: the wait then ends abandoned or timed out.
            const int got = driver_->ImageRequestWaitFor(kShortWait_ms, queue);
            if (got >= 0) {
                ++delivered;
                // Once a result has been handed out, a reset running at the same moment must leave
                // it alone, so the unlock has to succeed.
                if (driver_->ImageRequestUnlock(got) != 0)
                    ++unexpected;
            } else if (got != errc::waitWithoutResult && got != errc::waitAbandoned) {
                ++unexpected;
            }
        }
    };
    std::thread first(application, 0);
    std::thread second(application, 1);
    // The resets run on this thread while the other two send and wait.
    for (int i = 0; i < kResets; ++i)
        EXPECT_EQ(driver_->ImageRequestReset(0, 0), 0);
    first.join();
    second.join();
    // Results nobody waited for any more, and requests still with the device, all come back here.
    ASSERT_EQ(driver_->ImageRequestReset(0, 0), 0);
    EXPECT_EQ(unexpected, 0);
    // Guards against a run in which the resets took every result and nothing was really tested.
    EXPECT_GT(delivered, 0);
    EXPECT_EQ(driver_->GetFreeRequestCount(), driver_->GetRequestCount());
    // The count alone could hide a request that is listed as free but left in another state.
    for (size_t nr = 0; nr < driver_->GetRequestCount(); ++nr)
        EXPECT_EQ(driver_->requestState(int(nr)), rsIdle) << nr;
}

}  // namespace
}  // namespace kz::test
