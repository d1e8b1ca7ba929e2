// The tap-sort stage over a real request: the geometry the device attaches decides whether the filter
// runs, whether it sorts in place and whether it needs a destination; an active sort delivers the sorted
// image and leaves the request reporting an untapped geometry.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "foundation/DebugOutput.h"
#include "imageprocessing/filters/CFltTapSort.h"
#include "imageprocessing/stages/CTapSortFunc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using T = CFltTapSort;

// The id under which the fixture inserts the stage and later finds it again with GetFuncObject.
constexpr int kTapSortId = 21;
constexpr int kMaximizeSpeed = 0;
constexpr int kMinimizeMemoryUsage = 1;

// Puts a tap-sort stage into the pipeline behind the flat-field stage. A test sets the switch and
// the optimization, then writes the tap geometry into the request's prepare record and prepares or
// runs the request; the stage's decision is read from its filter, the record and the captured log.
class TapSortStageTest : public PipelineFixture {
protected:
    PipelineDriver::ExtraStages ExtraStages() override {
        return [](CDriver& driver, std::vector<FuncObjInsertion>& records) {
            // The middle field names the stage to insert behind: PublishesItsSwitchOnByDefault
            // finds the tap sort as the successor of foiFlatField.
            records.push_back({std::make_unique<CTapSortFunc>(driver), foiFlatField, kTapSortId});
        };
    }
    void SetUp() override {
        PipelineFixture::SetUp();
        // Drops what the set-up logged, so that a test sees only its own messages.
        takeLog();
    }
    void Enable(bool on) {
        Property(childOf(childOf(childOf(driver_->GetBaseSetting(), "ImageProcessing"), "TapSort"),
                         "TapSortEnable"))
            .writeInt(on ? 1 : 0, 0);
    }
    void Optimize(int optimization) {
        Property(entryIn(entryIn(driver_->GetSystemList(), seImageProcessingControl), 0))
            .writeInt(optimization, 0);
        // The new value is handed on to the driver here, before the next Prepare. A failing ASSERT
        // leaves only this helper; the calling test carries on.
        ASSERT_EQ(driver_->UpdateSystemSettings(), 0);
    }
    CFltTapSort& Filter() {
        // Neither cast is checked at run time. They hold because ExtraStages put a CTapSortFunc
        // under this id.
        auto* data = static_cast<CTapSortFunc::CData*>(driver_->GetFuncObject(kTapSortId)->GetData(0));
        return static_cast<CFltTapSort&>(*data->filter);
    }
    int16_t Position() const { return driver_->GetFuncObject(kTapSortId)->GetChainPosition(); }
    // Prepare with the geometry the device would attach.
    int PrepareTapped(int32_t x, int32_t y, std::vector<int32_t> candidates = {}) {
        // The geometry has to be written before each Prepare, because an active sort sets the
        // record back to 1X and 1Y.
        request_->GetPrepareRecord().tapGeometryX = x;
        request_->GetPrepareRecord().tapGeometryY = y;
        return Prepare(std::move(candidates));
    }
    // Returns the text logged since the last call and empties the capture, so each message is seen
    // once.
    std::string takeLog() {
        std::string text = log_.text();
        log_.clear();
        return text;
    }

    DebugOutputCapture log_;
};

TEST_F(TapSortStageTest, PublishesItsSwitchOnByDefault) {
    const int list = childOf(driver_->GetBaseSetting(), "ImageProcessing");
    // The stage's list is looked up by position 5 and its name checked afterwards, so moving it
    // within the setting makes this test fail.
    const int tapSort = Component(Component(list).firstChild()).listEntry(5);
    EXPECT_EQ(Component(tapSort).name(), "TapSort");
    EXPECT_EQ(Component(tapSort).readStringInfo(FEAT_ATTR_DOC),
              "Features of this filter will allow to re-arrange data from multi-tap image sources");
    const int enable = childOf(tapSort, "TapSortEnable");
    EXPECT_EQ(Property(enable).readInt(0), 1);
    EXPECT_EQ(Component(enable).readStringInfo(FEAT_ATTR_DOC), "Enables the filter");
    EXPECT_EQ(driver_->GetFuncObject(foiFlatField)->GetSuccessor(), driver_->GetFuncObject(kTapSortId));
}

// One geometry with its settings and the expected decision. An extra buffer is expected exactly
// when the sort is active and not in place. For a switched-off stage inPlace is not compared.
struct ActivationCase {
    const char* name;
    int32_t x, y;
    int optimization;
    bool enabled;
    bool active;
    bool inPlace;
    int extraBuffers;
    const char* message;  // "" for none
};

void PrintTo(const ActivationCase& c, std::ostream* out) {
    *out << c.name;
}

// In the rows with the stage on, in place takes both minimal memory use and tgy1Y: TwoXEInPlace
// has both, TwoXEForSpeed lacks the first and TwoXEWithOneY2 the second. 1X3, 1X4 and 1X8 combined
// with vertical taps are invalid and logged as the numeric x and y values, such as 7_1 for 1X4
// with 1Y2; 1X3 alone is merely inactive, without a message.
const ActivationCase kActivation[] = {
    {"UntappedImage", T::tgx1X, T::tgy1Y, kMinimizeMemoryUsage, true, false, true, 0, ""},
    {"TwoXEInPlace", T::tgx2XE, T::tgy1Y, kMinimizeMemoryUsage, true, true, true, 0, ""},
    {"TwoXEForSpeed", T::tgx2XE, T::tgy1Y, kMaximizeSpeed, true, true, false, 1, ""},
    {"TwoXEWithOneY2", T::tgx2XE, T::tgy1Y2, kMinimizeMemoryUsage, true, true, false, 1, ""},
    {"TwoXEWithTwoYE", T::tgx2XE, T::tgy2YE, kMaximizeSpeed, true, true, false, 1, ""},
    {"OneX2WithTwoYE", T::tgx1X2, T::tgy2YE, kMinimizeMemoryUsage, true, true, false, 1, ""},
    {"OneX2WithTwoYEForSpeed", T::tgx1X2, T::tgy2YE, kMaximizeSpeed, true, true, false, 1, ""},
    {"OneXWithOneY2", T::tgx1X, T::tgy1Y2, kMinimizeMemoryUsage, true, true, false, 1, ""},
    {"EightX", T::tgx8X, T::tgy1Y, kMinimizeMemoryUsage, true, true, true, 0, ""},
    {"ThreeXIgnoresTheVerticalTaps", T::tgx3X, T::tgy2YE, kMinimizeMemoryUsage, true, true, false, 1, ""},
    {"OneX3Alone", T::tgx1X3, T::tgy1Y, kMinimizeMemoryUsage, true, false, true, 0, ""},
    {"OneX4WithOneY2", T::tgx1X4, T::tgy1Y2, kMinimizeMemoryUsage, true, false, false, 0,
     "kz::CTapSortFunc::Prepare: Invalid tap geometry: 7_1.\n"},
    {"OneX3WithTwoYE", T::tgx1X3, T::tgy2YE, kMaximizeSpeed, true, false, false, 0,
     "kz::CTapSortFunc::Prepare: Invalid tap geometry: 5_2.\n"},
    {"OneX8WithOneY2", T::tgx1X8, T::tgy1Y2, kMinimizeMemoryUsage, true, false, false, 0,
     "kz::CTapSortFunc::Prepare: Invalid tap geometry: 13_1.\n"},
    {"SwitchedOff", T::tgx2X, T::tgy1Y, kMinimizeMemoryUsage, false, false, false, 0, ""},
};

class TapSortActivation : public TapSortStageTest, public testing::WithParamInterface<ActivationCase> {};

TEST_P(TapSortActivation, TheGeometryDecides) {
    const ActivationCase& c = GetParam();
    Optimize(c.optimization);
    Enable(c.enabled);
    // Discards anything logged while the settings were changed, so that the text checked below
    // stems from Prepare alone.
    takeLog();
    // An invalid geometry is no failure of the request either: Prepare returns 0, and only the log
    // and the inactive filter show it.
    ASSERT_EQ(PrepareTapped(c.x, c.y), 0);
    EXPECT_EQ(Filter().IsActive(), c.active);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), c.extraBuffers);
    EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono8);
    // Switched off, the filter's own geometry and in-place state are left out of the comparison.
    if (c.enabled) {
        EXPECT_EQ(Filter().GetTapGeometryX(), c.x);
        EXPECT_EQ(Filter().GetTapGeometryY(), c.y);
        EXPECT_EQ(Filter().GetInPlace(), c.inPlace);
    }
    const std::string log = takeLog();
    if (*c.message == '\0') {
        EXPECT_EQ(log.find("Invalid tap geometry"), std::string::npos) << log;
    } else {
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
    // Once sorted the image is an ordinary one for the stages behind.
    const PrepareRecord& record = request_->GetPrepareRecord();
    // An inactive filter leaves the geometry as the device attached it, also when it was refused:
    // OneX4WithOneY2 still reads 1X4 and 1Y2 here.
    EXPECT_EQ(record.tapGeometryX, c.active ? T::tgx1X : c.x);
    EXPECT_EQ(record.tapGeometryY, c.active ? T::tgy1Y : c.y);
}

INSTANTIATE_TEST_SUITE_P(Geometries, TapSortActivation, testing::ValuesIn(kActivation),
                         [](const testing::TestParamInfo<ActivationCase>& p) {
                             return std::string(p.param.name);
                         });

// Switched on, the candidates are narrowed to the filter's formats even for an image that needs no
// sorting; switched off they are left alone.
TEST_F(TapSortStageTest, OnNarrowsTheCandidatesToTheFiltersFormats) {
    for (bool on : {true, false}) {
        Enable(on);
        ASSERT_EQ(PrepareTapped(T::tgx1X, T::tgy1Y), 0);
        const std::vector<int32_t>& candidates = request_->GetPrepareRecord().candidateFormats;
        // With an empty list nothing could lie outside the filter's formats, and the switched-on
        // case would pass without having checked one.
        EXPECT_FALSE(candidates.empty());
        size_t outside = 0;
        for (int32_t format : candidates)
            outside += Filter().GetSupportedFormats().count(format) == 0 ? 1 : 0;
        // Works in both directions: on, no candidate may lie outside; off, at least one must,
        // which shows that the list was not narrowed.
        EXPECT_EQ(outside == 0, on) << outside;
    }
}

TEST_F(TapSortStageTest, APredecessorsFailureComesBackBeforeTheStageConfiguresAnything) {
    // Makes the pattern device, which comes before the tap sort in the chain, fail its Prepare.
    // The code must come back unchanged, and the geometry stays 2X because the stage never got to
    // reset it.
    driver_->patternDevice->prepareResult = -2124;
    EXPECT_EQ(PrepareTapped(T::tgx2X, T::tgy1Y), -2124);
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(request_->GetPrepareRecord().tapGeometryX, T::tgx2X);
}

// The device's 13 x 7 Mono8 pattern, sorted as the stage's filter should have sorted it.
std::vector<uint8_t> sortedPattern(int32_t x, int32_t y, bool inPlace) {
    const std::vector<uint8_t> in = [] {
        std::vector<uint8_t> v(kImageBytes);
        for (size_t i = 0; i < kImageBytes; ++i)
            v[i] = pattern(i);
        return v;
    }();
    // The start value shows in pixels that no tap writes. Sorted in place they keep the input, in
    // a separate destination they are expected to be 0. For 2X that is the last column, 12,
    // because 13 / 2 gives only six pairs.
    std::vector<uint8_t> out = inPlace ? in : std::vector<uint8_t>(kImageBytes, 0);
    const auto at = [](std::vector<uint8_t>& image, int row, int column) -> uint8_t& {
        return image[size_t(row) * kImageWidth + size_t(column)];
    };
    // Only two geometries are modelled. Anything else falls into the 1X with 2YE branch, so a new
    // case in DeliversTheSortedImage needs a branch of its own.
    if (x == T::tgx2X && y == T::tgy1Y) {
        // Six sample pairs per line: the first samples to the left half, the second ones behind them.
        for (int row = 0; row < kImageHeight; ++row) {
            for (int j = 0; j < kImageWidth / 2; ++j) {
                // Input columns 0, 2, ... 10 go to columns 0 to 5, and 1, 3, ... 11 to columns 6
                // to 11.
                at(out, row, j) = in[size_t(row) * kImageWidth + 2 * j];
                at(out, row, kImageWidth / 2 + j) = in[size_t(row) * kImageWidth + 2 * j + 1];
            }
        }
    } else {  // 1X with 2YE: line pair i to rows i and H - 1 - i; the middle row of the seven is no tap's
        for (int i = 0; i < kImageHeight / 2; ++i) {
            for (int j = 0; j < kImageWidth; ++j) {
                // The column 2 * j runs past the line end on purpose, as a pair is read as 26
                // consecutive samples. For i = 1 these are samples 26 to 51, input rows 2 and 3;
                // the even ones fill row 1 and the odd ones row 5. With j = 7 the first read is
                // sample 40, row 3 column 1.
                at(out, i, j) = in[size_t(2 * i) * kImageWidth + 2 * j];
                at(out, kImageHeight - 1 - i, j) = in[size_t(2 * i) * kImageWidth + 2 * j + 1];
            }
        }
    }
    return out;
}

TEST_F(TapSortStageTest, DeliversTheSortedImage) {
    struct Case {
        int32_t x, y;
        int optimization;
        bool inPlace;
    } cases[] = {
        {T::tgx2X, T::tgy1Y, kMinimizeMemoryUsage, true},
        {T::tgx2X, T::tgy1Y, kMaximizeSpeed, false},
        {T::tgx1X, T::tgy2YE, kMinimizeMemoryUsage, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "_" << c.y << " optimization " << c.optimization);
        Optimize(c.optimization);
        // Set anew for each case, since the previous run left 1X and 1Y in the record.
        request_->GetPrepareRecord().tapGeometryX = c.x;
        request_->GetPrepareRecord().tapGeometryY = c.y;
        Run();
        CImageLayout2D* image = request_->GetImageLayout();
        // Sorted in place, the request still delivers the device's own layout object; otherwise
        // the image has moved to another one.
        EXPECT_EQ(image == &driver_->patternDevice->LayoutOf(*request_), c.inPlace);
        EXPECT_EQ(Bytes(image->GetBuffer()->GetAlignedPointer()), sortedPattern(c.x, c.y, c.inPlace));
        if (!c.inPlace) {
            // With minimal memory use the destination is given up on release; with maximum speed
            // it is not marked for deletion.
            EXPECT_EQ(image->GetBuffer()->IsDeleteWhenReleased(), c.optimization == kMinimizeMemoryUsage);
        }
        // Starts at a value other than the expected one, so a read that stores nothing cannot
        // pass. The parity has to be found on the delivered layout, also when that is not the
        // device's.
        int parity = -1;
        EXPECT_TRUE(image->GetAttribute(CImageLayout2D::attrBayerParity, &parity));
        EXPECT_EQ(parity, kBayerParity);
        EXPECT_EQ(request_->GetPrepareRecord().tapGeometryX, T::tgx1X);
        EXPECT_EQ(request_->GetPrepareRecord().tapGeometryY, T::tgy1Y);
        // Brings the request's published properties up to date, so it has to run before the status
        // is read.
        request_->UpdateRequestProperties();
        EXPECT_EQ(PublishedStatus(Position()), iprApplied);
        // Hands back the separate destination before the next case runs. The in-place image
        // belongs to the device's layout and is left alone.
        if (!c.inPlace)
            image->ReleaseBuffer();
    }
}

TEST_F(TapSortStageTest, AnUntappedImagePassesUnchanged) {
    // No geometry is attached and the switch keeps its default, on, so it is the untapped image
    // and not the switch that leaves the filter inactive.
    Run();
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprNotActive);
}

}  // namespace
}  // namespace kz::test
