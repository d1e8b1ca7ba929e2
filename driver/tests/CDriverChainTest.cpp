/*
 * Checks the order in which a driver links its processing stages behind the device, how it numbers
 * them and what happens when further stages are inserted. The fixture builds device, driver and
 * chain in that order, then walks the successor links and compares names and positions with one
 * fixed list. Stages can be found in two ways, by following the links and by identifier, and the
 * tests compare both because an insertion can make them disagree. Stages that count their live
 * instances show whether the driver still owns them.
 */
#include "driver/CBufferFunc.h"
#include "driver/CDeviceFuncObj.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/DebugOutput.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kz::test {
namespace {

// Index of the device entry that decides whether the chain gets a decoupler.
constexpr int kUserControlledImageProcessingEnable = 18;

// The head of the chain. It processes nothing, because these tests link the stages without running
// an image through them.
class ChainDevice : public CDeviceFuncObj {
 public:
  using CDeviceFuncObj::CDeviceFuncObj;
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
  int GetOutputColorModel(int) override { return 2; }
};

// Raises the counter when built and lowers it when destroyed. The counter is held by reference, so
// a test can read it after the stage itself is gone.
class CountedStage : public CFuncObj {
 public:
  CountedStage(CDriver& driver, const char* name, int& live) : CFuncObj(driver, name), live_(live) { ++live_; }
  ~CountedStage() override { --live_; }
  int Execute(CProcHead&) override { return 0; }
  std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }

 private:
  int& live_;
};

// A driver whose device adds one stage of its own behind flat field.
class DeviceStageDriver : public TestDriver {
 public:
  using TestDriver::TestDriver;
  int CreateDeviceSpecificFuncObjects(std::vector<FuncObjInsertion>& records) override {
    // The record names the new stage, the identifier it goes behind and its own identifier, 19,
    // under which it can be looked up.
    records.push_back({std::make_unique<CountedStage>(*this, "TapSort", live), foiFlatField, 19});
    return 1;
  }
  int live = 0;
};

class ChainTest : public StoreFixture {
 protected:
  // The driver holds a reference to the device, so it has to go first.
  void TearDown() override {
    driver_.reset();
    device_.reset();
    StoreFixture::TearDown();
  }
  void SetUp() override {
    StoreFixture::SetUp();
    // Errors of the device's writer go to the debug output, where the tests read them.
    std::ofstream(dataDir_ / "Logs" / "kzDebugFlags.kzd")
        << "<DebugWriterList><DebugWriter name=\"phantomcam-000\" flags=\"111110\" outputmask=\"10\"/>"
           "</DebugWriterList>\n";
  }
  // The switch is written before the driver exists, so that the chain is built with the wanted
  // value. A driver exception is turned into a test failure that shows its text and code.
  void open(bool decoupler) {
    device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
    Property(device_->GetEntry(kUserControlledImageProcessingEnable)).writeInt(decoupler ? 1 : 0);
    driver_ = std::make_unique<TestDriver>(*device_);
    try {
      driver_->CreateImageProcessingChain(std::make_unique<ChainDevice>(*driver_), 0);
    } catch (const Ekz& e) {
      // FAIL returns from this helper alone; the calling test carries on behind it.
      FAIL() << e.getErrorString() << " " << e.getErrorCode();
    }
  }
  // Name and chain position of every object behind the device.
  std::vector<std::pair<std::string, int>> chain() const {
    std::vector<std::pair<std::string, int>> out;
    // The walk starts at the device's successor, so the device itself is not in the result.
    for (CFuncObj* o = driver_->GetDeviceFuncObject()->GetSuccessor(); o; o = o->GetSuccessor()) {
      out.emplace_back(o->GetName(), o->GetChainPosition());
    }
    return out;
  }
  // Pairs each name with its index: {"A", "B"} becomes ("A", 0), ("B", 1). The size is read before
  // the element is added, so counting starts at 0.
  static std::vector<std::pair<std::string, int>> numbered(const std::vector<std::string>& names) {
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& n : names) out.emplace_back(n, int(out.size()));
    return out;
  }

  std::unique_ptr<TestDevice> device_;
  std::unique_ptr<TestDriver> driver_;
};

// The 17 stages in processing order, at positions 0 to 16. A new built-in stage has to be entered
// here at its place, and the last positions checked below move with it.
const std::vector<std::string> kFixedOrder = {
    "FormatConvertInternal", "FormatReinterpreter", "DefectivePixelsFilter", "DarkCurrentFilter",
    "FlatFieldFilter",       "GainOffsetKnee",      "PolarizedDataExtraction", "Mirror",
    "BayerConversion",       "ColorTwist",          "LUTOperations",         "SoftScaler",
    "ChannelSplit",          "WatermarkGenerator",  "Rotation",              "FormatConvert",
    "Buffer"};

TEST_F(ChainTest, FixedOrderWithoutTheDecoupler) {
  open(false);
  EXPECT_EQ(chain(), numbered(kFixedOrder));
  // The device stands at -1, which leaves 0 for the first stage behind it.
  EXPECT_EQ(driver_->GetDeviceFuncObject()->GetChainPosition(), -1);
  EXPECT_EQ(driver_->GetLastStage()->GetName(), "Buffer");
  EXPECT_EQ(driver_->GetLastStage()->GetChainPosition(), 16);
  // An identifier whose stage was not created yields null rather than an exception.
  EXPECT_EQ(driver_->GetFuncObject(foiDecoupler), nullptr);
  // The map's identifiers name the stages the table says.
  const std::pair<int, const char*> ids[] = {
      {foiFormatConvertInternal, "FormatConvertInternal"}, {foiFormatReinterpreter, "FormatReinterpreter"},
      {foiDefectivePixels, "DefectivePixelsFilter"},       {foiDarkCurrent, "DarkCurrentFilter"},
      {foiFlatField, "FlatFieldFilter"},                   {foiLUT, "LUTOperations"},
      {foiMirror, "Mirror"},                               {foiGainOffsetKnee, "GainOffsetKnee"},
      {foiBayerConversion, "BayerConversion"},             {foiColorTwist, "ColorTwist"},
      {foiScaler, "SoftScaler"},                           {foiFormatConvert, "FormatConvert"},
      {foiWatermark, "WatermarkGenerator"},                {foiChannelSplit, "ChannelSplit"},
      {foiPolarizedDataExtraction, "PolarizedDataExtraction"}, {foiRotation, "Rotation"},
      {foiBuffer, "Buffer"}};
  // This table is not in chain order; it checks the lookup by identifier independently of the
  // links.
  for (const auto& [id, name] : ids) {
    ASSERT_NE(driver_->GetFuncObject(id), nullptr) << id;
    EXPECT_EQ(driver_->GetFuncObject(id)->GetName(), name) << id;
  }
}

TEST_F(ChainTest, FixedOrderWithTheDecoupler) {
  open(true);
  std::vector<std::string> names = kFixedOrder;
  // The decoupler goes in front, so each of the other stages moves up by one and the last goes
  // from 16 to 17.
  names.insert(names.begin(), "Decoupler");
  EXPECT_EQ(chain(), numbered(names));
  EXPECT_EQ(driver_->GetLastStage()->GetChainPosition(), 17);
  EXPECT_EQ(driver_->GetFuncObject(foiDecoupler)->GetName(), "Decoupler");
}

TEST_F(ChainTest, DeviceStagesGoBehindTheNamedStage) {
  device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
  // The helper open() always makes a plain TestDriver, so this test builds its own. As a local
  // variable it is destroyed before TearDown deletes the device.
  auto driver = std::make_unique<DeviceStageDriver>(*device_);
  driver->CreateImageProcessingChain(std::make_unique<ChainDevice>(*driver), 0);
  CFuncObj* flatField = driver->GetFuncObject(foiFlatField);
  EXPECT_EQ(flatField->GetSuccessor()->GetName(), "TapSort");
  EXPECT_EQ(flatField->GetSuccessor()->GetSuccessor()->GetName(), "GainOffsetKnee");
  // 17 fixed stages and one of the device make 18, so the last position is 17. Positions behind
  // the insertion are renumbered.
  EXPECT_EQ(driver->GetLastStage()->GetChainPosition(), 17);
  EXPECT_EQ(driver->live, 1);
}

TEST_F(ChainTest, UnknownAfterIdentifierIsReportedAndChangesNothing) {
  open(false);
  int live = 0;
  DebugOutputCapture log;
  // No stage has identifier 99, so there is no place to link the new one. The error is logged
  // instead of thrown, and identifier 30 stays unknown.
  driver_->InsertCustomFuncObject({std::make_unique<CountedStage>(*driver_, "Extra", live), 99, 30});
  EXPECT_NE(log.text().find("kz::CDriver::InsertCustomFuncObject: Invalid insertion position(99) for custom filter "
                            "detected!"),
            std::string::npos);
  EXPECT_EQ(chain(), numbered(kFixedOrder));
  EXPECT_EQ(driver_->GetFuncObject(30), nullptr);
  // The refused stage stays with the driver until cleanup.
  EXPECT_EQ(live, 1);
  // The driver is destroyed while the local counter still exists, because the stage's destructor
  // writes to it.
  driver_.reset();
  EXPECT_EQ(live, 0);
}

TEST_F(ChainTest, DuplicateIdentifierIsLinkedReplacedAndDumped) {
  open(false);
  int live = 0;
  // Remembered before the insertion, since afterwards the identifier leads to the new stage and
  // the old one can be reached just through the links.
  CFuncObj* gainOffsetKnee = driver_->GetFuncObject(foiGainOffsetKnee);
  DebugOutputCapture log;
  driver_->InsertCustomFuncObject({std::make_unique<CountedStage>(*driver_, "Other", live), foiFlatField,
                                   foiGainOffsetKnee});
  const std::string text = log.text();
  // The stage is inserted in spite of the clash; the log then lists the function objects, the new
  // one among them.
  EXPECT_NE(text.find("kz::CDriver::InsertCustomFuncObject: List of function objects has been corrupted! Dump:"),
            std::string::npos);
  EXPECT_NE(text.find(": 9: "), std::string::npos);
  EXPECT_NE(text.find(" Other "), std::string::npos);
  // The lookup now yields the newer stage, although the older one keeps its place right behind it.
  EXPECT_EQ(driver_->GetFuncObject(foiGainOffsetKnee)->GetName(), "Other");
  // Both stay linked: the replaced one is still alive and in the chain.
  EXPECT_EQ(driver_->GetFuncObject(foiFlatField)->GetSuccessor()->GetName(), "Other");
  EXPECT_EQ(driver_->GetFuncObject(foiFlatField)->GetSuccessor()->GetSuccessor(), gainOffsetKnee);
  EXPECT_EQ(gainOffsetKnee->GetName(), "GainOffsetKnee");
  EXPECT_EQ(driver_->GetLastStage()->GetName(), "Buffer");
  driver_.reset();
  EXPECT_EQ(live, 0);
}

}  // namespace
}  // namespace kz::test
