#include "driver/CDriver.h"

#include "driver/ImageLayout2D.h"
#include "driver/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class MemoryInitRace : public StoreFixture {};

// Buffer installation on device threads fills while the application replaces the pattern: every fill
// sees one whole pattern, never a freed or half-written one.
TEST_F(MemoryInitRace, FillsRacingPatternChangesSeeWholePatterns) {
  TestDevice device(hostList_, "VD000001");
  TestDriver driver(device);
  const int first = Component(entryOf(Component(driver.GetSystemList()).firstChild(), seMemoryInit)).firstChild();
  ASSERT_EQ(clientWriteInt(entryOf(first, mieMode), mimPattern), 0);
  ASSERT_EQ(clientWriteInt(entryOf(first, mieEnable), 1), 0);
  Property pattern(entryOf(first, miePattern));
  pattern.writeBinary("\x01", 1, 0);

  constexpr int kSize = 4096;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> fillers;
  for (int t = 0; t < 3; ++t) {
    fillers.emplace_back([&] {
      CImageLayout2D layout(ibpfMono8);
      while (!stop.load()) {
        driver.InstallBuffer(&layout, ibpfMono8, kSize, 1, false, 0, 0, 0, false);
        const uint8_t* data = layout.GetBuffer()->GetAlignedPointer();
        // Patterns are n bytes of the value n: a whole pattern repeats one value.
        for (int i = 1; i < kSize; ++i) {
          if (data[i] != data[0]) {
            ++bad;
            break;
          }
        }
      }
    });
  }
  for (int n = 1; n <= 200; ++n) {
    const std::string bytes(size_t(n % 64 + 1), char(n % 64 + 1));
    pattern.writeBinary(bytes.data(), bytes.size(), 0);
  }
  stop = true;
  for (auto& t : fillers) t.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace kz::test
