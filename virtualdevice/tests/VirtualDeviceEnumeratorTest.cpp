/*
 * Checks how many virtual devices the enumerator creates and what each device leaves in the
 * property store. The fixture points an environment variable at a features directory under the
 * test's data directory, so a test writes features.xml first and only then reads the count or
 * enumerates. Several tests compare the number of lists before and after a call, which shows
 * whether an imported features list stayed behind. The later tests build a device directly on the
 * host list and look at its dump, its version entry and its log writer name.
 */
#include "virtualdevice/VirtualDeviceEnumerator.h"

#include "driver/tests/DriverTestSupport.h"
#include "foundation/Property.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "virtualdevice/DeviceVirtual.h"

#include <gtest/gtest.h>

#include <fstream>
#include "KzTestPaths.h"

namespace kz::test {
namespace {

class EnumeratorTest : public StoreFixture {
 protected:
  void SetUp() override {
    // The variable is set after the base set-up and removed before the base tear-down, so it is in
    // force only while the store fixture is up.
    StoreFixture::SetUp();
    featuresDir_ = dataDir_ / "features";
    std::filesystem::create_directories(featuresDir_);
    ::setenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR", featuresDir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("KZKESTO_ZEVERIV_FEATURES_FILE_DIR");
    StoreFixture::TearDown();
  }

  // The temporary stream is destroyed at the end of the statement, so the text is flushed and the
  // file closed before the caller reads it. Opening truncates, so a second call replaces the first
  // text.
  void writeFeatures(const std::string& text) { std::ofstream(featuresDir_ / "features.xml") << text; }
  void writeDeviceCount(const std::string& value) {
    writeFeatures("<PropList name=\"features\"><PropList name=\"phantomcam\">"
                  "<Property name=\"DeviceCount\" type=\"int\"><Value>" +
                  value + "</Value></Property></PropList></PropList>\n");
  }

  std::filesystem::path featuresDir_;
};

struct CountCase {
  const char* name;
  const char* file;  // null: no features file
  int count;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class DeviceCountTable : public EnumeratorTest, public testing::WithParamInterface<CountCase> {};

std::string withCount(const char* value) {
  return std::string("<PropList name=\"features\"><PropList name=\"phantomcam\"><Property name=\"DeviceCount\" "
                     "type=\"int\"><Value>") +
         value + "</Value></Property></PropList></PropList>";
}

// CountCase keeps only the c_str() pointers, so these strings must outlive the parameter table and
// stay unchanged. At namespace scope they last until the program ends.
const std::string kCount3 = withCount("3");
const std::string kCount0 = withCount("0");
const std::string kCountNegative = withCount("-5");
const std::string kCountLarge = withCount("1000000");
const std::string kCountMaximum = withCount("999999");
const std::string kNoEntry =
    "<PropList name=\"features\"><PropList name=\"phantomcam\"><Property name=\"Other\" type=\"int\"><Value>7</Value>"
    "</Property></PropList></PropList>";
// The count of 7 sits under another list name. The expected result of 2 therefore shows that an
// entry of the right name outside the phantomcam list is not picked up.
const std::string kNoList =
    "<PropList name=\"features\"><PropList name=\"other\"><Property name=\"DeviceCount\" type=\"int\"><Value>7"
    "</Value></Property></PropList></PropList>";

TEST_P(DeviceCountTable, ReadsTheClampedCount) {
  if (GetParam().file) writeFeatures(GetParam().file);
  const int lists = FeatTestListCount();
  EXPECT_EQ(VirtualDeviceEnumerator::ReadDeviceCount(), GetParam().count);
  // The imported list is gone again.
  EXPECT_EQ(FeatTestListCount(), lists);
}

// A missing file, list or entry gives the default of 2. A value that is present is clamped to 1
// through 999999: 0 and -5 become 1, 1000000 becomes 999999, and 999999 itself passes unchanged.
INSTANTIATE_TEST_SUITE_P(Files, DeviceCountTable,
                         testing::Values(CountCase{"MissingFile", nullptr, 2}, CountCase{"MissingEntry", kNoEntry.c_str(), 2},
                                         CountCase{"MissingList", kNoList.c_str(), 2}, CountCase{"Three", kCount3.c_str(), 3},
                                         CountCase{"Zero", kCount0.c_str(), 1}, CountCase{"Negative", kCountNegative.c_str(), 1},
                                         CountCase{"Large", kCountLarge.c_str(), 999999},
                                         CountCase{"Maximum", kCountMaximum.c_str(), 999999}),
                         [](const testing::TestParamInfo<CountCase>& p) { return std::string(p.param.name); });

TEST_F(EnumeratorTest, MalformedFeaturesFileIsLoggedAndCreatesNoDevice) {
  // Both PropList elements are left open, so the import fails. The direct read reports that as an
  // exception, while Enumerate returns 0 and lets nothing escape.
  writeFeatures("<PropList name=\"features\"><PropList name=\"phantomcam\">");
  const int lists = FeatTestListCount();
  EXPECT_THROW(VirtualDeviceEnumerator::ReadDeviceCount(), Ekz);
  VirtualDeviceEnumerator enumerator(hostList_, nullptr);
  EXPECT_EQ(enumerator.Enumerate(), 0);
  EXPECT_EQ(FeatTestListCount(), lists);
  // The look-up guard was given back.
  EXPECT_EQ(FeatLockLookup(0), 0);
  // Pairs with the successful lock on the line before, so the test itself leaves no guard held.
  FeatUnlockLookup();
}

TEST_F(EnumeratorTest, WithoutFeaturesFileTwoDevicesWithSerialsAndIds) {
  VirtualDeviceEnumerator enumerator(hostList_, nullptr);
  EXPECT_EQ(enumerator.Enumerate(), 2);
  for (int i = 0; i < 2; ++i) {
    // Serial numbers count from 1 and device IDs from 0, so VD000002 goes with ID 1.
    const std::string serial = i == 0 ? "VD000001" : "VD000002";
    DeviceBase* device = enumerator.FindDevice(serial);
    ASSERT_NE(device, nullptr) << serial;
    EXPECT_EQ(Component(device->GetDeviceList()).name(), serial);
    EXPECT_EQ(Property(device->GetEntry(dleDeviceID)).readInt(0), i);
  }
}

TEST_F(EnumeratorTest, CountFromTheFileAndNoSecondEnumeration) {
  writeDeviceCount("3");
  VirtualDeviceEnumerator enumerator(hostList_, nullptr);
  EXPECT_EQ(enumerator.Enumerate(), 3);
  EXPECT_NE(enumerator.FindDevice("VD000003"), nullptr);
  const int lists = FeatTestListCount();
  // The file now asks for 5 devices, but a repeated Enumerate has to answer 3 and add no list,
  // because the first enumeration stands.
  writeDeviceCount("5");
  EXPECT_EQ(enumerator.Enumerate(), 3);
  EXPECT_EQ(FeatTestListCount(), lists);
}

TEST_F(EnumeratorTest, DestructionKeepsTheDeviceLists) {
  int list = -1;
  {
    VirtualDeviceEnumerator enumerator(hostList_, nullptr);
    enumerator.Enumerate();
    // The handle is copied out as a plain int because the device pointer must not be used once the
    // enumerator is gone.
    list = enumerator.FindDevice("VD000001")->GetDeviceList();
  }
  EXPECT_TRUE(Component(list).isValidHandle());
}

TEST_F(EnumeratorTest, LibWideFeaturesNeedTheDeviceManager) {
  VirtualDeviceEnumerator enumerator(hostList_, nullptr);
  EXPECT_EQ(enumerator.RegisterLibWideFeatures(nullptr), -2133);
}

TEST_F(EnumeratorTest, DeviceListHasTheEntriesOfTheTable) {
  DeviceVirtual device(hostList_, "VirtualDevice", "VD000001", "1982", 666, 0);
  const std::string dump = storeDump();
  // The host list's block, one level up.
  std::string block = dumpOfRootEntry(dump, "Devices");
  std::string tree;
  std::istringstream in(block);
  std::string line;
  // Drops the first line of the block. Each later line loses two characters of indentation, and
  // substr throws if a line is shorter than that.
  std::getline(in, line);
  while (std::getline(in, line)) tree += line.substr(2) + "\n";
  // Replaces the text up to the first closing bracket with a fixed marker, so the golden file does
  // not depend on what stands inside: "  [12] x" would become "  [*] x". Without a bracket, npos +
  // 1 wraps to 0 and the whole tree would follow the marker.
  const size_t close = tree.find("] ");
  tree = "  [*]" + tree.substr(close + 1);
  EXPECT_EQ(tree, readFixture((std::filesystem::path(KZ_TEST_SOURCE_DIR) / "data" / "DeviceList.golden").string()));
}

TEST_F(EnumeratorTest, EmptyDeviceVersionReadsUnknown) {
  DeviceVirtual device(hostList_, "VirtualDevice", "VD000001", "", 666, 0);
  EXPECT_EQ(Property(device.GetEntry(dleDeviceVersion)).readString(0), "Unknown");
}

TEST_F(EnumeratorTest, DeviceWriterIsNamedWithPaddingOnlyWhenConfigured) {
  {
    DeviceVirtual device(hostList_, "VirtualDevice", "VD000001", "1982", 666, 0);
    EXPECT_EQ(device.GetLogWriter().name(), "phantomcam0");
  }
  // Written only after the first device is gone, so that device was named without a configured
  // writer. The stream creates no directories, so Logs has to exist already.
  std::ofstream(dataDir_ / "Logs" / "kzDebugFlags.kzd")
      << "<DebugWriterList><DebugWriter name=\"phantomcam-000\" flags=\"111110\" outputmask=\"0\"/></DebugWriterList>\n";
  DeviceVirtual device(hostList_, "VirtualDevice", "VD000002", "1982", 666, 0);
  EXPECT_EQ(device.GetLogWriter().name(), "phantomcam-000");
}

}  // namespace
}  // namespace kz::test
