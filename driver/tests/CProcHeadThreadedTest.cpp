/*
 * Puts a request under concurrent use: several threads compete to claim it, and a stage reports
 * results while another thread publishes them.
 */
#include "driver/CProcHead.h"

#include "driver/tests/RequestTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

using CProcHeadThreadedTest = RequestFixture;

// Threads that race to take an idle request: exactly one finds it idle, in every round.
TEST_F(CProcHeadThreadedTest, OnlyOneOfManyTakesTheRequest) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    std::atomic<int> winners{0};
    // Holds the threads back until all have been created, so that they compete for the request at
    // nearly the same time.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
        // Without force, a thread that comes too late gets -1 and leaves the state untouched.
        if (request_->SetState(rsWaiting, rsIdle, false) == 0) winners.fetch_add(1);
      });
    }
    go.store(true, std::memory_order_release);
    for (auto& thread : threads) thread.join();
    // Checked after the joins, because leaving the test with joinable threads would terminate the
    // program.
    ASSERT_EQ(winners.load(), 1) << round;
    // Returns the request to idle for the next round and confirms that the winner left it waiting.
    ASSERT_EQ(request_->SetState(rsIdle, rsWaiting, false), 0);
  }
}

// Stages report from their threads while the worker publishes.
TEST_F(CProcHeadThreadedTest, StageReportsAndPublicationShareTheResultMap) {
  std::atomic<bool> stop{false};
  std::thread stage([&] {
    while (!stop.load(std::memory_order_acquire)) request_->SetFuncObjResult(1, iprApplied);
  });
  for (int i = 0; i < 200; ++i) request_->UpdateRequestProperties();
  stop.store(true, std::memory_order_release);
  stage.join();
  // The first update publishes and clears a report that may have arrived last. The second then
  // finds none and must show skipped.
  request_->UpdateRequestProperties();
  request_->UpdateRequestProperties();
  const int results = entryIn(entryIn(request_->GetListHandle(), reInfo), rieImageProcessingResults);
  EXPECT_EQ(Property(entryIn(results, 1)).readInt(0), iprSkipped);
}

}  // namespace
}  // namespace kz::test
