/*
 * Checks the colour twist filter against results worked out by hand or by a plain loop, along with
 * the matrix helpers and the start state of the sharpen filter. A twist test fills the 3x4 matrix
 * of the fixture's filter, writes samples into an image, runs the filter in place and reads the
 * same image back. Matrix rows and columns count as B, G, R whatever order the format keeps in
 * memory, and the fourth column is an offset in sample units. One test makes a primitive fail
 * through the seam, which the fixture resets afterwards.
 */
#include "imageprocessing/filters/CFltColorTwist.h"

#include "FilterRequestFixture.h"
#include "TestImage.h"
#include "driver/PixelFormat.h"
#include "foundation/Exceptions.h"
#include "imageprocessing/filters/CFltSharpen.h"
#include "platform/ipp/ippTestSeam.h"

#include <random>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// GoogleTest builds a new fixture for each test, so filter_ starts with its default matrix until
// the test writes one.
class ColorTwistTest : public FilterRequestFixture {
protected:
    void TearDown() override {
        // Drops a failure planned with failCall, so that it cannot reach the primitives in a later
        // test.
        ipp_seam::reset();
        FilterRequestFixture::TearDown();
    }
    // Writes a unit matrix with the offsets in column four, so each output is its own input plus
    // one offset: o0 for B, o1 for G, o2 for R.
    void identity(double o0, double o1, double o2) {
        const double rows[3][4] = {{1, 0, 0, o0}, {0, 1, 0, o1}, {0, 0, 1, o2}};
        std::copy(&rows[0][0], &rows[0][0] + 12, &filter_.twistMatrix[0][0]);
    }
    // The filter must return the very image it was given, which lets the tests read their results
    // from the input.
    void run(CImageLayout2D& image) { EXPECT_EQ(filter_.DoExecute(*driver_, *request_, &image), &image); }
    CFltColorTwist filter_;
};

TEST_F(ColorTwistTest, MonoUnchanged) {
    for (int format : {ibpfMono8, ibpfMono16, ibpfMono12Packed_V1}) {
        TestImage image(format, 9, 4);
        // Writes 1, 8, 15 up to 57. The matrix stays at its default, which clears colour samples,
        // so a twist applied to mono data would show.
        for (size_t i = 0; i < 9; ++i)
            image.data()[i] = uint8_t(i * 7 + 1);
        const auto before = image.bytes();
        run(image);
        EXPECT_EQ(image.bytes(), before) << format;
    }
}

TEST_F(ColorTwistTest, ZeroMatrixClearsColourKeepsFill) {
    TestImage image(ibpfRGBx888Packed, 5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            for (int s = 0; s < 4; ++s)
                image.at<uint8_t>(x, y, s) = uint8_t(50 + s);
    // No matrix is set here: the zeros expected below also pin the default matrix as all zero. The
    // fourth byte, 50 + 3 = 53, belongs to no matrix row and must survive.
    run(image);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            for (int s = 0; s < 3; ++s)
                EXPECT_EQ(image.at<uint8_t>(x, y, s), 0);
            EXPECT_EQ(image.at<uint8_t>(x, y, 3), 53);
        }
}

TEST_F(ColorTwistTest, OffsetsByMemoryOrder) {
    // Three different offsets, one of them negative, so that swapped channels cannot give the
    // right result. B goes 10 + 5 = 15 and R goes 30 + 100 = 130, wherever they lie in the pixel.
    identity(5, -3, 100);
    struct Case {
        int format;
        int in[3], out[3];
    } cases[] = {
        {ibpfRGB888Packed, {10, 20, 30}, {15, 17, 130}},  // B, G, R in memory
        {ibpfBGR888Packed, {30, 20, 10}, {130, 17, 15}},  // R, G, B in memory
    };
    for (const Case& c : cases) {
        TestImage image(c.format, 3, 2);
        for (int s = 0; s < 3; ++s)
            image.at<uint8_t>(2, 1, s) = uint8_t(c.in[s]);
        run(image);
        for (int s = 0; s < 3; ++s)
            EXPECT_EQ(image.at<uint8_t>(2, 1, s), c.out[s]) << c.format << " " << s;
    }
}

TEST_F(ColorTwistTest, DeepSamplesClampToTheirDepth) {
    // With 2000 in each sample, R becomes 2000 + 3000 = 5000. That fits 16 bits but is cut to 4095
    // at 12 bits and to 1023 at 10 bits.
    identity(0, -500, 3000);
    struct Case {
        int format;
        int expectedTop;
    } cases[] = {{ibpfRGB121212Packed, 4095}, {ibpfRGB161616Packed, 5000}, {ibpfRGB101010Packed, 1023}};
    for (const Case& c : cases) {
        TestImage image(c.format, 4, 2);
        for (int s = 0; s < 3; ++s)
            image.at<uint16_t>(1, 1, s) = 2000;
        image.at<uint16_t>(0, 0, 1) = 100;  // G - 500 goes below 0
        run(image);
        EXPECT_EQ(image.at<uint16_t>(1, 1, 2), c.expectedTop) << c.format;
        EXPECT_EQ(image.at<uint16_t>(0, 0, 1), 0);
    }
    // 9 + 65535 = 65544 must stop at 65535; cut down to 16 bits it would wrap to 8.
    identity(0, 0, 65535);
    TestImage full(ibpfRGB161616Packed, 2, 1);
    full.at<uint16_t>(0, 0, 2) = 9;
    run(full);
    EXPECT_EQ(full.at<uint16_t>(0, 0, 2), 65535);
}

TEST_F(ColorTwistTest, PlanarChannelTwoIsFirst) {
    // Output B (matrix row 0) takes twice the sample of plane 2; planes 0 and 1 stay.
    const double rows[3][4] = {{2, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    std::copy(&rows[0][0], &rows[0][0] + 12, &filter_.twistMatrix[0][0]);
    TestImage image(ibpfRGB888Planar, 4, 3);
    // Planes 0, 1 and 2 hold 10, 20 and 30. Row 0 doubles plane 2 to 60; a filter that took plane
    // 0 as B would give 20, 20, 30 instead.
    for (int c = 0; c < 3; ++c)
        image.row<uint8_t>(2, c)[3] = uint8_t(10 * (c + 1));
    run(image);
    EXPECT_EQ(image.row<uint8_t>(2, 0)[3], 10);
    EXPECT_EQ(image.row<uint8_t>(2, 1)[3], 20);
    EXPECT_EQ(image.row<uint8_t>(2, 2)[3], 60);
}

TEST_F(ColorTwistTest, LargeImageInBlocksMatchesPixelRule) {
    // The rows reach both ends of the range: the last gives up to 1.2 * 255 + 7 = 313, the middle
    // one down to -0.1 * 255 - 4 = -29.5.
    const double rows[3][4] = {{0.5, 0.25, 0.1, 3}, {0.2, 0.9, -0.1, -4}, {0.3, 0.3, 0.6, 7}};
    std::copy(&rows[0][0], &rows[0][0] + 12, &filter_.twistMatrix[0][0]);
    TestImage image(ibpfRGB888Packed, 301, 257);  // several row blocks
    std::mt19937 rng(3);
    std::vector<uint8_t> in(301 * 257 * 3);
    // Keeps a copy of the input without row padding, since the filter overwrites the image.
    for (int y = 0; y < 257; ++y)
        for (int x = 0; x < 301; ++x)
            for (int s = 0; s < 3; ++s)
                image.at<uint8_t>(x, y, s) = in[size_t((y * 301 + x) * 3 + s)] = uint8_t(rng());
    run(image);
    for (int y = 0; y < 257; ++y)
        for (int x = 0; x < 301; ++x)
            for (int r = 0; r < 3; ++r) {
                const uint8_t* p = &in[size_t((y * 301 + x) * 3)];
                const float v = float(rows[r][0]) * p[0] + float(rows[r][1]) * p[1] +
                                float(rows[r][2]) * p[2] + float(rows[r][3]);
                // Half a step allows for rounding to a whole sample in either direction, and the
                // extra 0.01 for float error.
                ASSERT_NEAR(image.at<uint8_t>(x, y, r), std::clamp(v, 0.0f, 255.0f), 0.51f) << x << "," << y;
            }
}

TEST_F(ColorTwistTest, FailingPrimitiveNamed) {
    identity(0, 0, 0);
    TestImage image(ibpfRGB888Packed, 4, 4);
    // The status must reach the exception text as its number, -6, next to the name of the
    // primitive that failed.
    ipp_seam::failCall("ippiColorTwist32f_8u_C3IR", 1, ippStsSizeErr);
    try {
        run(image);
        FAIL() << "no exception";
    } catch (const EImageProcessing& e) {
        EXPECT_EQ(e.getErrorString(),
                  "'kz::CFltColorTwist::DoExecute' raised an internal exception (errorCode: -6, additional "
                  "information: (ippiColorTwist32f_8u_C3IR))");
    }
}

TEST(MultiplyMatrices, DirectAndStrassenEqualThePlainProduct) {
    for (unsigned size : {3u, 16u}) {
        std::mt19937 rng(size);
        std::uniform_real_distribution<double> value(-2.0, 2.0);
        // The output starts at 99, which no correct cell can reach: sixteen products of at most 4
        // add up to 64. A cell left unwritten or added to therefore shows.
        std::vector<double> a(size * size), b(size * size), c(size * size, 99.0);
        for (double& v : a)
            v = value(rng);
        for (double& v : b)
            v = value(rng);
        // The matrices are passed as arrays of row pointers into a, b and c, so these vectors must
        // not be resized before the last read.
        std::vector<const double*> ar(size), br(size);
        std::vector<double*> cr(size);
        for (unsigned i = 0; i < size; ++i)
            ar[i] = &a[i * size], br[i] = &b[i * size], cr[i] = &c[i * size];
        multiplyMatrices(size, size, size, ar.data(), br.data(), cr.data());
        for (unsigned i = 0; i < size; ++i)
            for (unsigned j = 0; j < size; ++j) {
                double plain = 0;
                for (unsigned l = 0; l < size; ++l)
                    plain += a[i * size + l] * b[l * size + j];
                // Not compared for equality, because another order of additions rounds
                // differently.
                ASSERT_NEAR(c[i * size + j], plain, 1e-12) << size << ": " << i << "," << j;
            }
    }
}

// One factor scales all three rows: sums of 0.5, 1 and 2 give 1 / 0.5 = 2. Where the smallest sum
// is zero or negative the matrix stays as it is and a warning is logged.
TEST_F(ColorTwistTest, Normalisation) {
    struct Case {
        double rows[3][3];
        bool scaled;
        double factor;
        bool logged;
    } cases[] = {
        {{{0.25, 0.25, 0}, {1, 0, 0}, {0, 1, 1}}, true, 2.0, false},  // smallest sum 0.5
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, 1.0, false},
        {{{1, -1, 0}, {0, 1, 0}, {0, 0, 1}}, false, 1.0, true},  // smallest sum 0: no division
        {{{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, false, 1.0, true},  // negative: the signs would turn
    };
    for (const Case& c : cases) {
        double m[3][3];
        std::copy(&c.rows[0][0], &c.rows[0][0] + 9, &m[0][0]);
        EXPECT_EQ(normalizeColorCorrectionMatrix(m, &driver_->logWriter(), "test"), c.scaled);
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_DOUBLE_EQ(m[r][k], c.rows[r][k] * c.factor);
        EXPECT_EQ(takeLog().find("WARNING!!!") != std::string::npos, c.logged);
    }
    double m[3][3];
    // The lookup reports by its return value whether it has a matrix for the mode; the next number
    // up has none. The accepted mode also carries the normalise bit within its own value.
    ASSERT_TRUE(deviceSpecificInputCorrectionMatrix(0x20010017, m));
    EXPECT_DOUBLE_EQ(m[1][2], -0.15574);
    EXPECT_TRUE((0x20010017 & kCorrectionModeNormalize) != 0);
    EXPECT_FALSE(deviceSpecificInputCorrectionMatrix(0x20010018, m));
}

TEST_F(ColorTwistTest, SharpenStartsInactiveAndWritesAnOutputOfItsOwn) {
    CImageLayout2D scratch[2] = {CImageLayout2D(ibpfMono8), CImageLayout2D(ibpfMono8)};
    CFltSharpen sharpen(scratch);
    EXPECT_FALSE(sharpen.IsActive());
    EXPECT_EQ(sharpen.GetName(), "Sharpen");
    TestImage image(ibpfRGBx888Packed, 4, 4);
    CImageLayout2D* out = sharpen.DoExecute(*driver_, *request_, &image);
    ASSERT_NE(out, &image);
    EXPECT_EQ(out->GetFormat(), ibpfRGBx888Packed);
    // Byte 20 is the first sample of pixel 5, an inner pixel of the 4x4 image if its rows are 16
    // bytes apart. Nothing was written to the input, and the result is expected to be 0.
    EXPECT_EQ(out->GetBuffer()->GetAlignedPointer()[5 * 4], 0);
}

}  // namespace
}  // namespace kz::test
