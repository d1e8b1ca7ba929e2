/*
 * Checks how the memory init settings decide what a newly installed image buffer contains, and how
 * InstallBuffer sizes, locks and reuses buffers. The settings are entries in the driver's system
 * list; the tests write them as a client would, then install a buffer and read its bytes back.
 * Which entries are visible depends on the switch and the mode, so visibility is tested as well.
 * The last cases leave the settings alone and look at the two layout forms of InstallBuffer.
 */
#include "driver/CDriver.h"

#include "driver/ImageLayout2D.h"
#include "driver/PoolBuffer.h"
#include "driver/tests/DriverTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class MemoryInitTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<TestDriver>(*device_);
    // The memory init list lies below the first child of the system list. Its first entry is kept
    // because the other entries are found from there by index.
    memoryInit_ = entryOf(Component(driver_->GetSystemList()).firstChild(), seMemoryInit);
    first_ = Component(memoryInit_).firstChild();
  }
  void TearDown() override {
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }

  int entry(int index) const { return entryOf(first_, index); }
  bool hidden(int index) const { return (flagsOf(entry(index)) & 0x10) != 0; }

  // Two results are involved: the return value says whether the method could be called, while the
  // load's own outcome comes back through the result parameter.
  int loadPattern(const std::string& fileName) {
    Property(entry(miePatternFileName)).writeString(fileName, 0);
    int32_t result = 0;
    FeatInfoRecord returned{};
    EXPECT_EQ(FeatCallMethod(entry(miePatternLoad), nullptr, 0, &result, &returned, kClient), 0);
    return result;
  }

  // A new layout for each call forces a new allocation, so no content of an earlier call is
  // reused. The bytes are copied out because the layout takes its buffer with it on return.
  std::vector<uint8_t> install(int size) {
    CImageLayout2D layout(ibpfMono8);
    EXPECT_TRUE(driver_->InstallBuffer(&layout, ibpfMono8, size, 1, true, 0, 0, 0, true));
    const uint8_t* data = layout.GetBuffer()->GetAlignedPointer();
    return std::vector<uint8_t>(data, data + size);
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
  int memoryInit_ = -1;
  int first_ = -1;
};

TEST_F(MemoryInitTest, DisablingHidesEveryEntryButTheSwitch) {
  // Switched on first, so that switching off is a real change of the value.
  ASSERT_EQ(clientWriteInt(entry(mieEnable), 1), 0);
  ASSERT_EQ(clientWriteInt(entry(mieEnable), 0), 0);
  EXPECT_FALSE(hidden(mieEnable));
  for (int index : {mieMode, mieValue, miePattern, miePatternFileName, miePatternLoad}) {
    EXPECT_TRUE(hidden(index)) << index;
  }
}

TEST_F(MemoryInitTest, PatternModeShowsThePatternEntriesAndHidesTheValue) {
  // The mode is chosen while the feature is still off; enabling it must then show the entries that
  // suit this mode.
  ASSERT_EQ(clientWriteInt(entry(mieMode), mimPattern), 0);
  ASSERT_EQ(clientWriteInt(entry(mieEnable), 1), 0);
  EXPECT_FALSE(hidden(mieMode));
  EXPECT_TRUE(hidden(mieValue));
  for (int index : {miePattern, miePatternFileName, miePatternLoad}) {
    EXPECT_FALSE(hidden(index)) << index;
  }
  ASSERT_EQ(clientWriteInt(entry(mieMode), mimRamp), 0);
  EXPECT_FALSE(hidden(mieValue));
  EXPECT_TRUE(hidden(miePattern));
}

TEST_F(MemoryInitTest, InstalledBuffersAreFilledOnlyWhileEnabled) {
  // A value alone fills nothing as long as the switch is off.
  ASSERT_EQ(clientWriteInt(entry(mieValue), 0x42), 0);
  std::vector<uint8_t> memory = install(16);
  EXPECT_NE(memory, std::vector<uint8_t>(16, 0x42));
  ASSERT_EQ(clientWriteInt(entry(mieEnable), 1), 0);
  EXPECT_EQ(install(16), std::vector<uint8_t>(16, 0x42));
  ASSERT_EQ(clientWriteInt(entry(mieMode), mimRamp), 0);
  ASSERT_EQ(clientWriteInt(entry(mieValue), 3), 0);
  // In ramp mode the value is the highest byte: with 3, byte i is i % 4, so six bytes give 0, 1,
  // 2, 3, 0, 1.
  EXPECT_EQ(install(6), (std::vector<uint8_t>{0, 1, 2, 3, 0, 1}));
}

TEST_F(MemoryInitTest, LoadedPatternFillsTheBuffers) {
  const std::string path = (dataDir_ / "pattern.bin").string();
  std::ofstream(path, std::ios::binary) << "abc";
  EXPECT_EQ(loadPattern(path), 0);
  ASSERT_EQ(clientWriteInt(entry(mieMode), mimPattern), 0);
  ASSERT_EQ(clientWriteInt(entry(mieEnable), 1), 0);
  // Three pattern bytes go twice into 7 and leave one over, so the last repetition is cut after
  // "a".
  const std::vector<uint8_t> memory = install(7);
  EXPECT_EQ(std::string(memory.begin(), memory.end()), "abcabca");
}

// The first call has no buffer and only asks for the size, the second fetches the text. Returning
// through c_str() drops whatever follows the first terminator.
std::string lastErrorText() {
  int32_t code = 0;
  int64_t size = 0;
  FeatGetLastErrorText(&code, nullptr, &size);
  std::string text(size_t(size), '\0');
  FeatGetLastErrorText(&code, text.data(), &size);
  return text.c_str();
}

TEST_F(MemoryInitTest, PatternLoadWithoutAFileNameFails) {
  EXPECT_EQ(loadPattern(""), -2143);
  EXPECT_EQ(lastErrorText(), "Failed to load memory init pattern(file name: ''(empty))");
}

TEST_F(MemoryInitTest, PatternLoadOfAMissingFileFails) {
  const std::string path = (dataDir_ / "missing.bin").string();
  EXPECT_EQ(loadPattern(path), -2143);
  EXPECT_EQ(lastErrorText(), "Failed to load memory init pattern(file name: '" + path + "')");
}

TEST_F(MemoryInitTest, PatternLoadOfAnEmptyFileFails) {
  const std::string path = (dataDir_ / "empty.bin").string();
  // Creates the file without writing to it. It can be opened, so the failure comes from reading,
  // and the message says so in addition to the name.
  std::ofstream(path, std::ios::binary).flush();
  EXPECT_EQ(loadPattern(path), -2143);
  EXPECT_EQ(lastErrorText(), "Failed to load memory init pattern(file name: '" + path + "', fread failed)");
}

TEST_F(MemoryInitTest, NullLayoutInstallsNothing) {
  EXPECT_FALSE(driver_->InstallBuffer(nullptr, ibpfMono8, 4, 4, true, 0, 0, 0, true));
  // The cast gives the null a type, which selects the form that takes a raw size.
  EXPECT_FALSE(driver_->InstallBuffer(static_cast<CImageLayout*>(nullptr), 16, true, 0, 0, 0));
}

TEST_F(MemoryInitTest, InstallLocksWhenAskedAndReusesTheBuffer) {
  CImageLayout2D layout(ibpfMono8);
  // 8 x 8 pixels of one byte and a footer of 4 need 68 bytes. The last argument is false, so no
  // lock is taken.
  EXPECT_TRUE(driver_->InstallBuffer(&layout, ibpfMono8, 8, 8, false, 0, 0, 4, false));
  CBuffer* buffer = layout.GetBuffer();
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->GetLockCount(), 0);
  EXPECT_EQ(layout.GetFooterSize(), 4u);
  EXPECT_GE(buffer->GetCapacity(), 68u);
  // 16 bytes fit into the existing buffer, hence false and the same pointer. The lock and the
  // delete flag of this call still apply to the reused buffer.
  EXPECT_FALSE(driver_->InstallBuffer(&layout, ibpfMono8, 4, 4, true, 0, 0, 0, true));
  EXPECT_EQ(layout.GetBuffer(), buffer);
  EXPECT_EQ(buffer->GetLockCount(), 1);
  EXPECT_TRUE(buffer->IsDeleteWhenReleased());
}

TEST_F(MemoryInitTest, RawSizeFormAlwaysLocks) {
  CImageLayout2D layout(ibpfRaw);
  EXPECT_TRUE(driver_->InstallBuffer(&layout, 100, false, 0, 0, 8));
  EXPECT_EQ(layout.GetSize(), 100u);
  EXPECT_EQ(layout.GetBuffer()->GetLockCount(), 1);
  // This form has no lock argument and locks on each call, also when the buffer is reused: 50 + 8
  // bytes fit into the first 108. Two calls therefore need two releases.
  EXPECT_FALSE(driver_->InstallBuffer(&layout, 50, false, 0, 0, 8));
  EXPECT_EQ(layout.GetBuffer()->GetLockCount(), 2);
}

}  // namespace
}  // namespace kz::test
