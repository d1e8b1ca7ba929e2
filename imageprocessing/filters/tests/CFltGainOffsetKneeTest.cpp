/*
 * Checks the gain and offset filter with worked pixel values, by calling its static row kernels
 * directly and against a per-pixel model of the Bayer path. Percent offsets turn into integer
 * steps of the format's maximum and gains into int(gain * 16) sixteenths, both truncated. The
 * expected numbers rest on one order of passes, master offset, channel gain, channel offset, with
 * each result clamped before the next. Failures armed in ipp_seam show which primitives a run
 * reaches.
 */
#include "imageprocessing/filters/CFltGainOffsetKnee.h"

#include "FilterRequestFixture.h"
#include "TestImage.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "platform/ipp/ippTestSeam.h"
#include "platform/ipp/ippiArithmetic.h"

#include <cmath>
#include <random>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

class GainOffsetKneeTest : public FilterRequestFixture {
protected:
    // A failure armed but never met, as in UnitSettingsCallNoMultiply, would otherwise stay in
    // ipp_seam and hit a later test.
    void TearDown() override {
        ipp_seam::reset();
        FilterRequestFixture::TearDown();
    }
    // Calls DoExecute and not Execute, so an exception from a kernel reaches the test. The filter
    // writes in place, hence the same image must come back.
    void run(CImageLayout2D& image) {
        CImageLayout2D* out = filter_.DoExecute(*driver_, *request_, &image);
        EXPECT_EQ(out, &image);
    }
    CFltGainOffsetKnee filter_;
};

// The worked one-channel values: format, settings, sample in, sample out.
TEST_F(GainOffsetKneeTest, MonoWorkedValues) {
    // Arithmetic behind the rows: 1.03 * 16 = 16.48 gives multiplier 16, which is unity; 10% of
    // 255 is 25.5 and gives 25; 10% of 4095 is 409.5 and gives 409. In doubles 255 / 100.0 * -100
    // falls just short of -255, so truncation leaves -254.
    struct Case {
        const char* what;
        int format;
        double master, gain, offset;
        int in, out;
    } cases[] = {
        {"gain 1.03 is multiplier 16", ibpfMono8, 0, 1.03, 0, 200, 200},
        {"Mono12 +10% adds 409", ibpfMono12, 10, 1, 0, 1000, 1409},
        {"Mono12 +10% clamps above 3686", ibpfMono12, 10, 1, 0, 3687, 4095},
        {"-100% is -254: 255 leaves 1", ibpfMono8, -100, 1, 0, 255, 1},
        {"-100% takes 254 to 0", ibpfMono8, -100, 1, 0, 254, 0},
        {"-100% then +50% adds 127", ibpfMono8, -100, 1, 50, 100, 127},
        {"+25 saturates, then -25", ibpfMono8, 10, 1, -10, 250, 230},
        {"+25 then -25", ibpfMono8, 10, 1, -10, 100, 100},
        {"Mono10 gain 2 clamps", ibpfMono10, 0, 2, 0, 600, 1023},
        {"Mono16 gain 2 saturates", ibpfMono16, 0, 2, 0, 40000, 65535},
        {"Mono8 gain 0.5", ibpfMono8, 0, 0.5, 0, 201, 100},
    };
    for (const Case& c : cases) {
        TestImage image(c.format, 37, 3);
        const bool wide = CImageLayout2D::GetChannelBitDepth(c.format, 0) > 8;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 37; ++x) {
                if (wide)
                    image.at<uint16_t>(x, y) = uint16_t(c.in);
                else
                    image.at<uint8_t>(x, y) = uint8_t(c.in);
            }
        filter_.SetChannelGains(c.gain, 1, 1, 1);
        filter_.SetOffsets(c.master, c.offset, 0, 0, 0);
        // The clamp between passes matters: for 250 with +10% and -10%, 250 + 25 stops at 255 and
        // ends at 230, while a net offset of 0 would leave 250.
        run(image);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 37; ++x) {
                const int v = wide ? image.at<uint16_t>(x, y) : image.at<uint8_t>(x, y);
                ASSERT_EQ(v, c.out) << c.what << " at " << x << "," << y;
            }
    }
}

// Unit settings must skip the multiply altogether, not run it with a neutral factor; the armed
// failure would turn a call into an exception.
TEST_F(GainOffsetKneeTest, UnitSettingsCallNoMultiply) {
    TestImage image(ibpfMono8, 64, 64);
    for (int i = 0; i < 64; ++i)
        image.at<uint8_t>(i, i) = uint8_t(i * 3);
    const auto before = image.bytes();
    ipp_seam::failCall("ippiMulC_8u_C1IRSfs", 1, ippStsSizeErr);  // would fail if it were called
    run(image);
    EXPECT_EQ(image.bytes(), before);
    // A Bayer parity sends the same Mono8 image down the four-sample path, so the C4 multiply is
    // the one to arm.
    image.SetAttribute(CImageLayout2D::attrBayerParity, 1);
    ipp_seam::failCall("ippiMulC_8u_C4IRSfs", 1, ippStsSizeErr);
    run(image);
    EXPECT_EQ(image.bytes(), before);
}

TEST_F(GainOffsetKneeTest, PackedColourPositions) {
    TestImage rgb(ibpfRGB888Packed, 5, 2);
    TestImage rgbx(ibpfRGBx888Packed, 5, 2);
    for (int x = 0; x < 5; ++x) {
        for (int s = 0; s < 3; ++s)
            rgb.at<uint8_t>(x, 1, s) = 100;
        for (int s = 0; s < 4; ++s)
            rgbx.at<uint8_t>(x, 1, s) = 100;
    }
    // The first gain is for red, the third for blue. After the master offset a sample is 100 + 25
    // = 125; red gives 125 * 32 / 16 = 250, green stays 125 and blue gives 125 * 8 / 16 = 62.5,
    // stored as 62.
    filter_.SetChannelGains(2.0, 1.0, 0.5, 1.0);
    filter_.SetOffsets(10, 0, 0, 0, 0);  // +25 on every sample first
    run(rgb);
    run(rgbx);
    // Memory order B, G, R: R (third byte) doubles, B (first) halves; the fill byte is never touched.
    for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(rgb.at<uint8_t>(x, 1, 0), 62);
        EXPECT_EQ(rgb.at<uint8_t>(x, 1, 1), 125);
        EXPECT_EQ(rgb.at<uint8_t>(x, 1, 2), 250);
        EXPECT_EQ(rgbx.at<uint8_t>(x, 1, 0), 62);
        EXPECT_EQ(rgbx.at<uint8_t>(x, 1, 2), 250);
        EXPECT_EQ(rgbx.at<uint8_t>(x, 1, 3), 100);
        EXPECT_EQ(rgbx.at<uint8_t>(x, 0, 3), 0);
    }
}

TEST_F(GainOffsetKneeTest, Yuv422Patterns) {
    // UYVY with 10% on channel 1 (U): only the first of every four samples changes.
    TestImage uyvy(ibpfYUV422_UYVYPacked, 6, 1);
    for (int i = 0; i < 12; ++i)
        uyvy.row<uint8_t>(0)[i] = 50;
    filter_.SetOffsets(0, 0, 10, 0, 0);
    run(uyvy);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(uyvy.row<uint8_t>(0)[i], i % 4 == 0 ? 75 : 50) << i;

    // YUV422_10Packed (Y0 U Y1 V) with only the V gain above 1: V clamps at 1023.
    TestImage yuv(ibpfYUV422_10Packed, 7, 2);
    // Seven pixels are 14 samples, so a row ends in half a group (Y and U) behind three whole
    // ones. V sits at 3, 7 and 11, where 700 * 2 = 1400 is cut to 1023.
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 14; ++i)
            yuv.row<uint16_t>(y)[i] = 700;
    filter_.SetOffsets(0, 0, 0, 0, 0);
    filter_.SetChannelGains(1, 1, 2, 1);
    run(yuv);
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 14; ++i)
            EXPECT_EQ(yuv.row<uint16_t>(y)[i], i % 4 == 3 ? 1023 : 700) << i;

    // All gains within [1, 1.0625) skip the pass: a failure armed on the multiply is never met.
    filter_.SetChannelGains(1.05, 1.01, 1.06, 1);
    // 1.05, 1.01 and 1.06 times 16 are 16.8, 16.16 and 16.96, which all truncate to 16.
    ipp_seam::failCall("ippiMulC_8u_C4IRSfs", 1, ippStsSizeErr);
    EXPECT_NO_THROW(run(uyvy));
}

// Red alone has a gain other than 1. Parity 1 puts it in even rows and even columns, parity 0 in
// even rows and odd columns. At width 7, columns 4 to 6 are the tail behind one group of four and
// must keep the column phase.
TEST_F(GainOffsetKneeTest, BayerGainsFollowParity) {
    struct Case {
        int parity;
        int doubledColumn;  // in even rows
    } cases[] = {{1, 0}, {0, 1}};
    for (const Case& c : cases) {
        TestImage image(ibpfMono8, 7, 5);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x)
                image.at<uint8_t>(x, y) = 50;
        image.SetAttribute(CImageLayout2D::attrBayerParity, c.parity);
        filter_.SetChannelGains(2.0, 1.0, 1.0, 1.0);
        run(image);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool doubled = y % 2 == 0 && x % 2 == c.doubledColumn;
                EXPECT_EQ(image.at<uint8_t>(x, y), doubled ? 100 : 50) << c.parity << ": " << x << "," << y;
            }
    }
}

TEST_F(GainOffsetKneeTest, FourSampleTailsAndSaturation) {
    // n = 6: one group through the kit (half to even), two samples here (truncated).
    uint8_t row[8] = {3, 5, 3, 5, 3, 5, 0, 0};
    const double gains[4] = {1.5, 1.5, 1.5, 1.5};
    CFltGainOffsetKnee::ApplyGain_T_C4(gains, row, 6, 1, 8, 255, ippiMulC_8u_C4IRSfs,
                                       ippiThreshold_GT_8u_C1IR);
    // Gain 1.5 is multiplier 24, so 3 becomes 4.5 and 5 becomes 7.5. Half to even gives 4 and 8 in
    // the group, truncation 4 and 7 in the tail, so the last sample is the one that tells the two
    // roundings apart.
    const uint8_t expected[6] = {4, 8, 4, 8, 4, 7};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(row[i], expected[i]) << i;

    // Subtracting more than a sample holds gives 0 in the group and in the tail.
    uint16_t wide[6] = {10, 20, 30, 40, 5, 50};
    // The tail starts again at the first of the four values: sample 4 is 5 - 20 and stops at 0,
    // sample 5 is 50 - 10 = 40.
    const int minus[4] = {-20, -10, -40, -10};
    CFltGainOffsetKnee::ApplyOffset_16u_C4(minus, wide, 6, 1, 12, 4095);
    const uint16_t expectedWide[6] = {0, 10, 0, 30, 0, 40};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(wide[i], expectedWide[i]) << i;

    // Mono16 offsets make no threshold call; Mono12 ones clamp to 4095.
    uint16_t deep[5] = {65000, 4000, 1, 2, 3};
    // With a limit of 65535 the saturating 16-bit add is clamp enough: 65000 + 1000 stops at 65535
    // without a threshold.
    ipp_seam::failCall("ippiThreshold_GT_16u_C1IR", 1, ippStsSizeErr);
    CFltGainOffsetKnee::ApplyOffset_16u_C1(1000, deep, 1, 1, 2, 65535);
    EXPECT_EQ(deep[0], 65535);
    // Has to be disarmed here, because a limit of 4095 lies below what 16 bits hold and the next
    // call needs the threshold: 4000 + 1000 = 5000 becomes 4095.
    ipp_seam::reset();
    CFltGainOffsetKnee::ApplyOffset_16u_C1(1000, deep + 1, 4, 1, 8, 4095);
    EXPECT_EQ(deep[1], 4095);
    EXPECT_EQ(deep[2], 1001);
}

TEST_F(GainOffsetKneeTest, BayerEdgeSizes) {
    // Width 2 (no group) and a single row (no odd pass): every pixel still gets its cell's values.
    for (const auto& [w, h] : {std::pair{2, 3}, std::pair{5, 1}}) {
        TestImage image(ibpfMono12, w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                image.at<uint16_t>(x, y) = 1000;
        image.SetAttribute(CImageLayout2D::attrBayerParity, 2);  // BGGR: B G / G R
        filter_.SetChannelGains(2.0, 1.0, 3.0, 1.0);
        filter_.SetOffsets(0, 0, 10, 0, -10);  // G of RG lines +409, G of BG lines -409
        run(image);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Cell 0 is B, 1 the G beside it, 2 the G beside R, and 3 is R. An offset of -10%
                // is -409.5, truncated towards zero to -409.
                const int cell = 2 * (y & 1) + (x & 1);
                const int expected[4] = {3000, 1000 - 409, 1000 + 409, 2000};
                EXPECT_EQ(image.at<uint16_t>(x, y), expected[cell]) << w << "x" << h << " " << x << "," << y;
            }
    }
}

// The Bayer path against a reference written here, at an odd size so that tails and borders run.
TEST_F(GainOffsetKneeTest, BayerAgainstReference) {
    std::mt19937 rng(7);
    for (int format : {ibpfMono8, ibpfMono12, ibpfMono16}) {
        for (int parity = 0; parity < 4; ++parity) {
            // 130 columns are 32 groups of four and a tail of two; 61 rows leave the last even row
            // without an odd partner.
            const int w = 130, h = 61;
            TestImage image(format, w, h);
            const int maxValue = image.GetMaxPixelValue();
            std::vector<int> ref(size_t(w) * h);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int v = int(rng() % uint32_t(maxValue + 1));
                    ref[size_t(y) * w + x] = v;
                    if (format == ibpfMono8)
                        image.at<uint8_t>(x, y) = uint8_t(v);
                    else
                        image.at<uint16_t>(x, y) = uint16_t(v);
                }
            image.SetAttribute(CImageLayout2D::attrBayerParity, parity);
            const double gains[4] = {1.5, 0.75, 2.25, 1.0};
            const double offsets[4] = {3, -2, 0, 1.5};
            filter_.SetChannelGains(gains[0], gains[1], gains[2], gains[3]);
            filter_.SetOffsets(-1, offsets[0], offsets[1], offsets[2], offsets[3]);
            run(image);
            const double s = maxValue / 100.0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const int channel = CFltGainOffsetKnee::BayerCellChannel(parity, y, x);
                    // From here the steps follow the filter's pass order. The master offset is
                    // int(-2.55) = -2 for Mono8 and int(-40.95) = -40 for Mono12.
                    int v = std::clamp(ref[size_t(y) * w + x] + int(s * -1), 0, maxValue);
                    const int m = int(gains[channel] * 16);
                    // Dividing by 16 is exact in a double, so halves stay exact halves and
                    // nearbyint, in the default rounding mode, takes them to even as the kit does.
                    const double product = double(v) * m / 16.0;
                    // x ^ 1 is the column with the other colour of this row. A multiplier of 16
                    // gives the sample back unchanged, so for it both outcomes of the test agree.
                    if (m != 16 || gains[CFltGainOffsetKnee::BayerCellChannel(parity, y, x ^ 1)] != 1.0) {
                        // The kit rounds half to even inside the four-sample groups; the tail truncates.
                        v = x < w / 4 * 4 ? int(std::nearbyint(product)) : int(product);
                        v = std::min(v, maxValue);
                    }
                    v = std::clamp(v + int(s * offsets[channel]), 0, maxValue);
                    const int got = format == ibpfMono8 ? image.at<uint8_t>(x, y) : image.at<uint16_t>(x, y);
                    ASSERT_EQ(got, v) << format << "/" << parity << " at " << x << "," << y;
                }
        }
    }
}

TEST_F(GainOffsetKneeTest, FailingPrimitiveNamesKernel) {
    std::vector<uint8_t> row(16, 1);
    const int values[4] = {1, 1, 1, 1};
    ipp_seam::failCall("ippiAddC_8u_C4IRSfs", 1, ippStsSizeErr);
    try {
        CFltGainOffsetKnee::ApplyOffset_8u_C4(values, row.data(), 16, 1, 16);
        FAIL() << "no exception";
    } catch (const EImageProcessing& e) {
        EXPECT_EQ(e.getErrorString(),
                  "'kz::CFltGainOffsetKnee::ApplyOffset_8u_C4' raised an internal exception (errorCode: -6, "
                  "additional information: (ippiAddC_8u_C4IRSfs))");
    }
    // Through the filter the failure leaves DoExecute and the passes before it stay applied.
    TestImage image(ibpfMono8, 8, 2);
    // The zero image first takes the 25 of the master offset; the multiply to 50 then fails, so 25
    // is what remains.
    filter_.SetOffsets(10, 0, 0, 0, 0);
    filter_.SetChannelGains(2, 1, 1, 1);
    ipp_seam::failCall("ippiMulC_8u_C1IRSfs", 1, ippStsSizeErr);
    EXPECT_THROW(run(image), EImageProcessing);
    EXPECT_EQ(image.at<uint8_t>(3, 1), 25);
}

}  // namespace
}  // namespace kz::test
