/*
 * Checks what the image-processing stages publish in the property store and how their switches act
 * on it. The fixture builds a test device, a driver on it and the image-processing chain; the
 * tests then look up entries of the setting template by position. One test compares a text dump of
 * the published lists with a golden file. Two others write switches as a client and read the
 * invisible flag of the dependent entries. The last calls a registered handler through the store
 * and then its stub directly.
 */
#include "driver/CDeviceFuncObj.h"
#include "driver/tests/DriverTestSupport.h"
#include "imageprocessing/stages/CImageProcFunc.h"
#include "imageprocessing/stages/CImageRotateFunc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include "KzTestPaths.h"

namespace kz::test {
namespace {

// The least a device stage needs to stand in the chain: Execute does no work, CreateData supplies
// no data object and the output colour model is the same for every input. No test here runs an
// image through it.
class StageDevice : public CDeviceFuncObj {
 public:
  using CDeviceFuncObj::CDeviceFuncObj;
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
  int GetOutputColorModel(int) override { return 2; }
};

// The lines of the entry `name` directly below the root entry `root`, with everything below it.
std::string subtree(const std::string& dump, const std::string& root, const std::string& name) {
  const std::string rootDump = dumpOfRootEntry(dump, root);
  std::istringstream in(rootDump);
  std::string line, out;
  bool inside = false;
  while (std::getline(in, line)) {
    const size_t indent = line.find_first_not_of(' ');
    // Four spaces mark an entry directly below the root. Deeper lines leave `inside` as it is, so
    // a matching entry takes its whole subtree along until the next line with this indent decides
    // again.
    if (indent == 4) {
      const size_t close = line.find("] ");
      // The blank after the name is part of the comparison, so "Setting" does not match an entry
      // called "SettingTemplate". If nothing matches, the result is an empty string.
      inside = close != std::string::npos && line.compare(close + 2, name.size() + 1, name + " ") == 0;
    }
    if (inside) out += line + "\n";
  }
  return out;
}

class StagePropertiesTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<TestDriver>(*device_);
    driver_->CreateImageProcessingChain(std::make_unique<StageDevice>(*driver_), 0);
  }
  void TearDown() override {
    // The driver was built on a reference to the device, so it has to go first.
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }
  int templateEntry(uint16_t settingPosition, uint16_t position) const {
    // listEntry looks up a position among the entries of the list its component belongs to, so the
    // first child serves as the way into each list.
    const int parent = Component(Component(driver_->GetSettingTemplate()).firstChild()).listEntry(settingPosition);
    return Component(Component(parent).firstChild()).listEntry(position);
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
};

// The golden file was written from the stages' property tables; KZ_UPDATE_GOLDEN=1 rewrites it.
TEST_F(StagePropertiesTest, EveryStagePublishesItsListInTheSettingTemplate) {
  const std::string dump = storeDump();
  const std::string actual = subtree(dump, "VD000001Invisible", "Callbacks") +
                             subtree(dump, "VD000001Invisible", "Setting") +
                             subtree(dump, "VD000001Invisible", "WhiteBalanceParameter");
  const std::string path =
      (std::filesystem::path(KZ_TEST_SOURCE_DIR) / "data" / "SettingTemplate.golden").string();
  // Only the exact value "1" rewrites the file. The stream is a temporary, closed at the end of
  // its statement, so the comparison below already reads the new content.
  if (const char* update = std::getenv("KZ_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(path) << "# The stage lists of the setting template, the handlers and the white-balance template.\n"
                        << actual;
  }
  EXPECT_EQ(actual, readFixture(path));
}

TEST_F(StagePropertiesTest, SwitchHidesItsDependants) {
  const int enable = templateEntry(sslImageProcessing, 6);  // "GainOffsetKnee"
  const int first = Component(enable).firstChild();
  ASSERT_EQ(Component(first).name(), "GainOffsetKneeEnable");
  const int channels = Component(first).listEntry(2);
  // Two levels below the channel list: the first entry of its first channel.
  const int gain = Component(Component(Component(channels).firstChild()).firstChild()).handle();
  EXPECT_EQ(clientWriteInt(first, 1), 0);
  EXPECT_EQ(flagsOf(Component(first).listEntry(1)) & kFlagInvisible, 0);
  EXPECT_EQ(clientWriteInt(first, 0), 0);
  EXPECT_NE(flagsOf(Component(first).listEntry(1)) & kFlagInvisible, 0);
  EXPECT_NE(flagsOf(channels) & kFlagInvisible, 0);
  // The flag is read on the gain itself, so hiding must reach the entries below the list and not
  // just the list.
  EXPECT_NE(flagsOf(gain) & kFlagInvisible, 0);
  EXPECT_EQ(clientWriteInt(first, 1), 0);
  EXPECT_EQ(flagsOf(gain) & kFlagInvisible, 0);
}

TEST_F(StagePropertiesTest, ScalerHidesTheAoiUntilItsSwitchIsOn) {
  const int mode = templateEntry(sslImageDestination, 1);
  const int aoiEnable = Component(mode).listEntry(3);
  const int aoi = Component(mode).listEntry(4);
  EXPECT_EQ(clientWriteInt(mode, 1), 0);
  EXPECT_NE(flagsOf(aoi) & kFlagInvisible, 0);
  EXPECT_EQ(clientWriteInt(aoiEnable, 1), 0);
  EXPECT_EQ(flagsOf(aoi) & kFlagInvisible, 0);
  EXPECT_EQ(flagsOf(Component(Component(aoi).firstChild()).handle()) & kFlagInvisible, 0);
  // The AOI switch is still at 1 here; leaving mode 1 has to hide the AOI all the same.
  EXPECT_EQ(clientWriteInt(mode, 0), 0);
  EXPECT_NE(flagsOf(aoi) & kFlagInvisible, 0);
  EXPECT_NE(flagsOf(Component(mode).listEntry(5)) & kFlagInvisible, 0);
}

TEST_F(StagePropertiesTest, HandlerWithoutItsStageAnswersWithoutObject) {
  const int handler = Component(Component(driver_->GetCallbacksList()).firstChild()).findChild("RotationPropHandler@ii");
  FeatInfoRecord param{FEAT_REC_INTEGER, 0, templateEntry(sslImageProcessing, 26)};
  int32_t result = 0;
  ASSERT_EQ(FeatCallMethod(handler, &param, 1, &result, nullptr, kClient), 0);
  EXPECT_EQ(result, 0);
  // The stub refuses a call without a record, or with one of another kind.
  auto stub = &StageHandlerStub<CImageRotateFunc, &CImageRotateFunc::PropertyChanged>;
  // One parameter is announced and passed, which leaves the binding record, the third argument, as
  // the thing the two calls get wrong.
  FeatCallContext context{};
  context.paramCount = 1;
  EXPECT_EQ(stub(handler, 0, nullptr, &context, &param), -2111);
  FeatInfoRecord wrongKind{FEAT_REC_INTEGER, 0, 0};
  EXPECT_EQ(stub(handler, 0, &wrongKind, &context, &param), -2111);
}

}  // namespace
}  // namespace kz::test
