/*
 * Tests the 3 x 3 sharpening filter, whose kernel is 16 at the centre and -1 around it, over 8.
 * The sharpen() helper runs the required order: query the work buffer size, allocate, filter.
 * Small images pin values worked out by hand for rounding, saturation and the replicated border;
 * random images at odd sizes are then compared with naiveSharpen(), a plain form of the same
 * arithmetic, on both code paths. The path switch is global, so the test that sets it also resets
 * it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

IppStatus sharpen(const Image8& src, Image8& dst, IppiSize roi = {0, 0}) {
    // Zero width stands for the whole image. Four channels go to the AC4 form, which takes its
    // border value by pointer; other images go to the C1 form, which takes it by value.
    if (roi.width == 0)
        roi = src.size();
    int size = 0;
    const int channels = src.channels == 4 ? 4 : 1;
    if (IppStatus s = ippiFilterSharpenBorderGetBufferSize(roi, ippMskSize3x3, ipp8u, ipp8u, channels, &size))
        return s;
    IppBuffer buf(ippsMalloc_8u(size));
    return channels == 1 ? ippiFilterSharpenBorder_8u_C1R(src.ptr(), src.step(), dst.ptr(), dst.step(), roi,
                                                          ippMskSize3x3, ippBorderRepl, 0, buf.get())
                         : ippiFilterSharpenBorder_8u_AC4R(src.ptr(), src.step(), dst.ptr(), dst.step(), roi,
                                                           ippMskSize3x3, ippBorderRepl, nullptr, buf.get());
}

Image8 uniform(int w, int h, Ipp8u v, int channels = 1) {
    Image8 img(w, h, channels);
    for (Ipp8u& p : img.data)
        p = v;
    return img;
}

TEST(IppSharpen, UniformImageUnchanged) {
    for (IppiSize s : oddSizes()) {
        // (16 x 173 - 8 x 173) / 8 = 173, at the edges too, because a replicated neighbour has the
        // same value.
        const Image8 src = uniform(s.width, s.height, 173);
        Image8 dst(s.width, s.height);
        ASSERT_EQ(sharpen(src, dst), ippStsNoErr);
        EXPECT_TRUE(sameRegion(dst, src)) << s.width << "x" << s.height;
    }
}

TEST(IppSharpen, BrightPixelBrighterNeighboursDarkerClamped) {
    // (16 c - sum of the eight) / 8: centre 150 among 100s gives 200, its neighbours 93.75 -> 94.
    Image8 src = uniform(5, 5, 100);
    src.at(2, 2) = 150;
    Image8 dst(5, 5);
    ASSERT_EQ(sharpen(src, dst), ippStsNoErr);
    EXPECT_EQ(dst.at(2, 2), 200);
    for (int j = 1; j <= 3; ++j) {
        for (int i = 1; i <= 3; ++i) {
            if (i != 2 || j != 2) {
                EXPECT_EQ(dst.at(i, j), 94) << i << "," << j;
            }
        }
    }
    EXPECT_EQ(dst.at(0, 0), 100);
    src.at(2, 2) = 180;  // 260: saturated
    ASSERT_EQ(sharpen(src, dst), ippStsNoErr);
    EXPECT_EQ(dst.at(2, 2), 255);
    Image8 dark = uniform(5, 5, 10);
    dark.at(2, 2) = 250;  // neighbours: (160 - 320) / 8 = -20 -> 0
    ASSERT_EQ(sharpen(dark, dst), ippStsNoErr);
    EXPECT_EQ(dst.at(1, 1), 0);
}

TEST(IppSharpen, HalvesRoundToEven) {
    // One neighbour 104: (1600 - 804) / 8 = 99.5 -> 100; one neighbour 112: 98.5 -> 98.
    Image8 src = uniform(3, 3, 100);
    // The two cases fix the rule together: truncation would give 99 for 99.5, and rounding halves
    // up would give 99 for 98.5.
    src.at(0, 0) = 104;
    Image8 dst(3, 3);
    ASSERT_EQ(sharpen(src, dst, {3, 3}), ippStsNoErr);
    EXPECT_EQ(dst.at(1, 1), 100);
    src.at(0, 0) = 112;
    ASSERT_EQ(sharpen(src, dst, {3, 3}), ippStsNoErr);
    EXPECT_EQ(dst.at(1, 1), 98);
}

TEST(IppSharpen, BorderComesFromTheRegionOnly) {
    Image8 src(9, 7);
    src.fillRandom(3);
    Image8 a(9, 7), b(9, 7);
    const IppiSize region{7, 5};
    // The region starts at (1, 1); the frame around it changes between the two runs.
    auto run = [&](Image8& out) {
        // The size is asked for the region, not the image. A failed ASSERT leaves just this
        // lambda, and the test body goes on.
        int size = 0;
        ASSERT_EQ(ippiFilterSharpenBorderGetBufferSize(region, ippMskSize3x3, ipp8u, ipp8u, 1, &size),
                  ippStsNoErr);
        IppBuffer buf(ippsMalloc_8u(size));
        ASSERT_EQ(ippiFilterSharpenBorder_8u_C1R(&src.at(1, 1), src.step(), &out.at(1, 1), out.step(), region,
                                                 ippMskSize3x3, ippBorderRepl, 0, buf.get()),
                  ippStsNoErr);
    };
    run(a);
    // Overwrites the frame alone: rows 0 and 6, columns 0 and 8. The region, columns 1 to 7 and
    // rows 1 to 5, keeps its samples, so a difference between the runs would mean that the frame
    // was read.
    for (int x = 0; x < 9; ++x)
        src.at(x, 0) = 0, src.at(x, 6) = 255;
    for (int y = 0; y < 7; ++y)
        src.at(0, y) = 255, src.at(8, y) = 0;
    run(b);
    EXPECT_TRUE(sameRegion(a, b));
    // Corner of the region: its missing neighbours are itself and its edge neighbours.
    const int c = src.at(1, 1), r = src.at(2, 1), d = src.at(1, 2), rd = src.at(2, 2);
    // Clamping makes the corner stand in for three neighbours, and r and d for two each; with rd
    // that is eight. The shift below rounds down and the mask gives 0 to 7 also for negative v:
    // -20 gives q = -3 and rem = 4, a tie on an odd q, so -2 before the clamp.
    const int v = 16 * c - (3 * c + 2 * r + 2 * d + rd);
    const int q = v >> 3, rem = v & 7;
    const int expect = std::clamp(q + ((rem > 4) || (rem == 4 && (q & 1)) ? 1 : 0), 0, 255);
    EXPECT_EQ(a.at(1, 1), expect);
}

TEST(IppSharpen, AC4LeavesFourthByteAndChecksArguments) {
    Image8 src = uniform(4, 3, 80, 4);
    src.at(1, 1, 0) = 120;
    // The destination starts at 7 and the source's fourth byte is 80, so a copied or filtered
    // fourth byte would show.
    Image8 dst = uniform(4, 3, 7, 4);
    ASSERT_EQ(sharpen(src, dst), ippStsNoErr);
    EXPECT_EQ(dst.at(1, 1, 0), 160);  // (16 x 120 - 8 x 80) / 8
    EXPECT_EQ(dst.at(1, 1, 1), 80);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(dst.at(x, y, 3), 7);
    }
    Ipp8u px[4] = {};
    Ipp8u buf[64];
    EXPECT_EQ(ippiFilterSharpenBorder_8u_C1R(px, 4, px + 1, 4, {4, 0}, ippMskSize3x3, ippBorderRepl, 0, buf),
              ippStsSizeErr);
    EXPECT_EQ(ippiFilterSharpenBorder_8u_C1R(px, 4, px + 1, 4, {1, 1}, ippMskSize3x3, ippBorderConst, 0, buf),
              ippStsBorderErr);
    EXPECT_EQ(
        ippiFilterSharpenBorder_8u_C1R(px, 4, px + 1, 4, {1, 1}, ippMskSize3x3, ippBorderRepl, 0, nullptr),
        ippStsNullPtrErr);
    int size = 0;
    EXPECT_EQ(ippiFilterSharpenBorderGetBufferSize({4, -1}, ippMskSize3x3, ipp8u, ipp8u, 1, &size),
              ippStsSizeErr);
    EXPECT_EQ(ippiFilterSharpenBorderGetBufferSize({4, 4}, ippMskSize3x3, ipp8u, ipp8u, 3, &size),
              ippStsNumChannelsErr);
}

// The kernel written out: neighbours clamped into the region, (16 c - sum) / 8 rounded half to even with
// an exact integer division, saturated.
Image8 naiveSharpen(const Image8& src, Image8 dst) {
    // dst is a copy of the caller's destination, so in a four-channel image the byte skipped here
    // keeps the destination's value in the result.
    const int colours = src.channels == 4 ? 3 : 1;
    for (int y = 0; y < src.height; ++y) {
        for (int x = 0; x < src.width; ++x) {
            for (int c = 0; c < colours; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        if (dx != 0 || dy != 0)
                            sum += src.at(std::clamp(x + dx, 0, src.width - 1),
                                          std::clamp(y + dy, 0, src.height - 1), c);
                    }
                }
                const int v = 16 * src.at(x, y, c) - sum;
                // Division truncates toward zero, so a negative remainder is moved into 0 to 7: v
                // = -20 gives q = -2, r = -4, then q = -3, r = 4, and the tie on an odd q goes to
                // -2.
                int q = v / 8, r = v % 8;
                if (r < 0)
                    r += 8, --q;
                if (r > 4 || (r == 4 && q % 2 != 0))
                    ++q;
                dst.at(x, y, c) = static_cast<Ipp8u>(std::clamp(q, 0, 255));
            }
        }
    }
    return dst;
}

// Random images and images of only 0 and 255 (saturation both ways), at odd sizes, through the generic
// and the vectorised paths, against the naive kernel; the fourth byte of AC4 keeps the destination's.
TEST(IppSharpen, BothPathsEqualTheNaiveKernelAtOddSizes) {
    for (bool vector : {false, true}) {
        ipp_seam::setVectorPaths(vector);
        for (IppiSize s : oddSizes()) {
            for (int channels : {1, 4}) {
                for (bool extremes : {false, true}) {
                    // Unpadded, so that a read past the last row's end meets AddressSanitizer.
                    Image8 src(s.width, s.height, channels, 0);
                    src.fillRandom(static_cast<unsigned>(s.width * 13 + s.height + channels));
                    if (extremes) {
                        // Pushes results past both ends: a 255 among zeros gives 510, a 0 among
                        // 255s gives -255.
                        for (Ipp8u& b : src.data)
                            b = b < 128 ? 0 : 255;
                    }
                    Image8 dst(s.width, s.height, channels, 0);
                    dst.fillRandom(99);
                    // Must come before sharpen(), which overwrites dst; the random fill makes an
                    // altered fourth byte visible.
                    const Image8 expect = naiveSharpen(src, dst);
                    ASSERT_EQ(sharpen(src, dst), ippStsNoErr);
                    EXPECT_EQ(dst.data, expect.data) << s.width << "x" << s.height << " C" << channels
                                                     << (extremes ? " extremes" : "") << " vector " << vector;
                }
            }
        }
    }
    ipp_seam::reset();
}

}  // namespace
