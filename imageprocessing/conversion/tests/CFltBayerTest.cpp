/*
 * Runs the Bayer filter's DoExecute on small synthetic mosaics and checks the format, geometry,
 * pixels and attributes of the image it returns, as well as the state it leaves in the filter. A
 * test sets the output format, mode and gains on the filter, builds a mosaic with a parity
 * attribute and passes it through run. The filter changes some of these settings while converting,
 * so tests that loop set them again before each run. Engine and temporaries are handed to the
 * filter from outside and can be shared between filters, which one test does on purpose.
 */
#include "imageprocessing/conversion/CFltBayer.h"

#include "BayerFilterTestSupport.h"
#include "MosaicTestSupport.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"
#include "imageprocessing/filters/tests/FilterRequestFixture.h"
#include "imageprocessing/filters/tests/TestImage.h"

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// Unlike the AHD fixture's Run, run here sets neither format nor mode: whatever the test last
// wrote to the filter, or the filter itself changed, applies.
class BayerFilterTest : public FilterRequestFixture {
protected:
    // A Bayer image of the format whose pixels take the colour's sample for their place.
    static std::unique_ptr<TestImage> bayerImage(int format, int w, int h, int parity,
                                                 const std::function<Rgb3(int, int)>& colour) {
        return bayerTestImage(format, w, h, parity, colour);
    }
    CImageLayout2D* run(CFltBayer& filter, CImageLayout2D& image) {
        return filter.DoExecute(*driver_, *request_, &image);
    }
    static Rgb3 pixel(const CImageLayout2D& out, int x, int y) {
        const unsigned char* row = imageData(out) + ptrdiff_t(y) * out.GetLinePitch(0);
        const int pitch = CImageLayout2D::GetPixelPitch(out.GetFormat(), 0);
        // Above 8 bits a channel takes two bytes, so the row is addressed in bytes first and then
        // read as uint16_t. Both branches turn the stored B, G, R into R, G, B.
        if (out.GetChannelBitDepth(0) > 8) {
            const auto* p = reinterpret_cast<const uint16_t*>(row + x * pitch);
            return {p[2], p[1], p[0]};
        }
        return {row[x * pitch + 2], row[x * pitch + 1], row[x * pitch]};
    }
    static unsigned char* imageData(const CImageLayout2D& image) {
        return image.GetBuffer()->GetAlignedPointer();
    }

    // The order of these members matters: filter_ is constructed from the engine and the
    // temporaries, so they have to be declared before it, and they are destroyed after it.
    BayerMosaicConversion engine_;
    CImageLayout2D temporaries_[2] = {CImageLayout2D(ibpfMono8), CImageLayout2D(ibpfMono8)};
    CFltBayer filter_{engine_, temporaries_};
};

// Both cases return the input image itself instead of a new one. Without a parity this is silent,
// as the image is not a mosaic; a mosaic with a side of 1 counts as supported but is refused in
// DoExecute with a log message.
TEST_F(BayerFilterTest, WithoutParityOrTooSmall) {
    TestImage mono(ibpfMono8, 8, 8);
    EXPECT_FALSE(filter_.IsInputFormatSupported(&mono));
    EXPECT_EQ(run(filter_, mono), &mono);
    EXPECT_EQ(takeLog(), "");
    for (auto [w, h] : {std::pair{1, 9}, std::pair{9, 1}}) {
        TestImage small(ibpfMono8, w, h);
        small.SetAttribute(CImageLayout2D::attrBayerParity, 0);
        EXPECT_TRUE(filter_.IsInputFormatSupported(&small));
        EXPECT_EQ(run(filter_, small), &small);
        // The text is compared as a whole, so the second round also relies on takeLog having
        // emptied the log in the first.
        EXPECT_EQ(
            takeLog(),
            "kz::CFltBayer::DoExecute: ERROR!!! In order to convert a Bayer image it should at least have a "
            "width and height of 2. Here we got: " +
                std::to_string(w) + "x" + std::to_string(h) + ".\n");
    }
}

// The input decides the depth, the request the layout as far as that depth offers it. Mono12 asked
// for RGBx888 gives RGB121212, Mono10 asked for a planar format gives a packed one, and Mono8
// asked for 16 bits per channel gives RGBx888. A mono request returns the input's own format,
// whatever its depth.
TEST_F(BayerFilterTest, OutputFormatFitsInputDepth) {
    struct Case {
        int input, requested, expected;
    } cases[] = {
        {ibpfMono12, ibpfRGBx888Packed, ibpfRGB121212Packed},
        {ibpfMono8, ibpfRGB161616Packed, ibpfRGBx888Packed},
        {ibpfMono16, ibpfMono8, ibpfMono16},
        {ibpfMono10, ibpfRGB888Planar, ibpfRGB101010Packed},
        {ibpfMono8, ibpfRGB888Packed, ibpfRGB888Packed},
        {ibpfMono14, ibpfRGB161616Packed, ibpfRGB141414Packed},
        {ibpfMono8, ibpfMono16, ibpfMono8},
    };
    for (const Case& c : cases) {
        auto in = bayerImage(c.input, 6, 4, 1, [](int, int) { return Rgb3{1, 2, 3}; });
        filter_.SetOutputFormat(c.requested);
        filter_.conversionMode = CFltBayer::cmLinearInterpolation;
        CImageLayout2D* out = run(filter_, *in);
        EXPECT_EQ(out->GetFormat(), c.expected) << c.input << " -> " << c.requested;
        // The corrected format replaces the requested one in the filter, so a caller that wants
        // its original request applied to another depth has to set it again.
        EXPECT_EQ(filter_.GetOutputFormat(), c.expected);
    }
}

// The two packed modes keep the width and halve the height, rounding down: 8 x 5 becomes 8 x 2 and
// 10 x 7 becomes 10 x 3. This holds for packed and planar outputs alike. Edge sensing keeps the
// full 9 x 7.
TEST_F(BayerFilterTest, OutputGeometryByMode) {
    struct Case {
        int format, mode, width, height, outWidth, outHeight;
    } cases[] = {
        {ibpfRGBx888Packed, CFltBayer::cmPackedInterpolation, 8, 6, 8, 3},
        {ibpfRGBx888Packed, CFltBayer::cmLinearPacked, 8, 5, 8, 2},
        {ibpfRGBx888Planar, CFltBayer::cmLinearPacked, 8, 7, 8, 3},
        {ibpfRGB888Planar, CFltBayer::cmPackedInterpolation, 10, 7, 10, 3},
        {ibpfRGB888Packed, CFltBayer::cmAdaptiveEdgeSensing, 9, 7, 9, 7},
    };
    for (const Case& c : cases) {
        auto in = bayerImage(ibpfMono8, c.width, c.height, 2, [](int, int) { return Rgb3{40, 50, 60}; });
        // An attribute that has nothing to do with the conversion, set here to see whether it
        // reaches the output.
        in->SetAttribute(CImageLayout2D::attrOffsetX, 12);
        filter_.SetOutputFormat(c.format);
        filter_.conversionMode = c.mode;
        CImageLayout2D* out = run(filter_, *in);
        EXPECT_EQ(out->GetWidth(), c.outWidth);
        EXPECT_EQ(out->GetHeight(), c.outHeight) << c.format << " mode " << c.mode;
        // The input's attributes travel on, the parity does not.
        EXPECT_FALSE(out->HasAttribute(CImageLayout2D::attrBayerParity));
        int offset = 0;
        EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offset));
        EXPECT_EQ(offset, 12);
        if (CImageLayout2D::IsPlanarFormat(c.format)) {
            // Three planes one after the other at the halved height, every sample the field's colour.
            EXPECT_EQ(out->GetChannelOffset(1), c.outWidth * c.outHeight);
            const unsigned char* data = imageData(*out);
            // Plane k holds red, green, blue in that order, so the field 40, 50, 60 is 40 + 10 *
            // k. Walking each plane as one run of samples also shows that its rows have no padding
            // between them.
            for (int k = 0; k < 3; ++k)
                for (int i = 0; i < c.outWidth * c.outHeight; ++i)
                    ASSERT_EQ(data[out->GetChannelOffset(k) + i], 40 + 10 * k) << k << " " << i;
        }
    }
}

TEST_F(BayerFilterTest, ModesThatDoNotFitFallBack) {
    // AdaptiveHomogeneityDirected on 5 x 100 interpolates bilinearly, and stays so until the owner writes
    // the mode again.
    auto in = bayerImage(ibpfMono8, 5, 100, 0, [](int x, int y) { return Rgb3{x * 9, y, 200 - y}; });
    filter_.SetOutputFormat(ibpfRGB888Packed);
    filter_.conversionMode = CFltBayer::cmAdaptiveHomogeneityDirected;
    CImageLayout2D* out = run(filter_, *in);
    EXPECT_EQ(filter_.conversionMode, CFltBayer::cmLinearInterpolation);
    EXPECT_EQ(out->GetHeight(), 100);
    // Packed interpolation of a 3-wide image: full-height bilinear output.
    auto narrow = bayerImage(ibpfMono8, 3, 6, 1, [](int, int) { return Rgb3{7, 8, 9}; });
    filter_.conversionMode = CFltBayer::cmPackedInterpolation;
    out = run(filter_, *narrow);
    EXPECT_EQ(out->GetHeight(), 6);
    EXPECT_EQ(pixel(*out, 2, 5).r, 7);
    // This fallback holds for the one image: the mode stays as written, and a wider image would be
    // interpolated packed again. The homogeneity-directed mode above is overwritten instead.
    EXPECT_EQ(filter_.conversionMode, CFltBayer::cmPackedInterpolation);
}

// Two different errors: a known planar format combined with a mode that cannot produce it raises
// EImageProcessing naming the mode's number, while a format the filter does not produce raises
// EInvalidOutputFormat with its own code.
TEST_F(BayerFilterTest, InvalidModeAndFormat) {
    auto in = bayerImage(ibpfMono8, 8, 8, 0, [](int, int) { return Rgb3{1, 1, 1}; });
    filter_.SetOutputFormat(ibpfRGBx888Planar);
    filter_.conversionMode = CFltBayer::cmLinearInterpolation;
    try {
        run(filter_, *in);
        FAIL() << "no exception";
    } catch (const EImageProcessing& e) {
        EXPECT_EQ(
            e.getErrorString(),
            "'kz::CFltBayer::DoExecute' raised an internal exception (additional information: Invalid Bayer "
            "conversion mode selected (0))");
    }
    // The mode is still the linear one, so the format alone accounts for the second exception.
    filter_.SetOutputFormat(ibpfBGR888Packed);
    try {
        run(filter_, *in);
        FAIL() << "no exception";
    } catch (const EInvalidOutputFormat& e) {
        EXPECT_EQ(e.getErrorCode(), -4001);
        EXPECT_EQ(e.getErrorString(),
                  "Invalid output format(ibpfBGR888Packed) reached filter BayerConversion");
    }
}

// The samples are sorted by colour into the quadrants of a mono image. For equal left and right
// halves the width 5 is rounded up to 6, which makes each quadrant 3 x 2.
TEST_F(BayerFilterTest, RawToPlanesEvenWidth) {
    auto in = bayerImage(ibpfMono8, 5, 4, 1, [](int, int) { return Rgb3{10, 20, 30}; });
    filter_.SetOutputFormat(ibpfMono8);
    filter_.rawToPlanes = 1;
    CImageLayout2D* out = run(filter_, *in);
    EXPECT_EQ(out->GetWidth(), 6);
    EXPECT_EQ(out->GetHeight(), 4);
    // Top left R, top right B, bottom G.
    const unsigned char* d = imageData(*out);
    EXPECT_EQ(d[0], 10);
    // Column 3 is the first of the right half, and row 2 in the next check is the first of the
    // bottom half.
    EXPECT_EQ(d[3], 30);
    EXPECT_EQ(d[2 * out->GetLinePitch(0)], 20);
}

// Flat colour fields come back exact in every mode and parity for RGB outputs with unit gains.
TEST_F(BayerFilterTest, FlatColourFieldsExact) {
    const int modes[] = {0, 1, 3, 4, 5, 6};
    for (int format : {ibpfMono8, ibpfMono12}) {
        for (int output : {ibpfRGBx888Packed, ibpfRGB888Packed}) {
            for (int mode : modes) {
                for (int parity = 0; parity < 4; ++parity) {
                    // The 12-bit field has values no 8-bit output could hold. They survive because
                    // the requested RGBx888 or RGB888 is replaced by RGB121212 for this input, and
                    // pixel then reads two bytes per channel.
                    const Rgb3 field = format == ibpfMono8 ? Rgb3{200, 30, 90} : Rgb3{4000, 17, 2222};
                    auto in = bayerImage(format, 23, 15, parity, [&](int, int) { return field; });
                    // Has to be set for every image, since the previous run may have replaced it
                    // with a format of the input's depth.
                    filter_.SetOutputFormat(output);
                    filter_.conversionMode = mode;
                    CImageLayout2D* out = run(filter_, *in);
                    // The bounds come from the output, because a mode may return 7 of the 15 rows.
                    for (int y = 0; y < out->GetHeight(); ++y)
                        for (int x = 0; x < out->GetWidth(); ++x) {
                            const Rgb3 p = pixel(*out, x, y);
                            ASSERT_TRUE(p.r == field.r && p.g == field.g && p.b == field.b)
                                << format << "->" << output << " mode " << mode << " parity " << parity
                                << " at " << x << "," << y;
                        }
                }
            }
        }
    }
}

// Areas are x, y, width, height. Centered takes a quarter as the origin and half as the size, in
// whole numbers: 5 x 5 gives 1, 1, 2, 2. Full ignores the given area. A user's area is cut at the
// image's edge, so 100 columns from x = 600 become 40 of 640, and one that lies outside is moved
// to the last pixel with size 1 x 1.
TEST_F(BayerFilterTest, WhiteBalanceArea) {
    struct Case {
        int mode, w, h;
        int area[4], expected[4];
    } cases[] = {
        {CFltBayer::wbamCentered, 640, 480, {0, 0, 0, 0}, {160, 120, 320, 240}},
        {CFltBayer::wbamCentered, 5, 5, {0, 0, 0, 0}, {1, 1, 2, 2}},
        {CFltBayer::wbamFull, 64, 48, {3, 3, 3, 3}, {0, 0, 64, 48}},
        {CFltBayer::wbamUseAoi, 640, 480, {600, 10, 100, 20}, {600, 10, 40, 20}},
        {CFltBayer::wbamUseAoi, 640, 480, {700, 500, 5, 5}, {639, 479, 1, 1}},
    };
    for (const Case& c : cases) {
        auto in = bayerImage(ibpfMono8, c.w, c.h, 1, [](int, int) { return Rgb3{1, 1, 1}; });
        filter_.SetOutputFormat(ibpfRGBx888Packed);
        // UpdateWhiteBalanceAoi takes no size, so an image has to pass through the filter first
        // for it to know the dimensions.
        run(filter_, *in);
        filter_.whiteBalanceAoiMode = c.mode;
        std::copy(c.area, c.area + 4, filter_.whiteBalanceAoi);
        filter_.UpdateWhiteBalanceAoi();
        EXPECT_EQ(std::vector<int>(filter_.whiteBalanceAoi, filter_.whiteBalanceAoi + 4),
                  std::vector<int>(c.expected, c.expected + 4))
            << c.mode << " " << c.w << "x" << c.h;
    }
}

// The gains bring the weaker channels up to the strongest: 1000, 500, 250 gives 1, 2, 4, and equal
// channels give 1 throughout. The 12-bit case shows that the measurement is not tied to 8-bit
// input.
TEST_F(BayerFilterTest, Calibration) {
    struct Case {
        int format;
        int parity;  // each image's own: the calibration measures with it, not with the last image's
        Rgb3 field;
        double r, g, b;
    } cases[] = {
        {ibpfMono8, 3, {80, 80, 80}, 1.0, 1.0, 1.0},
        {ibpfMono8, 1, {50, 100, 100}, 2.0, 1.0, 1.0},
        {ibpfMono12, 2, {1000, 500, 250}, 1.0, 2.0, 4.0},
    };
    for (const Case& c : cases) {
        auto in = bayerImage(c.format, 16, 12, c.parity, [&](int, int) { return c.field; });
        filter_.SetOutputFormat(ibpfRGBx888Packed);
        filter_.whiteBalanceAoiMode = CFltBayer::wbamFull;
        filter_.SetGainParameters(CFltBayer::calCalibrateNextFrame, 1.0, 1.0, 1.0, 0.0, 1.5);
        run(filter_, *in);
        EXPECT_TRUE(filter_.calibrationDone);
        EXPECT_FALSE(filter_.calibrationFailed);
        // The request is used up by one image: the mode falls back to calOff, and a further
        // calibration has to be asked for again.
        EXPECT_EQ(filter_.GetCalibrationMode(), CFltBayer::calOff);
        double r = 0, g = 0, b = 0;
        filter_.GetGains(&r, &g, &b);
        EXPECT_DOUBLE_EQ(r, c.r);
        EXPECT_DOUBLE_EQ(g, c.g);
        EXPECT_DOUBLE_EQ(b, c.b);
        // GetGains returns the measured gains alone, this call multiplies them by the total gain
        // of 1.5: a measured red of 2.0 reads as 3.0 here.
        filter_.GetCalibratedGains(&r, &g, &b);  // with the total gain on top
        EXPECT_DOUBLE_EQ(r, 1.5 * c.r);
        EXPECT_DOUBLE_EQ(b, 1.5 * c.b);
        // Cleared by hand, so that the flag seen in the next round can come only from that round's
        // own run.
        filter_.calibrationDone = false;
        filter_.SetGainParameters(CFltBayer::calOff, 1.0, 1.0, 1.0, 0.0, 1.0);
    }
}

// A width of 0 leaves nothing to measure. The calibration still counts as done and is switched
// off, so code waiting for calibrationDone must look at calibrationFailed too before it uses the
// gains.
TEST_F(BayerFilterTest, CalibrationWithoutAreaFails) {
    auto in = bayerImage(ibpfMono8, 16, 12, 1, [](int, int) { return Rgb3{50, 100, 100}; });
    filter_.SetOutputFormat(ibpfRGBx888Packed);
    filter_.whiteBalanceAoiMode = CFltBayer::wbamUseAoi;
    const int area[4] = {2, 2, 0, 5};
    std::copy(area, area + 4, filter_.whiteBalanceAoi);
    filter_.SetGainParameters(CFltBayer::calCalibrateNextFrame, 1.25, 1.0, 1.0, 0.0, 1.0);
    run(filter_, *in);
    EXPECT_TRUE(filter_.calibrationDone);
    EXPECT_TRUE(filter_.calibrationFailed);
    EXPECT_EQ(filter_.GetCalibrationMode(), CFltBayer::calOff);
    double r = 0, g = 0, b = 0;
    filter_.GetGains(&r, &g, &b);
    // The red gain starts at 1.25 and not at 1, so that gains left alone can be told from gains
    // reset to unity.
    EXPECT_EQ(r, 1.25);
    EXPECT_EQ(g, 1.0);
}

// The engine is shared: a filter whose last image had the same depth still finds the engine's tables
// rebuilt for another depth by a sibling, and rebuilds them again.
TEST_F(BayerFilterTest, SharedEngineTablesFollowEachImage) {
    CFltBayer sibling(engine_, temporaries_);
    sibling.SetSkippedBufferStatistics(nullptr);
    for (CFltBayer* f : {&filter_, &sibling}) {
        f->SetOutputFormat(ibpfRGBx888Packed);
        f->SetGainParameters(CFltBayer::calOff, 2.0, 1.0, 1.0, 0.0, 1.0);
    }
    // The second round is the real check: by then the sibling has left 8-bit tables in the engine,
    // while the last image of filter_ had 12 bits, the same as its next one.
    for (int round = 0; round < 2; ++round) {
        // A red sample of 1000 lies far beyond the 256 entries of an 8-bit gain table, so the
        // expected 2000 needs the 12-bit table in place.
        auto deep = bayerImage(ibpfMono12, 8, 6, 1, [](int, int) { return Rgb3{1000, 3000, 3000}; });
        CImageLayout2D* out = run(filter_, *deep);
        EXPECT_EQ(pixel(*out, 3, 3).r, 2000) << round;
        EXPECT_EQ(pixel(*out, 3, 3).g, 3000) << round;
        auto eight = bayerImage(ibpfMono8, 8, 6, 1, [](int, int) { return Rgb3{100, 30, 30}; });
        out = run(sibling, *eight);
        EXPECT_EQ(pixel(*out, 3, 3).r, 200) << round;
    }
}

// In this mode the gain is written into the caller's mosaic before interpolation, so the input
// does not keep its raw values. Code that needs them afterwards has to take a copy first.
TEST_F(BayerFilterTest, EdgeSensingScalesRawFirst) {
    auto in = bayerImage(ibpfMono8, 12, 10, 1, [](int, int) { return Rgb3{60, 60, 60}; });
    filter_.SetOutputFormat(ibpfRGBx888Packed);
    filter_.conversionMode = CFltBayer::cmAdaptiveEdgeSensing;
    filter_.SetGainParameters(CFltBayer::calOff, 2.0, 1.0, 1.0, 0.0, 1.0);
    CImageLayout2D* out = run(filter_, *in);
    EXPECT_EQ(in->at<uint8_t>(0, 0), 120);  // the R sample of the raw image itself
    EXPECT_EQ(in->at<uint8_t>(1, 0), 60);
    // 120 and not 240: the gain of 2 was applied to the raw samples and not a second time to the
    // interpolated output.
    EXPECT_EQ(pixel(*out, 5, 5).r, 120);
    EXPECT_EQ(pixel(*out, 5, 5).g, 60);
}

}  // namespace
}  // namespace kz::test
