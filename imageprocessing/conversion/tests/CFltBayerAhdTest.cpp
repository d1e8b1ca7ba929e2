// The Bayer filter's AdaptiveHomogeneityDirected mode: flat fields, the input's depth, the gains, the
// fallback on small images and the kit's failures.
#include "BayerFilterTestSupport.h"

#include "foundation/Exceptions.h"
#include "platform/ipp/ippTestSeam.h"

#include <gtest/gtest.h>

#include <string>

namespace kz::test {
namespace {

using namespace kzKESTO::acquire;

// The forced failures live in the ipp_seam namespace and not in the fixture, so a new fixture
// object does not clear them. The reset in TearDown also covers a test that ends early through an
// ASSERT or an unexpected exception.
class BayerAhdTest : public AhdFilterFixture {
protected:
    void TearDown() override {
        ipp_seam::reset();
        AhdFilterFixture::TearDown();
    }
};

// One conversion: the input's format, the format asked for, the format that must come out, and the
// bits per sample from which the tests derive their full scale.
struct DepthCase {
    int input, requested, expected, bits;
};
// The request decides between three and four channels at 8 bits alone. Deeper inputs get the
// packed format of their own depth, so Mono10 asked for RGBx888 gives RGB101010, and Mono14 asked
// for RGB161616 gives RGB141414.
constexpr DepthCase kDepths[] = {
    {ibpfMono8, ibpfRGBx888Packed, ibpfRGBx888Packed, 8},
    {ibpfMono8, ibpfRGB888Packed, ibpfRGB888Packed, 8},
    {ibpfMono10, ibpfRGBx888Packed, ibpfRGB101010Packed, 10},
    {ibpfMono12, ibpfRGB888Packed, ibpfRGB121212Packed, 12},
    {ibpfMono14, ibpfRGB161616Packed, ibpfRGB141414Packed, 14},
    {ibpfMono16, ibpfRGBx888Packed, ibpfRGB161616Packed, 16},
};

// Interpolating between equal samples must return that same sample, so the comparison is exact.
// The odd size 37 x 23 makes the mosaic end in the middle of a 2 x 2 cell on both sides.
TEST_F(BayerAhdTest, FlatColourFieldsComeBackExactInEveryParityAndDepth) {
    for (const DepthCase& c : kDepths) {
        const int max = (1 << c.bits) - 1;
        // The first field is an ordinary colour, 204, 127, 28 at 8 bits. The second puts full
        // scale beside zero, where a rounding or limiting error would show.
        for (const Rgb3 field : {Rgb3{max * 4 / 5, max / 2, max / 9}, Rgb3{3, max, 0}}) {
            for (int parity = 0; parity < 4; ++parity) {
                auto in = bayerImage(c.input, 37, 23, parity, [&](int, int) { return field; });
                CImageLayout2D* out = Run(*in, c.requested, CFltBayer::cmAdaptiveHomogeneityDirected);
                ASSERT_EQ(out->GetFormat(), c.expected);
                ASSERT_EQ(out->GetWidth(), 37);
                ASSERT_EQ(out->GetHeight(), 23);
                // The result is no longer a mosaic. With the parity still attached, a Bayer filter
                // further on would accept it as input.
                EXPECT_FALSE(out->HasAttribute(CImageLayout2D::attrBayerParity));
                for (int y = 0; y < 23; ++y)
                    for (int x = 0; x < 37; ++x) {
                        const Rgb3 p = Pixel(*out, x, y);
                        ASSERT_TRUE(p.r == field.r && p.g == field.g && p.b == field.b)
                            << c.bits << " bit parity " << parity << " at " << x << "," << y << ": " << p.r
                            << " " << p.g << " " << p.b;
                    }
            }
        }
    }
}

TEST_F(BayerAhdTest, NoResultExceedsTheInputsDepth) {
    for (const DepthCase& c : kDepths) {
        // Samples of 8 and 16 bits fill their storage type, so they could not exceed the maximum
        // in any case. With 10, 12 and 14 bits an overshoot fits into the uint16_t and becomes
        // visible.
        if (c.bits == 8 || c.bits == 16)
            continue;
        const int max = (1 << c.bits) - 1;
        for (int parity = 0; parity < 4; ++parity) {
            // Full-scale samples next to dark ones: the overshoot of every interpolation.
            auto in = bayerImage(c.input, 29, 31, parity, [&](int x, int y) {
                // In each row two of five neighbouring columns are bright: for y = 0 the
                // remainders of x = 0 to 4 are 0, 2, 4, 1, 3, so columns 0 and 3. Red and green
                // change in opposite directions there.
                const bool bright = ((x * 7 + y * 3) % 5) < 2;
                return Rgb3{bright ? max : (x * 131) % max, bright ? max / 3 : max, (y * 977) % max};
            });
            CImageLayout2D* out = Run(*in, c.requested, CFltBayer::cmAdaptiveHomogeneityDirected);
            ASSERT_EQ(out->GetFormat(), c.expected);
            int largest = 0;
            for (int y = 0; y < 31; ++y)
                for (int x = 0; x < 29; ++x) {
                    const Rgb3 p = Pixel(*out, x, y);
                    largest = std::max({largest, p.r, p.g, p.b});
                }
            EXPECT_LE(largest, max) << c.bits << " bit parity " << parity;
            // Guards the check above, which an all-black output would also pass.
            EXPECT_GT(largest, max / 2);
        }
    }
}

// Red is doubled and blue halved. At 8 bits the field 63, 85, 127 must come out near 126, 85, 63;
// a quarter of full scale for red keeps the doubled value clear of the limit. Scaled channels may
// be off by 1 from rounding, the unscaled green may not.
TEST_F(BayerAhdTest, TheGainsScaleTheRawImageFirst) {
    filter_.SetGainParameters(0, 2.0, 1.0, 0.5, 0.0, 1.0);
    for (const DepthCase& c : {kDepths[0], kDepths[3]}) {
        const int max = (1 << c.bits) - 1;
        const Rgb3 field{max / 4, max / 3, max / 2};
        auto in = bayerImage(c.input, 16, 12, 1, [&](int, int) { return field; });
        CImageLayout2D* out = Run(*in, c.requested, CFltBayer::cmAdaptiveHomogeneityDirected);
        const Rgb3 p = Pixel(*out, 7, 5);
        EXPECT_NEAR(p.r, 2 * field.r, 1) << c.bits;
        EXPECT_EQ(p.g, field.g) << c.bits;
        EXPECT_NEAR(p.b, field.b / 2, 1) << c.bits;
    }
}

// Five pixels in either direction are too few for this mode, so the output must equal that of mode
// 0 pixel for pixel. Red passes 255 from x = 29 on and wraps in the 8-bit sample, but both mosaics
// are built by the same function and wrap alike.
TEST_F(BayerAhdTest, ASmallImageFallsBackToModeZero) {
    const auto colour = [](int x, int y) { return Rgb3{x * 9, y * 2, 200 - y}; };
    for (auto [w, h] : {std::pair{5, 100}, std::pair{100, 5}}) {
        auto reference = bayerImage(ibpfMono8, w, h, 2, colour);
        CImageLayout2D* linear = Run(*reference, ibpfRGBx888Packed, CFltBayer::cmLinearInterpolation);
        // The pixels are copied out before the second Run, so the comparison does not depend on
        // the first output staying intact. They are stored row by row, which is why y * w + x
        // finds them again.
        std::vector<Rgb3> expected;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                expected.push_back(Pixel(*linear, x, y));
        auto in = bayerImage(ibpfMono8, w, h, 2, colour);
        CImageLayout2D* out = Run(*in, ibpfRGBx888Packed, CFltBayer::cmAdaptiveHomogeneityDirected);
        // DoExecute writes the fallback into the filter's own mode field, so it stays in force
        // until the mode is set again.
        EXPECT_EQ(filter_.conversionMode, CFltBayer::cmLinearInterpolation);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb3 p = Pixel(*out, x, y), q = expected[size_t(y * w + x)];
                ASSERT_TRUE(p.r == q.r && p.g == q.g && p.b == q.b)
                    << w << "x" << h << " at " << x << "," << y;
            }
    }
}

TEST_F(BayerAhdTest, EachFailingPrimitiveIsNamed) {
    struct Case {
        int input, requested;
        const char* primitive;
    };
    // The list follows the steps of the conversion: demosaic, swap to the B, G, R order, and for
    // RGBx888 a copy from three to four channels. Mono8 uses the 8u primitives, while deeper
    // inputs use the 16u ones.
    for (const Case& c : {Case{ibpfMono8, ibpfRGBx888Packed, "ippiDemosaicAHD_8u_C1C3R"},
                          Case{ibpfMono8, ibpfRGBx888Packed, "ippiSwapChannels_8u_C3IR"},
                          Case{ibpfMono8, ibpfRGBx888Packed, "ippiCopy_8u_C3AC4R"},
                          Case{ibpfMono8, ibpfRGB888Packed, "ippiDemosaicAHD_8u_C1C3R"},
                          Case{ibpfMono8, ibpfRGB888Packed, "ippiSwapChannels_8u_C3IR"},
                          Case{ibpfMono12, ibpfRGBx888Packed, "ippiDemosaicAHD_16u_C1C3R"},
                          Case{ibpfMono16, ibpfRGB161616Packed, "ippiSwapChannels_16u_C3R"}}) {
        auto in = bayerImage(c.input, 12, 10, 0, [](int, int) { return Rgb3{9, 8, 7}; });
        // ippStsSizeErr is -6, the errorCode expected in the message below.
        ipp_seam::failCall(c.primitive, 1, ippStsSizeErr);
        try {
            Run(*in, c.requested, CFltBayer::cmAdaptiveHomogeneityDirected);
            // A non-fatal failure, so that the loop still reaches the reset and goes on to the
            // remaining primitives.
            ADD_FAILURE() << "no exception for " << c.primitive;
        } catch (const EImageProcessing& e) {
            EXPECT_EQ(e.getErrorString(),
                      std::string("'kz::CFltBayer::DoExecute' raised an internal exception (errorCode: -6, "
                                  "additional information: (") +
                          c.primitive + "))");
        }
        ipp_seam::reset();
        // The temporaries were given back: the next image converts.
        auto next = bayerImage(c.input, 12, 10, 0, [](int, int) { return Rgb3{9, 8, 7}; });
        CImageLayout2D* out = Run(*next, c.requested, CFltBayer::cmAdaptiveHomogeneityDirected);
        EXPECT_EQ(Pixel(*out, 5, 5).g, 8) << c.primitive;
    }
}

}  // namespace
}  // namespace kz::test
