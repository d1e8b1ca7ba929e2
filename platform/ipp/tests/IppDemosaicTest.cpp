/*
 * Tests the AHD demosaic primitives from three sides: images whose right answer is known,
 * agreement between two ways of computing the same pixels, and refused arguments. Where the answer
 * is known, mosaic() reduces an RGB image to one raw sample a pixel, ahd() rebuilds it, and the
 * result is compared with the RGB it came from. The vector switch and the fault plan are global
 * seam state and these tests use no fixture, so a test that touches them resets the seam at its
 * end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

// Colour (0 R, 1 G, 2 B) of pixel (x, y) for each grid code, written out from the grid names.
int colourAt(IppiBayerGrid grid, int x, int y) {
    // Indexed by the grid code, so the order must follow the enumerator values. The four letters
    // give the 2 x 2 tile row by row: with code 2, GBRG, pixel (1, 0) takes letter 1, B, and pixel
    // (0, 1) takes letter 2, R.
    const char* names[4] = {"BGGR", "RGGB", "GBRG", "GRBG"};
    const char c = names[grid][(y & 1) * 2 + (x & 1)];
    return c == 'R' ? 0 : (c == 'G' ? 1 : 2);
}

template <class T>
TestImage<T> mosaic(const TestImage<T>& rgb, IppiBayerGrid grid) {
    TestImage<T> raw(rgb.width, rgb.height);
    for (int y = 0; y < rgb.height; ++y) {
        for (int x = 0; x < rgb.width; ++x) raw.at(x, y) = rgb.at(x, y, colourAt(grid, x, y));
    }
    return raw;
}

template <class T>
IppStatus ahd(const TestImage<T>& raw, TestImage<T>& out, IppiBayerGrid grid) {
    // The work area is six samples wider than the region and 30 rows high. The sample type selects
    // the entry point at compile time, since the other branch would not accept T's pointers.
    TestImage<T> work(raw.width + 6, 30);
    if constexpr (sizeof(T) == 1) {
        return ippiDemosaicAHD_8u_C1C3R(raw.ptr(), {0, 0, raw.width, raw.height}, raw.size(), raw.step(), out.ptr(),
                                        out.step(), grid, work.ptr(), work.step());
    } else {
        return ippiDemosaicAHD_16u_C1C3R(raw.ptr(), {0, 0, raw.width, raw.height}, raw.size(), raw.step(), out.ptr(),
                                         out.step(), grid, work.ptr(), work.step());
    }
}

template <class T>
void expectFlatFieldExact(int r, int g, int b) {
    for (IppiBayerGrid grid : {ippiBayerBGGR, ippiBayerRGGB, ippiBayerGBRG, ippiBayerGRBG}) {
        // 2 x 2 is a single Bayer tile with edges on all sides; the odd sizes end in a partial
        // tile. A constant field has one right value per channel, so the comparison is exact and
        // covers the edge pixels too.
        for (IppiSize s : {IppiSize{2, 2}, IppiSize{3, 5}, IppiSize{37, 33}, IppiSize{130, 61}}) {
            TestImage<T> rgb(s.width, s.height, 3);
            for (int y = 0; y < s.height; ++y) {
                for (int x = 0; x < s.width; ++x) {
                    rgb.at(x, y, 0) = static_cast<T>(r), rgb.at(x, y, 1) = static_cast<T>(g), rgb.at(x, y, 2) = static_cast<T>(b);
                }
            }
            TestImage<T> out(s.width, s.height, 3);
            ASSERT_EQ(ahd(mosaic(rgb, grid), out, grid), ippStsNoErr);
            EXPECT_TRUE(sameRegion(out, rgb)) << "grid " << grid << " " << s.width << "x" << s.height;
        }
    }
}

TEST(IppDemosaicAhd, FlatColourFieldsExact) {
    expectFlatFieldExact<Ipp8u>(64, 128, 128);
    expectFlatFieldExact<Ipp8u>(250, 3, 90);
    expectFlatFieldExact<Ipp16u>(1024, 2048, 2048);  // 12 bit
    expectFlatFieldExact<Ipp16u>(1000, 17, 1023);    // 10 bit
    expectFlatFieldExact<Ipp16u>(65535, 0, 30000);
}

TEST(IppDemosaicAhd, ResultsStayWithinTheRawRange) {
    for (unsigned maxValue : {1023u, 4095u, 16383u}) {
        Image16 raw(67, 41);
        // maxValue serves as both seed and upper bound. The primitive is not told the bit depth,
        // so an overshoot has to be held to the range of the samples themselves; 16 bits could
        // store far more than 1023.
        raw.fillRandom(maxValue, maxValue);
        Image16 out(67, 41, 3);
        ASSERT_EQ(ahd(raw, out, ippiBayerGRBG), ippStsNoErr);
        for (int y = 0; y < 41; ++y) {
            for (int x = 0; x < 67 * 3; ++x) ASSERT_LE(out.row(y)[x], maxValue);
        }
    }
}

// Colour edges come back sharp: a vertical red / blue boundary on a green-free image.
TEST(IppDemosaicAhd, SharpEdgesAndStripes) {
    Image8 rgb(40, 20, 3);
    for (int y = 0; y < 20; ++y) {
        for (int x = 0; x < 40; ++x) {
            const bool band = (x / 4) % 2 == 0;  // stripes of 4 pixels
            // The channels switch together at a stripe edge. A green value averaged across it
            // would be (180 + 60) / 2 = 120, 60 away from either side, so interpolating in the
            // wrong direction shows up in the mean error.
            rgb.at(x, y, 0) = band ? 200 : 40;
            rgb.at(x, y, 1) = band ? 180 : 60;
            rgb.at(x, y, 2) = band ? 160 : 80;
        }
    }
    for (IppiBayerGrid grid : {ippiBayerBGGR, ippiBayerRGGB, ippiBayerGBRG, ippiBayerGRBG}) {
        Image8 out(40, 20, 3);
        ASSERT_EQ(ahd(mosaic(rgb, grid), out, grid), ippStsNoErr);
        double err = 0;
        // Leaves out a two-pixel frame: 16 rows of 36 pixels with 3 channels remain, which is the
        // divisor below.
        for (int y = 2; y < 18; ++y) {
            for (int x = 2; x < 38; ++x) {
                for (int c = 0; c < 3; ++c) err += std::abs(int(out.at(x, y, c)) - int(rgb.at(x, y, c)));
            }
        }
        EXPECT_LT(err / (16 * 36 * 3), 4.0) << "grid " << grid;  // vertical stripes: the vertical direction wins
    }
}

// Whether the vectorised rows give the generic form's results on random samples up to maxValue.
template <class T>
bool vectorMatchesGeneric(IppiSize s, IppiBayerGrid grid, unsigned maxValue) {
    TestImage<T> raw(s.width, s.height);
    raw.fillRandom(static_cast<std::uint32_t>(s.width * 7 + grid), maxValue);
    TestImage<T> generic(s.width, s.height, 3), vector(s.width, s.height, 3);
    // The switch is global and stays on after this function, so the caller resets the seam. If the
    // generic run fails, the second run is skipped and the result is false.
    ipp_seam::setVectorPaths(false);
    const bool ran = ahd(raw, generic, grid) == ippStsNoErr;
    ipp_seam::setVectorPaths(true);
    return ran && ahd(raw, vector, grid) == ippStsNoErr && sameRegion(generic, vector);
}

// The vectorised rows give the generic form's results, at sizes whose rows end inside a vector step.
TEST(IppDemosaicAhd, VectorAndGenericPathsAgreeAtOddSizes) {
    for (IppiSize s : oddSizes()) {
        if (s.width < 2 || s.height < 2) continue;
        for (IppiBayerGrid grid : {ippiBayerBGGR, ippiBayerRGGB, ippiBayerGBRG, ippiBayerGRBG}) {
            EXPECT_TRUE(vectorMatchesGeneric<Ipp8u>(s, grid, 255)) << s.width << "x" << s.height << " grid " << grid;
            // 65535 sets the top bit of a sample, where arithmetic in signed 16-bit lanes could
            // differ from the generic form.
            for (unsigned maxValue : {4095u, 65535u}) {
                EXPECT_TRUE(vectorMatchesGeneric<Ipp16u>(s, grid, maxValue))
                    << s.width << "x" << s.height << " grid " << grid << " max " << maxValue;
            }
        }
    }
    ipp_seam::reset();
}

// The image is worked in bands of columns; a pixel's result depends only on its neighbourhood, so a
// region cut out of a wide image gives, away from its own edges, the wide image's result.
TEST(IppDemosaicAhd, ColumnBandsLeaveNoSeams) {
    constexpr int kReach = 6;  // raw samples an output reaches through the passes, plus one
    Image8 wide(1301, 23);
    wide.fillRandom(11);
    Image8 whole(wide.width, wide.height, 3), work(wide.width + 6, 30);
    ASSERT_EQ(ahd(wide, whole, ippiBayerGBRG), ippStsNoErr);
    // Both offsets are even, so a region starts on the same tile phase as the whole image and the
    // same grid code applies.
    for (int x0 : {400, 900}) {
        const IppiRect roi{x0, 0, 300, wide.height};
        Image8 part(roi.width, roi.height, 3);
        ASSERT_EQ(ippiDemosaicAHD_8u_C1C3R(wide.ptr(), roi, wide.size(), wide.step(), part.ptr(), part.step(),
                                           ippiBayerGBRG, work.ptr(), work.step()),
                  ippStsNoErr);
        for (int y = 0; y < roi.height; ++y) {
            // The region spans the full height, so only its left and right sides lack neighbours
            // that the wide image has; for x0 = 400 the comparison covers columns 406 to 693.
            for (int x = kReach; x < roi.width - kReach; ++x) {
                for (int c = 0; c < 3; ++c) {
                    ASSERT_EQ(part.at(x, y, c), whole.at(x0 + x, y, c))
                        << "column " << x0 + x << " row " << y;
                }
            }
        }
    }
}

TEST(IppDemosaicAhd, RegionReadsNothingOutside) {
    Image8 big(50, 30);
    big.fillRandom(8);
    // The origin is odd in x and y, yet both calls pass RGGB: the grid code describes the region's
    // first pixel, not the image's. The crop has no surroundings, so an equal result means that
    // samples around the region had no influence.
    const IppiRect roi{5, 3, 31, 17};
    Image8 crop(roi.width, roi.height);
    for (int y = 0; y < roi.height; ++y) {
        for (int x = 0; x < roi.width; ++x) crop.at(x, y) = big.at(roi.x + x, roi.y + y);
    }
    Image8 a(roi.width, roi.height, 3), b(roi.width, roi.height, 3), work(roi.width + 6, 30);
    ASSERT_EQ(ahd(crop, a, ippiBayerRGGB), ippStsNoErr);
    ASSERT_EQ(ippiDemosaicAHD_8u_C1C3R(big.ptr(), roi, big.size(), big.step(), b.ptr(), b.step(), ippiBayerRGGB,
                                       work.ptr(), work.step()),
              ippStsNoErr);
    EXPECT_TRUE(sameRegion(a, b));
}

TEST(IppDemosaicAhd, ArgumentsAndFaults) {
    Image8 raw(8, 8), out(8, 8, 3), work(14, 30);
    const IppiRect roi{0, 0, 8, 8};
    EXPECT_EQ(ippiDemosaicAHD_8u_C1C3R(raw.ptr(), roi, raw.size(), raw.step(), out.ptr(), out.step(),
                                       static_cast<IppiBayerGrid>(4), work.ptr(), work.step()),
              ippStsBadArgErr);
    // Starts at x = 4 and is 8 wide, so it would end at 12 in an 8-pixel image.
    EXPECT_EQ(ippiDemosaicAHD_8u_C1C3R(raw.ptr(), {4, 0, 8, 8}, raw.size(), raw.step(), out.ptr(), out.step(),
                                       ippiBayerBGGR, work.ptr(), work.step()),
              ippStsSizeErr);
    EXPECT_EQ(ippiDemosaicAHD_8u_C1C3R(raw.ptr(), roi, raw.size(), raw.step(), out.ptr(), out.step(), ippiBayerBGGR,
                                       nullptr, work.step()),
              ippStsNullPtrErr);
    // Fails an allocation made inside the primitive; the caller sees the memory error, not the -1
    // given to the seam.
    ipp_seam::failCall("ippsMalloc_8u", 1, -1);
    EXPECT_EQ(ippiDemosaicAHD_8u_C1C3R(raw.ptr(), roi, raw.size(), raw.step(), out.ptr(), out.step(), ippiBayerBGGR,
                                       work.ptr(), work.step()),
              ippStsNoMemErr);
    ipp_seam::failCall("ippiDemosaicAHD_16u_C1C3R", 1, ippStsSizeErr);
    Image16 r16(8, 8), o16(8, 8, 3), w16(14, 30);
    EXPECT_EQ(ippiDemosaicAHD_16u_C1C3R(r16.ptr(), roi, r16.size(), r16.step(), o16.ptr(), o16.step(), ippiBayerBGGR,
                                        w16.ptr(), w16.step()),
              ippStsSizeErr);
    ipp_seam::reset();
}

}  // namespace
