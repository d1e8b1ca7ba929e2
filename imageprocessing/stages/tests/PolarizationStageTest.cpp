// The polarisation stage over a real request: switched on in the request's setting it hands its filter one
// parameter block and the format that reaches it, announces the mono format of that format's depth, and
// the application receives the rearranged image; its handlers show what the mode uses and keep the channel
// index within the window.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "foundation/Property.h"
#include "imageprocessing/filters/CFltPolarizedDataExtraction.h"
#include "imageprocessing/stages/CImageProcFuncPolarizedDataExtraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using Block = CFltPolarizedDataExtraction::ParameterBlock;

// Each test writes entries of the polarisation list in the base setting, prepares or runs the
// fixture's request and then inspects the filter, the prepare record or the delivered image.
// Settings reach the filter only through Prepare, so a test that changes an entry prepares again
// before it looks at the parameter block. Tests of the handlers need no request, as writing an
// entry already updates flags and maxima. Published statuses are read after
// UpdateRequestProperties. The expected pixels are computed from the device pattern, independently
// of the filter.
constexpr int kFlagInvisible = 16;

class PolarizationStageTest : public PipelineFixture {
protected:
    // Takes the setting as an argument, so the same path of lists can be looked up below any
    // setting; the helpers here pass the base setting.
    static int Entry(int setting, const char* name) {
        return childOf(childOf(childOf(setting, "ImageProcessing"), "PolarizedDataExtraction"), name);
    }
    void Set(const char* name, int value, int index = 0) {
        Property(Entry(driver_->GetBaseSetting(), name)).writeInt(value, index);
    }
    // The index also selects a property's special values: with kValueIndexMax the call returns the
    // entry's current maximum instead of its value.
    int Get(const char* name, int index = 0) const {
        return Property(Entry(driver_->GetBaseSetting(), name)).readInt(index);
    }
    // Gives the filter held by data object 0 of the stage, whose activity, input format and
    // parameter block the tests compare. The casts are unchecked, so the stage behind this id must
    // be the polarisation stage.
    CFltPolarizedDataExtraction& Filter() {
        auto* data = static_cast<CImageProcFuncPolarizedDataExtraction::CData*>(
            driver_->GetFuncObject(foiPolarizedDataExtraction)->GetData(0));
        return static_cast<CFltPolarizedDataExtraction&>(*data->filter);
    }
    int16_t Position() const {
        return driver_->GetFuncObject(foiPolarizedDataExtraction)->GetChainPosition();
    }
    // Tests one bit only, so other flags of the entry do not influence the answer.
    bool Hidden(const char* name) const {
        return (Component(Entry(driver_->GetBaseSetting(), name)).flags() & kFlagInvisible) != 0;
    }
    int Flags(const char* name) const { return Component(Entry(driver_->GetBaseSetting(), name)).flags(); }
    // The image the request delivers: its size, format and plane-0 bytes row by row.
    std::vector<uint8_t> Delivered(int bytesPerRow, int rows) const {
        const CImageLayout2D* image = request_->GetImageLayout();
        const unsigned char* data = image->GetBuffer()->GetAlignedPointer();
        // Rows are taken at the layout's line pitch but cut to bytesPerRow, so padding at the end
        // of a line never enters the comparison.
        std::vector<uint8_t> out;
        for (int y = 0; y < rows; ++y)
            out.insert(out.end(), data + size_t(y) * size_t(image->GetLinePitch(0)),
                       data + size_t(y) * size_t(image->GetLinePitch(0)) + size_t(bytesPerRow));
        return out;
    }
};

TEST_F(PolarizationStageTest, OffByDefaultPassesTheImageAndTheFormat) {
    Run();
    // A stage that is off adds nothing to the deferral count; with the stage on, the next test
    // expects 1.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(request_->GetPrepareRecord().currentFormat, ibpfMono8);
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprNotActive);
}

// 13 x 7 in Vertical: 6 columns, three window rows per position, the last two of 14 rows written 0.
TEST_F(PolarizationStageTest, OnWithDefaultsDeliversTheVerticalBlocks) {
    Set("PolarizedDataExtractionEnable", 1);
    Run();
    EXPECT_TRUE(Filter().IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
    // The block's order is mode, interpolation, window width, window height, channel column,
    // channel row, lower limit, upper limit. With nothing but the enable written, these are the
    // defaults.
    EXPECT_EQ(Filter().GetParameterBlock(), (Block{0, 0, 2, 2, 0, 0, 0, 255}));
    EXPECT_EQ(Filter().GetInputFormat(), ibpfMono8);
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetFormat(), ibpfMono8);
    // A 2 x 2 window fits six times into 13 columns and three times into 7 rows; the odd column
    // and row are dropped. Four positions of three rows fill 12 of the 14 output rows.
    ASSERT_EQ(image->GetWidth(), 6);
    ASSERT_EQ(image->GetHeight(), 14);
    std::vector<uint8_t> expected;
    for (int y = 0; y < 14; ++y) {
        // k is the position within the window and r the window row. For y = 10, k is 3 and r is 1,
        // so column x comes from source row 2 * 1 + 1 = 3 and source column 2x + 1. Rows 12 and 13
        // give k = 4 and are expected to be 0.
        const int k = y / 3, r = y % 3;
        for (int x = 0; x < 6; ++x)
            expected.push_back(k < 4 ? pattern(size_t(2 * r + k / 2) * kImageWidth + size_t(2 * x + k % 2))
                                     : 0);
    }
    EXPECT_EQ(Delivered(6, 14), expected);
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprApplied);
}

// Prepare is enough here, because the format is announced in the prepare record before any image
// exists. The device's format changes between rounds, so a format kept from the round before would
// show.
TEST_F(PolarizationStageTest, TheAnnouncedFormatIsTheMonoFormatOfTheInputsDepth) {
    Set("PolarizedDataExtractionEnable", 1);
    for (int format : {ibpfMono12, ibpfMono16, ibpfMono8}) {
        driver_->patternDevice->format = format;
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(Filter().GetInputFormat(), format);
        EXPECT_EQ(request_->GetPrepareRecord().currentFormat, format);
    }
}

// The setting holds one channel index, the block holds a column and a row: index % width and index
// / width. Index 11 in a 4 x 4 window becomes column 3 and row 2, and index 2 in a 1 x 3 window
// becomes column 0 and row 2.
TEST_F(PolarizationStageTest, PrepareHandsOverTheParameterBlock) {
    struct Case {
        int mode, interpolation, width, height, index, lower, upper;
        Block expected;
    } cases[] = {
        {0, 0, 2, 2, 0, 0, 255, {0, 0, 2, 2, 0, 0, 0, 255}},
        {2, 0, 3, 2, 4, 0, 255, {2, 0, 3, 2, 1, 1, 0, 255}},  // index 4 in a 3 x 2 window: column 1, row 1
        {2, 1, 4, 4, 11, 0, 255, {2, 1, 4, 4, 3, 2, 0, 255}},
        {4, 0, 1, 3, 2, 10, 65535, {4, 0, 1, 3, 0, 2, 10, 65535}},
        {8, 0, 2, 2, 3, 5, 7, {8, 0, 2, 2, 1, 1, 5, 7}},
    };
    Set("PolarizedDataExtractionEnable", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " window " << c.width << "x" << c.height);
        Set("PolarizedDataExtractionMode", c.mode);
        Set("PolarizedDataExtractionInterpolationMode", c.interpolation);
        // The window is written before the index because it determines the index's maximum: index
        // 11 lies above the 3 that a 2 x 2 window allows.
        Set("PolarizedDataExtractionWindowWidth", c.width);
        Set("PolarizedDataExtractionWindowHeight", c.height);
        Set("PolarizedDataExtractionChannelIndex", c.index);
        Set("PolarizedDataExtractionLowerLimit", c.lower);
        Set("PolarizedDataExtractionUpperLimit", c.upper);
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(Filter().GetParameterBlock(), c.expected);
    }
}

// The maximum is width * height - 1, so the default 2 x 2 window gives 3 and a 3 x 2 window gives
// 5.
TEST_F(PolarizationStageTest, TheWindowSetsTheChannelIndexsMaximumButNotItsValue) {
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex", kValueIndexMax), 3);
    Set("PolarizedDataExtractionWindowWidth", 3);
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex", kValueIndexMax), 5);
    Set("PolarizedDataExtractionChannelIndex", 4);
    // Shrinking to 3 x 1 lowers the maximum to 2, below the stored 4. The value still reads 4, so
    // code that uses the index cannot rely on it being within the window.
    Set("PolarizedDataExtractionWindowHeight", 1);
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex", kValueIndexMax), 2);
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex"), 4);
    Set("PolarizedDataExtractionWindowWidth", 4);
    Set("PolarizedDataExtractionWindowHeight", 4);
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex", kValueIndexMax), 15);
}

// The interpolation mode shows for modes 0 and 2, the channel index for mode 2 alone and the two
// limits for mode 4 alone. Modes 3 and 8 leave just the mode itself visible.
TEST_F(PolarizationStageTest, TheHandlerShowsWhatTheModeUses) {
    const char* entries[] = {"PolarizedDataExtractionMode", "PolarizedDataExtractionInterpolationMode",
                             "PolarizedDataExtractionChannelIndex", "PolarizedDataExtractionLowerLimit",
                             "PolarizedDataExtractionUpperLimit"};
    struct Case {
        int enable, mode;
        bool hidden[5];  // in the order of entries
    } cases[] = {
        {1, 0, {false, false, true, true, true}},   // Vertical
        {1, 2, {false, false, false, true, true}},  // ExtractSingle
        {1, 4, {false, true, true, false, false}},  // MeanValue: the limits only
        {1, 3, {false, true, true, true, true}},   {1, 8, {false, true, true, true, true}},
        {0, 2, {true, true, true, true, true}},  // Off hides all of them
        {0, 4, {true, true, true, true, true}},
    };
    // The flags are captured before the first change, so the loop can check that no combination of
    // enable and mode touches the window entries in any bit, not merely in the invisible one.
    const int widthFlags = Flags("PolarizedDataExtractionWindowWidth");
    const int heightFlags = Flags("PolarizedDataExtractionWindowHeight");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "enable " << c.enable << " mode " << c.mode);
        Set("PolarizedDataExtractionMode", c.mode);
        Set("PolarizedDataExtractionEnable", c.enable);
        for (size_t i = 0; i < std::size(entries); ++i)
            EXPECT_EQ(Hidden(entries[i]), c.hidden[i]) << entries[i];
        EXPECT_EQ(Flags("PolarizedDataExtractionWindowWidth"), widthFlags);
        EXPECT_EQ(Flags("PolarizedDataExtractionWindowHeight"), heightFlags);
    }
    // The interpolation mode's own change runs the handler too.
    Set("PolarizedDataExtractionEnable", 1);
    // Here the enable is already on and the mode is written last, the reverse of the loop's order.
    // Mode 4 from the last case had kept the interpolation entry hidden until this write.
    Set("PolarizedDataExtractionMode", 1);
    EXPECT_FALSE(Hidden("PolarizedDataExtractionInterpolationMode"));
}

TEST_F(PolarizationStageTest, OnNarrowsTheCandidatesToTheFiltersFormats) {
    Set("PolarizedDataExtractionEnable", 1);
    // The list mixes packed, unpacked and colour formats; whatever remains of it after Prepare
    // must be in the filter's own set.
    ASSERT_EQ(Prepare({ibpfMono12Packed_V2, ibpfMono12, ibpfRGB888Packed, ibpfMono16}), 0);
    for (int32_t format : request_->GetPrepareRecord().candidateFormats)
        EXPECT_EQ(Filter().GetSupportedFormats().count(format), 1u) << format;
}

TEST_F(PolarizationStageTest, APredecessorsFailureLeavesTheFilterAsItWas) {
    Set("PolarizedDataExtractionEnable", 1);
    // A mode other than the initial 0 makes a premature configuration visible: had the stage set
    // up its filter before asking its predecessor, the block would start with 7.
    Set("PolarizedDataExtractionMode", 7);
    driver_->patternDevice->prepareResult = -2100;
    EXPECT_EQ(Prepare(), -2100);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(Filter().GetParameterBlock()[0], 0);
    // The count stays at 0 as well, so the failed Prepare left no trace of this stage in the
    // request.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
}

// The window handler keeps the channel index when the window shrinks: index 3 in a 1 x 2 window asks for
// row 3, and the filter takes the window's last row instead of reading below the image.
TEST_F(PolarizationStageTest, AChannelIndexBeyondAShrunkWindowTakesItsLastRow) {
    Set("PolarizedDataExtractionEnable", 1);
    Set("PolarizedDataExtractionMode", 2);
    Set("PolarizedDataExtractionChannelIndex", 3);
    // The index is written while the window is still 2 x 2 and 3 is its maximum. The narrower
    // window then allows only 0 and 1, but the stored 3 remains.
    Set("PolarizedDataExtractionWindowWidth", 1);
    EXPECT_EQ(Get("PolarizedDataExtractionChannelIndex"), 3);
    Run();
    // The block carries row 3 / 1 = 3 although the window has two rows, so the stage hands the
    // index on unlimited and the filter does the limiting.
    EXPECT_EQ(Filter().GetParameterBlock(), (Block{2, 0, 1, 2, 0, 3, 0, 255}));
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetWidth(), kImageWidth);
    ASSERT_EQ(image->GetHeight(), kImageHeight / 2);
    std::vector<uint8_t> expected;
    // The last row of each 1 x 2 window is source row 2r + 1, so the three output rows are the
    // source rows 1, 3 and 5 at full width.
    for (int r = 0; r < kImageHeight / 2; ++r)
        for (int x = 0; x < kImageWidth; ++x)
            expected.push_back(pattern(size_t(2 * r + 1) * kImageWidth + size_t(x)));
    EXPECT_EQ(Delivered(kImageWidth, kImageHeight / 2), expected);
}

// The stages behind see the pseudo-colour image as it arrives: half size, planar RGB, no mosaic.
TEST_F(PolarizationStageTest, PseudoColourDeliversPlanarRgbOfHalfSize) {
    Set("PolarizedDataExtractionEnable", 1);
    Set("PolarizedDataExtractionMode", 8);
    Run();
    const CImageLayout2D* image = request_->GetImageLayout();
    EXPECT_EQ(image->GetFormat(), ibpfRGB888Planar);
    // Integer division drops the odd column and row: 13 x 7 becomes 6 x 3.
    EXPECT_EQ(image->GetWidth(), kImageWidth / 2);
    EXPECT_EQ(image->GetHeight(), kImageHeight / 2);
    // The attribute must be gone, because a stage behind that still found a parity would treat the
    // planar image as a mosaic.
    EXPECT_FALSE(image->HasAttribute(CImageLayout2D::attrBayerParity));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprApplied);
}

}  // namespace
}  // namespace kz::test
