// The rotation and soft scaler stages over a real request: switched on in the request's setting, each
// announces its output size in the layout pass and delivers the rotated or scaled image.
#include "imageprocessing/stages/tests/PipelineTestSupport.h"

#include "imageprocessing/filters/CFltRotate.h"
#include "imageprocessing/filters/CFltSoftScaler.h"
#include "imageprocessing/stages/CImageRotateFunc.h"
#include "imageprocessing/stages/CSoftScalerFunc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Tests write into a setting, run either the layout pass alone (AnnouncedSize) or a whole capture
// (Capture), and then look at the request's image, the filter or the published status. Settings
// have to be written before these calls, because the filters take them over during Prepare.
class GeometryStagesTest : public PipelineFixture {
protected:
    int RotationEntry(int setting, const char* name) const {
        return childOf(childOf(childOf(setting, "ImageProcessing"), "Rotation"), name);
    }
    // The setting is a parameter so that a derived setting can be given values that differ from
    // the base setting's.
    void SetRotation(int setting, int enable, double angle) {
        Property(RotationEntry(setting, "RotationEnable")).writeInt(enable, 0);
        Property(RotationEntry(setting, "RotationAngle")).writeDouble(angle, 0);
    }
    CFltRotate& RotateFilter() {
        // Both casts are unchecked and rely on data object 0 of the stage holding a filter of this
        // type. The filter shows what the latest Prepare handed over, so prepare the request
        // before reading it.
        auto* data = static_cast<CImageRotateFunc::CData*>(driver_->GetFuncObject(foiRotation)->GetData(0));
        return static_cast<CFltRotate&>(*data->filter);
    }
    CFltSoftScaler& ScalerFilter() {
        auto* data = static_cast<CSoftScalerFunc::CData*>(driver_->GetFuncObject(foiScaler)->GetData(0));
        return static_cast<CFltSoftScaler&>(*data->filter);
    }
    // The scaler's entries lie under ImageDestination, whereas the rotation's lie under
    // ImageProcessing.
    static int ScalerEntry(int setting, const char* name) {
        return childOf(childOf(setting, "ImageDestination"), name);
    }
    static void SetScaler(int setting, const char* name, int value) {
        Property(ScalerEntry(setting, name)).writeInt(value, 0);
    }
    static void SetScalerAoi(int setting, int x, int y, int w, int h) {
        const int aoi = ScalerEntry(setting, "ScalerAoi");
        const std::pair<const char*, int> values[] = {{"X", x}, {"Y", y}, {"W", w}, {"H", h}};
        for (const auto& [name, value] : values)
            Property(childOf(aoi, name)).writeInt(value, 0);
    }
    // The capture and everything behind it, with the device at its own size again after the layout pass (a
    // device captures at its size; the layout pass runs on a request of its own).
    void Capture() {
        // The order is fixed: prepare the stages, run the layout pass, put the device's layout
        // back to the capture size, then execute. Without the InstallBuffer step the device would
        // capture at the size the layout pass left behind. A failed ASSERT returns from this
        // helper only, and the calling test carries on.
        ASSERT_EQ(Prepare(), 0);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        CImageLayout2D& device = driver_->patternDevice->LayoutOf(*request_);
        driver_->InstallBuffer(&device, device.GetFormat(), kImageWidth, kImageHeight, false, 0, 0, 0, false);
        ASSERT_EQ(driver_->GetDeviceFuncObject()->Execute(*request_), 0);
    }
    // The scaled pattern of the device: nearest neighbour from the region (x0, y0, w, h).
    static int NearestMismatches(const CImageLayout2D& out, int x0, int y0, int w, int h) {
        const unsigned char* data = out.GetBuffer()->GetAlignedPointer();
        int wrong = 0;
        for (int v = 0; v < out.GetHeight(); ++v) {
            for (int u = 0; u < out.GetWidth(); ++u) {
                // The centre of output pixel u is mapped into the region and truncated. For 64
                // output columns over 13 source columns, u = 0 gives 13 / 128 = 0 and u = 63 gives
                // 1651 / 128 = 12, so the result stays inside the region. With the sizes used here
                // no centre falls exactly on a border between two source pixels, so the expected
                // pixel is unambiguous.
                const int x = x0 + int((2 * u + 1) * w / (2 * out.GetWidth()));
                const int y = y0 + int((2 * v + 1) * h / (2 * out.GetHeight()));
                // The output is indexed by its own line pitch, which may exceed its width; the
                // pattern is indexed by the capture's width, as its rows are contiguous.
                wrong += data[size_t(v) * out.GetLinePitch(0) + u] != pattern(size_t(y) * kImageWidth + x);
            }
        }
        return wrong;
    }
    // The request's candidate formats that are among the given ones, in candidate order.
    template <class Formats>
    std::vector<int32_t> CandidatesAmong(const Formats& formats) {
        // Given a filter's supported formats, a result as long as the candidate list means that no
        // unsupported candidate is left.
        std::vector<int32_t> out;
        for (int32_t format : request_->GetPrepareRecord().candidateFormats) {
            if (std::find(formats.begin(), formats.end(), format) != formats.end())
                out.push_back(format);
        }
        return out;
    }
    int16_t RotationPosition() const { return driver_->GetFuncObject(foiRotation)->GetChainPosition(); }
    // The layout pass alone, as a layout-only request runs it: the size the chain announces.
    std::pair<int, int> AnnouncedSize() {
        // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a
        // value. After a failure the size is still read, so look at the first message.
        EXPECT_EQ(Prepare(), 0);
        EXPECT_EQ(driver_->GetDeviceFuncObject()->SetupRequestBuffer(*request_), 0);
        const CImageLayout2D* image = request_->GetImageLayout();
        return {image->GetWidth(), image->GetHeight()};
    }
};

TEST_F(GeometryStagesTest, RotationOffAddsNoBufferAnnouncesNothingAndPassesTheImage) {
    // An angle of 90 is set on purpose while the stage is off: if the enable switch were ignored,
    // the announced size would come out as 7 x 13.
    SetRotation(driver_->GetBaseSetting(), 0, 90);
    EXPECT_EQ(AnnouncedSize(), std::make_pair(kImageWidth, kImageHeight));
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_FALSE(RotateFilter().IsActive());
    Run();
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(RotationPosition()), iprNotActive);
}

TEST_F(GeometryStagesTest, RotationOnAnnouncesTheRotatedSizeOfTheRequestsSetting) {
    // The oblique rows agree with the span between the outer pixel centres plus one pixel,
    // truncated. At 10 degrees the width is 12 cos + 6 sin = 12.86, plus 1, giving 13, and the
    // height is 12 sin + 6 cos = 7.99, plus 1, giving 8. At 45 degrees both are 12.73 plus 1,
    // giving 13.
    struct Case {
        double angle;
        int width, height;
    } cases[] = {
        {0, kImageWidth, kImageHeight},
        {360, kImageWidth, kImageHeight},
        {90, kImageHeight, kImageWidth},
        {180, kImageWidth, kImageHeight},
        {270, kImageHeight, kImageWidth},
        {10, 13, 8},
        {45, 13, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        SetRotation(driver_->GetBaseSetting(), 1, c.angle);
        EXPECT_EQ(AnnouncedSize(), std::make_pair(c.width, c.height));
        EXPECT_EQ(request_->GetImageLayout()->GetFormat(), ibpfMono8);
        EXPECT_TRUE(RotateFilter().IsActive());
        EXPECT_EQ(RotateFilter().angle, c.angle);
        // The count is 1 after every row, so it starts afresh with each Prepare and does not add
        // up over the loop.
        EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
    }
    // A derived setting's own angle.
    const int derived = driver_->CreateSettingBasedOn("Derived", "Base");
    // The base is written last and with angle 0, so a filter that still read the base setting
    // would announce the unrotated size and fail the check.
    SetRotation(derived, 1, 90);
    SetRotation(driver_->GetBaseSetting(), 1, 0);
    driver_->ChooseSetting(derived);
    EXPECT_EQ(AnnouncedSize(), std::make_pair(kImageHeight, kImageWidth));
}

// The rotated image's buffer is given back once released while the driver minimises its memory use.
TEST_F(GeometryStagesTest, RotationTakesTheDriversBufferPolicy) {
    SetRotation(driver_->GetBaseSetting(), 1, 90);
    const int optimization =
        childOf(childOf(driver_->GetSystemList(), "ImageProcessingControl"), "ImageProcessingOptimization");
    for (const int value : {0, 1}) {
        // Prepare alone has to carry the system list's value to the filter; neither a capture nor
        // a new request is needed for a change to take effect.
        Property(optimization).writeInt(value, 0);
        ASSERT_EQ(Prepare(), 0);
        EXPECT_EQ(RotateFilter().deleteWhenReleased, value == 1) << value;
    }
}

// The candidates that reach the stage (those the stages behind it left) are narrowed to its formats.
TEST_F(GeometryStagesTest, RotationNarrowsTheCandidatesToItsFormats) {
    const std::vector<int32_t> foreign = {ibpfYUV422Packed, ibpfMono12Packed_V2, ibpfYUV411_UYYVYY_Packed};
    for (const int enable : {0, 1}) {
        SCOPED_TRACE(enable);
        SetRotation(driver_->GetBaseSetting(), enable, 90);
        ASSERT_EQ(Prepare({ibpfYUV422Packed, ibpfMono12, ibpfRGBx888Packed, ibpfMono12Packed_V2}), 0);
        // Switched off, at least one of the foreign formats must survive, which shows that the
        // empty result with the stage on is the rotation's doing.
        EXPECT_EQ(CandidatesAmong(foreign).empty(), enable == 1);
        if (enable == 1) {
            EXPECT_EQ(CandidatesAmong(RotateFilter().GetSupportedFormats()).size(),
                      request_->GetPrepareRecord().candidateFormats.size());
        }
    }
}

// The application receives the captured image rotated, counterclockwise on screen; into its own buffer
// when it gave one. An angle of 0 or 360 still runs the filter.
TEST_F(GeometryStagesTest, RotationOnDeliversTheRotatedImage) {
    using Source = int (*)(int u, int v, int w, int h);
    // Each Source maps an output pixel (u, v) to a column or row of the capture, whose size is w x
    // h. For 90 degrees output (0, 0) reads column w - 1 = 12 of row 0: the top right corner moves
    // to the top left. The lambdas capture nothing, so they convert to plain function pointers.
    const Source same[2] = {[](int u, int, int, int) { return u; }, [](int, int v, int, int) { return v; }};
    struct Case {
        double angle;
        bool swaps;
        bool userBuffer;
        Source sourceX, sourceY;
    } cases[] = {
        {0, false, false, same[0], same[1]},
        {360, false, false, same[0], same[1]},
        {90, true, false, [](int, int v, int w, int) { return w - 1 - v; },
         [](int u, int, int, int) { return u; }},
        {180, false, false, [](int u, int, int w, int) { return w - 1 - u; },
         [](int, int v, int, int h) { return h - 1 - v; }},
        {270, true, false, [](int, int v, int, int) { return v; },
         [](int u, int, int, int h) { return h - 1 - u; }},
        {90, true, true, [](int, int v, int w, int) { return w - 1 - v; },
         [](int u, int, int, int) { return u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << (c.userBuffer ? " into the user buffer" : ""));
        // The 16 extra bytes hold a marker that reveals writing past the image. The memory lives
        // for one iteration and the loop does not withdraw it from the request, so keep a row with
        // a user buffer last.
        std::vector<unsigned char> userMemory(kImageBytes + 16, 0xEE);
        if (c.userBuffer) {
            ASSERT_EQ(assignUserBuffer(*request_, userMemory), 0);
        }
        SetRotation(driver_->GetBaseSetting(), 1, c.angle);
        // Cleared for each row, so that the count of 1 at the end belongs to this capture alone.
        driver_->completions.clear();
        Capture();
        const int w = kImageWidth, h = kImageHeight;
        const CImageLayout2D* out = request_->GetImageLayout();
        ASSERT_EQ(out->GetWidth(), c.swaps ? h : w);
        ASSERT_EQ(out->GetHeight(), c.swaps ? w : h);
        const unsigned char* data = out->GetBuffer()->GetAlignedPointer();
        if (c.userBuffer) {
            // The delivered image has to be the request's user layout itself, over the caller's
            // memory, and not a copy elsewhere.
            EXPECT_EQ(out, &request_->GetUserBufferLayout());
            EXPECT_EQ(data, userMemory.data());
            EXPECT_EQ(userMemory[kImageBytes], 0xEE) << "nothing written behind the image";
        }
        int wrong = 0;
        for (int v = 0; v < out->GetHeight(); ++v) {
            for (int u = 0; u < out->GetWidth(); ++u) {
                const size_t source = size_t(c.sourceY(u, v, w, h)) * w + c.sourceX(u, v, w, h);
                wrong += data[size_t(v) * out->GetLinePitch(0) + u] != pattern(source);
            }
        }
        EXPECT_EQ(wrong, 0);
        // The parity is expected to be the device's at every angle, so the rotation passes the
        // attribute on unchanged.
        int parity = -1;
        EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrBayerParity, &parity));
        EXPECT_EQ(parity, kBayerParity);
        request_->UpdateRequestProperties();
        EXPECT_EQ(PublishedStatus(RotationPosition()), iprApplied);
        EXPECT_EQ(driver_->completions.size(), 1u);
    }
}

TEST_F(GeometryStagesTest, ScalerOffPassesTheImageAndStillHandsTheFilterItsArea) {
    EXPECT_EQ(AnnouncedSize(), std::make_pair(kImageWidth, kImageHeight));
    CFltSoftScaler& filter = ScalerFilter();
    EXPECT_FALSE(filter.IsActive());
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
    EXPECT_EQ(filter.GetOutputFormat(), ibpfMono8);
    int x = -1, y = -1, w = -1, h = -1;
    // With its own area disabled the scaler hands over the filter's destination size, which is
    // still 0 x 0 because no scaling has set one.
    filter.GetAoi(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0}))
        << "the filter's destination size";
    EXPECT_EQ(filter.GetAoiEnable(), 0);
    trace_.clear();
    Capture();
    EXPECT_EQ(Bytes(request_->GetImageLayout()->GetBuffer()->GetAlignedPointer()), Expected(pattern));
    request_->UpdateRequestProperties();
    EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiScaler)->GetChainPosition()), iprNotActive);
}

TEST_F(GeometryStagesTest, ScalerOnAnnouncesTheDestinationSizeAndTakesTheSettingsArea) {
    const int base = driver_->GetBaseSetting();
    SetScaler(base, "ScalerMode", 1);
    // The test has not written ImageWidth or ImageHeight yet, so 640 x 480 are the values the
    // setting starts with.
    EXPECT_EQ(AnnouncedSize(), std::make_pair(640, 480));
    EXPECT_EQ(request_->GetImageLayout()->GetFormat(), ibpfMono8);
    CFltSoftScaler& filter = ScalerFilter();
    EXPECT_TRUE(filter.IsActive());
    EXPECT_EQ(filter.GetInterpolationCode(), ippNearest);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 1);
    int x = -1, y = -1, w = -1, h = -1;
    // Prepare hands over the area before the layout pass sets the new destination size. The first
    // pass therefore still shows 0 x 0, and only the second shows 640 x 480.
    filter.GetAoi(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 0, 0}))
        << "the size before this request";
    EXPECT_EQ(AnnouncedSize(), std::make_pair(640, 480));
    filter.GetAoi(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({0, 0, 640, 480}));

    SetScaler(base, "ScalerAoiEnable", 1);
    SetScalerAoi(base, 10, 20, 320, 240);
    SetScaler(base, "ScalerInterpolationMode", 2);
    SetScaler(base, "ImageWidth", 100);
    SetScaler(base, "ImageHeight", 50);
    EXPECT_EQ(AnnouncedSize(), std::make_pair(100, 50));
    // An enabled area comes from the setting and not from the destination size, so a single pass
    // is enough here. It is also passed on as written, although 320 x 240 is larger than both the
    // capture and the destination.
    filter.GetAoi(&x, &y, &w, &h);
    EXPECT_EQ(std::vector<int>({x, y, w, h}), std::vector<int>({10, 20, 320, 240}));
    EXPECT_EQ(filter.GetAoiEnable(), 1);
    EXPECT_EQ(filter.GetInterpolationCode(), ippCubic);
}

TEST_F(GeometryStagesTest, ScalerOnDeliversTheScaledImageOrArea) {
    // The area row covers columns 2 to 9 and rows 1 to 5, which lies inside the 13 x 7 capture. In
    // the first row the area is written too, but disabled.
    struct Case {
        const char* what;
        bool aoi;
        int x0, y0, w, h;
    } cases[] = {{"whole image", false, 0, 0, kImageWidth, kImageHeight}, {"area", true, 2, 1, 8, 5}};
    const int base = driver_->GetBaseSetting();
    SetScaler(base, "ScalerMode", 1);
    SetScaler(base, "ImageWidth", 64);
    SetScaler(base, "ImageHeight", 49);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetScaler(base, "ScalerAoiEnable", c.aoi ? 1 : 0);
        SetScalerAoi(base, c.x0, c.y0, c.w, c.h);
        driver_->completions.clear();
        Capture();
        const CImageLayout2D* out = request_->GetImageLayout();
        ASSERT_EQ(out->GetWidth(), 64);
        ASSERT_EQ(out->GetHeight(), 49);
        EXPECT_EQ(NearestMismatches(*out, c.x0, c.y0, c.w, c.h), 0);
        request_->UpdateRequestProperties();
        EXPECT_EQ(PublishedStatus(driver_->GetFuncObject(foiScaler)->GetChainPosition()), iprApplied);
        EXPECT_EQ(driver_->completions.size(), 1u);
    }
}

// The scaler stands before the rotation: the rotation turns the scaled size, in the layout pass as well.
TEST_F(GeometryStagesTest, ScalerThenRotationAnnounceAndDeliverTogether) {
    const int base = driver_->GetBaseSetting();
    SetScaler(base, "ScalerMode", 1);
    SetScaler(base, "ImageWidth", 64);
    SetScaler(base, "ImageHeight", 49);
    SetRotation(base, 1, 90);
    EXPECT_EQ(AnnouncedSize(), std::make_pair(49, 64));
    // One deferral for each of the two active stages.
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 2);
    Capture();
    const CImageLayout2D* out = request_->GetImageLayout();
    ASSERT_EQ(out->GetWidth(), 49);
    ASSERT_EQ(out->GetHeight(), 64);
    // Output pixel (u, v) of the quarter turn is pixel (63 - v, u) of the scaled image.
    const unsigned char* data = out->GetBuffer()->GetAlignedPointer();
    int wrong = 0;
    for (int v = 0; v < 64; ++v) {
        for (int u = 0; u < 49; ++u) {
            // The turn is undone first, then the scaling. Output (0, 0) is scaled pixel (63, 0),
            // whose source is column 127 * 13 / 128 = 12 and row 7 / 98 = 0, the top right pixel
            // of the capture.
            const int sx = 63 - v, sy = u;
            const int x = int((2 * sx + 1) * kImageWidth / (2 * 64)),
                      y = int((2 * sy + 1) * kImageHeight / (2 * 49));
            wrong += data[size_t(v) * out->GetLinePitch(0) + u] != pattern(size_t(y) * kImageWidth + x);
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The scaler prepares its predecessors before it switches its filter: their failure comes back at once and
// leaves the buffer count as it was.
TEST_F(GeometryStagesTest, ScalerNarrowsTheCandidatesAndReturnsAPredecessorsFailureAtOnce) {
    SetScaler(driver_->GetBaseSetting(), "ScalerMode", 1);
    ASSERT_EQ(Prepare({ibpfYUV422Packed, ibpfMono12Packed_V2, ibpfYUV411_UYYVYY_Packed, ibpfRGB888Planar}),
              0);
    EXPECT_TRUE(CandidatesAmong(std::vector<int32_t>{ibpfMono12Packed_V2, ibpfYUV411_UYYVYY_Packed}).empty());
    // Equal sizes mean that every remaining candidate is one the scaler supports.
    EXPECT_EQ(CandidatesAmong(ScalerFilter().GetSupportedFormats()).size(),
              request_->GetPrepareRecord().candidateFormats.size());
    EXPECT_EQ(CandidatesAmong(std::vector<int32_t>{ibpfYUV422Packed}).size(), 1u)
        << "the scaler takes YUV 4:2:2";
    // The failure is injected at the device, the far end of the chain, and must come back with its
    // value unchanged. The scaler is still on and would otherwise have raised the count to 1.
    driver_->patternDevice->prepareResult = -2108;
    EXPECT_EQ(Prepare(), -2108);
    EXPECT_EQ(request_->GetUserBufferDeferralCount(), 0);
}

}  // namespace
}  // namespace kz::test
