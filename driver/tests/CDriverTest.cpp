/*
 * Tests the life of a driver object: the tree it publishes, the values it takes from the device,
 * the methods clients call, and what is left after it closes or fails to open. The fixture makes
 * only the device, so that a test can write device entries before it builds its own driver, which
 * reads them while being constructed. Results are mostly read back through store handles found by
 * list and position. The failure tests repeat the construction once for each store call it makes
 * and check that lists and write flags are as before.
 */
#include "driver/CDriver.h"

#include "driver/DeviceBase.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

namespace kz::test {
namespace {

class CDriverTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
  }
  void TearDown() override {
    device_.reset();
    StoreFixture::TearDown();
  }

  int deviceEntry(int index) const { return device_->GetEntry(index); }

  std::unique_ptr<TestDevice> device_;
};

// Joins the dumps of the driver's two root lists and replaces the values that depend on the build
// or the machine, such as versions, log file and processor counts, so that the text can be
// compared with a stored file.
std::string driverTree() {
  const std::string dump = storeDump();
  const std::string tree = dumpOfRootEntry(dump, "VD000001") + dumpOfRootEntry(dump, "VD000001Invisible");
  return maskValues(tree, {{"DriverVersion", "\"<version>\""},
                           {"DriverDate", "\"<date>\""},
                           {"DeviceDriverVersion", "\"<version>\""},
                           {"LogFile", "\"<logfile>\""},
                           {"SystemPhysicalProcessorCount", "<count>"},
                           {"SystemLogicalProcessorCount", "<count>"}});
}

TEST_F(CDriverTest, PublishesTheTreeOfTheDesignTables) {
  TestDriver driver(*device_);
  // A wanted change to the published tree needs the golden file changed with it.
  EXPECT_EQ(driverTree(), readFixture(testDataPath("DriverTree.golden")));
}

TEST_F(CDriverTest, DriverDataCarriesTheFamilyInAttribute31) {
  TestDriver driver(*device_);
  FeatInfoRecord out{};
  // The record holds the address of a text, not the text itself, so the tree stays locked until
  // the comparison has read it.
  FeatLockTree(0);
  ASSERT_EQ(FeatGetInfo(driver.GetDriverDataList(), 31, nullptr, 0, &out, 1, 1), 0);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.value), "phantomcam data");
  FeatUnlockTree();
}

TEST_F(CDriverTest, ResultQueueRangeFollowsTheDeviceCount) {
  // Three queues give the index range 0 to 2. The device entry must be written before the driver
  // is built, as the range is set up during construction.
  Property(deviceEntry(dleResultQueueCount)).writeInt(3, 0);
  TestDriver driver(*device_);
  EXPECT_EQ(driver.GetResultQueueCount(), 3);
  const Property resultQueue(entryOf(Component(driver.GetImageRequestCtrlTemplate()).firstChild(), rceResultQueue));
  EXPECT_EQ(resultQueue.readInt(kValueIndexMin), 0);
  EXPECT_EQ(resultQueue.readInt(kValueIndexMax), 2);
}

// The first number is the device's default count, the second the count the driver must show: 0 and
// -3 become 1, while 7 stays 7.
class RequestCountDefault : public CDriverTest, public testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(RequestCountDefault, IsAtLeastOne) {
  Property(deviceEntry(dleDefaultRequestCount)).writeInt(GetParam().first, 0);
  TestDriver driver(*device_);
  const int system = Component(driver.GetSystemTemplate()).firstChild();
  EXPECT_EQ(Property(entryOf(system, seRequestCount)).readInt(0), GetParam().second);
}

INSTANTIATE_TEST_SUITE_P(Counts, RequestCountDefault,
                         testing::Values(std::pair{0, 1}, std::pair{-3, 1}, std::pair{1, 1}, std::pair{7, 7}));

// The first driver lives in a block of its own so that it is closed before the device option
// changes; the second driver then picks up the new value when it is built.
TEST_F(CDriverTest, ImageProcessingModeOnlyForUserControlledProcessing) {
  {
    TestDriver driver(*device_);
    const Component control(entryOf(Component(driver.GetSystemList()).firstChild(), seImageProcessingControl));
    EXPECT_FALSE(control.containsChild("ImageProcessingMode"));
    EXPECT_TRUE(control.containsChild("ImageProcessingOptimization"));
  }
  Property(deviceEntry(dleUserControlledImageProcessingEnable)).writeInt(1, 0);
  TestDriver driver(*device_);
  const Component control(entryOf(Component(driver.GetSystemList()).firstChild(), seImageProcessingControl));
  ASSERT_TRUE(control.containsChild("ImageProcessingMode"));
  const Property mode(Component(control.firstChild()).findChild("ImageProcessingMode"));
  EXPECT_EQ(mode.handle() & 0xFFFF, 1);
}

TEST_F(CDriverTest, DeviceSpecificDataGoesToImagingSubsystemForAStaleParent) {
  TestDriver driver(*device_, false);
  const int stale = Component(kStoreRoot).createList("Gone", 0, 0x3, 0xFFFE);
  // Deleting the list leaves a handle that no longer refers to anything, which must make the
  // driver fall back to the imaging subsystem list, at the same position 4.
  Component(stale).deleteListIfValid();
  driver.CreateSettingLists(4, stale);
  EXPECT_EQ(driver.GetDeviceSpecificDataList(), entryOf(Component(driver.GetImagingSubsystemList()).firstChild(), 4));
}

TEST_F(CDriverTest, DeviceSpecificDataGoesToTheGivenParent) {
  TestDriver driver(*device_, false);
  const int parent = Component(driver.GetDriverDataList()).createList("Device", 0, 0x3, 7);
  driver.CreateSettingLists(2, parent);
  EXPECT_EQ(driver.GetDeviceSpecificDataList(), entryOf(Component(parent).firstChild(), 2));
}

TEST_F(CDriverTest, CloseLeavesOnlyTheDeviceList) {
  // Counted while the device already exists, so the device's own lists are part of the count and
  // must still be there after the driver closes.
  const int listsBefore = FeatTestListCount();
  auto driver = std::make_unique<TestDriver>(*device_);
  const int driverData = driver->GetDriverDataList();
  driver.reset();
  EXPECT_EQ(FeatTestListCount(), listsBefore);
  EXPECT_FALSE(Component(driverData).isValidHandle());
  EXPECT_FALSE(Component(kStoreRoot).containsChild("VD000001"));
  EXPECT_FALSE(Component(kStoreRoot).containsChild("VD000001Invisible"));
  EXPECT_TRUE(Component(device_->GetDeviceList()).isValidHandle());
}

// Device entries that lose the write flag 0x2 while a driver is open and get it back on close. The
// failure tests use the same table to check that a construction that throws gives the flag back
// too.
constexpr int kOpenStateEntries[] = {dleLoadSettings,
                                     dleInterfaceLayout,
                                     dleCustomDataDirectory,
                                     dleDefaultRequestCount,
                                     dleResultQueueCount,
                                     dleAllowUnrecommendedFeatures,
                                     dleAcquisitionStartStopBehaviour,
                                     dleUserControlledImageProcessingEnable};

TEST_F(CDriverTest, OpenStateSwitchesTheWriteFlagOfTheClosedDeviceEntries) {
  auto driver = std::make_unique<TestDriver>(*device_);
  for (int index : kOpenStateEntries) {
    EXPECT_EQ(flagsOf(deviceEntry(index)) & 0x2, 0) << index;
  }
  // The other entries keep their flags.
  EXPECT_EQ(flagsOf(deviceEntry(dleAutoLoadSettingOrder)), 0x45);
  // The cleared flag must really stop a client; the same write works again once the driver is
  // gone.
  EXPECT_EQ(clientWriteInt(deviceEntry(dleLoadSettings), 1), FEAT_E_NO_WRITE_RIGHTS);
  driver.reset();
  for (int index : kOpenStateEntries) {
    EXPECT_EQ(flagsOf(deviceEntry(index)) & 0x2, 0x2) << index;
  }
  EXPECT_EQ(clientWriteInt(deviceEntry(dleLoadSettings), 1), 0);
}

TEST_F(CDriverTest, GetInstanceHandsOutTheDriverForTheHostsClose) {
  TestDriver driver(*device_);
  const int methods = entryOf(Component(driver.GetDriverDataList()).firstChild(), ddeMethods);
  const int getInstance = entryOf(Component(methods).firstChild(), dmGetInstance);
  FeatInfoRecord object{};
  // The method offers the driver's address in two ways, as its object pointer and as the return
  // value of a call, and both must give the same object.
  ASSERT_EQ(FeatGetObjectPointer(getInstance, 0, 0, &object, 1), 0);
  EXPECT_EQ(reinterpret_cast<CDriver*>(object.value), &driver);
  int32_t result = -1;
  FeatInfoRecord returned{};
  ASSERT_EQ(FeatCallMethod(getInstance, nullptr, 0, &result, &returned, kClient), 0);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(reinterpret_cast<CDriver*>(returned.value), &driver);
}

TEST_F(CDriverTest, RoadMethodsWithoutTheirParametersAnswerMissingParameters) {
  TestDriver driver(*device_);
  const int methods = entryOf(Component(driver.GetDriverDataList()).firstChild(), ddeMethods);
  for (int position : {dmImageRequestSingle, dmImageRequestWaitFor, dmImageRequestUnlock, dmImageRequestReset,
                       dmImageRequestConfigure, dmImageRequestResultQueueElementCount}) {
    int32_t result = 0;
    FeatInfoRecord returned{};
    ASSERT_EQ(FeatCallMethod(entryOf(Component(methods).firstChild(), position), nullptr, 0, &result, &returned,
                             kClient),
              0);
    // The call itself succeeds, and the refusal is in the method's result. The error text is read
    // within the same round, before the next call can replace it.
    EXPECT_EQ(result, -2112) << position;
    EXPECT_EQ(Component::lastErrorText(), "No parameters specified") << position;
  }
}

TEST_F(CDriverTest, AoiHandlerShowsTheRectangle) {
  TestDriver driver(*device_);
  const int first = Component(driver.GetAoiList()).firstChild();
  // Entries 0 to 3 are X, Y, width and height. The writes must make the handler rebuild the text
  // shown on the list.
  Property(entryOf(first, 0)).writeInt(8, 0);
  Property(entryOf(first, 1)).writeInt(16, 0);
  Property(entryOf(first, 2)).writeInt(640, 0);
  Property(entryOf(first, 3)).writeInt(480, 0);
  EXPECT_NE(storeDump().find("Aoi list flags=0x3 text=\"X:8 Y:16 W:640 H:480\""), std::string::npos);
}

// Which entries a request control shows in a given mode; queueShown covers both the result queue
// and the request to use.
struct ModeCase {
  int mode;
  bool settingShown, queueShown;
};

// GoogleTest finds this function through the namespace of ModeCase and prints the mode in place of
// raw bytes.
void PrintTo(const ModeCase& c, std::ostream* os) { *os << "mode " << c.mode; }

class RequestControlMode : public CDriverTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(RequestControlMode, ShowsTheEntriesTheModeUses) {
  TestDriver driver(*device_);
  const int base = Component(driver.GetImageRequestCtrlList()).firstChild();
  const int first = Component(base).firstChild();
  // Starts from live mode, which hides all three entries, so that a mode such as manual has to
  // bring them back and cannot pass on the initial state.
  ASSERT_EQ(clientWriteInt(entryOf(first, rceMode), ircmLive), 0);
  ASSERT_EQ(clientWriteInt(entryOf(first, rceMode), GetParam().mode), 0);
  // Flag 0x10 hides an entry, so a clear bit means shown. Updating the buffer layout shows the
  // setting but neither of the queue entries.
  EXPECT_EQ((flagsOf(entryOf(first, rceSetting)) & 0x10) == 0, GetParam().settingShown);
  EXPECT_EQ((flagsOf(entryOf(first, rceResultQueue)) & 0x10) == 0, GetParam().queueShown);
  EXPECT_EQ((flagsOf(entryOf(first, rceRequestToUse)) & 0x10) == 0, GetParam().queueShown);
}

INSTANTIATE_TEST_SUITE_P(Modes, RequestControlMode,
                         testing::Values(ModeCase{ircmManual, true, true}, ModeCase{ircmTrial, true, true},
                                         ModeCase{ircmLive, false, false}, ModeCase{ircmCounting, false, false},
                                         ModeCase{ircmUpdateBufferLayout, true, false}));

// Every store call of the construction, failed in turn, reaches the caller as the exception of that call
// and leaves nothing of the driver behind. The calls are shared out over a few tests that run side by side.
constexpr int kFaultShards = 8;

class FailingStoreCall : public CDriverTest, public testing::WithParamInterface<int> {};

TEST_P(FailingStoreCall, ReachesTheCallerAndCleansUp) {
  const int listsBefore = FeatTestListCount();
  // No call ever reaches this number, so nothing fails, but the store counts the calls of one good
  // construction.
  FeatTestFailCall(std::numeric_limits<int64_t>::max(), 0);
  auto counted = std::make_unique<TestDriver>(*device_, false);
  // Read before the driver is closed, so that the calls made by closing it are not counted.
  const int64_t calls = FeatTestCallCount();
  FeatTestFailCall(0, 0);
  counted.reset();
  // Keeps the loop below from passing because it had next to nothing to try.
  ASSERT_GT(calls, 100);
  constexpr int32_t kInjected = FEAT_E_INVALID_VALUE;
  // A failed validity check makes the open-state switch address the entry as -1, which the store refuses.
  FeatInfoRecord flag[2] = {{5, 0, 1}, {4, 0, 2}};
  // Asks the store itself which code it gives for handle -1, so the check below does not need a
  // fixed number.
  const int32_t invalidHandle = FeatSetInfo(-1, 20, flag, 2, 1);
  // Each shard takes every eighth call: shard 3 fails calls 4, 12, 20 and so on. Together the
  // shards cover each call once.
  for (int64_t k = 1 + GetParam(); k <= calls; k += kFaultShards) {
    FeatTestFailCall(k, kInjected);
    bool threw = false;
    try {
      // When the constructor throws, the destructor of the whole object does not run, so the
      // clean-up must come from the constructor and the parts already built.
      TestDriver driver(*device_, false);
    } catch (const Ekz& e) {
      threw = true;
      EXPECT_TRUE(e.getErrorCode() == kInjected || e.getErrorCode() == invalidHandle)
          << "call " << k << ": " << e.getErrorCode() << " " << e.getErrorString();
    }
    // Switched off before the checks, which call the store themselves.
    FeatTestFailCall(0, 0);
    EXPECT_TRUE(threw) << "call " << k;
    // Stops at the first leftover, as it would spoil the counts of the rounds that follow.
    ASSERT_EQ(FeatTestListCount(), listsBefore) << "call " << k;
    for (int index : kOpenStateEntries) {
      ASSERT_EQ(flagsOf(deviceEntry(index)) & 0x2, 0x2) << "call " << k << " entry " << index;
    }
  }
}

// The end of the range is not included, so the shards are 0 to 7.
INSTANTIATE_TEST_SUITE_P(Shards, FailingStoreCall, testing::Range(0, kFaultShards));

}  // namespace
}  // namespace kz::test

namespace kz::test {
namespace {

class CreateRequestControlMethod : public CDriverTest {
 protected:
  // Expects the call itself to succeed and returns the method's result. The third record is for
  // output and starts at -1, so a caller's handle stays -1 if the method writes nothing there.
  int call(const char* name, const char* source, int* handle = nullptr) {
    FeatInfoRecord params[3] = {{FEAT_TYPE_TEXT, 0, int64_t(reinterpret_cast<intptr_t>(name))},
                                {FEAT_TYPE_TEXT, 0, int64_t(reinterpret_cast<intptr_t>(source))},
                                {0, 0, -1}};
    const int methods = Component(Component(driver_->GetDriverDataList()).firstChild()).listEntry(ddeMethods);
    const int method = Component(Component(methods).firstChild()).listEntry(dmCreateRequestControl);
    int32_t result = 0;
    FeatInfoRecord returned{};
    EXPECT_EQ(FeatCallMethod(method, params, 3, &result, &returned, kClient), 0);
    if (handle) *handle = int(params[2].value);
    return result;
  }
  void SetUp() override {
    CDriverTest::SetUp();
    // Built after the device it refers to; TearDown goes the other way round.
    driver_ = std::make_unique<TestDriver>(*device_);
  }
  void TearDown() override {
    driver_.reset();
    CDriverTest::TearDown();
  }
  std::unique_ptr<TestDriver> driver_;
};

TEST_F(CreateRequestControlMethod, CopiesTheSourceControl) {
  int handle = -1;
  EXPECT_EQ(call("Fast", "Base", &handle), 0);
  EXPECT_TRUE(Component(driver_->GetImageRequestCtrlList()).containsChild("Fast"));
  EXPECT_EQ(Component(handle).name(), "Fast");
}

TEST_F(CreateRequestControlMethod, RefusesMissingAndUnknownSources) {
  // An empty source and a null one count as missing, with the same code. For an unknown source
  // only a negative code is required.
  EXPECT_EQ(call("Fast", ""), -2112);
  EXPECT_EQ(call("Fast", nullptr), -2112);
  EXPECT_LT(call("Fast", "Nowhere"), 0);
  // Checked after all three refusals, so none of them may leave a half-made control behind.
  EXPECT_FALSE(Component(driver_->GetImageRequestCtrlList()).containsChild("Fast"));
}

}  // namespace
}  // namespace kz::test
