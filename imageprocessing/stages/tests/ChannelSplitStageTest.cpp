// The channel split stage over a real request: switched on in the request's setting it hands mode, channel
// and deinterlacing to its filter, announces the mono format the split delivers, counts the destination
// the filter needs, and the application receives the split image; its handler shows what the mode uses.
#include "imageprocessing/stages/CImageProcFuncChannelSplit.h"

#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// A bit mask for the component's flags, so it is tested with & and not compared for equality.
constexpr int kFlagInvisible = 16;

class ChannelSplitStageTest : public PipelineFixture {
protected:
    // The request's road up to this stage only, so that no stage behind it narrows the candidates.
    int PrepareUpToTheStage(std::vector<int32_t> candidates) {
        request_->BindRequestControl(driver_->baseControl);
        request_->PrepareAcquisition();
        // Set after PrepareAcquisition() and directly before the stage's own Prepare(), so the
        // stage narrows exactly the list the test passed in.
        request_->GetPrepareRecord().candidateFormats = std::move(candidates);
        return driver_->GetFuncObject(foiChannelSplit)->Prepare(*request_);
    }
    static int Entry(int setting, const char* name) {
        return childOf(childOf(childOf(setting, "ImageProcessing"), "ChannelSplit"), name);
    }
    void Set(const char* name, int value) {
        Property(Entry(driver_->GetBaseSetting(), name)).writeInt(value, 0);
    }
    // Reads the flag from the base setting, the same one Set() writes to, so it shows the effect
    // of the latest write without a request being prepared.
    bool Hidden(const char* name) const {
        return (Component(Entry(driver_->GetBaseSetting(), name)).flags() & kFlagInvisible) != 0;
    }
    // The filter from this request's data. Its values are those of the last Prepare(), not of a
    // later Set().
    CFltChannelSplit& Filter() {
        auto* data = static_cast<CImageProcFuncChannelSplit::CData*>(
            driver_->GetFuncObject(foiChannelSplit)->GetData(request_->GetRequestNr()));
        return static_cast<CFltChannelSplit&>(*data->filter);
    }
    int Status() {
        request_->UpdateRequestProperties();
        return PublishedStatus(driver_->GetFuncObject(foiChannelSplit)->GetChainPosition());
    }
};

// ibpfMono32 is the probe: the switched-on stage removes it from the candidates, so finding it
// still there shows that the filter's format list was not applied.
TEST_F(ChannelSplitStageTest, OffNarrowsNothingCountsNothingAndKeepsTheFormat) {
    driver_->patternDevice->format = ibpfRGB888Packed;
    const std::vector<int32_t> candidates = {ibpfMono32, ibpfRGB888Packed, ibpfMono8};
    ASSERT_EQ(PrepareUpToTheStage(candidates), 0);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(request_->GetPrepareRecord().currentFormat, ibpfRGB888Packed);
    const std::vector<int32_t>& now = request_->GetPrepareRecord().candidateFormats;
    EXPECT_NE(std::find(now.begin(), now.end(), ibpfMono32), now.end());
}

TEST_F(ChannelSplitStageTest, OnAnnouncesTheMonoFormatOfTheChannelDepth) {
    Set("ChannelSplitEnable", 1);
    Set("ChannelSplitMode", 2);
    Set("ChannelSplitChannelIndex", 3);
    Set("ChannelSplitDeinterlaceEnable", 1);
    struct Case {
        int arriving, announced;
    };
    // Color formats become the mono format with the same bits per channel: 12-bit RGB gives
    // ibpfMono12, 10-bit YUV gives ibpfMono10. The mono inputs, packed ones included, are
    // announced as they arrived.
    for (const Case& c : {Case{ibpfRGB888Packed, ibpfMono8}, Case{ibpfRGB121212Packed, ibpfMono12},
                          Case{ibpfYUV422_10Packed, ibpfMono10}, Case{ibpfMono16, ibpfMono16},
                          Case{ibpfMono12Packed_V1, ibpfMono12Packed_V1}}) {
        driver_->patternDevice->format = c.arriving;
        // The same request is prepared once per case, so the count is put back to 0 to make the
        // expected 1 the contribution of this round alone.
        request_->SetUserBufferDeferralCount(0);
        ASSERT_EQ(PrepareUpToTheStage({ibpfMono32, c.arriving}), 0);
        EXPECT_EQ(request_->GetPrepareRecord().currentFormat, c.announced)
            << CImageLayout2D::GetPixelFormatAsString(c.arriving);
        EXPECT_TRUE(Filter().IsActive());
        EXPECT_EQ(Filter().GetInputFormat(), c.arriving);
        EXPECT_EQ(Filter().GetMode(), CFltChannelSplit::csmExtractSingle);
        // The index is handed on as it was set, also for formats with fewer than four channels.
        EXPECT_EQ(Filter().GetChannelIndex(), 3);
        EXPECT_TRUE(Filter().GetDeinterlace());
        EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
        const std::vector<int32_t>& now = request_->GetPrepareRecord().candidateFormats;
        EXPECT_EQ(std::find(now.begin(), now.end(), ibpfMono32), now.end()) << "narrowed to the filter's";
    }
}

// Planar data already has its planes one below the other, which is the layout the default mode
// delivers, so no destination buffer is needed. Mode 1 arranges the channels differently and needs
// one.
TEST_F(ChannelSplitStageTest, PlanarRGBVerticalCountsNoDestinationForThisRequestsFormat) {
    Set("ChannelSplitEnable", 1);
    driver_->patternDevice->format = ibpfRGB888Planar;
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    Set("ChannelSplitMode", 1);
    ASSERT_EQ(Prepare(), 0);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
}

TEST_F(ChannelSplitStageTest, DeliversTheChannelsOneBelowTheOther) {
    Set("ChannelSplitEnable", 1);
    driver_->patternDevice->format = ibpfRGB888Packed;
    Run();
    EXPECT_EQ(Status(), CFltBase::statusApplied);
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetFormat(), ibpfMono8);
    ASSERT_EQ(image->GetWidth(), kImageWidth);
    // The three channels are stacked as full-size blocks, so the width stays and the height
    // triples.
    ASSERT_EQ(image->GetHeight(), 3 * kImageHeight);
    const unsigned char* data = image->GetBuffer()->GetAlignedPointer();
    // Mismatches are counted and checked once at the end, so a wrong image gives one failure with
    // a number instead of one per pixel.
    size_t wrong = 0;
    for (int block = 0; block < 3; ++block) {
        // For pixel i = 4, block 0 must hold source byte 3 * 4 + 2 = 14, block 1 byte 13 and block
        // 2 byte 12.
        for (size_t i = 0; i < kImageBytes; ++i) {
            // R (byte 2) on top, then G, then B.
            wrong += data[size_t(block) * kImageBytes + i] != pattern(3 * i + size_t(2 - block));
        }
    }
    EXPECT_EQ(wrong, 0u);
}

// No request is run: the writes alone must update the visibility. The channel index depends on two
// settings, as it shows only while the split is enabled and the mode is 2.
TEST_F(ChannelSplitStageTest, TheHandlerShowsWhatTheModeUses) {
    EXPECT_TRUE(Hidden("ChannelSplitMode"));
    EXPECT_TRUE(Hidden("ChannelSplitChannelIndex"));
    Set("ChannelSplitEnable", 1);
    EXPECT_FALSE(Hidden("ChannelSplitMode"));
    EXPECT_FALSE(Hidden("ChannelSplitDeinterlaceEnable"));
    EXPECT_TRUE(Hidden("ChannelSplitChannelIndex"));
    Set("ChannelSplitMode", 2);
    EXPECT_FALSE(Hidden("ChannelSplitChannelIndex"));
    // The mode is still 2 here, so the channel index must disappear because of the enable alone.
    Set("ChannelSplitEnable", 0);
    EXPECT_TRUE(Hidden("ChannelSplitMode"));
    EXPECT_TRUE(Hidden("ChannelSplitChannelIndex"));
    EXPECT_TRUE(Hidden("ChannelSplitDeinterlaceEnable"));
}

}  // namespace
}  // namespace kz::test
