/*
 * Runs the rotation filter on generated images and compares its output with source positions
 * worked out independently of it. Sizes are checked against literal numbers, quarter turns through
 * a table of index functions, and free angles through an inverse rotation that leaves out
 * ambiguous positions. The remaining tests cover refusals and injected IPP failures, where the
 * input image itself must come back with status 2 and a given text in the log. Most runs go
 * through one helper that activates the filter and sets its output format before Execute; the
 * angle has to be set before that call.
 */
#include "imageprocessing/filters/CFltRotate.h"

#include "GeometryTestSupport.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/GeometryFormats.h"
#include "platform/ipp/ippTestSeam.h"

#include <cmath>
#include <string>

namespace kz::test {
namespace {

// The using declaration makes OutputImageLink callable from a test, which needs it to inspect the
// output buffer after a failed run, when Execute hands back the input instead.
struct ExposedRotate : CFltRotate {
    using CFltRotate::OutputImageLink;
};

class FltRotateTest : public GeometryFixture {
protected:
    // The failure seam is state outside the fixture, so a failure still pending at the end of a
    // test has to be removed before the next one starts.
    void TearDown() override {
        ipp_seam::reset();
        GeometryFixture::TearDown();
    }
    // The output format is set to the input's, so that the comparisons see rotation and no format
    // conversion. The status is passed through for the caller to check, along with the returned
    // image.
    CImageLayout2D* rotate(CFltRotate& filter, CImageLayout2D* image, int& status) {
        filter.SetActive(true);
        filter.SetOutputFormat(image->GetFormat());
        return filter.Execute(*driver_, *request_, image, status);
    }
};

// The expected sizes follow from the span between the outermost pixel centres, rounded down, plus
// one. For 100 x 100 at 45 degrees the span is 99 * 1.41421 = 140.007, giving 141; for 131 x 61 at
// 30 degrees the width is 130 * 0.866 + 60 * 0.5 = 142.58, giving 143. At 90 degrees 480 rows span
// exactly 479, giving 480.
TEST_F(FltRotateTest, OutputSizes) {
    struct Case {
        int width, height;
        double angle;
        int outWidth, outHeight;
    } cases[] = {
        {640, 480, 0, 640, 480},
        {640, 480, 360, 640, 480},
        {640, 480, 90, 480, 640},
        {640, 480, 180, 640, 480},
        {640, 480, 270, 480, 640},
        {480, 480, 45, 678, 678},
        {100, 100, 45, 141, 141},
        {640, 480, 45, 791, 791},
        {640, 480, 135, 791, 791},
        {131, 61, 30, 143, 117},
        {131, 61, 90, 61, 131},
        {13, 7, 10, 13, 8},
        {3, 2, 90, 2, 3},
        {2, 2, 45, 2, 2},
        {1920, 1080, 30, 2202, 1894},
        // No 2x2 check here: a single row still has a size.
        {1, 9, 90, 9, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.angle);
        CFltRotate filter;
        filter.angle = c.angle;
        // Format, width and height are all that the size calculation is given; no pixels are
        // filled in.
        CImageLayout2D image(ibpfMono8);
        image.SetWidth(c.width);
        image.SetHeight(c.height);
        int width = -1, height = -1;
        filter.GetOutputDimension(image, &width, &height);
        EXPECT_EQ(width, c.outWidth);
        EXPECT_EQ(height, c.outHeight);
    }
}

TEST_F(FltRotateTest, OutputDimensionFillsOnlyThePointersGiven) {
    CFltRotate filter;
    filter.angle = 90;
    CImageLayout2D image(ibpfMono8);
    image.SetWidth(640);
    image.SetHeight(480);
    // The value -1 cannot be a size, so a side that still holds it was not written.
    int width = -1, height = -1;
    // Both pointers may be null at once; the call then has nothing to deliver but must still
    // return normally.
    filter.GetOutputDimension(image, nullptr, nullptr);
    filter.GetOutputDimension(image, &width, nullptr);
    EXPECT_EQ(width, 480);
    // The call before asked for the width alone, so the height must still hold its starting value.
    EXPECT_EQ(height, -1);
    filter.GetOutputDimension(image, nullptr, &height);
    EXPECT_EQ(height, 640);
    // An empty image has no bound: the kit's size error, raised with the function's name.
    image.SetWidth(0);
    // The catch block is skipped when nothing is thrown, so ADD_FAILURE is what makes a silent
    // return fail the test.
    try {
        filter.GetOutputDimension(image, &width, &height);
        ADD_FAILURE() << "no exception";
    } catch (const EImageProcessing& e) {
        EXPECT_EQ(e.getErrorString(),
                  "'kz::CFltRotate::GetOutputDimension' raised an internal exception (errorCode: "
                  "-6, additional information: (ippiGetAffineBound))");
    }
}

// Source pixel of output pixel (u, v) for the quarter turns, counterclockwise on screen (y down).
struct QuarterTurn {
    double angle;
    // True for 90 and 270 degrees, where an input of w x h gives an output of h x w.
    bool swapsSides;
    int (*sourceX)(int u, int v, int w, int h);
    int (*sourceY)(int u, int v, int w, int h);
};
// For a 13 x 7 input at 90 degrees, output (0, 0) reads source (12, 0): the top right corner moves
// to the top left, which is a counterclockwise turn. At 270 degrees output (0, 0) reads (0, 6),
// the bottom left corner.
const QuarterTurn kQuarterTurns[] = {
    {0, false, [](int u, int, int, int) { return u; }, [](int, int v, int, int) { return v; }},
    {90, true, [](int, int v, int w, int) { return w - 1 - v; }, [](int u, int, int, int) { return u; }},
    {180, false, [](int u, int, int w, int) { return w - 1 - u; },
     [](int, int v, int, int h) { return h - 1 - v; }},
    {270, true, [](int, int v, int, int) { return v; }, [](int u, int, int, int h) { return h - 1 - u; }},
};

// The fourth plane of RGBx888Planar is not rotated: it stays 0.
std::vector<uint8_t> expectedPixel(const CImageLayout2D& in, int x, int y) {
    std::vector<uint8_t> pixel = pixelAt(in, x, y);
    if (in.GetFormat() == ibpfRGBx888Planar)
        pixel[3] = 0;
    return pixel;
}

TEST_F(FltRotateTest, QuarterTurnsAreExactInEveryFormat) {
    // Both sides are odd and they differ, so exchanged sides or an index off by one cannot go
    // unnoticed.
    constexpr int kWidth = 13, kHeight = 7;
    for (int format : kGeometryFormats) {
        for (const QuarterTurn& turn : kQuarterTurns) {
            SCOPED_TRACE(testing::Message()
                         << CImageLayout2D::GetPixelFormatAsString(format) << " at " << turn.angle);
            auto in = makeImage(format, kWidth, kHeight);
            // A second image with the same content is kept away from the filter, so the expected
            // pixels do not depend on what the run does to its input.
            const auto reference = makeImage(format, kWidth, kHeight);
            CFltRotate filter;
            filter.angle = turn.angle;
            // The start value 3 is neither of the results expected in this suite, 1 for applied
            // and 2 for refused, so a status that was not written is noticed.
            int status = 3;
            CImageLayout2D* out = rotate(filter, in.get(), status);
            ASSERT_EQ(status, 1) << takeLog();
            // A turn by 0 degrees is included: even then the result has to be an image of its own
            // and not the input passed through.
            ASSERT_NE(out, in.get());
            EXPECT_EQ(in->GetBuffer()->GetLockCount(), 0) << "the input's buffer is given back";
            EXPECT_EQ(out->GetFormat(), format);
            ASSERT_EQ(out->GetWidth(), turn.swapsSides ? kHeight : kWidth);
            ASSERT_EQ(out->GetHeight(), turn.swapsSides ? kWidth : kHeight);
            int offsetX = 0;
            EXPECT_TRUE(out->GetAttribute(CImageLayout2D::attrOffsetX, &offsetX));
            EXPECT_EQ(offsetX, 5);
            int wrong = 0;
            for (int v = 0; v < out->GetHeight(); ++v) {
                for (int u = 0; u < out->GetWidth(); ++u) {
                    const int x = turn.sourceX(u, v, kWidth, kHeight),
                              y = turn.sourceY(u, v, kWidth, kHeight);
                    // Each mismatch raises the counter, but just the first two are printed, which
                    // keeps the log readable when a whole image is wrong. The check on the counter
                    // after the loops covers the rest.
                    if (pixelAt(*out, u, v) != expectedPixel(*reference, x, y) && ++wrong < 3)
                        ADD_FAILURE()
                            << u << "," << v << " got " << testing::PrintToString(samplesAt(*out, u, v))
                            << " want " << testing::PrintToString(samplesAt(*reference, x, y)) << " in "
                            << testing::PrintToString(samplesAt(*in, x, y));
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// Nearest neighbour through the inverse rotation, written out: the output's origin is the corner of the box
// that the rotated pixel centres span. Returns false where no source pixel lies, and sets `tie` where the
// source position is within rounding of a half pixel, where either neighbour is right.
bool referenceSource(double angle, int w, int h, int u, int v, int& x, int& y, bool& tie) {
    const double r = angle * M_PI / 180.0, c = std::cos(r), s = std::sin(r);
    double minX = 1e300, minY = 1e300;
    // The corners are taken at w - 1 and h - 1, because the box spans pixel centres and not pixel
    // edges. Using w and h would shift the output's origin.
    for (int cx : {0, w - 1}) {
        for (int cy : {0, h - 1}) {
            minX = std::min(minX, c * cx + s * cy);
            minY = std::min(minY, -s * cx + c * cy);
        }
    }
    const double du = u + minX, dv = v + minY;
    const double sx = c * du - s * dv, sy = s * du + c * dv;
    // The fraction is measured from floor, so the test for a half works for negative positions
    // too. The tolerance of 1e-6 is far above the rounding of double arithmetic at these sizes.
    const auto nearTie = [](double t) { return std::fabs(t - std::floor(t) - 0.5) < 1e-6; };
    tie = nearTie(sx) || nearTie(sy);
    // Adding a half and taking floor rounds to the nearest pixel below zero as well, where a plain
    // cast would cut towards 0. Both results are written even if the position lies outside, so
    // callers must look at the return value before using them.
    x = int(std::floor(sx + 0.5));
    y = int(std::floor(sy + 0.5));
    // A pixel reaches half a step around its centre, so source positions from -0.5 up to but not
    // including w - 0.5 belong to the image.
    return sx + 0.5 >= 0 && sx + 0.5 < w && sy + 0.5 >= 0 && sy + 0.5 < h;
}

TEST_F(FltRotateTest, FreeAnglesMatchANearestNeighbourReference) {
    // The angles fall in all four quadrants, which moves the corner that sets the output's origin,
    // and 359.5 lies just short of a full turn.
    struct Case {
        int format, width, height;
        double angle;
    } cases[] = {
        {ibpfMono8, 131, 61, 30},
        {ibpfMono16, 61, 131, 17.5},
        {ibpfRGB888Packed, 45, 45, 45},
        {ibpfRGBx888Packed, 37, 23, 300},
        {ibpfRGB888Planar, 29, 31, 123},
        {ibpfRGBx888Planar, 31, 17, 200},
        {ibpfRGB121212Packed, 19, 41, 359.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << CImageLayout2D::GetPixelFormatAsString(c.format) << " " << c.width
                                        << "x" << c.height << " at " << c.angle);
        auto in = makeImage(c.format, c.width, c.height);
        const auto reference = makeImage(c.format, c.width, c.height);
        CFltRotate filter;
        filter.angle = c.angle;
        int status = 3;
        CImageLayout2D* out = rotate(filter, in.get(), status);
        ASSERT_EQ(status, 1) << takeLog();
        // Output pixels without a source have to be 0 in every sample; the first output pixel
        // merely supplies the number of samples.
        const std::vector<uint8_t> zero(pixelAt(*out, 0, 0).size(), 0);
        int wrong = 0, covered = 0;
        for (int v = 0; v < out->GetHeight(); ++v) {
            for (int u = 0; u < out->GetWidth(); ++u) {
                int x = 0, y = 0;
                bool tie = false;
                const bool inside = referenceSource(c.angle, c.width, c.height, u, v, x, y, tie);
                // Positions at a tie are left out of both counters, since the filter may rightly
                // choose either neighbour there.
                if (tie)
                    continue;
                covered += inside;
                // The expected pixel is fetched just for positions inside, because x and y can lie
                // beyond the image otherwise.
                if (pixelAt(*out, u, v) != (inside ? expectedPixel(*reference, x, y) : zero))
                    ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0);
        // The rotated image loses no more than its rounding allows.
        EXPECT_GT(covered, c.width * c.height * 9 / 10);
    }
}

TEST_F(FltRotateTest, FortyFiveDegreesOnASquareLeavesTheCornerTrianglesBlack) {
    auto in = makeImage(ibpfMono8, 101, 101);
    for (int y = 0; y < 101; ++y) {
        for (int x = 0; x < 101; ++x)
            setPixel(*in, x, y, {200});
    }
    CFltRotate filter;
    filter.angle = 45;
    int status = 3;
    CImageLayout2D* out = rotate(filter, in.get(), status);
    ASSERT_EQ(status, 1);
    ASSERT_EQ(out->GetWidth(), 142);
    const int n = out->GetWidth();
    for (int corner = 0; corner < 4; ++corner) {
        // Bit 0 of the counter selects the right side and bit 1 the bottom, so corner 2 is (0,
        // 141).
        const int x = corner & 1 ? n - 1 : 0, y = corner & 2 ? n - 1 : 0;
        EXPECT_EQ(pixelAt(*out, x, y)[0], 0) << corner;
    }
    EXPECT_EQ(pixelAt(*out, n / 2, n / 2)[0], 200);
    // Output (71, 1) maps back to about (99.5, 0.9), next to the source's top right corner. Row 1
    // is used because the tip of the square is already wider there than in row 0.
    EXPECT_EQ(pixelAt(*out, n / 2, 1)[0], 200) << "the top corner of the square";
}

TEST_F(FltRotateTest, ImagesBelowTwoByTwoAreRefusedAndPassedOn) {
    // Each size has a side of 1. GetOutputDimension still answers for 1 x 9, so the refusal
    // belongs to the run and not to the size calculation.
    const std::pair<int, int> sizes[] = {{1, 9}, {9, 1}, {1, 1}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        auto in = makeImage(ibpfMono8, width, height);
        // The last pixel is remembered before the run and compared afterwards, as a sample that
        // the refused image was not written to.
        const std::vector<uint8_t> before = pixelAt(*in, width - 1, height - 1);
        CFltRotate filter;
        filter.angle = 90;
        int status = 3;
        EXPECT_EQ(rotate(filter, in.get(), status), in.get());
        EXPECT_EQ(status, 2);
        EXPECT_EQ(pixelAt(*in, width - 1, height - 1), before);
        EXPECT_NE(takeLog().find("(Rotation filter requires an input image with at least 2x2 pixels/-4002)"),
                  std::string::npos);
    }
}

TEST_F(FltRotateTest, AFailingPrimitiveIsRaisedWithItsNameAndGivesTheOutputBufferBack) {
    // The list is tied to the image used below: ippiWarpAffineNearest_8u_C3R is the variant for
    // three interleaved 8-bit channels, so another format would not reach that entry.
    const char* const primitives[] = {"ippiWarpAffineGetSize", "ippiWarpAffineNearestInit",
                                      "ippiWarpGetBufferSize", "ippiWarpAffineNearest_8u_C3R",
                                      "ippsMalloc_8u"};
    for (const char* primitive : primitives) {
        SCOPED_TRACE(primitive);
        auto in = makeImage(ibpfRGB888Packed, 13, 7);
        ExposedRotate filter;
        filter.angle = 30;
        // Each name is made to fail in a run of its own, with a new filter and image, so that the
        // error in the log can be traced to that one primitive.
        ipp_seam::failCall(primitive, 1, ippStsSizeErr);
        int status = 3;
        EXPECT_EQ(rotate(filter, in.get(), status), in.get());
        EXPECT_EQ(status, 2);
        const std::string log = takeLog();
        // ippsMalloc_8u returns a pointer and has no status to pass on, so its failure is expected
        // as -9, the IPP code for lack of memory, while the others carry the injected -6.
        const bool allocation = std::string(primitive) == "ippsMalloc_8u";
        const std::string detail = allocation
                                       ? "-9, additional information: (ippsMalloc_8u)"
                                       : std::string("-6, additional information: (") + primitive + ")";
        EXPECT_NE(log.find("('kz::CFltRotate::DoExecute' raised an internal exception (errorCode: " + detail +
                           ")/-4002)"),
                  std::string::npos)
            << log;
        EXPECT_NE(in->GetBuffer(), nullptr) << "the input stays";
        const CBuffer* output = filter.OutputImageLink()->GetBuffer();
        ASSERT_NE(output, nullptr);
        // The output buffer already exists when a primitive fails. A lock count of 0 shows that
        // the exception path released it; a lock left behind would keep the buffer in use after
        // the failed run.
        EXPECT_EQ(output->GetLockCount(), 0);
    }
}

// A filter starts inactive with angle 0 and then needs no buffer. Activation alone makes SetActive
// return true, before an angle is chosen, which fits the 0 degree turn also delivering a separate
// image.
TEST_F(FltRotateTest, AnActiveRotationNeedsABufferOfItsOwn) {
    CFltRotate filter;
    EXPECT_FALSE(filter.RequiresOutputBuffer());
    EXPECT_FALSE(filter.SetActive(false));
    EXPECT_TRUE(filter.SetActive(true));
    EXPECT_EQ(filter.GetName(), "Rotate");
    // Just the number of formats is compared here; the quarter turn test runs through the formats
    // themselves.
    EXPECT_EQ(filter.GetSupportedFormats().size(), std::size(kGeometryFormats));
    EXPECT_EQ(filter.angle, 0.0);
}

// Formats outside the set are skipped by the base with its message; reached directly, the filter refuses
// them with its name.
TEST_F(FltRotateTest, UnsupportedFormats) {
    for (int format : {ibpfYUV422Packed, ibpfYUV422_UYVYPacked, ibpfMono12Packed_V2, ibpfBGR101010Packed_V2,
                       ibpfYUV411_UYYVYY_Packed, ibpfMono32}) {
        SCOPED_TRACE(CImageLayout2D::GetPixelFormatAsString(format));
        auto in = makeImage(ibpfMono16, 8, 6);
        // The image is made as Mono16 and then relabelled, so its buffer does not follow the
        // layout of the new format. That is enough here, because the format is refused and the
        // test reads no pixels.
        in->SetFormat(format);
        CFltRotate filter;
        filter.angle = 90;
        int status = 3;
        EXPECT_EQ(rotate(filter, in.get(), status), in.get());
        EXPECT_EQ(status, 2);
        // The whole log is compared, not searched, so the run must write this one message and
        // nothing else.
        EXPECT_EQ(takeLog(),
                  std::string("kz::CFltBase::Execute: Pixel format '") +
                      CImageLayout2D::GetPixelFormatAsString(format) +
                      "' is not supported by filter 'Rotate'. Processing of buffers using this format "
                      "will be skipped by this particular filter and will be forwarded to the next "
                      "filter in line!\n");
        try {
            // Calling DoExecute directly goes around the format check in Execute, so the filter's
            // own check is the one that answers, by exception instead of by status.
            filter.DoExecute(*driver_, *request_, in.get());
            ADD_FAILURE() << "no exception";
        } catch (const EInvalidInputFormat& e) {
            EXPECT_EQ(e.getErrorString(), "Rotate");
        }
    }
}

}  // namespace
}  // namespace kz::test
