/*
 * Tests the soft scaler against a resampler written out here in floating point. The input is read
 * into a Samples copy first, scale() then sets up the filter and runs Execute, and compare() works
 * out each expected output sample from the copy and counts those outside the tolerance. Packed YUV
 * 4:2:2 has a byte-level reference of its own. The remaining tests cover the choice of area, reuse
 * of working memory, and what is returned, logged and unlocked when a primitive fails or a format
 * is refused. Failures and allocation counts go through ipp_seam, which is reset after each test.
 */
#include "imageprocessing/filters/CFltSoftScaler.h"

#include "GeometryTestSupport.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/GeometryFormats.h"
#include "platform/ipp/ippTestSeam.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace kz::test {
namespace {

// Makes OutputImageLink callable from a test. After a failed run Execute hands back the input, so
// this is how the failure test reaches the output image and its lock count.
struct ExposedScaler : CFltSoftScaler {
    using CFltSoftScaler::OutputImageLink;
};

// Sample s of pixel (x, y), for a whole image read once.
struct Samples {
    // Pixels are appended row by row, the order at() relies on with y * width + x. Build the copy
    // of an input before Execute runs: the filter gives the input's buffer back, and the reference
    // must not depend on it afterwards.
    explicit Samples(const CImageLayout2D& image) : width(image.GetWidth()), height(image.GetHeight()) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                values.push_back(samplesAt(image, x, y));
        }
    }
    int at(int x, int y, int s) const { return values[size_t(y) * width + x][size_t(s)]; }
    // Taken from the first pixel, so the image must have at least one.
    int count() const { return int(values.front().size()); }
    int width, height;
    std::vector<std::vector<int>> values;
};

// The source pixel under the centre of destination pixel x, floor((x + 0.5) * source /
// destination), in integers so that no rounding error creeps in. From 131 to 67, x = 0 gives 131 /
// 134 = 0 and x = 66 gives 133 * 131 / 134 = 130, the last column. For x below destination the
// result stays below source, so no clamp is needed.
int nearestIndex(int x, int source, int destination) {
    return int((2 * int64_t(x) + 1) * source / (2 * int64_t(destination)));
}

// Cubic filter of the family with B and C (Mitchell and Netravali).
double cubicWeight(double t, double b, double c) {
    t = std::fabs(t);
    // With b = c = 1, the values taps() passes, this branch is (4 - 3t^3) / 6: 4/6 at the centre
    // and 1/6 at t = 1, where the outer branch gives 1/6 as well.
    if (t < 1)
        return ((12 - 9 * b - 6 * c) * t * t * t + (-18 + 12 * b + 6 * c) * t * t + (6 - 2 * b)) / 6;
    // The outer branch dips below zero, to about -0.10 at t = 1.5 with b = c = 1. These negative
    // weights let a cubic result leave the range of its source samples, which is why compare()
    // clamps.
    if (t < 2)
        return ((-b - 6 * c) * t * t * t + (6 * b + 30 * c) * t * t + (-12 * b - 48 * c) * t +
                (8 * b + 24 * c)) /
               6;
    return 0;
}

// Taps of destination position x over a source of length n: the pixel centres map onto each other and
// positions outside the source take its edge.
std::vector<std::pair<int, double>> taps(int x, int n, int destination, int code) {
    // From 29 to 130, x = 0 gives s = 0.5 * 29 / 130 - 0.5 = -0.388, so i0 = -1 and f = 0.612. The
    // floor matters here: a plain cast would give i0 = 0 and a negative f.
    const double s = (x + 0.5) * n / destination - 0.5;
    const int i0 = int(std::floor(s));
    const double f = s - i0;
    std::vector<std::pair<int, double>> out;
    if (code == ippLinear) {
        out = {{i0, 1 - f}, {i0 + 1, f}};
    } else {
        // Four taps from i0 - 1 to i0 + 2. As f lies in [0, 1), the distances f - j stay within
        // the filter's support of 2 on both sides.
        for (int j = -1; j <= 2; ++j)
            out.push_back({i0 + j, cubicWeight(f - j, 1.0, 1.0)});
    }
    // Indexes are clamped after the weights are fixed. Taps that fall on the same edge sample stay
    // separate entries, so the sum of the weights is unchanged: in the 29 to 130 example both
    // linear taps read sample 0, with weights 0.388 and 0.612.
    for (auto& [index, weight] : out)
        index = std::clamp(index, 0, n - 1);
    return out;
}

// The reference resize of one sample of a region of the source.
double referenceSample(const Samples& in, int x0, int y0, int w, int h, int dw, int dh, int code, int u,
                       int v, int s) {
    // Nearest must be handled before taps() is called, since taps() treats any code other than
    // ippLinear as cubic.
    if (code == ippNearest)
        return in.at(x0 + nearestIndex(u, w, dw), y0 + nearestIndex(v, h, dh), s);
    double sum = 0;
    // The filter is separable, so the weight of a source sample is wy * wx. The taps are clamped
    // to w and h before x0 and y0 are added, so the edge that gets repeated is that of the region,
    // not of the whole image.
    for (const auto& [y, wy] : taps(v, h, dh, code)) {
        for (const auto& [x, wx] : taps(u, w, dw, code))
            sum += wy * wx * in.at(x0 + x, y0 + y, s);
    }
    return sum;
}

class FltSoftScalerTest : public GeometryFixture {
protected:
    // Without the reset, a failure set up with failCall could carry over into the next test.
    void TearDown() override {
        ipp_seam::reset();
        GeometryFixture::TearDown();
    }
    // Sets the output format to that of the image and returns what Execute returns, which is the
    // input itself when the filter fails or skips. Callers start status at an unrelated value such
    // as 3, so a status that was not written shows up.
    CImageLayout2D* scale(CFltSoftScaler& filter, CImageLayout2D* image, int width, int height, int mode,
                          int& status) {
        filter.SetActive(true);
        filter.SetOutputFormat(image->GetFormat());
        filter.SetDestinationSize(width, height);
        filter.SetInterpolationMode(mode);
        return filter.Execute(*driver_, *request_, image, status);
    }
    // Mismatches of the output against the reference over the region (x0, y0, w, h) of the input; `planes`
    // samples per pixel are compared.
    int compare(const CImageLayout2D& out, const Samples& in, int x0, int y0, int w, int h, int code,
                int tolerance, int maxValue, int samples) {
        const Samples got(out);
        int wrong = 0;
        for (int v = 0; v < got.height; ++v) {
            for (int u = 0; u < got.width; ++u) {
                for (int s = 0; s < samples; ++s) {
                    // Rounded first, then clamped to 0..maxValue, because a cubic sum can fall on
                    // either side of that range. The scale factors come from the size of the
                    // output itself, so a test that cares about the size has to check it
                    // separately.
                    const double expected =
                        std::clamp(std::nearbyint(referenceSample(in, x0, y0, w, h, got.width, got.height,
                                                                  code, u, v, s)),
                                   0.0, double(maxValue));
                    // The increment sits behind the &&, so it counts mismatches alone. The first
                    // three are reported in detail; the rest show in the returned count, which
                    // callers expect to be 0.
                    if (std::fabs(got.at(u, v, s) - expected) > tolerance && ++wrong <= 3) {
                        ADD_FAILURE() << "(" << u << ", " << v << ") sample " << s << ": " << got.at(u, v, s)
                                      << " instead of " << expected;
                    }
                }
            }
        }
        return wrong;
    }
};

TEST_F(FltSoftScalerTest, InterpolationModesAndTheirCodes) {
    CFltSoftScaler filter;
    EXPECT_EQ(filter.GetInterpolationCode(), ippNearest);
    // Modes outside the known ones fall back to nearest. The same filter takes the steps in order,
    // so 0 directly after -1 shows that the cubic code is replaced and not kept.
    const std::pair<int, int> steps[] = {{1, ippLinear}, {5, ippLinear},  {2, ippCubic},
                                         {-1, ippCubic}, {0, ippNearest}, {3, ippNearest}};
    for (const auto& [mode, code] : steps) {
        filter.SetInterpolationMode(mode);
        EXPECT_EQ(filter.GetInterpolationCode(), code) << mode;
    }
    // Started at -1 so that the zeros of an unset destination size are seen to be written.
    int width = -1, height = -1;
    filter.GetDestinationSize(&width, &height);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);
    filter.SetDestinationSize(320, 240);
    // Either pointer may be null. The call with two nulls must leave the width read before it
    // alone.
    filter.GetDestinationSize(&width, nullptr);
    filter.GetDestinationSize(nullptr, nullptr);
    EXPECT_EQ(width, 320);
    filter.GetDestinationSize(nullptr, &height);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(filter.GetName(), "SoftScaler");
    EXPECT_EQ(filter.GetSupportedFormats().size(), 20u);
    EXPECT_FALSE(filter.RequiresOutputBuffer());
    EXPECT_TRUE(filter.SetActive(true));
}

// The area taken from the image: scaled to exactly its own size with nearest neighbour, the output is the
// region pixel for pixel, so a wrong start or a wrong size shows.
TEST_F(FltSoftScalerTest, TheAreaTakenFromTheImage) {
    // The last four fields are the area expected. The start is held within 0 and the image size
    // less 4, then the size is cut to what is left: x = 638 with w = 10 on 640 columns starts at
    // 636 and takes 4, while w = 2 starts there too but takes 2. A negative start becomes 0
    // without shortening the size, so -5 with w = 10 still takes 10 columns.
    struct Case {
        int width, height;
        bool enable;
        int x, y, w, h;
        int fromX, takenW, fromY, takenH;
    } cases[] = {
        {640, 480, false, 100, 100, 200, 150, 0, 640, 0, 480},
        {640, 480, true, 100, 100, 200, 150, 100, 200, 100, 150},
        {640, 480, true, 600, 0, 200, 480, 600, 40, 0, 480},
        {640, 480, true, 638, 0, 10, 480, 636, 4, 0, 480},
        {640, 480, true, 638, 0, 2, 480, 636, 2, 0, 480},
        {640, 480, true, 700, 500, 10, 10, 636, 4, 476, 4},
        {131, 61, true, 3, 5, 128, 56, 3, 128, 5, 56},
        // Below the area's minimum the image itself is the limit, and nothing before it is read.
        {3, 2, true, 0, 0, 4, 4, 0, 3, 0, 2},
        {13, 7, true, -5, -2, 10, 5, 0, 10, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " (" << c.x << ", " << c.y << ", "
                                        << c.w << ", " << c.h << ")" << (c.enable ? "" : " off"));
        auto in = makeImage(ibpfMono8, c.width, c.height);
        const Samples reference(*in);
        CFltSoftScaler filter;
        filter.SetAoi(c.x, c.y, c.w, c.h);
        filter.SetAoiEnable(c.enable);
        int status = 3;
        CImageLayout2D* out =
            scale(filter, in.get(), c.takenW, c.takenH, CFltSoftScaler::imNearestNeighbor, status);
        ASSERT_EQ(status, 1) << takeLog();
        EXPECT_EQ(compare(*out, reference, c.fromX, c.fromY, c.takenW, c.takenH, ippNearest, 0, 255, 1), 0);
    }
}

// Every format but the YUV 4:2:2 ones, at odd sizes down and up: nearest exact, linear and cubic within one
// step of the reference.
TEST_F(FltSoftScalerTest, EveryFormatAgainstTheReference) {
    // Each size shrinks one axis and enlarges the other: 131 to 67 wide but 61 to 97 high, then 29
    // to 130 wide but 17 to 11 high.
    struct Size {
        int width, height, toWidth, toHeight;
    } sizes[] = {{131, 61, 67, 97}, {29, 17, 130, 11}};
    const std::pair<int, int> modes[] = {{CFltSoftScaler::imNearestNeighbor, ippNearest},
                                         {CFltSoftScaler::imLinear, ippLinear},
                                         {CFltSoftScaler::imCubic, ippCubic}};
    for (int format : kGeometryFormats) {
        for (const Size& size : sizes) {
            for (const auto& [mode, code] : modes) {
                SCOPED_TRACE(testing::Message() << CImageLayout2D::GetPixelFormatAsString(format) << " "
                                                << size.width << "x" << size.height << " to " << size.toWidth
                                                << "x" << size.toHeight << " code " << code);
                auto in = makeImage(format, size.width, size.height);
                const Samples reference(*in);
                // The upper limit for clamping the reference: 255 for channels of up to 8 bits,
                // otherwise the format's own maximum.
                const int maxValue =
                    CImageLayout2D::GetChannelBitDepth(format, 0) <= 8 ? 255 : in->GetMaxPixelValue();
                CFltSoftScaler filter;
                int status = 3;
                CImageLayout2D* out = scale(filter, in.get(), size.toWidth, size.toHeight, mode, status);
                ASSERT_EQ(status, 1) << takeLog();
                ASSERT_EQ(out->GetFormat(), format);
                // Checked before compare(), which derives its scale factors from the output's size
                // and would otherwise test against the wrong mapping.
                ASSERT_EQ(out->GetWidth(), size.toWidth);
                ASSERT_EQ(out->GetHeight(), size.toHeight);
                EXPECT_EQ(in->GetBuffer()->GetLockCount(), 0) << "the input's buffer is given back";
                // The fourth plane of RGBx888Planar is not scaled; the fill byte of RGBx888Packed is.
                const int samples = format == ibpfRGBx888Planar ? 3 : reference.count();
                EXPECT_EQ(compare(*out, reference, 0, 0, size.width, size.height, code,
                                  code == ippNearest ? 0 : 1, maxValue, samples),
                          0);
                // The attribute has to be present on the output; its value is not checked.
                int offsetX = 0;
                EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offsetX));
            }
        }
    }
}

// At equal sizes nearestIndex reduces to x, as (2x + 1) * 37 / 74 shows, so the output is compared
// with the input directly and no reference resize is involved.
TEST_F(FltSoftScalerTest, TheSameSizeWithNearestNeighbourReproducesTheInput) {
    auto in = makeImage(ibpfRGB888Packed, 37, 23);
    const Samples reference(*in);
    CFltSoftScaler filter;
    int status = 3;
    CImageLayout2D* out = scale(filter, in.get(), 37, 23, CFltSoftScaler::imNearestNeighbor, status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(Samples(*out).values, reference.values);
}

// A black and white checkerboard makes the cubic filter overshoot; the format's range holds.
TEST_F(FltSoftScalerTest, CubicScalingStaysInsideTheFormatsRange) {
    for (int format : {ibpfMono12, ibpfRGB101010Packed, ibpfMono16}) {
        SCOPED_TRACE(CImageLayout2D::GetPixelFormatAsString(format));
        auto in = makeImage(format, 33, 21);
        const int maxValue = in->GetMaxPixelValue();
        const int samples = CImageLayout2D::GetBytesPerPixel(format) / 2;
        for (int y = 0; y < 21; ++y) {
            for (int x = 0; x < 33; ++x) {
                // Squares of 3 x 3 pixels: columns 0 to 2 of the first row are 0, columns 3 to 5
                // are maxValue. Such hard edges bring out the negative weights of the cubic
                // filter.
                const uint16_t v = uint16_t(((x / 3 + y / 3) % 2) ? maxValue : 0);
                std::vector<uint8_t> bytes;
                // Each sample of the pixel gets the same value, low byte first: 4095 is stored as
                // 0xFF, 0x0F.
                for (int s = 0; s < samples; ++s)
                    bytes.insert(bytes.end(), {uint8_t(v), uint8_t(v >> 8)});
                setPixel(*in, x, y, bytes);
            }
        }
        // Has to follow the loop above, or the reference would hold the pixels makeImage filled
        // in.
        const Samples reference(*in);
        CFltSoftScaler filter;
        int status = 3;
        CImageLayout2D* out = scale(filter, in.get(), 71, 45, CFltSoftScaler::imCubic, status);
        ASSERT_EQ(status, 1);
        const Samples got(*out);
        // The clipped count guards the test itself: if no sample reached maxValue, finding none
        // above it would prove little.
        int above = 0, clipped = 0;
        for (const auto& pixel : got.values) {
            for (int v : pixel) {
                above += v > maxValue;
                clipped += v == maxValue;
            }
        }
        EXPECT_EQ(above, 0);
        EXPECT_GT(clipped, 0);
        EXPECT_EQ(compare(*out, reference, 0, 0, 33, 21, ippCubic, 1, maxValue, samples), 0);
    }
}

// Y over the pixel pairs, U and V over the pairs as half-width planes; nearest neighbour.
std::vector<uint8_t> yuv422Nearest(const CImageLayout2D& in, int x0Pairs, int w, int h, int dw, int dh,
                                   bool uyvy) {
    std::vector<uint8_t> out(size_t(dw) * dh * 2);
    const unsigned char* data = dataOf(in);
    const int pitch = in.GetLinePitch(0);
    // The sizes are split into whole pairs, so w and dw are expected to be even.
    const int srcPairs = w / 2, dstPairs = dw / 2;
    // Offsets within the four bytes of a pair. UYVY has luma at 1 and 3, U at 0 and V at 2; the
    // other order has luma at 0 and 2, U at 1 and V at 3.
    const int yAt = uyvy ? 1 : 0, uAt = uyvy ? 0 : 1, vAt = uyvy ? 2 : 3;
    for (int v = 0; v < dh; ++v) {
        const unsigned char* row = data + size_t(nearestIndex(v, h, dh)) * pitch + 4 * x0Pairs;
        for (int u = 0; u < dw; ++u) {
            // Luma is mapped at full width and chroma at half width, so the two may come from
            // different pairs. From 62 to 40, u = 39 takes luma 79 * 62 / 80 = 61 and pair 39 * 31
            // / 40 = 30.
            const int luma = nearestIndex(u, 2 * srcPairs, 2 * dstPairs);
            const int pair = nearestIndex(u / 2, srcPairs, dstPairs);
            uint8_t* d = out.data() + (size_t(v) * dw + u) * 2;
            // The index amounts to 2 * luma + yAt: luma 5 lies in pair 2 at byte 8 + 2 + yAt.
            d[yAt % 2] = row[2 * (luma / 2) * 2 + 2 * (luma % 2) + yAt];
            // Even output pixels carry U and odd ones V. Both offsets have the same parity, so uAt
            // % 2 gives the chroma byte of the output pixel in either case.
            d[uAt % 2] = row[4 * pair + (u % 2 == 0 ? uAt : vAt)];
        }
    }
    return out;
}

// Copies two bytes per pixel and leaves out any line padding, so the result has the same layout as
// the vector from yuv422Nearest.
std::vector<uint8_t> bytesOf(const CImageLayout2D& image) {
    std::vector<uint8_t> out;
    for (int y = 0; y < image.GetHeight(); ++y) {
        const unsigned char* row = dataOf(image) + size_t(y) * image.GetLinePitch(0);
        out.insert(out.end(), row, row + image.GetWidth() * 2);
    }
    return out;
}

// The area set below starts at (8, 6), yet the reference reads from pair 0 and row 0: for these
// formats just the area's size of 20 x 10 counts, not its position.
TEST_F(FltSoftScalerTest, YuvPairsScaleInTheirOwnByteOrderAndAnAreaStartsAtTheImagesCorner) {
    struct Case {
        int format;
        bool aoi;
        int takenW, takenH;
    } cases[] = {
        {ibpfYUV422Packed, false, 62, 31},
        {ibpfYUV422_UYVYPacked, false, 62, 31},
        {ibpfYUV422Packed, true, 20, 10},
        {ibpfYUV422_UYVYPacked, true, 20, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << CImageLayout2D::GetPixelFormatAsString(c.format) << (c.aoi ? " AOI" : ""));
        auto in = makeImage(c.format, 62, 31);
        // A second image made with the same arguments serves as the untouched original, which
        // relies on makeImage filling both alike.
        const auto reference = makeImage(c.format, 62, 31);
        CFltSoftScaler filter;
        filter.SetAoi(8, 6, 20, 10);
        filter.SetAoiEnable(c.aoi);
        int status = 3;
        CImageLayout2D* out = scale(filter, in.get(), 40, 47, CFltSoftScaler::imNearestNeighbor, status);
        ASSERT_EQ(status, 1) << takeLog();
        EXPECT_EQ(bytesOf(*out), yuv422Nearest(*reference, 0, c.takenW, c.takenH, 40, 47,
                                               c.format == ibpfYUV422_UYVYPacked));
    }
}

// The first run in each mode may allocate. The second, at the same sizes, must leave the count
// where it was. The wider third run must raise it, which shows that the counter really sees this
// filter's allocations.
TEST_F(FltSoftScalerTest, ScalingAgainAtTheSameSizesAllocatesNothing) {
    CFltSoftScaler filter;
    for (const int mode : {CFltSoftScaler::imLinear, CFltSoftScaler::imCubic}) {
        int status = 3;
        auto first = makeImage(ibpfMono16, 131, 61);
        scale(filter, first.get(), 67, 97, mode, status);
        ASSERT_EQ(status, 1);
        const long long allocations = ipp_seam::allocationCount();
        auto second = makeImage(ibpfMono16, 131, 61);
        scale(filter, second.get(), 67, 97, mode, status);
        ASSERT_EQ(status, 1);
        EXPECT_EQ(ipp_seam::allocationCount(), allocations) << mode;
        auto larger = makeImage(ibpfMono16, 131, 61);
        scale(filter, larger.get(), 167, 97, mode, status);
        EXPECT_GT(ipp_seam::allocationCount(), allocations) << mode;
    }
}

TEST_F(FltSoftScalerTest, AFailingPrimitiveIsRaisedWithItsNameAndGivesTheOutputBufferBack) {
    // `primitive` is the call made to fail, `where` the function the log must name, and `name` the
    // additional information it must carry. For the setup calls of the non-YUV formats that is a
    // name such as pGetSize, otherwise the primitive's own name.
    struct Case {
        int format, mode;
        const char* primitive;
        const char* where;
        const char* name;
    } cases[] = {
        {ibpfMono8, 1, "ippiResizeGetSize_8u", "kz::FltSoftScalerImpl::allocateExternalResizeBuffer",
         "pGetSize"},
        {ibpfMono8, 1, "ippiResizeLinearInit_8u", "kz::FltSoftScalerImpl::allocateExternalResizeBuffer",
         "pLinearInit"},
        {ibpfMono16, 2, "ippiResizeCubicInit_16u", "kz::FltSoftScalerImpl::allocateExternalResizeBuffer",
         "pCubicInit"},
        {ibpfMono8, 0, "ippiResizeNearestInit_8u", "kz::FltSoftScalerImpl::allocateExternalResizeBuffer",
         "pNearestInit"},
        {ibpfMono8, 0, "ippiResizeGetBufferSize_8u", "kz::FltSoftScalerImpl::allocateExternalResizeBuffer",
         "pGetBufferSize"},
        {ibpfRGB888Packed, 1, "ippiResizeLinear_8u_C3R", "kz::CFltSoftScaler::DoExecute",
         "ippiResizeLinear_8u_C3R"},
        {ibpfMono12, 2, "ippiThreshold_GT_16u_C1IR", "kz::CFltSoftScaler::DoExecute",
         "ippiThreshold_GT_16u_C1IR"},
        {ibpfYUV422Packed, 1, "ippiResizeYUV422LinearInit",
         "kz::FltSoftScalerImpl::allocateExternalResizeBufferYUV422", "ippiResizeYUV422LinearInit"},
        {ibpfYUV422_UYVYPacked, 0, "ippiResizeYUV422Nearest_8u_C2R", "kz::CFltSoftScaler::DoExecute",
         "ippiResizeYUV422Nearest_8u_C2R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.primitive);
        auto in = makeImage(c.format, 30, 12);
        const std::vector<uint8_t> before = pixelAt(*in, 3, 2);
        ExposedScaler filter;
        // ippStsSizeErr is the -6 expected as errorCode in the message below.
        ipp_seam::failCall(c.primitive, 1, ippStsSizeErr);
        int status = 3;
        EXPECT_EQ(scale(filter, in.get(), 64, 48, c.mode, status), in.get());
        EXPECT_EQ(status, 2);
        const std::string log = takeLog();
        EXPECT_NE(log.find(std::string("('") + c.where +
                           "' raised an internal exception (errorCode: -6, additional information: (" +
                           c.name + "))/-4002)"),
                  std::string::npos)
            << log;
        EXPECT_EQ(pixelAt(*in, 3, 2), before) << "the input travels on as it was";
        // The output buffer must exist and yet be unlocked: a lock left behind by the exception
        // would show here as a count above 0.
        const CBuffer* output = filter.OutputImageLink()->GetBuffer();
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->GetLockCount(), 0);
    }
}

// A destination laid out for the format the stage expected must not be too small for the one that came.
TEST_F(FltSoftScalerTest, TheOutputTakesTheInputsFormat) {
    auto in = makeImage(ibpfMono16, 31, 17);
    const Samples reference(*in);
    CFltSoftScaler filter;
    filter.SetActive(true);
    // Set by hand because scale() would copy the format from the image and hide the mismatch under
    // test. No interpolation mode is set either, so the default applies and the comparison is
    // exact nearest neighbour.
    filter.SetOutputFormat(ibpfMono8);
    filter.SetDestinationSize(64, 48);
    int status = 3;
    CImageLayout2D* out = filter.Execute(*driver_, *request_, in.get(), status);
    ASSERT_EQ(status, 1);
    EXPECT_EQ(out->GetFormat(), ibpfMono16);
    EXPECT_EQ(compare(*out, reference, 0, 0, 31, 17, ippNearest, 0, 65535, 1), 0);
    // Without a destination size there is nothing to scale to: refused by the kit, the input travels on.
    CFltSoftScaler unset;
    // status still holds 1 from the run above, so the 2 expected below must come from this call.
    unset.SetActive(true);
    auto other = makeImage(ibpfMono8, 31, 17);
    EXPECT_EQ(unset.Execute(*driver_, *request_, other.get(), status), other.get());
    EXPECT_EQ(status, 2);
}

// Formats outside the set are skipped by the base; reached directly, the filter logs the format and hands
// on its output unfilled.
TEST_F(FltSoftScalerTest, UnsupportedFormats) {
    for (int format :
         {ibpfMono12Packed_V2, ibpfBGR101010Packed_V2, ibpfYUV411_UYYVYY_Packed, ibpfYUV422Planar}) {
        SCOPED_TRACE(CImageLayout2D::GetPixelFormatAsString(format));
        // Laid out as Mono16 and relabelled afterwards, so that a format the filter does not
        // accept reaches it.
        auto in = makeImage(ibpfMono16, 8, 6);
        in->SetFormat(format);
        CFltSoftScaler filter;
        int status = 3;
        EXPECT_EQ(scale(filter, in.get(), 64, 48, CFltSoftScaler::imLinear, status), in.get());
        EXPECT_EQ(status, 2);
        EXPECT_NE(takeLog().find("is not supported by filter 'SoftScaler'"), std::string::npos);
        // Calling DoExecute directly goes past the format check in Execute and uses the 64 x 48
        // destination that scale() has set. The log is compared in full this time, so the
        // takeLog() above must already have removed the message from Execute.
        CImageLayout2D* out = filter.DoExecute(*driver_, *request_, in.get());
        EXPECT_NE(out, in.get());
        EXPECT_EQ(out->GetWidth(), 64);
        EXPECT_EQ(takeLog(),
                  std::string("kz::CFltSoftScaler::DoExecute: ERROR!!! Unsupported pixel format: ") +
                      CImageLayout2D::GetPixelFormatAsString(format) + ".\n");
    }
}

}  // namespace
}  // namespace kz::test
