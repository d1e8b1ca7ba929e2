#pragma once

#include "driver/CDriver.h"
#include "driver/DeviceBase.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"
#include "platform/featstore/featstore.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include "KzTestPaths.h"

namespace kz::test {

constexpr int kStoreRoot = 0;
constexpr int kClient = 0;

// A device as the virtual camera's enumerator makes it, for drivers opened in tests.
class TestDevice : public DeviceBase {
 public:
  TestDevice(int hostList, const std::string& serial, int deviceID = 0)
      : DeviceBase(hostList, "VirtualDevice", "phantomcam", serial, "phantomcam", "1982", 666, deviceID, 1, 0, "", "",
                   4) {}
  std::string GetDeviceDriverName() const override { return "phantomcam"; }
};

// A driver with the public lists that a device subclass builds at start-up.
class TestDriver : public CDriver {
 public:
  explicit TestDriver(DeviceBase& device, bool withPublicLists = true) : CDriver(device) {
    if (withPublicLists) {
      CreateRecommendedLists();
      CreateSettingLists(4, -1);
    }
  }
  using CDriver::CreateBaseSetting;
};

// A clean store with a host list, the log directory and the registry in a folder of the test's own.
class StoreFixture : public testing::Test {
 protected:
  void SetUp() override {
    FeatTestReset();
    dataDir_ = std::filesystem::temp_directory_path() /
               ("kz-driver-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dataDir_ / "Logs");
    ::setenv("KZKESTO_ZEVERIV_DATA_DIR", dataDir_.c_str(), 1);
    // Stored settings of the machine stay out of the tests; a child process of a test keeps its parent's.
    if (!std::getenv("KZ_STORAGE_CHILD")) ::setenv("KZ_REGISTRY_ROOT", (dataDir_ / "registry").c_str(), 1);
    hostList_ = Component(kStoreRoot).createList("Devices", 0, 0x3, 0xFFFE);
  }
  void TearDown() override {
    FeatTestReset();
    if (!std::getenv("KZ_STORAGE_CHILD")) ::unsetenv("KZ_REGISTRY_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(dataDir_, ignored);
  }

  int hostList_ = -1;
  std::filesystem::path dataDir_;
};

inline std::string storeDump() {
  int64_t size = 0;
  FeatTestDumpTree(nullptr, &size);
  std::string text(size_t(size), '\0');
  FeatTestDumpTree(text.data(), &size);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

// The lines of the root entry `name` and everything below it; its own position shown as [*].
inline std::string dumpOfRootEntry(const std::string& dump, const std::string& name) {
  std::istringstream in(dump);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    const bool topLevel = line.size() > 3 && line.compare(0, 3, "  [") == 0;
    if (topLevel) {
      const size_t close = line.find("] ");
      inside = close != std::string::npos && line.compare(close + 2, name.size() + 1, name + " ") == 0;
      if (inside) line = "  [*]" + line.substr(close + 1);
    }
    if (inside) out += line + "\n";
  }
  return out;
}

// Replaces the values of the named properties by a mask.
inline std::string maskValues(const std::string& dump, const std::vector<std::pair<std::string, std::string>>& masks) {
  std::istringstream in(dump);
  std::string line, out;
  while (std::getline(in, line)) {
    for (const auto& [name, mask] : masks) {
      const size_t at = line.find("] " + name + " ");
      if (at == std::string::npos) continue;
      const size_t open = line.find("values=[", at);
      const size_t close = line.find("] ", open);
      if (open != std::string::npos) {
        line.replace(open, (close == std::string::npos ? line.size() : close + 1) - open, "values=[" + mask + "]");
      }
    }
    out += line + "\n";
  }
  return out;
}

// Fixtures live beside the tests.
inline std::string testDataPath(const char* name) {
  return (std::filesystem::path(KZ_TEST_SOURCE_DIR) / "data" / name).string();
}

inline std::string readFixture(const std::string& path) {
  std::ifstream in(path);
  std::string line, out;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] != '#') out += line + "\n";
  }
  return out;
}

inline int entryOf(int handle, int index) { return int((uint32_t(handle) & 0xFFFF0000u) | uint32_t(index)); }

// Writes an int as an application would (write flag, limits and dictionary hold).
inline int clientWriteInt(int handle, int value) {
  int64_t slot = value;
  FeatValueRecord record{};
  record.type = FEAT_TYPE_INT;
  record.count = 1;
  record.values = &slot;
  return FeatWriteValues(handle, &record, 0, FEAT_WRITE_VALUES, nullptr, 0, kClient);
}

inline int flagsOf(int handle) {
  FeatInfoRecord out{};
  FeatGetInfo(handle, 20, nullptr, 0, &out, 1, 1);
  return int(out.value);
}

}  // namespace kz::test
