/*
 * Tests how the driver creates settings, orders them, names their parents and looks for stored
 * ones at start, with results read back from the feature store. The fixture builds a device and
 * then a driver on it for each test, and static helpers turn list handles and positions into
 * entries. Entry 0 of a setting holds the name of the setting it is based on, so derivation is
 * checked through that text. The method test goes through the store's call interface, as a client
 * would.
 */
#include "driver/CDriver.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Property.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace kz::test {
namespace {

class DriverSettings : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    driver_ = std::make_unique<TestDriver>(*device_);
  }
  void TearDown() override {
    // The driver was built on a reference to the device, so it has to go first.
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }

  static int entry(int list, int position) { return entryOf(Component(list).firstChild(), position); }
  std::vector<std::string> settingNames() const {
    std::vector<std::string> names;
    // Follows the sibling handles until -1, so the names come out in the order the store links
    // them.
    for (int h = Component(driver_->GetSettingList()).firstChild(); h != -1; h = Component(h).nextSibling()) {
      names.push_back(Component(h).name());
    }
    return names;
  }
  std::string basedOn(const std::string& name) const {
    const int setting = Component(Component(driver_->GetSettingList()).firstChild()).findChild(name);
    return Property(entry(setting, 0)).readString();
  }
  // Returns the method's own result; the return code of FeatCallMethod is not looked at. The
  // parameters are a local copy that the method writes into, so a third record is saved in
  // handleOut_ before the copy is gone.
  int32_t callCreateSetting(std::vector<FeatInfoRecord> params) {
    const int method = entry(driver_->GetMethodsList(), dmCreateSetting);
    int32_t result = 0;
    FeatCallMethod(method, params.data(), int32_t(params.size()), &result, nullptr, kClient);
    if (params.size() > 2) handleOut_ = params[2];
    return result;
  }
  static FeatInfoRecord text(const char* t) {
    return {FEAT_TYPE_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(t))};
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
  FeatInfoRecord handleOut_{};
};

TEST_F(DriverSettings, SettingsRecordWhatTheyAreBasedOn) {
  const int base = driver_->CreateSettingBasedOn("Base", "");
  const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
  EXPECT_EQ(basedOn("Base"), "Default");
  EXPECT_EQ(basedOn("Derived"), "Base");
  const Property ctrlSetting(entry(driver_->GetImageRequestCtrlTemplate(), rceSetting));
  ASSERT_EQ(ctrlSetting.readInfo(FEAT_ATTR_DICT_COUNT), 2);
  // Index 1 picks the second dictionary entry, which must be "Derived" because "Base" was created
  // first.
  FeatInfoRecord index{FEAT_REC_INTEGER, 0, 1};
  EXPECT_EQ(ctrlSetting.readStringInfo(FEAT_ATTR_DICT_TEXT, &index, 1), "Derived");
  EXPECT_EQ(ctrlSetting.readInfo(FEAT_ATTR_DICT_VALUE, &index, 1), derived);
  EXPECT_NE(base, derived);
  // The public control "Base", made before any setting, uses "Base" and offers both.
  const int control = Component(Component(driver_->GetImageRequestCtrlList()).firstChild()).findChild("Base");
  const Property publicSetting(entry(control, rceSetting));
  EXPECT_EQ(publicSetting.readInt(), base);
  EXPECT_EQ(publicSetting.readInfo(FEAT_ATTR_DICT_COUNT), 2);
  EXPECT_EQ(ctrlSetting.readInt(), base);
}

TEST_F(DriverSettings, DerivedSettingsAreCreatedParentsFirstSiblingsInNameOrder) {
  driver_->CreateSettingBasedOn("Base", "");
  // "a" and "b" both hang on "Base", and each is followed by its own child, giving a, a1, b, b1.
  // "x" names a parent "y" that does not exist, so it is left out, and the "Base" already there is
  // not made twice.
  const std::map<std::string, std::string> derivations = {
      {"Base", "Default"}, {"b", "Base"}, {"a", "Base"}, {"a1", "a"}, {"x", "y"}, {"b1", "b"}};
  driver_->CreateDerivedSettings(derivations, "Base");
  EXPECT_EQ(settingNames(), (std::vector<std::string>{"Base", "a", "a1", "b", "b1"}));
  EXPECT_EQ(basedOn("a1"), "a");
}

TEST_F(DriverSettings, CreateSettingMethodChecksItsParameters) {
  driver_->CreateSettingBasedOn("Base", "");
  // A missing source and an empty one give the same code, while a source that is named but unknown
  // gives the store's own code.
  EXPECT_EQ(callCreateSetting({text("New")}), -2112);
  EXPECT_EQ(callCreateSetting({text("New"), text("")}), -2112);
  EXPECT_EQ(callCreateSetting({text("New"), text("NoSuchSetting")}), FEAT_E_COMPONENT_NOT_FOUND);
  EXPECT_EQ(callCreateSetting({text("New"), text("Base"), FeatInfoRecord{}}), 0);
  EXPECT_EQ(handleOut_.kind, 6);
  EXPECT_EQ(Component(int32_t(handleOut_.value)).name(), "New");
  EXPECT_EQ(basedOn("New"), "Base");
}

TEST_F(DriverSettings, AutomaticLoadFindingNoneLeavesTheDriverDefault) {
  driver_->AutoLoadSettings();
  EXPECT_EQ(Property(entry(driver_->GetInfoList(), dieLoadedSettings)).readString(), "none");
  EXPECT_FALSE(driver_->AutoLoadSettingsStage("Virtual/Device", "Product"));
  EXPECT_NE(driver_->LoadSystem("phantomcam"), 0);
}

TEST_F(DriverSettings, TouchPulsesTheWatchedEntryOfTheImageProcessingList) {
  driver_->TouchSettingEntry();  // no "ImageProcessing" yet: nothing to do
  const int processing = Component(driver_->GetSettingTemplate()).createList("ImageProcessing", 0, 0x3, 3);
  int watched = -1;
  // After the loop, watched holds the handle of P10, the entry at position 10.
  for (int i = 0; i <= 10; ++i) {
    watched = Component(processing).createProperty("P" + std::to_string(i), FEAT_TYPE_INT, 0x7, 1, "", uint16_t(i));
  }
  // The stamp must rise while the mark reads 0 afterwards, so a touch that left the mark set would
  // fail here.
  const int before = Component(watched).changeStamp();
  driver_->TouchSettingEntry();
  EXPECT_GT(Component(watched).changeStamp(), before);
  EXPECT_EQ(Component(watched).readInfo(FEAT_ATTR_MARK), 0);
}

}  // namespace
}  // namespace kz::test
