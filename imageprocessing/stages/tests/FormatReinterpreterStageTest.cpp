// The format reinterpreter stage over a real request: switched on in the request's setting it hands its mode
// and parity to the filter, the layout pass announces the reinterpreted description and the application
// receives the same bytes under it; its handler shows the parity only for a mode that keeps the format.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "imageprocessing/filters/CFltFormatReinterpreter.h"
#include "imageprocessing/stages/CFormatReinterpreterFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;
using R = CFltFormatReinterpreter;

constexpr int kFlagInvisible = 16;

class FormatReinterpreterStageTest : public PipelineFixture {
protected:
    static int Entry(int setting, const char* name) {
        return childOf(childOf(childOf(setting, "ImageProcessing"), "FormatReinterpreter"), name);
    }
    void Set(const char* name, int value) {
        Property(Entry(driver_->GetBaseSetting(), name)).writeInt(value, 0);
    }
    void SetOn(int32_t mode, int parity = 0) {
        Set("FormatReinterpreterEnable", 1);
        Set("FormatReinterpreterMode", mode);
        Set("FormatReinterpreterBayerMosaicParity", parity);
    }
    R& Filter() {
        auto* data = static_cast<CFormatReinterpreterFunc::CData*>(
            driver_->GetFuncObject(foiFormatReinterpreter)->GetData(0));
        return static_cast<R&>(*data->filter);
    }
    int16_t Position() const { return driver_->GetFuncObject(foiFormatReinterpreter)->GetChainPosition(); }
    bool Hidden(const char* name) const {
        return (Component(Entry(driver_->GetBaseSetting(), name)).flags() & kFlagInvisible) != 0;
    }
    // The layout pass alone: the description the chain announces.
    const CImageLayout2D& Announced() {
        EXPECT_EQ(Prepare(), 0);
        EXPECT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        return *request_->GetImageLayout();
    }
    // The capture with the device at its own description again after the layout pass (which the request's
    // layout, the device's, now holds reinterpreted).
    void Capture() {
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        CImageLayout2D& device = driver_->patternDevice->LayoutOf(*request_);
        driver_->InstallBuffer(&device, driver_->patternDevice->format, kImageWidth, kImageHeight, false, 0,
                               0, 0, false);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    }
};

TEST_F(FormatReinterpreterStageTest, OffNarrowsNothingAddsNoBufferAndPassesTheImage) {
    Set("FormatReinterpreterMode", R::ModeOf(ibpfMono8, ibpfRGB888Packed));
    ASSERT_EQ(Prepare({ibpfRGB888Packed, ibpfMono8, ibpfYUV422Packed}), 0);
    const std::vector<int32_t>& candidates = request_->GetPrepareRecord().candidateFormats;
    for (int32_t format : {ibpfRGB888Packed, ibpfYUV422Packed})
        EXPECT_NE(std::find(candidates.begin(), candidates.end(), format), candidates.end()) << format;
    EXPECT_FALSE(Filter().IsActive());
    EXPECT_EQ(Filter().GetOutputFormat(), ibpfMono8);
    const CImageLayout2D& announced = Announced();
    EXPECT_EQ(announced.GetFormat(), ibpfMono8);
    EXPECT_EQ(announced.GetWidth(), kImageWidth);
    Run();
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(request_->GetImageLayout()->GetFormat(), ibpfMono8);
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(Position()), iprNotActive);
}

TEST_F(FormatReinterpreterStageTest, OnNarrowsTheCandidatesToMonoAndHandsOverModeAndParity) {
    SetOn(R::ModeOf(ibpfMono12, ibpfMono12), 3);
    ASSERT_EQ(Prepare({ibpfRGB888Packed, ibpfMono12, ibpfYUV422Packed, ibpfMono8}), 0);
    for (int32_t format : request_->GetPrepareRecord().candidateFormats)
        EXPECT_EQ(Filter().GetSupportedFormats().count(format), 1u) << format;
    EXPECT_TRUE(Filter().IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(Filter().GetMode(), R::ModeOf(ibpfMono12, ibpfMono12));
    EXPECT_EQ(Filter().GetBayerParity(), 3);
}

// Mono8 13 x 7 under the colour modes: RGB/BGR 4 x 7 announced and delivered over the same 13-byte rows.
TEST_F(FormatReinterpreterStageTest, AColourModeAnnouncesAndDeliversAThirdOfTheWidth) {
    for (const int output : {ibpfRGB888Packed, ibpfBGR888Packed}) {
        SCOPED_TRACE(output);
        SetOn(R::ModeOf(ibpfMono8, output));
        const CImageLayout2D& announced = Announced();
        EXPECT_EQ(announced.GetFormat(), output);
        EXPECT_EQ(announced.GetWidth(), kImageWidth / 3);
        EXPECT_EQ(announced.GetHeight(), kImageHeight);
        driver_->completions.clear();
        Capture();
        const CImageLayout2D* out = request_->GetImageLayout();
        EXPECT_EQ(out->GetFormat(), output);
        EXPECT_EQ(out->GetWidth(), kImageWidth / 3);
        EXPECT_EQ(out->GetHeight(), kImageHeight);
        EXPECT_EQ(out->GetLinePitch(0), kImageWidth);
        EXPECT_FALSE(out->HasAttribute(CImageLayout2D::attrBayerParity)) << "the device's parity is gone";
        EXPECT_EQ(Bytes(out->GetBuffer()->GetAlignedPointer()), Expected(pattern));
        request_->UpdateRequestProperties();
        EXPECT_EQ(PublishedStatus(Position()), iprApplied);
    }
}

// Modes that keep the format announce nothing new and deliver the bytes with the device's parity replaced or
// removed; a mode of another input format leaves the image as it is (logged as a failure).
TEST_F(FormatReinterpreterStageTest, OtherModesKeepTheDescription) {
    struct Case {
        int32_t mode;
        int parity;
        int expectedParity;  // -1: none
        int status;
    } cases[] = {
        {R::ModeOf(ibpfMono8, ibpfMono8), 1, 1, iprApplied},
        {R::ModeOf(ibpfMono8, ibpfMono8), -1, -1, iprApplied},
        {R::ModeOf(ibpfMono16, ibpfRGB161616Packed), 0, kBayerParity, iprFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.mode << " " << c.parity);
        SetOn(c.mode, c.parity);
        const CImageLayout2D& announced = Announced();
        EXPECT_EQ(announced.GetFormat(), ibpfMono8);
        EXPECT_EQ(announced.GetWidth(), kImageWidth);
        driver_->completions.clear();
        Capture();
        const CImageLayout2D* out = request_->GetImageLayout();
        EXPECT_EQ(out->GetFormat(), ibpfMono8);
        EXPECT_EQ(out->GetWidth(), kImageWidth);
        EXPECT_EQ(Bytes(out->GetBuffer()->GetAlignedPointer()), Expected(pattern));
        int parity = -1;
        out->GetAttribute(CImageLayout2D::attrBayerParity, &parity);
        EXPECT_EQ(parity, c.expectedParity);
        request_->UpdateRequestProperties();
        EXPECT_EQ(PublishedStatus(Position()), c.status);
    }
}

TEST_F(FormatReinterpreterStageTest, TheParityIsShownOnlyForAModeThatKeepsTheFormat) {
    Set("FormatReinterpreterEnable", 1);
    EXPECT_FALSE(Hidden("FormatReinterpreterMode"));
    Set("FormatReinterpreterMode", R::ModeOf(ibpfMono12, ibpfMono12));
    EXPECT_FALSE(Hidden("FormatReinterpreterBayerMosaicParity"));
    Set("FormatReinterpreterMode", R::ModeOf(ibpfMono12, ibpfRGB121212Packed));
    EXPECT_TRUE(Hidden("FormatReinterpreterBayerMosaicParity"));
    Set("FormatReinterpreterMode", R::ModeOf(ibpfMono12, ibpfMono12));
    Set("FormatReinterpreterEnable", 0);
    EXPECT_TRUE(Hidden("FormatReinterpreterMode"));
    EXPECT_TRUE(Hidden("FormatReinterpreterBayerMosaicParity"));
}

}  // namespace
}  // namespace kz::test
