/*
 * Reads a stage's per-request data from several threads while the main thread keeps resizing it.
 */
#include "driver/CFuncObj.h"

#include "driver/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kz::test {
namespace {

class Stage : public CFuncObj {
 public:
  using CFuncObj::CFuncObj;
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
};

class FuncObjDataRace : public StoreFixture {};

// Device threads take their per-request data while the request count grows and shrinks above them.
TEST_F(FuncObjDataRace, ReadersNeverSeeFreedData) {
  TestDevice device(hostList_, "VD000001");
  TestDriver driver(device, false);
  Stage stage(driver, "Stage");
  stage.ResizeData(4);
  std::atomic<bool> stop{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    // The index is captured by value because the loop variable changes while the thread runs.
    readers.emplace_back([&, t] {
      while (!stop.load()) {
        EXPECT_NE(stage.GetData(t), nullptr);
      }
    });
  }
  // Sizes run from 4 to 43 and then fall back to 4, so indexes 0 to 2 exist throughout while the
  // entries above them come and go.
  for (unsigned n = 0; n < 500; ++n) stage.ResizeData(4 + n % 40);
  stop = true;
  for (auto& r : readers) r.join();
}

}  // namespace
}  // namespace kz::test
