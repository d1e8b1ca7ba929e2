// The watermark stage over a real request: switched on in the request's setting it hands its properties to
// the filter and the application receives the marked image; its handler shows each user value in its mode.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "imageprocessing/filters/CFltWatermark.h"
#include "imageprocessing/stages/CImageProcFuncWatermark.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kFlagInvisible = 16;

// Works on the watermark stage of the standard pipeline. Set writes to the base setting, Prepare
// or Run carries the values to the filter, and Hidden reads the flags that the stage's handler
// maintains in the same setting.
class WatermarkStageTest : public PipelineFixture {
protected:
    static int Entry(int setting, const char* name) {
        return childOf(childOf(childOf(setting, "ImageProcessing"), "WatermarkGenerator"), name);
    }
    // The index selects one value of a property that holds several, such as the four components of
    // WatermarkColorUser.
    void Set(const char* name, int value, int index = 0) {
        Property(Entry(driver_->GetBaseSetting(), name)).writeInt(value, index);
    }
    CFltWatermark& Filter() {
        // Unchecked casts that rely on foiWatermark being a CImageProcFuncWatermark, whose data
        // holds a CFltWatermark.
        auto* data =
            static_cast<CImageProcFuncWatermark::CData*>(driver_->GetFuncObject(foiWatermark)->GetData(0));
        return static_cast<CFltWatermark&>(*data->filter);
    }
    int16_t Position() const { return driver_->GetFuncObject(foiWatermark)->GetChainPosition(); }
    bool Hidden(const char* name) const {
        return (Component(Entry(driver_->GetBaseSetting(), name)).flags() & kFlagInvisible) != 0;
    }
};

TEST_F(WatermarkStageTest, OffByDefaultAddsNoBufferAndPassesTheImage) {
    Run();
    // Nothing was switched on, so the stage must neither ask for a buffer nor change a byte.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprNotActive);
}

// 13 x 7 Mono8 with the defaults: the crossing at (6, 3), one pixel thick, a quarter of the range added
// by each bar; in place, so no buffer is added.
TEST_F(WatermarkStageTest, OnWithDefaultsDeliversTheCentredCrossHair) {
    Set("WatermarkEnable", 1);
    Run();
    EXPECT_TRUE(Filter().IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono8);
    EXPECT_EQ(Filter().GetLayout(), CFltWatermark::wlCrossHair);
    EXPECT_EQ(Filter().GetPositionMode(), CFltWatermark::wpmCentered);
    EXPECT_EQ(Filter().GetColorMode(), CFltWatermark::wcmStandard);
    EXPECT_EQ(Filter().GetThicknessMode(), CFltWatermark::wtmStandard);
    EXPECT_EQ(Filter().GetThickness(), 1);
    std::vector<uint8_t> expected = Expected(pattern);
    for (int y = 0; y < kImageHeight; ++y) {
        for (int x = 0; x < kImageWidth; ++x) {
            // Counts the bars that cover the pixel: 1 in column 6 or row 3, 2 at the crossing, 0
            // elsewhere. A bar adds 64, a quarter of 256, so the crossing gets 128.
            const int times = int(x == 6) + int(y == 3);
            uint8_t& v = expected[size_t(y) * kImageWidth + size_t(x)];
            v = uint8_t(v + 64 * times);
        }
    }
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), expected);
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprApplied);
}

TEST_F(WatermarkStageTest, PrepareHandsOverTheSettingsValues) {
    struct Case {
        int positionMode, x, y, thicknessMode, thicknessUser;
        int expectedThickness;
    } cases[] = {
        {0, 0, 0, 0, 20, 1},   // Standard thickness: 1 whatever the user value
        {1, 4, 5, 1, 20, 20},  // User thickness
        {0, 9, 2, 1, 3, 3},    // the user position handed over in mode Centered too
    };
    Set("WatermarkEnable", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.positionMode << " " << c.thicknessMode << " " << c.thicknessUser);
        Set("WatermarkPositionMode", c.positionMode);
        Set("WatermarkPositionUserX", c.x);
        Set("WatermarkPositionUserY", c.y);
        Set("WatermarkThicknessMode", c.thicknessMode);
        Set("WatermarkThicknessUser", c.thicknessUser);
        // The values are handed over again by each Prepare, so nothing of the previous case may
        // remain: the third case must bring the thickness from 20 down to 3.
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(Filter().GetPositionMode(), c.positionMode);
        EXPECT_EQ(Filter().GetUserX(), c.x);
        EXPECT_EQ(Filter().GetUserY(), c.y);
        EXPECT_EQ(Filter().GetThicknessMode(), c.thicknessMode);
        EXPECT_EQ(Filter().GetThickness(), c.expectedThickness);
    }
}

// The user colours reach the filter in colour mode User only; another mode keeps what the filter had.
TEST_F(WatermarkStageTest, UserColoursAreHandedOverInModeUser) {
    Set("WatermarkEnable", 1);
    // Mode 2 is wcmUser, in which all four components are taken over.
    Set("WatermarkColorMode", 2);
    const int values[] = {0x10, 0x20, 0x30, 0x40};
    for (int i = 0; i < 4; ++i)
        Set("WatermarkColorUser", values[i], i);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Filter().GetColorMode(), CFltWatermark::wcmUser);
    EXPECT_EQ(Filter().GetUserColor(), (std::array<int32_t, 4>{0x10, 0x20, 0x30, 0x40}));
    Set("WatermarkColorMode", 1);
    // Changed after leaving mode User, so 0x99 must not show up in the filter: the first component
    // stays 0x10 although the setting now differs.
    Set("WatermarkColorUser", 0x99, 0);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(Filter().GetColorMode(), CFltWatermark::wcmInverted);
    EXPECT_EQ(Filter().GetUserColor(), (std::array<int32_t, 4>{0x10, 0x20, 0x30, 0x40}));
}

TEST_F(WatermarkStageTest, OnNarrowsTheCandidatesToTheFiltersFormats) {
    Set("WatermarkEnable", 1);
    // A mixed list of mono, YUV and RGB formats. The check covers those that are left after
    // Prepare; which of the four they are is not laid down.
    ASSERT_EQ(Prepare({ibpfMono12Packed_V2, ibpfMono12, ibpfYUV411_UYYVYY_Packed, ibpfRGB888Packed}), 0);
    for (int32_t format : request_->GetPrepareRecord().candidateFormats)
        EXPECT_EQ(Filter().GetSupportedFormats().count(format), 1u) << format;
}

TEST_F(WatermarkStageTest, TheHandlerShowsEachUserValueInItsModeWhileOn) {
    const char* modes[] = {"WatermarkLayout", "WatermarkPositionMode", "WatermarkColorMode",
                           "WatermarkThicknessMode"};
    // The switch is off by default. Turning it on first makes the following write of 0 a real
    // change for the handler to act on.
    Set("WatermarkEnable", 1);
    Set("WatermarkEnable", 0);
    for (const char* m : modes)
        EXPECT_TRUE(Hidden(m)) << m;
    Set("WatermarkEnable", 1);
    for (const char* m : modes)
        EXPECT_FALSE(Hidden(m)) << m;
    // With the stage on, a user value still stays hidden until its own mode selects it. Position
    // and thickness need mode 1, the colour mode 2.
    EXPECT_TRUE(Hidden("WatermarkPositionUserX"));
    Set("WatermarkPositionMode", 1);
    EXPECT_FALSE(Hidden("WatermarkPositionUserX"));
    EXPECT_FALSE(Hidden("WatermarkPositionUserY"));
    EXPECT_TRUE(Hidden("WatermarkColorUser"));
    Set("WatermarkColorMode", 2);
    EXPECT_FALSE(Hidden("WatermarkColorUser"));
    EXPECT_TRUE(Hidden("WatermarkThicknessUser"));
    Set("WatermarkThicknessMode", 1);
    EXPECT_FALSE(Hidden("WatermarkThicknessUser"));
    // The three modes still select the user values here, so the main switch has to override them.
    Set("WatermarkEnable", 0);
    for (const char* name : {"WatermarkPositionUserX", "WatermarkColorUser", "WatermarkThicknessUser"})
        EXPECT_TRUE(Hidden(name)) << name;
}

}  // namespace
}  // namespace kz::test
