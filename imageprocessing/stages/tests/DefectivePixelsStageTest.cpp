/*
 * Runs the defective pixel stage on a Bayer scene with two planted defects and checks how it
 * finds, stores and replaces them. A custom stage rewrites the scene for every request, so the
 * defects are back each time and only the stage can remove them. The pixel list lives both in the
 * settings and in the stage: the tests write one side, let a request, Update or ReadFromDevice
 * carry it over, then read the other. Device lists and stored blocks are further sources. The
 * order of the list, its length and its maximum are checked along the way.
 */
#include "driver/DeviceDataBlock.h"
#include "foundation/DebugOutput.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"
#include "imageprocessing/stages/CDefectivePixelsFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

using kzKESTO::acquire::iprApplied;
using kzKESTO::acquire::iprNotActive;

// The id under which the planter is inserted into the chain.
constexpr int kPlanterId = 30;
// Colour levels of the scene: G, R, B (parity 2: B at even rows and columns).
constexpr uint8_t kLevel[3] = {100, 150, 60};

// Bit 0 of the parity is flipped on odd columns and bit 1 on odd rows; 0 and 3 both mean G. With
// parity 2, (0,0) gives 2 = B, (1,0) gives 3 and so G, (0,1) gives 0 = G and (1,1) gives 1 = R.
int ColourOf(int x, int y) {
    const int index = kBayerParity ^ (x & 1) ^ (2 * (y & 1));
    return index == 3 ? 0 : index;
}

// Replaces the device's pattern with an even Bayer scene holding one hot R pixel and one cold G pixel.
class ScenePlanter : public CFuncObj {
public:
    explicit ScenePlanter(CDriver& driver) : CFuncObj(driver, "ScenePlanter") {}
    // Addresses pixels as y * kImageWidth + x, which requires one byte per pixel and lines without
    // padding.
    int Execute(CProcHead& request) override {
        CImageLayout2D* image = request.GetImageLayout();
        uint8_t* data = image->GetBuffer()->GetAlignedPointer();
        for (int y = 0; y < kImageHeight; ++y)
            for (int x = 0; x < kImageWidth; ++x)
                data[y * kImageWidth + x] = kLevel[ColourOf(x, y)];
        // (5,3) is odd in both coordinates, an R pixel raised from 150 to 200. (9,2) lies in an
        // odd column of an even row, a G pixel lowered from 100 to 30.
        data[hotY * kImageWidth + hotX] = 200;
        data[coldY * kImageWidth + coldX] = 30;
        return GetSuccessor()->Execute(request);
    }
    std::unique_ptr<CFuncObjData> CreateData() override { return std::make_unique<CFuncObjData>(); }
    static constexpr int hotX = 5, hotY = 3, coldX = 9, coldY = 2;
};

class DefectivePixelsStageTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        // Placed behind foiFormatReinterpreter, so that the defective pixel stage already sees the
        // planted scene.
        driver_->InsertCustomFuncObject(
            {std::make_unique<ScenePlanter>(*driver_), foiFormatReinterpreter, kPlanterId});
    }
    int Entry(const char* name) {
        return childOf(
            childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), "DefectivePixelsFilter"), name);
    }
    int Read(const char* name, int index = 0) { return Property(Entry(name)).readInt(index); }
    void Write(const char* name, int value) { Property(Entry(name)).writeInt(value, 0); }
    // Reads as many values as the entry holds at the moment, so a comparison also checks the
    // length.
    std::vector<int> Array(const char* name) {
        std::vector<int> out;
        for (int i = 0; i < Property(Entry(name)).valueCount(); ++i)
            out.push_back(Read(name, i));
        return out;
    }
    uint8_t Pixel(int x, int y) const {
        return request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()[y * kImageWidth + x];
    }
};

TEST_F(DefectivePixelsStageTest, CalibrationFindsThePlantedPixelsAndTheNextRequestReplacesThem) {
    Write("Mode", 7);  // "Calibrate Hot And Cold Pixel"
    // The steps of a request are called one by one here, because "Mode" has to be read between
    // preparing and executing. The setting has already moved on to replacement while this request
    // still calibrates.
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Read("Mode"), 2);  // "Replace 3x3 median" once the calibration request is prepared
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    EXPECT_EQ(Pixel(ScenePlanter::hotX, ScenePlanter::hotY), 200);  // calibration leaves the image alone
    // Sorted by row: the cold pixel (row 2) first.
    EXPECT_EQ(Read("DefectivePixelsFound"), 2);
    EXPECT_EQ(Array("DefectivePixelOffsetX"), (std::vector<int>{ScenePlanter::coldX, ScenePlanter::hotX}));
    EXPECT_EQ(Array("DefectivePixelOffsetY"), (std::vector<int>{ScenePlanter::coldY, ScenePlanter::hotY}));

    // The neighbours of one colour all have the same level, so a median restores the planted
    // pixels exactly. Every pixel is compared, which also shows that nothing else was changed.
    Run();
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            EXPECT_EQ(Pixel(x, y), kLevel[ColourOf(x, y)]) << x << "," << y;
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiDefectivePixels)->GetChainPosition()), iprApplied);

    // A list written into the setting is what the next request replaces.
    Write("Mode", 1);
    // The calibration left two pixels. X is cut to one value and rewritten, and the count found
    // must follow without a request being run.
    Property x(Entry("DefectivePixelOffsetX")), y(Entry("DefectivePixelOffsetY"));
    x.setValueCount(1);
    x.writeInt(ScenePlanter::hotX, 0);
    y.writeInt(ScenePlanter::hotY, 0);
    EXPECT_EQ(Read("DefectivePixelsFound"), 1);
    Run();
    EXPECT_EQ(Pixel(ScenePlanter::hotX, ScenePlanter::hotY),
              kLevel[ColourOf(ScenePlanter::hotX, ScenePlanter::hotY)]);
    // The planter has set the cold pixel again, and as it is no longer listed it must keep its 30.
    EXPECT_EQ(Pixel(ScenePlanter::coldX, ScenePlanter::coldY), 30);

    // Reset empties the lists and switches off.
    Write("Mode", 3);
    EXPECT_EQ(Read("Mode"), 0);
    EXPECT_EQ(Read("DefectivePixelsFound"), 0);
    // Replacement is switched on, but with an empty list there is nothing to do, so the stage
    // reports that it was not active.
    Write("Mode", 2);
    Run();
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiDefectivePixels)->GetChainPosition()), iprNotActive);
}

TEST_F(DefectivePixelsStageTest, UpdateMergesTheStoredBlockIntoTheSettingsList) {
    Property x(Entry("DefectivePixelOffsetX")), y(Entry("DefectivePixelOffsetY"));
    x.setValueCount(1);
    x.writeInt(4, 0);
    y.writeInt(6, 0);
    // The block holds the pixels (4,6), (1,2) and (3,6), the first of which is already in the
    // settings. The merged list has three entries instead of four, sorted by row and then by
    // column: (1,2), (3,6), (4,6).
    const std::vector<uint8_t> payload = CFltDefectivePixel::PackPixelList({4, 1, 3}, {6, 2, 6});
    DeviceDataBlock(*driver_, DeviceDataBlock::kTagPlain).write(0, payload.data(), payload.size());
    driver_->GetFuncObject(foiDefectivePixels)->Update();
    EXPECT_EQ(Read("DefectivePixelsFound"), 3);
    EXPECT_EQ(Array("DefectivePixelOffsetX"), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Array("DefectivePixelOffsetY"), (std::vector<int>{2, 6, 6}));
}

TEST_F(DefectivePixelsStageTest, OffsetArraysKeepTheirLengthsTogether) {
    Property x(Entry("DefectivePixelOffsetX"));
    // Only X is resized and written, yet Y must end up with ten values as well.
    x.setValueCount(10);
    for (int i = 0; i < 10; ++i)
        x.writeInt(i, i);
    EXPECT_EQ(Read("DefectivePixelsFound"), 10);
    EXPECT_EQ(Property(Entry("DefectivePixelOffsetY")).valueCount(), 10);
    // A lower maximum cuts the stage's lists once they are loaded.
    Write("Mode", 1);
    Run();
    Write("DefectivePixelsMaxDetectionCount", 256);
    auto& stage = static_cast<CDefectivePixelsFunc&>(*driver_->GetFuncObject(foiDefectivePixels));
    EXPECT_EQ(stage.GetMaxDetectionCount(), 256);
    // The ten pixels lie well within the new maximum of 256, so all of them stay.
    EXPECT_EQ(stage.GetPixelCount(), 10u);
}

// A calibration request must reach its stage even where images are dropped; no other request asks for it.
TEST_F(DefectivePixelsStageTest, OnlyCalibrationRequestsMustBeProcessed) {
    struct Case {
        const char* list;
        int mode;
        bool mustProcess;
    };
    const Case cases[] = {
        {"DefectivePixelsFilter", 0, false}, {"DefectivePixelsFilter", 1, false},
        {"DefectivePixelsFilter", 2, false}, {"DefectivePixelsFilter", 8, false},
        {"DefectivePixelsFilter", 4, true},  {"DefectivePixelsFilter", 5, true},
        {"DefectivePixelsFilter", 6, true},  {"DefectivePixelsFilter", 7, true},
        {"DarkCurrentFilter", 1, false},     {"DarkCurrentFilter", 3, false},
        {"DarkCurrentFilter", 2, true},      {"FlatFieldFilter", 1, false},
        {"FlatFieldFilter", 3, false},       {"FlatFieldFilter", 2, true},
    };
    const int processing = childOf(driver_->GetBaseSetting(), "ImageProcessing");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " " + std::to_string(c.mode));
        // All three filters are switched off first, so the flag can only come from the one this
        // case sets.
        for (const char* list : {"DefectivePixelsFilter", "DarkCurrentFilter", "FlatFieldFilter"})
            Property(childOf(childOf(processing, list), "Mode")).writeInt(0, 0);
        Property(childOf(childOf(processing, c.list), "Mode")).writeInt(c.mode, 0);
        ASSERT_EQ(Prepare(), 0);
        // This is the same flag that the decoupler tests set by hand to keep a request from being
        // skipped.
        EXPECT_EQ(request_->GetPrepareRecord().intermediateBuffer, c.mustProcess);
        // The prepared request is carried through to its end before the next case prepares it
        // again.
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    }
}

// The device's list of 2000 pixels is more than the default maximum of 1024: value and maximum follow it.
TEST_F(DefectivePixelsStageTest, ALargerDeviceListRaisesTheMaximumDetectionCount) {
    PatternDevice& device = *driver_->patternDevice;
    device.defectListStored = true;
    // Gives 2000 different pixels, 100 columns in each of the rows 0 to 19, so that removing
    // duplicates cannot lower the count.
    for (int i = 0; i < 2000; ++i) {
        device.defectXs.push_back(i % 100);
        device.defectYs.push_back(i / 100);
    }
    const int maximum = Entry("DefectivePixelsMaxDetectionCount");
    // Index -1 addresses the entry's maximum and index 0 its value. With the value at 1024 and the
    // maximum at 1500, both have to rise to 2000, and each rise is logged separately.
    Property(maximum).writeInt(1500, -1);  // below the device's count: raised too
    DebugOutputCapture debug;
    auto& stage = static_cast<CDefectivePixelsFunc&>(*driver_->GetFuncObject(foiDefectivePixels));
    EXPECT_EQ(stage.ReadFromDevice(Entry("DefectivePixelReadFromDevice@i")), 0);
    EXPECT_EQ(stage.GetMaxDetectionCount(), 2000);
    EXPECT_EQ(Read("DefectivePixelsMaxDetectionCount"), 2000);
    EXPECT_EQ(Property(maximum).readInt(-1), 2000);
    EXPECT_EQ(Component(maximum).readInfo(FEAT_ATTR_MARK), 0);
    EXPECT_EQ(Read("DefectivePixelsFound"), 2000);
    EXPECT_EQ(stage.GetPixelCount(), 2000u);
    const std::string log = debug.text();
    EXPECT_NE(log.find("kz::CDefectivePixelsFunc::ReadFromDevice: Will automatically increase the value of "
                       "'DefectivePixelsMaxDetectionCount' from 1024 to 2000"),
              std::string::npos);
    EXPECT_NE(log.find("Will automatically increase the maximum value of 'DefectivePixelsMaxDetectionCount' "
                       "from 1500 to 2000"),
              std::string::npos);
    // Arrays of the device that differ in length change nothing.
    device.defectYs.pop_back();
    EXPECT_EQ(stage.ReadFromDevice(Entry("DefectivePixelReadFromDevice@i")), -2122);
    EXPECT_EQ(stage.GetPixelCount(), 2000u);
}

// Update turns replacement on when the device brought new pixels it does not hide itself, and only where
// the setting's "Mode" carries attribute 18.
TEST_F(DefectivePixelsStageTest, UpdateSwitchesToReplacementWhenTheDeviceListAddsPixels) {
    // The first case meets all the conditions and each of the others breaks exactly one, so each
    // condition is shown to count.
    struct Case {
        const char* name;
        bool devicePixels, deviceHandles;
        int attribute18, mode;
    };
    const Case cases[] = {
        {"new device pixels", true, false, 1, 2},
        {"the device replaces them itself", true, true, 1, 0},
        {"attribute 18 not set", true, false, 0, 0},
        {"no device pixels", false, false, 1, 0},
    };
    PatternDevice& device = *driver_->patternDevice;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Mode", 3);  // reset: empty lists, "Off"
        // Stays true even where the arrays are empty: the device then has a list, but one without
        // pixels.
        device.defectListStored = true;
        device.defectXs = c.devicePixels ? std::vector<int32_t>{3, 7} : std::vector<int32_t>{};
        device.defectYs = c.devicePixels ? std::vector<int32_t>{1, 2} : std::vector<int32_t>{};
        device.handlesDefectivePixels = c.deviceHandles;
        Component(Entry("Mode")).writeInfo(FEAT_ATTR_18, FEAT_REC_INTEGER, c.attribute18);
        driver_->GetFuncObject(foiDefectivePixels)->Update();
        EXPECT_EQ(Read("Mode"), c.mode);
        // The device's pixels are taken into the list in any case. Only the switch to mode 2
        // depends on the other conditions.
        EXPECT_EQ(Read("DefectivePixelsFound"), c.devicePixels ? 2 : 0);
    }
}

// The replacement routines walk the list in row order: a list written by hand is loaded sorted.
TEST_F(DefectivePixelsStageTest, ASettingsListIsLoadedSorted) {
    auto& stage = static_cast<CDefectivePixelsFunc&>(*driver_->GetFuncObject(foiDefectivePixels));
    Property x(Entry("DefectivePixelOffsetX")), y(Entry("DefectivePixelOffsetY"));
    x.setValueCount(3);
    // The pixels (5,2), (9,1), (3,2) must come back as (9,1), (3,2), (5,2): the row decides, then
    // the column. X and Y have to move together, or the pairs would be torn apart.
    const int xs[] = {5, 9, 3}, ys[] = {2, 1, 2};
    for (int i = 0; i < 3; ++i) {
        x.writeInt(xs[i], i);
        y.writeInt(ys[i], i);
    }
    // Besides loading the stage's list, Update puts the sorted order back into the settings, which
    // is where the arrays are read below.
    driver_->GetFuncObject(foiDefectivePixels)->Update();
    EXPECT_EQ(stage.GetPixelCount(), 3u);
    EXPECT_EQ(Array("DefectivePixelOffsetX"), (std::vector<int>{9, 3, 5}));
    EXPECT_EQ(Array("DefectivePixelOffsetY"), (std::vector<int>{1, 2, 2}));
}

// X and Y arrays that differ in length (a new value count calls no handler; settings files may hold such
// arrays): both are cut to the shorter, which is logged, by Update and by Execute.
TEST_F(DefectivePixelsStageTest, ArraysOfDifferentLengthAreCutToPairs) {
    auto& stage = static_cast<CDefectivePixelsFunc&>(*driver_->GetFuncObject(foiDefectivePixels));
    for (const char* where : {"Update", "Execute"}) {
        SCOPED_TRACE(where);
        Write("Mode", 3);  // reset
        Property x(Entry("DefectivePixelOffsetX")), y(Entry("DefectivePixelOffsetY"));
        x.setValueCount(3);
        // Writes the pixels (9,4), (7,4) and (5,4). After the cut to two Y values the pair with X
        // = 5 is the one that drops out.
        for (int i = 0; i < 3; ++i) {
            x.writeInt(9 - 2 * i, i);
            y.writeInt(4, i);
        }
        // Shortens Y alone. The check that follows makes sure X still has three values, without
        // which the test would prove nothing.
        Component(Entry("DefectivePixelOffsetY")).setValueCount(2);
        ASSERT_EQ(Property(Entry("DefectivePixelOffsetX")).valueCount(), 3);
        // The capture starts after the arrays are set up, so the message has to come from the call
        // under test.
        DebugOutputCapture debug;
        if (std::string(where) == "Update") {
            driver_->GetFuncObject(foiDefectivePixels)->Update();
        } else {
            Write("Mode", 2);
            Run();
        }
        // The message carries the name of the method that made the cut, which tells the two paths
        // apart.
        EXPECT_NE(debug.text().find(std::string("kz::CDefectivePixelsFunc::") + where +
                                    ": The defective pixel lists differ in length(3 X- and 2 Y-coordinates), "
                                    "both are cut to 2."),
                  std::string::npos)
            << debug.text();
        EXPECT_EQ(stage.GetPixelCount(), 2u);
    }
}

}  // namespace
}  // namespace kz::test
