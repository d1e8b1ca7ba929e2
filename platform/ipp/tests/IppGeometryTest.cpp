/*
 * Tests rotation coefficients, the nearest-neighbour affine warp and the resize family, the packed
 * 4:2:2 form included. The warp() and resizeYuv() helpers run a full calling sequence, in which
 * size queries lead to a spec object and a work buffer before pixels move, and hand back the first
 * error status. Many expected values are worked out by hand on images of a few pixels, so a change
 * in sampling position, rounding or saturation shows as a particular wrong number. Cubic results
 * on a sharp step are compared with a separate reference.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "IppResizeReference.h"
#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

struct TransformCase {
    double angle;
    double c, s;  // expected cos and sin in the coefficients
};

TEST(IppRotate, TransformSignsOnThreeByTwo) {
    const double r = std::sqrt(0.5);
    const std::vector<TransformCase> cases = {{0, 1, 0}, {45, r, r}, {90, 0, 1}, {180, -1, 0}, {-90, 0, -1}};
    for (const TransformCase& t : cases) {
        double m[2][3];
        // The matrix must be cos, sin, x shift over -sin, cos, y shift. The shifts are passed
        // through and compared exactly; the trigonometric terms get a small tolerance.
        ASSERT_EQ(ippiGetRotateTransform(t.angle, 5, 7, m), ippStsNoErr);
        EXPECT_NEAR(m[0][0], t.c, 1e-15) << t.angle;
        EXPECT_NEAR(m[0][1], t.s, 1e-15);
        EXPECT_NEAR(m[1][0], -t.s, 1e-15);
        EXPECT_NEAR(m[1][1], t.c, 1e-15);
        EXPECT_EQ(m[0][2], 5);
        EXPECT_EQ(m[1][2], 7);
    }
    // 90 degrees counter-clockwise on screen: on a 3 x 2 image the top-right pixel (2, 0) lands top-left,
    // the bottom-left (0, 1) bottom-right.
    double m[2][3];
    // With a 3-pixel width the y shift is 2, so x' = y and y' = 2 - x.
    ASSERT_EQ(ippiGetRotateTransform(90, 0, 2, m), ippStsNoErr);
    auto map = [&](double x, double y) {
        return std::pair<double, double>(m[0][0] * x + m[0][1] * y + m[0][2], m[1][0] * x + m[1][1] * y + m[1][2]);
    };
    // The comparison is exact: x' here is 2 cos 90, so the cosine must be a true 0 and not a
    // residue near 6e-17.
    EXPECT_EQ(map(2, 0), (std::pair<double, double>(0, 0)));
    EXPECT_EQ(map(0, 0), (std::pair<double, double>(0, 2)));
    EXPECT_EQ(map(0, 1), (std::pair<double, double>(1, 2)));
    EXPECT_EQ(map(2, 1), (std::pair<double, double>(1, 0)));
}

TEST(IppRotate, ShiftKeepsTheCentreAndBoundsTheCorners) {
    double xs = 0, ys = 0, m[2][3], b[2][2];
    ASSERT_EQ(ippiGetRotateShift(320, 240, 90, &xs, &ys), ippStsNoErr);
    // The centre (320, 240) must map to itself: x' = 240 + 80 = 320 and y' = -320 + 560 = 240.
    EXPECT_EQ(xs, 80);
    EXPECT_EQ(ys, 560);
    ASSERT_EQ(ippiGetRotateTransform(90, xs, ys, m), ippStsNoErr);
    ASSERT_EQ(ippiGetAffineBound({0, 0, 640, 480}, b, m), ippStsNoErr);
    // b holds the minimum corner, then the maximum. Source pixels span 0 to 639 by 0 to 479, so x'
    // runs from 80 to 479 + 80 = 559 and y' from 560 - 639 = -79 to 560.
    EXPECT_EQ(b[0][0], 80);
    EXPECT_EQ(b[0][1], -79);
    EXPECT_EQ(b[1][0], 559);
    EXPECT_EQ(b[1][1], 560);
    // Angle 0: the bound is the image's own corner pixels, so the filter's rule gives W x H.
    ASSERT_EQ(ippiGetRotateShift(320, 240, 0, &xs, &ys), ippStsNoErr);
    ASSERT_EQ(ippiGetRotateTransform(0, xs, ys, m), ippStsNoErr);
    ASSERT_EQ(ippiGetAffineBound({0, 0, 640, 480}, b, m), ippStsNoErr);
    EXPECT_EQ(b[1][0] - b[0][0] + 1, 640);
    EXPECT_EQ(b[1][1] - b[0][1] + 1, 480);
    // 45 degrees: 639 cos 45 + 479 sin 45 across.
    ASSERT_EQ(ippiGetRotateTransform(45, 0, 0, m), ippStsNoErr);
    ASSERT_EQ(ippiGetAffineBound({0, 0, 640, 480}, b, m), ippStsNoErr);
    EXPECT_NEAR(b[1][0] - b[0][0], (639 + 479) * std::sqrt(0.5), 1e-9);
}

// Runs the whole warp sequence the rotate filter runs.
template <class T, int N>
IppStatus warp(const TestImage<T>& src, TestImage<T>& dst, const double m[2][3], int specChannels = N) {
    // Order matters: the size query tells how large the spec block must be, the init fills it, and
    // the work buffer size is then read from the filled spec. specChannels can differ from N so
    // that a test can pair a spec with a warp of another channel count.
    const IppDataType type = sizeof(T) == 1 ? ipp8u : ipp16u;
    int specSize = 0, initSize = 0, bufSize = 0;
    if (IppStatus s = ippiWarpAffineGetSize(src.size(), dst.size(), type, m, ippNearest, ippWarpForward,
                                            ippBorderConst, &specSize, &initSize)) {
        return s;
    }
    // The spec lives in raw bytes owned by this buffer, which has to stay in scope until the warp
    // has returned.
    IppBuffer spec(ippsMalloc_8u(specSize));
    auto* ws = reinterpret_cast<IppiWarpSpec*>(spec.get());
    const Ipp64f border = 0;
    if (IppStatus s = ippiWarpAffineNearestInit(src.size(), dst.size(), type, m, ippWarpForward, specChannels,
                                                ippBorderConst, &border, 0, ws)) {
        return s;
    }
    if (IppStatus s = ippiWarpGetBufferSize(ws, dst.size(), &bufSize)) return s;
    IppBuffer buf(ippsMalloc_8u(bufSize));
    if constexpr (sizeof(T) == 1) {
        if constexpr (N == 1) return ippiWarpAffineNearest_8u_C1R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ws, buf.get());
        if constexpr (N == 3) return ippiWarpAffineNearest_8u_C3R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ws, buf.get());
        if constexpr (N == 4) return ippiWarpAffineNearest_8u_C4R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ws, buf.get());
    } else {
        if constexpr (N == 1) return ippiWarpAffineNearest_16u_C1R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ws, buf.get());
        if constexpr (N == 3) return ippiWarpAffineNearest_16u_C3R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ws, buf.get());
    }
    return ippStsNoErr;
}

TEST(IppWarp, IdentityNinetyAndOutside) {
    Image8 src(4, 3);
    src.fillRandom(1);
    const double id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    Image8 out(4, 3);
    ASSERT_EQ((warp<Ipp8u, 1>(src, out, id)), ippStsNoErr);
    EXPECT_TRUE(sameRegion(out, src));

    // 90 degrees on 4 x 3 into 3 x 4, shifted to start at 0: x' = y, y' = 3 - x.
    double m[2][3];
    ASSERT_EQ(ippiGetRotateTransform(90, 0, 3, m), ippStsNoErr);
    Image8 rot(3, 4);
    ASSERT_EQ((warp<Ipp8u, 1>(src, rot, m)), ippStsNoErr);
    // Reads the mapping backwards: with x' = y and y' = 3 - x, destination (x', y') holds source
    // (3 - y', x').
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 3; ++x) EXPECT_EQ(rot.at(x, y), src.at(3 - y, x));
    }

    // A pixel whose source lies outside is not written.
    const double shift[2][3] = {{1, 0, 2}, {0, 1, 0}};
    Image8 part(4, 3);
    // Columns 0 and 1 would come from source columns -2 and -1, so they must keep this value.
    for (Ipp8u& v : part.data) v = 77;
    ASSERT_EQ((warp<Ipp8u, 1>(src, part, shift)), ippStsNoErr);
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(part.at(0, y), 77);
        EXPECT_EQ(part.at(1, y), 77);
        EXPECT_EQ(part.at(2, y), src.at(0, y));
        EXPECT_EQ(part.at(3, y), src.at(1, y));
    }
}

TEST(IppWarp, HalvesRoundUp) {
    Image8 src(4, 1);
    for (int x = 0; x < 4; ++x) src.at(x, 0) = static_cast<Ipp8u>(10 * (x + 1));
    // Destination x maps to source x + 0.5 (a backward shift of a half): nearest takes x + 1.
    const double half[2][3] = {{1, 0, -0.5}, {0, 1, 0}};
    Image8 out(4, 1);
    ASSERT_EQ((warp<Ipp8u, 1>(src, out, half)), ippStsNoErr);
    // The last pixel maps to 3.5, rounds to 4 and falls outside the four columns, so it is not
    // written and keeps its 0.
    EXPECT_EQ(std::vector<Ipp8u>(out.ptr(), out.ptr() + 4), (std::vector<Ipp8u>{20, 30, 40, 0}));
}

TEST(IppWarp, ChannelsAndSpecObjectRules) {
    Image16 src(3, 2, 3);
    src.fillRandom(4);
    const double id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    Image16 out(3, 2, 3);
    ASSERT_EQ((warp<Ipp16u, 3>(src, out, id)), ippStsNoErr);
    EXPECT_TRUE(sameRegion(out, src));
    Image8 rgbx(3, 2, 4);
    rgbx.fillRandom(5);
    Image8 o4(3, 2, 4);
    ASSERT_EQ((warp<Ipp8u, 4>(rgbx, o4, id)), ippStsNoErr);
    EXPECT_TRUE(sameRegion(o4, rgbx)) << "all four bytes move";

    // The C1 warp serves a spec object made for three channels (planar images); C3 does not take C4's.
    Image8 plane(3, 2);
    plane.fillRandom(6);
    Image8 po(3, 2);
    EXPECT_EQ((warp<Ipp8u, 1>(plane, po, id, 3)), ippStsNoErr);
    EXPECT_TRUE(sameRegion(po, plane));
    Image8 c3(3, 2, 3), c3o(3, 2, 3);
    EXPECT_EQ((warp<Ipp8u, 3>(c3, c3o, id, 4)), ippStsContextMatchErr);

    // The second row is twice the first: the determinant is 1 x 4 - 2 x 2 = 0, so no inverse
    // mapping exists.
    const double flat[2][3] = {{1, 2, 0}, {2, 4, 0}};
    int a = 0, b = 0;
    EXPECT_EQ(ippiWarpAffineGetSize({3, 2}, {3, 2}, ipp8u, flat, ippNearest, ippWarpForward, ippBorderConst, &a, &b),
              ippStsCoeffErr);
    EXPECT_EQ(ippiWarpAffineGetSize({3, 2}, {3, 2}, ipp8u, id, ippLinear, ippWarpForward, ippBorderConst, &a, &b),
              ippStsInterpolationErr);
}

// ---- resize ----

template <class T, int N>
IppStatus resize(const TestImage<T>& src, TestImage<T>& dst, IppiInterpolationType interp) {
    return kitResize<T, N>(src.ptr(), src.step(), src.size(), dst, interp);
}

Image8 image2x2(Ipp8u a, Ipp8u b, Ipp8u c, Ipp8u d) {
    Image8 img(2, 2);
    img.at(0, 0) = a, img.at(1, 0) = b, img.at(0, 1) = c, img.at(1, 1) = d;
    return img;
}

std::vector<int> pixels(const Image8& img) {
    // Goes row by row without row padding, and as int so that a failure prints numbers, not
    // characters.
    std::vector<int> v;
    for (int y = 0; y < img.height; ++y) {
        for (int x = 0; x < img.width; ++x) v.push_back(img.at(x, y));
    }
    return v;
}

struct ResizeCase {
    IppiInterpolationType interp;
    int size;
    std::vector<int> expect;
};

// 2 x 2 source 0 1 / 2 3 (and 0 2 / 4 6): positions (x + 0.5) Ws / Wd - 0.5 are -1/4, 1/4, 3/4, 5/4 to
// 4 x 4 and -1/6, 1/2, 7/6 to 3 x 3; halves round to even.
TEST(IppResize, TwoByTwoHandTables) {
    {
        Image8 out(3, 3);
        ASSERT_EQ((resize<Ipp8u, 1>(image2x2(0, 1, 2, 3), out, ippNearest)), ippStsNoErr);
        // floor((2x + 1) * 2 / 6) = 0, 1, 1.
        EXPECT_EQ(pixels(out), (std::vector<int>{0, 1, 1, 2, 3, 3, 2, 3, 3}));
    }
    {
        Image8 out(4, 4);
        // Here floor((2x + 1) * 2 / 8) = 0, 0, 1, 1, so a source pixel becomes a 2 x 2 block.
        ASSERT_EQ((resize<Ipp8u, 1>(image2x2(0, 1, 2, 3), out, ippNearest)), ippStsNoErr);
        EXPECT_EQ(pixels(out), (std::vector<int>{0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3}));
    }
    {
        Image8 out(3, 3);
        // Rows before rounding: 0 .5 1, then 1 1.5 2, then 2 2.5 3. The ties .5 and 2.5 go down
        // and 1.5 goes up, to the even neighbour.
        ASSERT_EQ((resize<Ipp8u, 1>(image2x2(0, 1, 2, 3), out, ippLinear)), ippStsNoErr);
        EXPECT_EQ(pixels(out), (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 2, 3}));
    }
    {
        // 0 .5 1.5 2 / 1 1.5 2.5 3 / 3 3.5 4.5 5 / 4 4.5 5.5 6
        Image8 out(4, 4);
        // Inner positions weigh the nearer sample 3/4 and the other 1/4; the outer ones lie beyond
        // the pixel centres and take the edge sample. The table's second row is 3/4 of the first
        // source row plus 1/4 of the second: 0 + 1 = 1 at the left.
        ASSERT_EQ((resize<Ipp8u, 1>(image2x2(0, 2, 4, 6), out, ippLinear)), ippStsNoErr);
        EXPECT_EQ(pixels(out), (std::vector<int>{0, 0, 2, 2, 1, 2, 2, 3, 3, 4, 4, 5, 4, 4, 6, 6}));
    }
    {
        // Cubic B = C = 1 on 0 96 / 96 192: the edge taps replicate, so the 3 x 3 centre is the mean.
        Image8 out(3, 3);
        ASSERT_EQ((resize<Ipp8u, 1>(image2x2(0, 96, 96, 192), out, ippCubic)), ippStsNoErr);
        EXPECT_EQ(out.at(1, 1), 96);
        EXPECT_EQ(out.at(0, 0), 0) << "-3.7 from the cubic's negative lobe, saturated";
    }
}

// The cubic family's weights for B = C = 1 at offsets 0 and 1/4, through impulses at equal size and at
// twice the size.
TEST(IppResize, CubicWeightsBEqualsCEqualsOne) {
    Image16 src(9, 1);
    // 6000 divides by 6, so the weights 1/6 and 4/6 give whole numbers. The image is one row high,
    // and the vertical weights add up to 1 over the replicated row, so they leave the values
    // alone.
    src.at(4, 0) = 6000;
    Image16 same(9, 1);
    ASSERT_EQ((resize<Ipp16u, 1>(src, same, ippCubic)), ippStsNoErr);
    // k(0) = 4/6, k(1) = 1/6, k(2) = 0.
    EXPECT_EQ(same.at(3, 0), 1000);
    EXPECT_EQ(same.at(4, 0), 4000);
    EXPECT_EQ(same.at(5, 0), 1000);
    EXPECT_EQ(same.at(2, 0), 0);

    // Twice the size: offsets 1/4 and 3/4. k(1/4) = 253/384, k(3/4) = 175/384, k(5/4) = -27/384,
    // k(7/4) = -17/384 (negative lobes saturate at 0).
    Image16 wide(18, 1);
    ASSERT_EQ((resize<Ipp16u, 1>(src, wide, ippCubic)), ippStsNoErr);
    // Destination x samples source (2x + 1) / 4 - 1/2: 7 -> 3.25, 8 -> 3.75, 9 -> 4.25, 10 -> 4.75.
    EXPECT_EQ(wide.at(7, 0), 2734);   // 6000 * 175/384 = 2734.375
    EXPECT_EQ(wide.at(8, 0), 3953);   // 6000 * 253/384 = 3953.125
    EXPECT_EQ(wide.at(9, 0), 3953);
    EXPECT_EQ(wide.at(10, 0), 2734);
    EXPECT_EQ(wide.at(6, 0), 0);      // 6000 * -27/384: saturated
    EXPECT_EQ(wide.at(11, 0), 0);
}

TEST(IppResize, Saturation8And16Bit) {
    // A step from 0 to the maximum overshoots with the negative cubic lobes: results stay in range.
    Image8 step8(6, 1);
    // Scaling 6 columns to 13 is no whole ratio, so the samples fall at many different offsets
    // from the step.
    for (int x = 3; x < 6; ++x) step8.at(x, 0) = 255;
    Image8 o8(13, 1);
    ASSERT_EQ((resize<Ipp8u, 1>(step8, o8, ippCubic)), ippStsNoErr);
    Image16 step16(6, 1);
    for (int x = 3; x < 6; ++x) step16.at(x, 0) = 65535;
    Image16 o16(13, 1);
    ASSERT_EQ((resize<Ipp16u, 1>(step16, o16, ippCubic)), ippStsNoErr);
    // The 8-bit result must equal the reference byte for byte; a wrapped overshoot would be off by
    // far more than the one level allowed for 16 bits.
    EXPECT_EQ(o8.data, referenceResize(step8, 13, 1, 6).data);
    EXPECT_LE(maxDifference(o16, referenceResize(step16, 13, 1, 6)), 1) << "float against double at a tie";
    EXPECT_EQ(*std::max_element(o8.data.begin(), o8.data.end()), 255);
}

TEST(IppResize, SizeQueriesAreStable) {
    for (IppiInterpolationType t : {ippNearest, ippLinear, ippCubic}) {
        // Equal arguments must give equal sizes, or a block allocated from one query could be too
        // small for a later init with the same arguments.
        int a1, b1, a2, b2, c1, c2;
        ASSERT_EQ(ippiResizeGetSize_8u({640, 480}, {320, 240}, t, 0, &a1, &b1), ippStsNoErr);
        ASSERT_EQ(ippiResizeGetSize_8u({640, 480}, {320, 240}, t, 0, &a2, &b2), ippStsNoErr);
        EXPECT_EQ(a1, a2);
        EXPECT_GT(b1, 0) << "the init buffer size is positive";
        EXPECT_EQ(b1, b2);
        ASSERT_EQ(ippiResizeYUV422GetSize({640, 480}, {321, 240}, t, 0, &c1, &b1), ippStsNoErr);
        ASSERT_EQ(ippiResizeYUV422GetSize({640, 480}, {321, 240}, t, 0, &c2, &b2), ippStsNoErr);
        EXPECT_EQ(c1, c2);
    }
    int a, b;
    EXPECT_EQ(ippiResizeGetSize_8u({2, 2}, {4, 4}, ippNearest, 1, &a, &b), ippStsBadArgErr) << "no antialiasing";
    EXPECT_EQ(ippiResizeGetSize_8u({0, 2}, {4, 4}, ippNearest, 0, &a, &b), ippStsSizeErr);
    // A width of 1 holds no complete 4:2:2 pair, so it is refused for the source here and for the
    // destination below.
    EXPECT_EQ(ippiResizeYUV422GetSize({1, 2}, {4, 4}, ippNearest, 0, &a, &b), ippStsSizeErr);
    EXPECT_EQ(ippiResizeYUV422GetSize({4, 2}, {1, 4}, ippLinear, 0, &a, &b), ippStsSizeErr);
}

// ---- YUV 4:2:2 ----

IppStatus resizeYuv(const Image8& src, int srcWidth, Image8& dst, IppiInterpolationType interp) {
    // srcWidth is separate from src.width so that a test can leave out the source's last pixels;
    // src.step() still passes over them.
    const IppiSize ss{srcWidth, src.height};
    int specSize = 0, initSize = 0, bufSize = 0;
    if (IppStatus s = ippiResizeYUV422GetSize(ss, dst.size(), interp, 0, &specSize, &initSize)) return s;
    IppBuffer spec(ippsMalloc_8u(specSize));
    auto* ys = reinterpret_cast<IppiResizeYUV422Spec*>(spec.get());
    // Nearest and linear have their own init and resize functions. The choice here must match the
    // one at the end, since both work on the same spec object.
    IppStatus s = interp == ippNearest ? ippiResizeYUV422NearestInit(ss, dst.size(), ys)
                                       : ippiResizeYUV422LinearInit(ss, dst.size(), ys);
    if (s != ippStsNoErr) return s;
    if ((s = ippiResizeYUV422GetBufSize(ys, dst.size(), &bufSize))) return s;
    IppBuffer buf(ippsMalloc_8u(bufSize));
    return interp == ippNearest
               ? ippiResizeYUV422Nearest_8u_C2R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(), ys,
                                                buf.get())
               : ippiResizeYUV422Linear_8u_C2R(src.ptr(), src.step(), dst.ptr(), dst.step(), {0, 0}, dst.size(),
                                               ippBorderRepl, nullptr, ys, buf.get());
}

TEST(IppResizeYuv422, OddSourceAndDestinationWidths) {
    // Source 5 pixels: two pairs and a lone pixel (Y 250, U 251) that is never read.
    Image8 src(5, 1, 2, 0);
    // Bytes run Y U Y V for a pair: Y 10 and 20 with U 100 and V 200, then Y 30 and 40 with U 110
    // and V 210. The lone fifth pixel has a Y and a U but no V.
    const Ipp8u row[10] = {10, 100, 20, 200, 30, 110, 40, 210, 250, 251};
    std::copy(row, row + 10, src.ptr());
    // To 3 pixels: one pair plus a lone pixel copying the pair's Y1 and U.
    Image8 dst(3, 1, 2, 0);
    ASSERT_EQ(resizeYuv(src, 5, dst, ippNearest), ippStsNoErr);
    // Luma over 4 -> 2: floor((2x + 1) 4 / 4) = 1, 3 -> Y 20, 40; chroma 2 -> 1: pair 1 -> U 110, V 210.
    EXPECT_EQ(std::vector<Ipp8u>(dst.ptr(), dst.ptr() + 6), (std::vector<Ipp8u>{20, 110, 40, 210, 40, 110}));

    Image8 lin(3, 1, 2, 0);
    // Linear averages neighbours: Y (10 + 20) / 2 = 15, U (100 + 110) / 2 = 105. The lone last
    // pixel repeats Y 35 and U 105.
    ASSERT_EQ(resizeYuv(src, 5, lin, ippLinear), ippStsNoErr);
    // Luma 4 -> 2 at 0.5 and 2.5: 15, 35; chroma 2 -> 1 at 0.5: 105, 205.
    EXPECT_EQ(std::vector<Ipp8u>(lin.ptr(), lin.ptr() + 6), (std::vector<Ipp8u>{15, 105, 35, 205, 35, 105}));

    Image8 same(4, 1, 2, 0);
    ASSERT_EQ(resizeYuv(src, 4, same, ippNearest), ippStsNoErr);
    // Source width 4 leaves the lone pixel out, and equal sizes make nearest a plain copy of both
    // pairs.
    EXPECT_EQ(std::vector<Ipp8u>(same.ptr(), same.ptr() + 8), std::vector<Ipp8u>(row, row + 8));

    Image8 none(1, 1, 2, 0);
    // The size query already refuses this width, so resizeYuv() returns before it allocates a spec
    // block.
    EXPECT_EQ(resizeYuv(src, 5, none, ippNearest), ippStsSizeErr);
}

TEST(IppResize, KitBuffersComeFromTheAllocatorOnly) {
    // Clears the count, since this test has no fixture and checks an absolute number. One more
    // allocation through the kit, for example inside a primitive, would break the 3.
    ipp_seam::reset();
    Image8 src(31, 7), dst(17, 5);
    src.fillRandom(2);
    ASSERT_EQ((resize<Ipp8u, 1>(src, dst, ippLinear)), ippStsNoErr);
    EXPECT_EQ(ipp_seam::allocationCount(), 3) << "spec object, init buffer, work buffer";
    ipp_seam::reset();
}

}  // namespace
