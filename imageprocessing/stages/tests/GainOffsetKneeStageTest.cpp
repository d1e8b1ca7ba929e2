// The gain, offset and knee stage over a real request: the setting's master offset and per-channel gains
// and offsets reach the filter and the delivered pixels, per format, against a per-sample reference.
#include "imageprocessing/stages/CImageProcFuncGainOffsetKnee.h"

#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

constexpr int kFlagInvisible = 16;

// One row of the parameterised test. Master and channel offsets are percentages of the largest
// sample value, gains are plain factors, and both arrays are indexed by the channel number that
// channelOf returns.
struct GainCase {
    const char* name;
    int format;
    double master;
    std::array<double, 4> gains;
    std::array<double, 4> offsets;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name in place
// of a dump of the struct's bytes.
void PrintTo(const GainCase& c, std::ostream* out) {
    *out << c.name;
}

// The channel a sample belongs to: the Bayer cell of the pattern device's parity 2 (B G / G R) for mono,
// the colour for the packed formats (R is channel 0).
int channelOf(int format, size_t sample, int width) {
    // Packed samples repeat with period three. RGB888Packed lies in memory as blue, green, red, so
    // sample 0 is channel 2 and sample 2 is channel 0; BGR888Packed runs the other way.
    switch (format) {
        case ibpfRGB888Packed:
            return 2 - int(sample % 3);
        case ibpfBGR888Packed:
            return int(sample % 3);
        default: {
            // The two greens are separate channels: 3 in the blue row, 1 in the red row. With a
            // width of 13, sample 14 is x = 1, y = 1, which selects the last cell, channel 0.
            // Deriving x and y from the index requires rows without padding.
            constexpr int kCell[4] = {2, 3, 1, 0};
            const size_t x = sample % size_t(width), y = sample / size_t(width);
            return kCell[2 * (y & 1) + (x & 1)];
        }
    }
}

class GainOffsetKneeStage : public PipelineFixture {
protected:
    // The request's road up to this stage only, so that no stage behind it narrows the candidates.
    int PrepareUpToTheStage(std::vector<int32_t> candidates) {
        request_->BindRequestControl(driver_->baseControl);
        request_->PrepareAcquisition();
        request_->GetPrepareRecord().candidateFormats = std::move(candidates);
        return driver_->GetFuncObject(foiGainOffsetKnee)->Prepare(*request_);
    }
    int List() const {
        return childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), "GainOffsetKnee");
    }
    int Channel(int c) const {
        return childOf(childOf(List(), "GainOffsetKneeChannels"), ("Channel-" + std::to_string(c)).c_str());
    }
    bool Hidden(int handle) const { return (Component(handle).flags() & kFlagInvisible) != 0; }
    int Status() {
        // The status is read from the request's published properties, so they have to be updated
        // first.
        request_->UpdateRequestProperties();
        return PublishedStatus(driver_->GetFuncObject(foiGainOffsetKnee)->GetChainPosition());
    }
};

// Parameterised variant for the TEST_P; the test of the switched-off stage needs no rows and stays
// on the plain fixture.
class GainOffsetKneeStageTest : public GainOffsetKneeStage, public testing::WithParamInterface<GainCase> {};

TEST_P(GainOffsetKneeStageTest, DeliversMasterOffsetGainAndChannelOffset) {
    const GainCase& c = GetParam();
    // Set before Run, so that the capture itself arrives in the tested format.
    driver_->patternDevice->format = c.format;
    Property(childOf(List(), "GainOffsetKneeEnable")).writeInt(1, 0);
    Property(childOf(List(), "GainOffsetKneeMasterOffset_pc")).writeDouble(c.master, 0);
    for (int ch = 0; ch < 4; ++ch) {
        Property(childOf(Channel(ch), "Gain")).writeDouble(c.gains[size_t(ch)], 0);
        Property(childOf(Channel(ch), "Offset_pc")).writeDouble(c.offsets[size_t(ch)], 0);
    }
    Run();
    EXPECT_EQ(Status(), CFltBase::statusApplied);
    const CImageLayout2D* image = request_->GetImageLayout();
    ASSERT_EQ(image->GetFormat(), c.format);
    // Samples deeper than 8 bits take two bytes, hence half as many samples as bytes. The memcpy
    // in the reader below makes no demand on the alignment of the byte pointer.
    const bool deep = image->GetChannelBitDepth(0) > 8;
    const int64_t maxValue = image->GetMaxPixelValue();
    const size_t samples = size_t(image->GetSize()) / (deep ? 2 : 1);
    const unsigned char* data = image->GetBuffer()->GetAlignedPointer();
    const auto stored = [&](const unsigned char* bytes, size_t i) -> int64_t {
        if (!deep)
            return bytes[i];
        uint16_t v = 0;
        std::memcpy(&v, bytes + 2 * i, 2);
        return v;
    };
    // The input is rebuilt from the pattern function, because the request's image holds processed
    // pixels by now.
    std::vector<unsigned char> captured(size_t(image->GetSize()));
    for (size_t i = 0; i < captured.size(); ++i)
        captured[i] = pattern(i);
    // Offsets are whole sample values: the percentage of the largest sample, truncated.
    const auto offset = [&](double percent) { return int64_t(double(maxValue) / 100.0 * percent); };
    size_t wrong = 0;
    for (size_t i = 0; i < samples; ++i) {
        const size_t ch = size_t(channelOf(c.format, i, image->GetWidth()));
        // The order and the clamp after each step both matter. With a largest value of 255, master
        // 2 %, gain 2 and offset -10 %, the offsets truncate to 5 and -25. Sample 200 becomes 205,
        // then 410 clamped to 255, then 230; without the middle clamp it would end at 255.
        int64_t v = std::clamp<int64_t>(stored(captured.data(), i) + offset(c.master), 0, maxValue);
        v = std::clamp<int64_t>(int64_t(double(v) * c.gains[ch]), 0, maxValue);
        v = std::clamp<int64_t>(v + offset(c.offsets[ch]), 0, maxValue);
        // Mismatches are counted, so a broken stage gives one failure and not one per sample.
        wrong += stored(data, i) != v;
    }
    EXPECT_EQ(wrong, 0u);
}

// Whole gains, so that the fixed-point product is exact; the pattern's samples reach both ends of the range.
INSTANTIATE_TEST_SUITE_P(
    Cases, GainOffsetKneeStageTest,
    testing::Values(GainCase{"Mono8BayerGainsPerCell", ibpfMono8, 0, {2, 1, 3, 0}, {0, 0, 0, 0}},
                    GainCase{"Mono8BayerOffsetsPerCell", ibpfMono8, 0, {1, 1, 1, 1}, {10, -4, 50, -100}},
                    GainCase{"Mono8MasterThenGainThenOffset", ibpfMono8, 2, {2, 2, 1, 1}, {-10, 0, 5, 0}},
                    GainCase{"Mono16Bayer", ibpfMono16, -3, {2, 1, 0, 3}, {1, 0, -20, 0}},
                    GainCase{"RGB888Packed", ibpfRGB888Packed, 1, {2, 1, 0, 1}, {-5, 20, 10, 0}},
                    GainCase{"BGR888Packed", ibpfBGR888Packed, 0, {1, 3, 2, 1}, {0, -1, 30, 0}},
                    GainCase{"UnitSettingsStillRun", ibpfMono8, 0, {1, 1, 1, 1}, {0, 0, 0, 0}}));

TEST_F(GainOffsetKneeStage, OffPassesTheImageAndHidesEverySetting) {
    const std::vector<int32_t> candidates = {ibpfMono32, ibpfMono8};
    ASSERT_EQ(PrepareUpToTheStage(candidates), 0);
    // This refers to the live record, so it is checked before Run uses the request again.
    const std::vector<int32_t>& now = request_->GetPrepareRecord().candidateFormats;
    EXPECT_NE(std::find(now.begin(), now.end(), ibpfMono32), now.end());
    Run();
    EXPECT_EQ(Status(), CFltBase::statusNotActive);
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));

    const std::vector<int> dependants = {childOf(List(), "GainOffsetKneeMasterOffset_pc"),
                                         childOf(List(), "GainOffsetKneeChannels"),
                                         Channel(0),
                                         Channel(3),
                                         childOf(Channel(2), "Gain"),
                                         childOf(Channel(1), "Offset_pc")};
    const int enable = childOf(List(), "GainOffsetKneeEnable");
    // Switching on first shows that the later hiding follows from the write of 0 and is not just
    // left over from the initial state.
    Property(enable).writeInt(1, 0);
    for (int handle : dependants)
        EXPECT_FALSE(Hidden(handle));
    Property(enable).writeInt(0, 0);
    for (int handle : dependants)
        EXPECT_TRUE(Hidden(handle));
}

}  // namespace
}  // namespace kz::test
