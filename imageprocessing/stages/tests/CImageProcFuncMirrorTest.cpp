// The mirror stage over a real request: the global, channel-based and deprecated modes from the request's
// setting, checked on the pixels the chain delivers.
#include "imageprocessing/stages/CImageProcFuncMirror.h"

#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kz::test {
namespace {

constexpr int kOff = 0;
// The same numbers come back from GetChannelMirrorModes(), which the tests compare with literal
// arrays.
constexpr int kTopDown = 1;
constexpr int kLeftRight = 2;

// Gives the value expected at position i of a mirrored image with one byte per pixel: x is kept
// and row y is taken from row height - 1 - y, so the first row shows the last one.
uint8_t topDown(size_t i) {
    const size_t x = i % kImageWidth, y = i / kImageWidth;
    return pattern((kImageHeight - 1 - y) * kImageWidth + x);
}
// Keeps the row and counts x from the other end. With a width of 5, position 5 (x 0, y 1) takes
// its value from position 9.
uint8_t leftRight(size_t i) {
    const size_t x = i % kImageWidth, y = i / kImageWidth;
    return pattern(y * kImageWidth + kImageWidth - 1 - x);
}

class MirrorStageTest : public PipelineFixture {
protected:
    void SetUp() override {
        PipelineFixture::SetUp();
        stage_ = driver_->GetFuncObject(foiMirror);
        processing_ = childOf(driver_->GetBaseSetting(), "ImageProcessing");
        mirror_ = childOf(processing_, "Mirror");
    }
    void Set(const char* name, int value) { Property(childOf(mirror_, name)).writeInt(value, 0); }
    void SetChannel(int channel, int value) {
        const int channels = childOf(mirror_, "MirrorChannels");
        // The store names the channels from 0, matching the index in the filter's mode array:
        // SetChannel(1, ...) shows up as its second element.
        const int list = childOf(channels, ("Channel-" + std::to_string(channel)).c_str());
        Property(childOf(list, "MirrorMode")).writeInt(value, 0);
    }
    // This MirrorMode sits directly below ImageProcessing. The entry of the same name that
    // SetChannel() writes belongs to a single channel.
    void SetDeprecated(int value) { Property(childOf(processing_, "MirrorMode")).writeInt(value, 0); }
    CFltMirror& Filter() {
        return static_cast<CFltMirror&>(
            *static_cast<CImageProcFunc::CFilterData*>(stage_->GetData(request_->GetRequestNr()))->filter);
    }
    std::vector<uint8_t> Image() const {
        return Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer());
    }
    // Publishes the request's properties first, so call it after Run().
    int Status() {
        request_->UpdateRequestProperties();
        return PublishedStatus(stage_->GetChainPosition());
    }

    CFuncObj* stage_ = nullptr;
    int processing_ = -1;
    int mirror_ = -1;
};

TEST_F(MirrorStageTest, DefaultsPassTheImageUnchanged) {
    Run();
    EXPECT_EQ(Image(), Expected(pattern));
    EXPECT_EQ(Status(), CFltBase::statusNotActive);
}

TEST_F(MirrorStageTest, GlobalLeftRightMirrorsEveryRow) {
    Set("MirrorModeGlobal", kLeftRight);
    Run();
    EXPECT_EQ(Image(), Expected(leftRight));
    EXPECT_EQ(Status(), CFltBase::statusApplied);
    // The global mode is spread over the three channels.
    EXPECT_EQ(Filter().GetChannelMirrorModes(), (std::array<int32_t, 3>{2, 2, 2}));
    // An odd width keeps the Bayer parity.
    int parity = -1;
    EXPECT_TRUE(request_->GetImageLayout()->GetAttribute(CImageLayout2D::attrBayerParity, &parity));
    EXPECT_EQ(parity, kBayerParity);
}

TEST_F(MirrorStageTest, GlobalTopDownReversesTheRows) {
    Set("MirrorModeGlobal", kTopDown);
    Run();
    EXPECT_EQ(Image(), Expected(topDown));
}

// Setting channel 1 alone leaves channel 0 off, so the mono image does not change. The status is
// still applied, because one channel with a mode is enough to make the filter active.
TEST_F(MirrorStageTest, ChannelBasedTakesEachChannelsMode) {
    Set("MirrorOperationMode", 1);
    SetChannel(1, kTopDown);
    Run();
    EXPECT_EQ(Filter().GetChannelMirrorModes(), (std::array<int32_t, 3>{0, 1, 0}));
    EXPECT_EQ(Status(), CFltBase::statusApplied);
    // A mono image takes the mode of channel 0.
    EXPECT_EQ(Image(), Expected(pattern));
}

// With no channel mode set, the deprecated value is used for the three channels alike, even though
// the operation mode is channel-based.
TEST_F(MirrorStageTest, ChannelBasedWithAllChannelsOffFallsBackToTheDeprecatedMode) {
    Set("MirrorOperationMode", 1);
    SetDeprecated(kTopDown);
    Run();
    EXPECT_EQ(Filter().GetChannelMirrorModes(), (std::array<int32_t, 3>{1, 1, 1}));
    EXPECT_EQ(Image(), Expected(topDown));
}

TEST_F(MirrorStageTest, GlobalOffReadsTheDeprecatedModeOnlyWhenTheStoreSaysSo) {
    SetDeprecated(kLeftRight);
    // The store's own information decides whether the fallback applies. The test reads it and
    // expects the matching result, so it holds for either answer.
    const bool fallback = Component(childOf(mirror_, "MirrorModeGlobal")).readInfo(18) != 0;
    Run();
    EXPECT_EQ(Image(), fallback ? Expected(leftRight) : Expected(pattern));
    EXPECT_EQ(Status(), fallback ? CFltBase::statusApplied : CFltBase::statusNotActive);
}

// The failure code set on the pattern device must come back from Prepare() unchanged. The mirror
// setting is on, yet the filter stays inactive with its modes at 0, which shows that the stage did
// not configure it.
TEST_F(MirrorStageTest, APredecessorsFailureLeavesTheFilterAsItWas) {
    Set("MirrorModeGlobal", kLeftRight);
    driver_->patternDevice->prepareResult = -2100;
    EXPECT_EQ(Prepare(), -2100);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(Filter().GetChannelMirrorModes(), (std::array<int32_t, 3>{0, 0, 0}));
}

}  // namespace
}  // namespace kz::test
