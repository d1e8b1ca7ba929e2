#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kz {

// Values of "MemoryInitMode".
enum TMemoryInitMode : int { mimFixedValue = 0, mimRamp = 1, mimPattern = 2 };

// One immutable copy of the driver's "MemoryInit" list.
struct MemoryInitSettings {
  bool enable = false;
  int mode = mimFixedValue;
  int value = 0;
  std::vector<uint8_t> pattern;
};

// Fills size bytes at data as the settings' mode says: a fixed byte or 16-bit word, a byte or
// 16-bit ramp that restarts after value, or the pattern repeated (the last copy cut). Values above
// 255 switch to 16-bit words, which cover the first size / 2 words only.
void fillMemory(uint8_t* data, uint64_t size, const MemoryInitSettings& settings);

// The driver's record of the memory-initialisation settings. Thread-safe: the change handler
// publishes a new snapshot while buffer installation on other threads fills from the one it took,
// so a fill never reads a pattern that is being replaced.
class MemoryInitRecord {
 public:
  MemoryInitRecord();
  std::shared_ptr<const MemoryInitSettings> current() const;
  void publish(std::shared_ptr<const MemoryInitSettings> settings);

 private:
  mutable std::mutex lock_;  // guards settings_
  std::shared_ptr<const MemoryInitSettings> settings_;
};

}  // namespace kz
