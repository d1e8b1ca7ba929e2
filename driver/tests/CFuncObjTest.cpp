/*
 * Checks the stages of a driver's processing chain and the tagged binary blocks kept in
 * device-specific data. The stub stages do no work in Execute, so what is exercised is their
 * per-request data, their place in the chain and the calls the driver forwards to its device
 * object. The fixture builds a device, then a driver on top of it, and the tests add stages
 * through the driver and read the chain back by following successors. The block tests reuse that
 * fixture: raw bytes go into the driver's store and a reader object parses them.
 */
#include "driver/CFuncObj.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/DeviceDataBlock.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

// Counts its own live instances in an int owned by the test, so creation and destruction of stage
// data become visible. That int must outlive the stage, because the destructor still writes to it.
class CountedData : public CFuncObj::CFuncObjData {
 public:
  explicit CountedData(int& live) : live_(live) { ++live_; }
  ~CountedData() override { --live_; }

 private:
  int& live_;
};

class TestStage : public CFuncObj {
 public:
  TestStage(CDriver& driver, const char* name, int* live = nullptr) : CFuncObj(driver, name), live_(live) {}
  int Execute(CProcHead&) override { return 0; }
  // Without a counter the stage hands out plain data objects, which is enough for tests that look
  // at the chain alone.
  std::unique_ptr<CFuncObjData> CreateData() override {
    return live_ ? std::make_unique<CountedData>(*live_) : std::make_unique<CFuncObjData>();
  }

 private:
  int* live_;
};

class TestDeviceObject : public CDeviceFuncObj {
 public:
  using CDeviceFuncObj::CDeviceFuncObj;
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
  int GetOutputColorModel(int) override { return 2; }
};

class FuncObjTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<TestDriver>(*device_);
  }
  // Reverse order of SetUp: the driver was built on a reference to the device, so it has to go
  // first.
  void TearDown() override {
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }

  // Follows the successor links from the device object to the null end, so the result is the real
  // link order and does not depend on the identifier lookup. Without a device object the list is
  // empty.
  std::vector<std::string> chainNames() const {
    std::vector<std::string> names;
    for (CFuncObj* o = driver_->GetDeviceFuncObject(); o; o = o->GetSuccessor()) names.push_back(o->GetName());
    return names;
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
};

TEST_F(FuncObjTest, SharedDataIsMadeOnceAndOtherNegativeIndexesHaveNone) {
  int live = 0;
  TestStage stage(*driver_, "Stage", &live);
  // Index -1 names the data shared by the requests, while -2 names nothing and yields null instead
  // of creating an entry. The second call with -1 must return the same object, which is why the
  // count stays at 1.
  EXPECT_EQ(stage.GetData(-2), nullptr);
  CFuncObj::CFuncObjData* shared = stage.GetData(-1);
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(stage.GetData(-1), shared);
  EXPECT_EQ(live, 1);
}

TEST_F(FuncObjTest, DataGrowsToTheIndexAndResizesBothWays) {
  // Declared outside the inner block, since destroying the stage at its end has to bring this
  // counter back to 0.
  int live = 0;
  {
    TestStage stage(*driver_, "Stage", &live);
    // Asking for index 3 fills slots 0 to 3, hence a count of 4. Shrinking to 2 destroys slots 2
    // and 3 but leaves slot 1 at its old address, and growing back to 4 creates two new objects.
    ASSERT_NE(stage.GetData(3), nullptr);
    EXPECT_EQ(stage.DataCount(), 4u);
    CFuncObj::CFuncObjData* second = stage.GetData(1);
    stage.ResizeData(2);
    EXPECT_EQ(live, 2);
    EXPECT_EQ(stage.GetData(1), second);
    stage.ResizeData(4);
    EXPECT_EQ(live, 4);
  }
  EXPECT_EQ(live, 0);
}

TEST(ToBufferFormat, MapsTheDestinationFormats) {
  // The mapping is no uniform shift: 3 to 8, 20 and 30 stay as they are, 13 to 19 drop by one, and
  // 9 moves down to 2, so 10 becomes 9. Input 0 gives -1, a valid result and not an error.
  const std::pair<int, int> table[] = {{0, -1}, {1, 0},  {2, 1},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                                       {7, 7},  {8, 8},  {9, 2},   {10, 9},  {13, 12}, {14, 13}, {15, 14},
                                       {16, 15}, {17, 16}, {18, 17}, {19, 18}, {20, 20}, {30, 30}};
  for (const auto& [in, out] : table) {
    EXPECT_EQ(CFuncObj::ToBufferFormat(in), out) << in;
  }
  // 11 and 12 are gaps inside the range, -1 and 31 lie just outside the tested ends. Each must
  // throw and name the rejected number; a normal return is reported as a failure.
  for (int in : {11, 12, -1, 31}) {
    try {
      CFuncObj::ToBufferFormat(in);
      ADD_FAILURE() << in;
    } catch (const EInternalError& e) {
      EXPECT_EQ(e.getErrorString(),
                "Invalid input format detected in function kz::CFuncObj::ToBufferFormat(" + std::to_string(in) + ").\n");
    }
  }
}

TEST_F(FuncObjTest, ServicesWithoutADeviceObject) {
  // With no device object set, the driver answers with these defaults instead of failing.
  EXPECT_EQ(driver_->GetDeviceColorMode(), 0x11000);
  EXPECT_EQ(driver_->GetDeviceOutputColorModel(0), 0);
}

TEST_F(FuncObjTest, ServicesForwardToTheDeviceObject) {
  driver_->SetDeviceFuncObject(std::make_unique<TestDeviceObject>(*driver_));
  EXPECT_EQ(driver_->GetDeviceOutputColorModel(0), 2);
  int size = 0;
  // The stub overrides the colour model but not these services, so the values below are not its
  // own answers.
  EXPECT_EQ(driver_->GetDeviceStorageBlockSize(size), 0);
  EXPECT_EQ(size, 1024);
  EXPECT_FALSE(driver_->DeviceHasDefectivePixelStorage());
  std::vector<int32_t> xs, ys;
  EXPECT_EQ(driver_->ReadDefectivePixelsFromDevice(xs, ys), -2127);
}

TEST_F(FuncObjTest, InsertionGoesDirectlyBehindTheNamedStage) {
  driver_->SetDeviceFuncObject(std::make_unique<TestDeviceObject>(*driver_));
  // The initializer holds the stage, the identifier of the stage to insert behind, and the new
  // stage's own identifier. "A" and then "B" both go behind the device, so the later one ends up
  // nearer to it: Device, A, Buffer becomes Device, B, A, Buffer.
  driver_->InsertCustomFuncObject({std::make_unique<TestStage>(*driver_, "Buffer"), foiDevice, foiBuffer});
  driver_->InsertCustomFuncObject({std::make_unique<TestStage>(*driver_, "A"), foiDevice, 20});
  driver_->InsertCustomFuncObject({std::make_unique<TestStage>(*driver_, "B"), foiDevice, 21});
  EXPECT_EQ(chainNames(), (std::vector<std::string>{"Device", "B", "A", "Buffer"}));
  EXPECT_EQ(driver_->GetLastStage()->GetName(), "Buffer");
}

TEST_F(FuncObjTest, UnknownPositionChangesNothing) {
  driver_->SetDeviceFuncObject(std::make_unique<TestDeviceObject>(*driver_));
  // No stage is registered under 42, so this insertion is dropped. The next call has a valid
  // position but a null stage and must be ignored as well.
  driver_->InsertCustomFuncObject({std::make_unique<TestStage>(*driver_, "A"), 42, 20});
  driver_->InsertCustomFuncObject({nullptr, foiDevice, 21});
  EXPECT_EQ(chainNames(), (std::vector<std::string>{"Device"}));
  EXPECT_EQ(driver_->GetFuncObject(20), nullptr);
}

TEST_F(FuncObjTest, DuplicateIdentifierReplacesTheEntryAndKeepsTheOldStageAlive) {
  int live = 0;
  driver_->SetDeviceFuncObject(std::make_unique<TestDeviceObject>(*driver_));
  auto first = std::make_unique<TestStage>(*driver_, "First", &live);
  // Creates one counted object inside the first stage, so that its survival can be read from the
  // counter later.
  first->GetData(0);
  driver_->InsertCustomFuncObject({std::move(first), foiDevice, 20});
  // Position 20 still finds "First" here, and the same identifier is then taken over by the new
  // stage. "Second" is therefore linked behind the stage it replaces in the lookup.
  driver_->InsertCustomFuncObject({std::make_unique<TestStage>(*driver_, "Second"), 20, 20});
  EXPECT_EQ(driver_->GetFuncObject(20)->GetName(), "Second");
  // The chain holds one stage more than the map; the replaced one is still linked and alive.
  EXPECT_EQ(chainNames(), (std::vector<std::string>{"Device", "First", "Second"}));
  EXPECT_EQ(live, 1);
  // Destroying the driver must also release the stage that its identifier no longer reaches.
  // TearDown resets the pointer again, which does nothing on an empty one.
  driver_.reset();
  EXPECT_EQ(live, 0);
}

// A binary block stored at a position of the public "DeviceSpecificData".
class DeviceDataBlockTest : public FuncObjTest {
 protected:
  void store(int position, const std::vector<uint8_t>& bytes) {
    driver_->WriteDeviceSpecificData(position, bytes.data(), bytes.size());
  }
  // Builds two 32-bit words, low byte first, followed by 0xEE filler; a second word of 8 becomes
  // 08 00 00 00. A word that does not fit is left out: with a total of 6 the tag is written and
  // the last two bytes stay filler.
  static std::vector<uint8_t> block(uint32_t tag, uint32_t second, size_t total) {
    std::vector<uint8_t> b(total, 0xEE);
    for (int i = 0; i < 4 && total >= 4; ++i) b[size_t(i)] = uint8_t(tag >> (8 * i));
    for (int i = 0; i < 4 && total >= 8; ++i) b[size_t(4 + i)] = uint8_t(second >> (8 * i));
    return b;
  }
};

// When found is false, read returns null, yet size still holds the full stored length and offset
// is unused.
struct BlockCase {
  const char* name;
  uint32_t tag, second;
  size_t total;
  bool found;
  uint64_t size;
  size_t offset;
};

// Found by googletest through argument-dependent lookup; failures then show the case name instead
// of a byte dump of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockRead : public DeviceDataBlockTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(BlockRead, FindsThePayloadWithinTheBlock) {
  const BlockCase& c = GetParam();
  const std::vector<uint8_t> bytes = block(c.tag, c.second, c.total);
  store(1, bytes);
  // Starts with tag 0, so the check for 0 after a failed read shows that no rejected tag was taken
  // over.
  DeviceDataBlock reader(*driver_, 0);
  uint64_t size = 0;
  const uint8_t* payload = reader.read(1, size);
  EXPECT_EQ(size, c.size);
  if (c.found) {
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(reader.tag(), c.tag);
    EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), std::vector<uint8_t>(bytes.begin() + long(c.offset), bytes.end()));
  } else {
    EXPECT_EQ(payload, nullptr);
    EXPECT_EQ(reader.tag(), 0u);
  }
}

// The first two words take 8 bytes. For the dead tag the second word is the header length, so 20
// bytes leave 12 of payload; for the skipped tag it counts extra bytes after those 8, so 4 moves
// the payload to offset 12 and leaves 8. The last case guards the arithmetic: 8 + 0xFFFFFFFF wraps
// to 7 in 32 bits and would seem to lie inside the block.
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockRead,
    testing::Values(BlockCase{"Dead", DeviceDataBlock::kTagDead, 8, 20, true, 12, 8},
                    BlockCase{"Skipped", DeviceDataBlock::kTagSkipped, 0, 20, true, 12, 8},
                    BlockCase{"SkippedFour", DeviceDataBlock::kTagSkipped, 4, 20, true, 8, 12},
                    BlockCase{"UnknownTag", 0, 8, 20, false, 20, 0},
                    BlockCase{"ShorterThanItsHeader", DeviceDataBlock::kTagDead, 8, 6, false, 6, 0},
                    BlockCase{"HeaderBeyondTheEnd", DeviceDataBlock::kTagBeef, 1000, 20, false, 20, 0},
                    BlockCase{"SkipBeyondTheEnd", DeviceDataBlock::kTagSkipped, 0xFFFFFFFF, 20, false, 20, 0}),
    [](const testing::TestParamInfo<BlockCase>& p) { return std::string(p.param.name); });

TEST_F(DeviceDataBlockTest, WrittenBlockReadsBack) {
  std::vector<uint8_t> payload(100);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i);
  DeviceDataBlock writer(*driver_, DeviceDataBlock::kTagBeef);
  writer.write(0, payload.data(), payload.size());
  // 100 bytes of payload plus the 8-byte header that write puts in front.
  EXPECT_EQ(driver_->GetDeviceSpecificDataSize(0), 108u);
  DeviceDataBlock reader(*driver_, 0);
  uint64_t size = 0;
  const uint8_t* read = reader.read(0, size);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(read, read + size), payload);
  EXPECT_EQ(reader.tag(), DeviceDataBlock::kTagBeef);
}

TEST_F(DeviceDataBlockTest, EmptyBlockReadsAsNone) {
  DeviceDataBlock reader(*driver_, 0);
  // The non-zero start value shows that read sets the size to 0 itself when nothing is stored at
  // the position.
  uint64_t size = 7;
  EXPECT_EQ(reader.read(2, size), nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(FuncObjTest, PixelFormatPropertyOffersEachFormatOnce) {
  TestDeviceObject device(*driver_);
  const int list = Component(kStoreRoot).createList("Camera", 0, 0x3, 0xFFFE);
  const int property = device.CreatePixelFormatProperty(list, 0);
  // A second creation in the same list returns the existing property, even with a different last
  // argument.
  EXPECT_EQ(device.CreatePixelFormatProperty(list, 1), property);
  device.AddPixelFormat(1);
  device.AddPixelFormat(1);
  EXPECT_EQ(device.GetOfferedPixelFormats().size(), 1u);
  // Adding format 1 twice leaves one dictionary entry. "Auto" stands in the dictionary as well but
  // is not counted among the offered formats.
  EXPECT_NE(storeDump().find("[0] PixelFormat int flags=0x7 values=[-1] dict={Auto=-1, Mono8=1}"), std::string::npos);
}

}  // namespace
}  // namespace kz::test
