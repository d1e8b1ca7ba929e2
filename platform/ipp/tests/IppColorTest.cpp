/*
 * Checks colour matrices, grey conversion, YUV in its 4:4:4 and 4:2:2 layouts, and HLS to BGR.
 * Small cases fix the arithmetic by hand: rounding, truncation, saturation, and which bytes must
 * stay untouched. Larger images then compare routes that should agree, such as packed against
 * planar 4:2:2 and the vector forms of the matrix against the generic one. The path comparison
 * switches process-wide settings through ipp_seam and resets them after each set of runs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

using Twist = Ipp32f[3][4];

TEST(IppColorTwist, IdentityOffsetsZeroAndSaturation) {
    // Each row makes one output channel from the three inputs, and its last column is an offset in
    // sample units: 10 + 5 = 15, 20 - 25 stops at 0 and 30 + 300 stops at 255.
    const Twist offsets = {{1, 0, 0, 5}, {0, 1, 0, -25}, {0, 0, 1, 300}};
    Image8 c3(1, 1, 3);
    c3.at(0, 0, 0) = 10, c3.at(0, 0, 1) = 20, c3.at(0, 0, 2) = 30;
    ASSERT_EQ(ippiColorTwist32f_8u_C3IR(c3.ptr(), c3.step(), c3.size(), offsets), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(c3.ptr(), c3.ptr() + 3), (std::vector<Ipp8u>{15, 0, 255}));

    // With every weight and offset zero the colours go to 0, so a surviving 200 can only be the
    // fourth byte left alone.
    const Twist zero = {};
    Image8 ac4(2, 1, 4);
    for (Ipp8u& v : ac4.data) v = 200;
    ASSERT_EQ(ippiColorTwist32f_8u_AC4IR(ac4.ptr(), ac4.step(), ac4.size(), zero), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(ac4.ptr(), ac4.ptr() + 8), (std::vector<Ipp8u>{0, 0, 0, 200, 0, 0, 0, 200}));

    // Weighted sums in the matrix's channel order; halves round to even.
    const Twist mix = {{0.5f, 0, 0, 0}, {0, 0.5f, 0, 0}, {0.25f, 0.25f, 0.5f, 0}};
    // The sums are 0.5, 1.5 and 0.25 + 0.75 + 2.5 = 3.5, giving 0, 2 and 4. The third row must
    // read the original samples although the work is in place: with the already written 0 and 2 it
    // would come to 3.
    Image8 m(1, 1, 3);
    m.at(0, 0, 0) = 1, m.at(0, 0, 1) = 3, m.at(0, 0, 2) = 5;
    ASSERT_EQ(ippiColorTwist32f_8u_C3IR(m.ptr(), m.step(), m.size(), mix), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(m.ptr(), m.ptr() + 3), (std::vector<Ipp8u>{0, 2, 4}));

    // At 16 bits the upper limit is 65535: 2 * 60000 stops there, 2 * 4000 = 8000 passes through,
    // and -100 stops at 0.
    Image16 w(1, 1, 3);
    w.at(0, 0, 0) = 4000, w.at(0, 0, 1) = 60000, w.at(0, 0, 2) = 100;
    const Twist gain = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, -1, 0}};
    ASSERT_EQ(ippiColorTwist32f_16u_C3IR(w.ptr(), w.step(), w.size(), gain), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp16u>(w.ptr(), w.ptr() + 3), (std::vector<Ipp16u>{8000, 65535, 0}));
}

TEST(IppColorTwist, PlanesAreChannelsInPointerOrder) {
    // Each row of this image serves as one plane, so the region passed below is 2 by 1 although
    // the image has three rows.
    Image8 planes(2, 3);
    for (int x = 0; x < 2; ++x) planes.at(x, 0) = 10, planes.at(x, 1) = 20, planes.at(x, 2) = 30;
    // Output channel 0 = channel 2 of the input, and so on.
    const Twist swap = {{0, 0, 1, 0}, {0, 1, 0, 1}, {1, 0, 0, 0}};
    // The planes are overwritten in place, so all three inputs of a pixel must be read before any
    // output is stored; otherwise plane 2 would receive the new 30 instead of the old 10.
    Ipp8u* p[3] = {planes.row(0), planes.row(1), planes.row(2)};
    ASSERT_EQ(ippiColorTwist32f_8u_IP3R(p, planes.step(), {2, 1}, swap), ippStsNoErr);
    EXPECT_EQ(planes.at(1, 0), 30);
    EXPECT_EQ(planes.at(1, 1), 21);
    EXPECT_EQ(planes.at(1, 2), 10);
}

// One colour and the grey level expected from both the three-byte and the four-byte source form.
struct GreyCase {
    Ipp8u r, g, b;
    Ipp8u y;
};

TEST(IppRgbToGray, ExactWeightsRoundedHalfToEven) {
    const std::vector<GreyCase> cases = {
        {255, 0, 0, 76},     // 76.245
        {0, 255, 0, 150},    // 149.685
        {0, 0, 255, 29},     // 29.07
        {255, 255, 255, 255},
        {128, 0, 2, 38},     // 38.5 -> 38
        {2, 0, 43, 6},       // 5.5 -> 6
    };
    for (const GreyCase& c : cases) {
        const Ipp8u rgb[3] = {c.r, c.g, c.b};
        // The 77 in the fourth byte must not enter the sum; both forms are held to the same grey
        // level.
        const Ipp8u rgbx[4] = {c.r, c.g, c.b, 77};
        Ipp8u y3 = 0, y4 = 0;
        ASSERT_EQ(ippiRGBToGray_8u_C3C1R(rgb, 3, &y3, 1, {1, 1}), ippStsNoErr);
        ASSERT_EQ(ippiRGBToGray_8u_AC4C1R(rgbx, 4, &y4, 1, {1, 1}), ippStsNoErr);
        EXPECT_EQ(y3, c.y) << int(c.r) << " " << int(c.g) << " " << int(c.b);
        EXPECT_EQ(y4, c.y);
    }
    // The weights add up to one, so equal 12-bit samples must come back as 4095 and not one below.
    const Ipp16u w[3] = {4095, 4095, 4095};
    Ipp16u y = 0;
    ASSERT_EQ(ippiRGBToGray_16u_C3C1R(w, 6, &y, 2, {1, 1}), ippStsNoErr);
    EXPECT_EQ(y, 4095);
}

// The suite's pixel definitions, hand-computed.
TEST(IppYuv, PixelDefinitions) {
    // R 0, G 255, B 255: Yd 178.755; U 128 + T(37.51) = 165; V 128 + T(-156.77) = -28 -> 0.
    const Ipp8u cyan[3] = {0, 255, 255};
    // Luma is cut off here, 178.755 to 178, unlike the grey conversion, which rounds. Chroma is
    // cut towards zero before 128 is added, and the result is then limited to a byte.
    Ipp8u yuv[3] = {};
    ASSERT_EQ(ippiRGBToYUV_8u_C3R(cyan, 3, yuv, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(yuv, yuv + 3), (std::vector<Ipp8u>{178, 165, 0}));
    // Y 100, U 127, V 128: B = T(97.968) = 97, G = T(100.394) = 100, R = 100.
    const Ipp8u in[3] = {100, 127, 128};
    Ipp8u rgb[3] = {};
    ASSERT_EQ(ippiYUVToRGB_8u_C3R(in, 3, rgb, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(rgb, rgb + 3), (std::vector<Ipp8u>{100, 100, 97}));
    // Grey stays grey both ways.
    const Ipp8u grey[3] = {77, 77, 77};
    // Equal channels make both colour differences zero, so U and V sit at their midpoint of 128.
    // The bytes produced here are the input of the way back below.
    ASSERT_EQ(ippiRGBToYUV_8u_C3R(grey, 3, yuv, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(yuv, yuv + 3), (std::vector<Ipp8u>{77, 128, 128}));
    ASSERT_EQ(ippiYUVToRGB_8u_C3R(yuv, 3, rgb, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(rgb, rgb + 3), (std::vector<Ipp8u>{77, 77, 77}));
}

TEST(IppYuv, Packed422PairMeanAndOddWidth) {
    // Pixel U values 165 (cyan) and 128 (grey): the pair's U is 146 (146.5 rounded down); V 0 and 128: 64.
    const Ipp8u rgb[9] = {0, 255, 255, 77, 77, 77, 0, 255, 255};
    // Two bytes a pixel: Y U Y V for the pair, then Y U for the third pixel, which keeps its own U
    // of 165 and has no V.
    Ipp8u out[6] = {};
    ASSERT_EQ(ippiRGBToYUV422_8u_C3C2R(rgb, 9, out, 6, {3, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(out, out + 6), (std::vector<Ipp8u>{178, 146, 77, 64, 178, 165}));

    // The chroma rows have one byte more than the single pair needs, so a chroma sample written
    // for the lone pixel would show up in planes[1][1].
    Ipp8u planes[3][2] = {};
    Ipp8u* dst[3] = {planes[0], planes[1], planes[2]};
    Ipp8u yplane[3] = {};
    // Luma needs three bytes but a row of planes holds two, so the first pointer is moved to a
    // buffer of its own.
    dst[0] = yplane;
    const int steps[3] = {3, 1, 1};
    ASSERT_EQ(ippiRGBToYUV422_8u_C3P3R(rgb, 9, dst, steps, {3, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(yplane, yplane + 3), (std::vector<Ipp8u>{178, 77, 178}));
    EXPECT_EQ(planes[1][0], 146);
    EXPECT_EQ(planes[2][0], 64);
    EXPECT_EQ(planes[1][1], 0) << "no chroma for the lone pixel of a planar row";

    // Back: the lone pixel uses its own U and the V of the pair before it.
    Ipp8u back[9] = {};
    ASSERT_EQ(ippiYUV422ToRGB_8u_C2C3R(out, 6, back, 9, {3, 1}), ippStsNoErr);
    Ipp8u expect[3] = {};
    // The lone pixel's expected colour comes from the 4:4:4 conversion, given Y 178, its own U 165
    // and the preceding pair's V 64.
    const Ipp8u lone[3] = {178, 165, 64};
    ASSERT_EQ(ippiYUVToRGB_8u_C3R(lone, 3, expect, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(back + 6, back + 9), std::vector<Ipp8u>(expect, expect + 3));

    // A one-pixel row has no V: neutral.
    const Ipp8u single[2] = {90, 128};
    Ipp8u px[3] = {};
    ASSERT_EQ(ippiYUV422ToRGB_8u_C2C3R(single, 2, px, 3, {1, 1}), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(px, px + 3), (std::vector<Ipp8u>{90, 90, 90}));
}

// The 4:2:2 and 4:4:4 routes agree: planar and packed forms and both planar sources give the same bytes.
TEST(IppYuv, PlanarAndPackedFormsAgree) {
    // The odd width gives each row three full pairs and one lone pixel, the place where packed and
    // planar layouts differ.
    Image8 rgb(7, 3, 3);
    rgb.fillRandom(5);
    Image8 packed(7, 3, 2);
    ASSERT_EQ(ippiRGBToYUV422_8u_C3C2R(rgb.ptr(), rgb.step(), packed.ptr(), packed.step(), rgb.size()), ippStsNoErr);
    // The chroma planes are 7 / 2 = 3 samples wide; the lone pixel has no chroma sample in planar
    // form.
    Image8 py(7, 3), pu(3, 3), pv(3, 3);
    Ipp8u* planes[3] = {py.ptr(), pu.ptr(), pv.ptr()};
    const int steps[3] = {py.step(), pu.step(), pv.step()};
    ASSERT_EQ(ippiRGBToYUV422_8u_C3P3R(rgb.ptr(), rgb.step(), planes, steps, rgb.size()), ippStsNoErr);
    Image8 r(7, 3), g(7, 3), b(7, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) r.at(x, y) = rgb.at(x, y, 0), g.at(x, y) = rgb.at(x, y, 1), b.at(x, y) = rgb.at(x, y, 2);
    }
    ASSERT_EQ(r.step(), g.step());
    // These planes have the same sizes as py, pu and pv, which lets the steps array above serve
    // for them too.
    Image8 qy(7, 3), qu(3, 3), qv(3, 3);
    Ipp8u* q[3] = {qy.ptr(), qu.ptr(), qv.ptr()};
    // Three planes at one step: use one buffer of three rows per plane row.
    Image8 stacked(7, 9);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) stacked.at(x, y) = r.at(x, y), stacked.at(x, 3 + y) = g.at(x, y), stacked.at(x, 6 + y) = b.at(x, y);
    }
    // The planar source takes a single step for all three planes, so they are slices of one
    // buffer, starting at rows 0, 3 and 6.
    const Ipp8u* src[3] = {stacked.row(0), stacked.row(3), stacked.row(6)};
    ASSERT_EQ(ippiRGBToYUV422_8u_P3R(src, stacked.step(), q, steps, rgb.size()), ippStsNoErr);
    EXPECT_EQ(qy.data, py.data);
    EXPECT_EQ(qu.data, pu.data);
    EXPECT_EQ(qv.data, pv.data);

    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(packed.at(x, y, 0), py.at(x, y));
            // Even pixels carry U and odd ones V, both at chroma index x / 2: pixel 3 holds V
            // sample 1. Pixel 6 is left out because only the packed form stores a U for it.
            if (x < 6) {
                EXPECT_EQ(packed.at(x, y, 1), (x % 2 == 0 ? pu : pv).at(x / 2, y));
            }
        }
    }

    // Planar to packed and back by re-arrangement only.
    Image8 c2(7, 3, 2);
    const Ipp8u* cp[3] = {py.ptr(), pu.ptr(), pv.ptr()};
    ASSERT_EQ(ippiYCbCr422_8u_P3C2R(cp, steps, c2.ptr(), c2.step(), c2.size()), ippStsNoErr);
    for (int y = 0; y < 3; ++y) {
        // Stops before the lone pixel, whose second byte differs by route: made from RGB it is the
        // pixel's own U, made from planes it can only repeat an existing sample.
        for (int x = 0; x < 6; ++x) EXPECT_EQ(c2.at(x, y, 1), packed.at(x, y, 1));
        EXPECT_EQ(c2.at(6, y, 1), pu.at(2, y)) << "lone pixel: the pair before it";
    }
    Image8 sy(7, 3), su(3, 3), sv(3, 3);
    Ipp8u* sp[3] = {sy.ptr(), su.ptr(), sv.ptr()};
    // Splitting the packed form drops the lone pixel's U, so the planes must equal those made
    // directly from RGB.
    ASSERT_EQ(ippiYCbCr422_8u_C2P3R(packed.ptr(), packed.step(), sp, steps, packed.size()), ippStsNoErr);
    EXPECT_EQ(sy.data, py.data);
    EXPECT_EQ(su.data, pu.data);
    EXPECT_EQ(sv.data, pv.data);

    // All three planar-to-RGB forms give the same colours; AC4 leaves the fourth byte.
    Image8 o3(7, 3, 3), o4(7, 3, 4);
    for (int y = 0; y < 3; ++y) {
        // Preset so that the check at the end can tell an untouched fourth byte from one that was
        // written.
        for (int x = 0; x < 7; ++x) o4.at(x, y, 3) = 211;
    }
    ASSERT_EQ(ippiYUV422ToRGB_8u_P3C3R(cp, steps, o3.ptr(), o3.step(), o3.size()), ippStsNoErr);
    ASSERT_EQ(ippiYUV422ToRGB_8u_P3AC4R(cp, steps, o4.ptr(), o4.step(), o4.size()), ippStsNoErr);
    Image8 op(7, 9);
    // Channel c occupies rows 3 * c to 3 * c + 2, which is how the comparison below finds it.
    Ipp8u* opl[3] = {op.row(0), op.row(3), op.row(6)};
    ASSERT_EQ(ippiYUV422ToRGB_8u_P3R(cp, steps, opl, op.step(), o3.size()), ippStsNoErr);
    Image8 c3(7, 3, 3);
    ASSERT_EQ(ippiYUV422ToRGB_8u_C2C3R(packed.ptr(), packed.step(), c3.ptr(), c3.step(), c3.size()), ippStsNoErr);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 7; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(o4.at(x, y, c), o3.at(x, y, c));
                EXPECT_EQ(op.at(x, 3 * c + y), o3.at(x, y, c));
                // The packed source holds the lone pixel's own U and the planar source does not,
                // so their colours for pixel 6 may differ.
                if (x < 6) {
                    EXPECT_EQ(c3.at(x, y, c), o3.at(x, y, c));
                }
            }
            EXPECT_EQ(o4.at(x, y, 3), 211);
        }
    }
}

// An HLS pixel, each component on a scale of 0 to 255, with the expected result in the order of
// the destination planes: blue, green, red.
struct HlsCase {
    Ipp8u h, l, s;
    Ipp8u b, g, r;
};

TEST(IppHls, ToBgrPlanes) {
    const std::vector<HlsCase> cases = {
        {0, 0, 255, 0, 0, 0},          // no light
        {99, 200, 0, 200, 200, 200},   // no saturation: grey of the lightness
        {0, 128, 255, 1, 1, 255},      // red: m2 = 1, m1 = 2 L - 1 = 1 / 255
        {85, 255, 255, 255, 255, 255}, // full light
        {170, 127, 255, 254, 0, 0},    // two thirds of a turn (255 a full one): blue without green
    };
    for (const HlsCase& c : cases) {
        const Ipp8u hls[3] = {c.h, c.l, c.s};
        Ipp8u b = 0, g = 0, r = 0;
        // Each destination plane is a single byte, so the pointer order alone decides which
        // variable receives which colour.
        Ipp8u* dst[3] = {&b, &g, &r};
        ASSERT_EQ(ippiHLSToBGR_8u_C3P3R(hls, 3, dst, 1, {1, 1}), ippStsNoErr);
        EXPECT_EQ(b, c.b) << int(c.h) << " " << int(c.l) << " " << int(c.s);
        EXPECT_EQ(g, c.g);
        EXPECT_EQ(r, c.r);
    }
    // A third of a turn (hue 255 / 3) at half light and full saturation is nearly pure green.
    const Ipp8u green[3] = {85, 127, 255};
    Ipp8u b = 0, g = 0, r = 0;
    Ipp8u* dst[3] = {&b, &g, &r};
    ASSERT_EQ(ippiHLSToBGR_8u_C3P3R(green, 3, dst, 1, {1, 1}), ippStsNoErr);
    // At lightness 127 / 255 and full saturation the largest component is twice the lightness,
    // 254. The hue lies where red has just fallen to zero, so red is allowed a small rounding
    // remainder.
    EXPECT_EQ(g, 254);
    EXPECT_LE(r, 3);
    EXPECT_EQ(b, 0);
}

}  // namespace

namespace {

// Random images of odd sizes, and one in which every channel of every row takes every value.
std::vector<Image8> twistSources(int channels) {
    std::vector<Image8> sources;
    for (IppiSize s : oddSizes()) {
        sources.emplace_back(s.width, s.height, channels);
        // The seed depends only on width and channel count, so every run and every path sees the
        // same samples.
        sources.back().fillRandom(static_cast<unsigned>(s.width * 5 + channels));
    }
    // The factor 2 * c + 1 is odd, so 256 neighbouring pixels run through all byte values: in
    // channel 1 the step is 3, and x = 171 gives 513, which wraps to 1. The other 45 pixels make
    // the width odd. The reference points into the vector, so nothing may be appended while it is
    // in use.
    Image8& every = sources.emplace_back(256 + 45, 5, channels);
    for (int y = 0; y < every.height; ++y) {
        for (int x = 0; x < every.width; ++x) {
            for (int c = 0; c < channels; ++c)
                every.at(x, y, c) = static_cast<Ipp8u>(x * (2 * c + 1) + y * (c + 3));
        }
    }
    return sources;
}

// Every path the machine offers (generic, AVX2, AVX-512) gives the generic form's bytes, also where the
// sums saturate, overflow the integers or are not numbers.
TEST(IppColorTwist, VectorAndGenericPathsAgreeAtOddSizes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // In the second matrix c0 = c1 = 1 gives 0.5 + 0.5 + 0.5 = 1.5, an exact half. In the fourth a
    // sample of 1 already gives 1e10, above the 32-bit maximum of 2147483647. In the last an
    // infinite weight times a zero sample is itself not a number.
    const Twist matrices[] = {
        {{0.9f, 0.2f, -0.1f, 3.5f}, {-0.3f, 1.1f, 0.25f, -7.0f}, {0.05f, -0.15f, 1.3f, 11.0f}},
        {{2.5f, 0, 0, -40}, {0, -1, 0, 255}, {0.5f, 0.5f, 0, 0.5f}},  // saturation and exact halves
        // Sums of millions that cancel to exact halves where c0 = c1.
        {{4100.0f, -4100.0f, 0.5f, 0.5f}, {-2000.0f, 2000.0f, 0, 127.5f}, {0.125f, 0.0625f, -0.03125f, 2.5f}},
        {{1e10f, 0, 0, 0}, {-1e10f, 1, 0, 0}, {0, 0, 3e9f, -1}},  // beyond the 32-bit integers
        {{1, 0, 0, nan}, {inf, 0, 0, 0}, {0, -inf, 0, 0}},        // NaN and infinities
    };
    // The generic path must stay first, since the comparison below takes results[0] as its
    // reference and starts at index 1.
    struct Path {
        const char* name;
        bool vector, avx512;
    } paths[] = {{"generic", false, false}, {"avx2", true, false}, {"best", true, true}};
    for (const Twist& m : matrices) {
        for (int channels : {3, 4}) {
            for (const Image8& source : twistSources(channels)) {
                const IppiSize s = source.size();
                std::vector<Image8> results;
                for (const Path& path : paths) {
                    // The twist works in place, so each path needs a fresh copy of the source.
                    Image8 img = source;
                    // Both switches are set before every call, because the values of the preceding
                    // path would otherwise remain in force.
                    ipp_seam::setVectorPaths(path.vector);
                    ipp_seam::setAvx512Paths(path.avx512);
                    ASSERT_EQ(channels == 3 ? ippiColorTwist32f_8u_C3IR(img.ptr(), img.step(), img.size(), m)
                                            : ippiColorTwist32f_8u_AC4IR(img.ptr(), img.step(), img.size(), m),
                              ippStsNoErr);
                    results.push_back(img);
                }
                ipp_seam::reset();
                for (size_t p = 1; p < results.size(); ++p) {
                    // Compares whole buffers, so for four channels it also covers the fourth byte,
                    // which no path may change.
                    EXPECT_EQ(results[p].data, results[0].data)
                        << paths[p].name << " " << s.width << "x" << s.height << " C" << channels << " m[0][0] "
                        << m[0][0];
                }
            }
        }
    }
}

}  // namespace
