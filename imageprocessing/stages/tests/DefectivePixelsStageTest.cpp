#include "driver/DeviceDataBlock.h"
#include "foundation/Property.h"
#include "imageprocessing/filters/CFltDefectivePixel.h"
#include "imageprocessing/stages/CDefectivePixelsFunc.h"
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

using kzKESTO::acquire::iprApplied;
using kzKESTO::acquire::iprNotActive;

constexpr int kPlanterId = 30;
// Colour levels of the scene: G, R, B (parity 2: B at even rows and columns).
constexpr uint8_t kLevel[3] = {100, 150, 60};

int ColourOf(int x, int y) {
    const int index = kBayerParity ^ (x & 1) ^ (2 * (y & 1));
    return index == 3 ? 0 : index;
}

// Replaces the device's pattern with an even Bayer scene holding one hot R pixel and one cold G pixel.
class ScenePlanter : public CFuncObj {
public:
    explicit ScenePlanter(CDriver& driver) : CFuncObj(driver, "ScenePlanter") {}
    int Execute(CProcHead& request) override {
        CImageLayout2D* image = request.GetImageLayout();
        uint8_t* data = image->GetBuffer()->GetAlignedPointer();
        for (int y = 0; y < kImageHeight; ++y)
            for (int x = 0; x < kImageWidth; ++x)
                data[y * kImageWidth + x] = kLevel[ColourOf(x, y)];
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
        driver_->InsertCustomFuncObject(
            {std::make_unique<ScenePlanter>(*driver_), foiFormatReinterpreter, kPlanterId});
    }
    int Entry(const char* name) {
        return childOf(
            childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), "DefectivePixelsFilter"), name);
    }
    int Read(const char* name, int index = 0) { return Property(Entry(name)).readInt(index); }
    void Write(const char* name, int value) { Property(Entry(name)).writeInt(value, 0); }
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
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Read("Mode"), 2);  // "Replace 3x3 median" once the calibration request is prepared
    ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
    ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    EXPECT_EQ(Pixel(ScenePlanter::hotX, ScenePlanter::hotY), 200);  // calibration leaves the image alone
    // Sorted by row: the cold pixel (row 2) first.
    EXPECT_EQ(Read("DefectivePixelsFound"), 2);
    EXPECT_EQ(Array("DefectivePixelOffsetX"), (std::vector<int>{ScenePlanter::coldX, ScenePlanter::hotX}));
    EXPECT_EQ(Array("DefectivePixelOffsetY"), (std::vector<int>{ScenePlanter::coldY, ScenePlanter::hotY}));

    Run();
    for (int y = 0; y < kImageHeight; ++y)
        for (int x = 0; x < kImageWidth; ++x)
            EXPECT_EQ(Pixel(x, y), kLevel[ColourOf(x, y)]) << x << "," << y;
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiDefectivePixels)->GetChainPosition()), iprApplied);

    // A list written into the setting is what the next request replaces.
    Write("Mode", 1);
    Property x(Entry("DefectivePixelOffsetX")), y(Entry("DefectivePixelOffsetY"));
    x.setValueCount(1);
    x.writeInt(ScenePlanter::hotX, 0);
    y.writeInt(ScenePlanter::hotY, 0);
    EXPECT_EQ(Read("DefectivePixelsFound"), 1);
    Run();
    EXPECT_EQ(Pixel(ScenePlanter::hotX, ScenePlanter::hotY),
              kLevel[ColourOf(ScenePlanter::hotX, ScenePlanter::hotY)]);
    EXPECT_EQ(Pixel(ScenePlanter::coldX, ScenePlanter::coldY), 30);

    // Reset empties the lists and switches off.
    Write("Mode", 3);
    EXPECT_EQ(Read("Mode"), 0);
    EXPECT_EQ(Read("DefectivePixelsFound"), 0);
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
    const std::vector<uint8_t> payload = CFltDefectivePixel::PackPixelList({4, 1, 3}, {6, 2, 6});
    DeviceDataBlock(*driver_, DeviceDataBlock::kTagPlain).write(0, payload.data(), payload.size());
    driver_->GetFuncObject(foiDefectivePixels)->Update();
    EXPECT_EQ(Read("DefectivePixelsFound"), 3);
    EXPECT_EQ(Array("DefectivePixelOffsetX"), (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(Array("DefectivePixelOffsetY"), (std::vector<int>{2, 6, 6}));
}

TEST_F(DefectivePixelsStageTest, OffsetArraysKeepTheirLengthsTogether) {
    Property x(Entry("DefectivePixelOffsetX"));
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
    EXPECT_EQ(stage.GetPixelCount(), 10u);
}

}  // namespace
}  // namespace kz::test
