/*
 * Runs in-place look-up tables on small sample rows and whole images and compares the results with
 * hand-worked values or a naive look-up. Each look-up follows the same order: query the spec size,
 * allocate it with the kit's allocator, initialise it from levels and values, then apply it to the
 * pixels. Short one-channel cases go through a helper that returns the first status that is not
 * ippStsNoErr, while image cases use a struct that holds the spec beside the plain tables it was
 * built from. The switches in ipp_seam outlast a single call, so tests that change them set them
 * back before they end.
 */
#include <gtest/gtest.h>

#include <vector>

#include "IppTestImage.h"
#include "platform/ipp/ipp.h"
#include "platform/ipp/ippTestSeam.h"

namespace {

// One-channel LUT through the kit: size query, the kit's allocator, init, look-up.
template <class T>
IppStatus applyLut(IppiInterpolationType interp, std::vector<T>& samples, const std::vector<Ipp32s>& levels,
                   const std::vector<Ipp32s>& values) {
    // The samples form a single row, so the row step passed to the look-up is the row's length in
    // bytes: width for 8-bit samples, width * 2 for 16-bit ones.
    const IppiSize roi{static_cast<int>(samples.size()), 1};
    const int n = static_cast<int>(levels.size());
    const IppDataType type = sizeof(T) == 1 ? ipp8u : ipp16u;
    int size = 0;
    // Any nonzero status ends the helper here, before allocation, with the samples untouched.
    if (IppStatus s = ippiLUT_GetSize(interp, type, ippC1, roi, &n, &size))
        return s;
    IppBuffer spec(ippsMalloc_8u(size));
    // The init takes one table pointer and one level count per channel; with a single channel,
    // arrays of one element and the address of n are enough.
    const Ipp32s* v[1] = {values.data()};
    const Ipp32s* l[1] = {levels.data()};
    auto* lutSpec = reinterpret_cast<IppiLUT_Spec*>(spec.get());
    // A plain conditional works here because both init functions take the same argument types. The
    // look-ups differ in their sample pointer type, so they need if constexpr to drop the call
    // that would not compile for T.
    IppStatus s = sizeof(T) == 1 ? ippiLUT_Init_8u(interp, ippC1, roi, v, l, &n, lutSpec)
                                 : ippiLUT_Init_16u(interp, ippC1, roi, v, l, &n, lutSpec);
    if (s != ippStsNoErr)
        return s;
    if constexpr (sizeof(T) == 1) {
        return ippiLUT_8u_C1IR(samples.data(), roi.width, roi, lutSpec);
    } else {
        return ippiLUT_16u_C1IR(samples.data(), roi.width * 2, roi, lutSpec);
    }
}

// levels and values run in parallel, as do in and out. With nearest, n levels make n - 1
// intervals, so the last value is not used: with levels 10, 20, 30 the sample 30 is already
// outside and stays 30.
struct LutCase {
    const char* what;
    IppiInterpolationType interp;
    std::vector<Ipp32s> levels;
    std::vector<Ipp32s> values;
    std::vector<Ipp8u> in;
    std::vector<Ipp8u> out;
};

TEST(IppLut, IntervalsAndEdges8u) {
    // Linear, traced: 254 lies 126/127 of the way from level 128 to 255, so 200 + 55 * 126 / 127 =
    // 254.57 becomes 255. In the halves case 1, 3 and 5 give 0.5, 1.5 and 3.5, which go to the
    // even neighbours 0, 2 and 4. In the last case x^2 / 10 gives 1.6, 16.9 and 72.9 for 4, 13 and
    // 27, and 30 stays because it is the last level.
    const std::vector<LutCase> cases = {
        {"nearest: [level k, level k+1) maps to value k; outside unchanged",
         ippNearest,
         {10, 20, 30},
         {100, 200, 250},
         {0, 9, 10, 19, 20, 29, 30, 255},
         {0, 9, 100, 100, 200, 200, 30, 255}},
        {"nearest: values saturate",
         ippNearest,
         {0, 128, 256},
         {-5, 300, 0},
         {0, 127, 128, 255},
         {0, 0, 255, 255}},
        {"linear: 64 between levels 0 and 128 (values 0 and 200) becomes 100",
         ippLinear,
         {0, 128, 255},
         {0, 200, 255},
         {64, 0, 128, 254, 255},
         {100, 0, 200, 255, 255}},
        {"linear: halves round to even", ippLinear, {0, 2, 4, 6}, {0, 1, 2, 5}, {1, 3, 5}, {0, 2, 4}},
        {"cubic with three levels is linear", ippCubic, {0, 128, 255}, {0, 200, 255}, {64}, {100}},
        // The cubic through (0, 0), (10, 10), (20, 40), (30, 90) is x^2 / 10.
        {"cubic through four levels",
         ippCubic,
         {0, 10, 20, 30},
         {0, 10, 40, 90},
         {0, 4, 13, 27, 30},
         {0, 2, 17, 73, 30}},
    };
    for (const LutCase& c : cases) {
        // The look-up overwrites its input, so it works on a copy of the const case.
        std::vector<Ipp8u> px = c.in;
        ASSERT_EQ(applyLut(c.interp, px, c.levels, c.values), ippStsNoErr) << c.what;
        EXPECT_EQ(px, c.out) << c.what;
    }
}

TEST(IppLut, DirectTableInvertsMono8) {
    // 256 one-wide intervals need 257 levels. Without the closing level 256, the sample 255 would
    // sit on the last level and pass through unchanged.
    std::vector<Ipp32s> levels(257), values(257);
    for (int v = 0; v <= 256; ++v) {
        levels[v] = v;
        // The entry at 256 only closes the last interval and is not looked up, so its value is
        // free.
        values[v] = v < 256 ? 255 - v : 0;
    }
    std::vector<Ipp8u> px = {0, 1, 128, 255};
    ASSERT_EQ(applyLut(ippNearest, px, levels, values), ippStsNoErr);
    EXPECT_EQ(px, (std::vector<Ipp8u>{255, 254, 127, 0}));
}

TEST(IppLut, SixteenBit) {
    // The slope is 131070 / 4096, just under 32: 1000 gives 31999.5 and becomes 32000, 2048 gives
    // exactly 65535, and 4095 would give about 131038 and saturates.
    std::vector<Ipp16u> px = {0, 1000, 2047, 2048, 4095, 4096, 65535};
    ASSERT_EQ(applyLut<Ipp16u>(ippLinear, px, {0, 4096}, {0, 65535 * 2}), ippStsNoErr);
    // 2 x 65535 / 4096 per step, rounded, saturated; the last level and above stay.
    EXPECT_EQ(px, (std::vector<Ipp16u>{0, 32000, 65503, 65535, 65535, 4096, 65535}));
    std::vector<Ipp16u> q = {0, 1, 2, 3};
    ASSERT_EQ(applyLut<Ipp16u>(ippNearest, q, {1, 3}, {700, 0}), ippStsNoErr);
    EXPECT_EQ(q, (std::vector<Ipp16u>{0, 700, 700, 3}));
}

// Levels must number at least two and rise strictly: one level, a repeated level and a falling
// level are each refused.
TEST(IppLut, InvalidLevels) {
    std::vector<Ipp8u> px = {5};
    EXPECT_EQ(applyLut(ippLinear, px, {3}, {1}), ippStsLUTNofLevelsErr);
    EXPECT_EQ(applyLut(ippLinear, px, {0, 10, 10}, {1, 2, 3}), ippStsLUTNofLevelsErr);
    EXPECT_EQ(applyLut(ippNearest, px, {0, 20, 10}, {1, 2, 3}), ippStsLUTNofLevelsErr);
    // The helper returned before the look-up each time, so the sample keeps its value.
    EXPECT_EQ(px[0], 5);
    // Two levels and a 1 x 1 region are valid, so each query below differs from a good one in a
    // single argument.
    int n = 2, size = 0;
    EXPECT_EQ(ippiLUT_GetSize(static_cast<IppiInterpolationType>(3), ipp8u, ippC1, {1, 1}, &n, &size),
              ippStsInterpolationErr);
    EXPECT_EQ(ippiLUT_GetSize(ippLinear, ipp32f, ippC1, {1, 1}, &n, &size), ippStsDataTypeErr);
    EXPECT_EQ(ippiLUT_GetSize(ippLinear, ipp8u, ippC4, {1, 1}, &n, &size), ippStsNumChannelsErr);
}

TEST(IppLut, SpecObjectMustMatchTheLookUp) {
    const int n[3] = {2, 2, 2};
    int size = 0;
    ASSERT_EQ(ippiLUT_GetSize(ippNearest, ipp8u, ippC3, {1, 1}, n, &size), ippStsNoErr);
    IppBuffer spec(ippsMalloc_8u(size));
    auto* lut = reinterpret_cast<IppiLUT_Spec*>(spec.get());
    Ipp8u px[4] = {0, 0, 0, 0};
    // The allocation is not filled by this test; fixing the first byte keeps its leftover content
    // from swaying the result.
    spec[0] = 0;
    EXPECT_EQ(ippiLUT_8u_C3IR(px, 3, {1, 1}, lut), ippStsContextMatchErr) << "not initialised";
    // Levels 0 and 256 make one interval that holds every 8-bit value, so any sample becomes 1.
    const Ipp32s lv[2] = {0, 256}, va[2] = {1, 1};
    const Ipp32s* l[3] = {lv, lv, lv};
    const Ipp32s* v[3] = {va, va, va};
    ASSERT_EQ(ippiLUT_Init_8u(ippNearest, ippC3, {1, 1}, v, l, n, lut), ippStsNoErr);
    // The spec was made for three 8-bit channels; another channel layout or another depth must be
    // refused, and the matching call after them still works.
    EXPECT_EQ(ippiLUT_8u_AC4IR(px, 4, {1, 1}, lut), ippStsContextMatchErr);
    EXPECT_EQ(ippiLUT_16u_C3IR(reinterpret_cast<Ipp16u*>(px), 6, {1, 1}, lut), ippStsContextMatchErr);
    EXPECT_EQ(ippiLUT_8u_C3IR(px, 3, {1, 1}, lut), ippStsNoErr);
    EXPECT_EQ(px[2], 1);
}

// Per channel in memory order, and the AC4 form's fourth byte.
TEST(IppLut, ThreeChannelsAndAC4) {
    const int n[3] = {2, 2, 2};
    const Ipp32s lv[2] = {0, 256};
    // Each table is constant, so the output names the table that was applied, whatever the sample
    // was.
    const Ipp32s v0[2] = {10, 10}, v1[2] = {20, 20}, v2[2] = {30, 30};
    const Ipp32s* l[3] = {lv, lv, lv};
    const Ipp32s* v[3] = {v0, v1, v2};
    int size = 0;
    ASSERT_EQ(ippiLUT_GetSize(ippNearest, ipp8u, ippAC4, {2, 1}, n, &size), ippStsNoErr);
    IppBuffer spec(ippsMalloc_8u(size));
    auto* lut = reinterpret_cast<IppiLUT_Spec*>(spec.get());
    ASSERT_EQ(ippiLUT_Init_8u(ippNearest, ippAC4, {2, 1}, v, l, n, lut), ippStsNoErr);
    Ipp8u px[8] = {1, 2, 3, 44, 5, 6, 7, 55};
    ASSERT_EQ(ippiLUT_8u_AC4IR(px, 8, {2, 1}, lut), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp8u>(px, px + 8), (std::vector<Ipp8u>{10, 20, 30, 44, 10, 20, 30, 55}));

    // The closing level is 65536 so that the interval takes in 65535. The values and counts of the
    // 8-bit part are used again.
    const Ipp32s lw[2] = {0, 65536};
    const Ipp32s* l16[3] = {lw, lw, lw};
    ASSERT_EQ(ippiLUT_GetSize(ippNearest, ipp16u, ippC3, {1, 1}, n, &size), ippStsNoErr);
    IppBuffer spec16(ippsMalloc_8u(size));
    auto* lut16 = reinterpret_cast<IppiLUT_Spec*>(spec16.get());
    ASSERT_EQ(ippiLUT_Init_16u(ippNearest, ippC3, {1, 1}, v, l16, n, lut16), ippStsNoErr);
    Ipp16u w[3] = {1000, 2000, 3000};
    ASSERT_EQ(ippiLUT_16u_C3IR(w, 6, {1, 1}, lut16), ippStsNoErr);
    EXPECT_EQ(std::vector<Ipp16u>(w, w + 3), (std::vector<Ipp16u>{10, 20, 30}));
}

// Direct 8-bit tables (levels 0 to 256; one for ippC1, three different ones for ippC3 and ippAC4) in an
// IppiLUT_Spec of the kit's allocator, and what they make of an image by a naive look-up.
struct DirectTable8u {
    DirectTable8u(int multiplier, int offset, IppiSize roi, IppChannels layout = ippC1)
        : tables(layout == ippC1 ? 1 : 3), levels(257), values(size_t(tables), std::vector<Ipp32s>(257)) {
        const Ipp32s* v[3];
        const Ipp32s* l[3];
        int counts[3];
        for (int k = 0; k < tables; ++k) {
            for (int i = 0; i <= 256; ++i) {
                levels[i] = i;
                // An odd multiplier stays odd with 2 * k added, so a table maps the 256 samples to
                // 256 different values and a wrong entry shows. With multiplier 151 and offset 7,
                // sample 10 becomes 237, 2 and 23 in the three tables.
                values[k][i] = (i * (multiplier + 2 * k) + offset + k) % 256;
            }
            v[k] = values[k].data();
            l[k] = levels.data();
            counts[k] = 257;
        }
        int size = 0;
        // gtest's fatal ASSERT macros cannot be used in a constructor, hence EXPECT.
        EXPECT_EQ(ippiLUT_GetSize(ippNearest, ipp8u, layout, roi, counts, &size), ippStsNoErr);
        spec.reset(ippsMalloc_8u(size));
        EXPECT_EQ(ippiLUT_Init_8u(ippNearest, layout, roi, v, l, counts, lut()), ippStsNoErr);
    }
    IppiLUT_Spec* lut() { return reinterpret_cast<IppiLUT_Spec*>(spec.get()); }
    // The image needs at least as many channels as there are tables. Starting from a copy leaves a
    // fourth channel as it was.
    Image8 lookedUp(const Image8& in) const {
        Image8 out = in;
        for (int y = 0; y < in.height; ++y) {
            for (int x = 0; x < in.width; ++x) {
                for (int k = 0; k < tables; ++k)
                    out.at(x, y, k) = static_cast<Ipp8u>(values[k][in.at(x, y, k)]);
            }
        }
        return out;
    }

    // Must stay declared before values, whose initialiser reads it; members are initialised in
    // declaration order.
    int tables;
    std::vector<Ipp32s> levels;
    std::vector<std::vector<Ipp32s>> values;
    IppBuffer spec;
};

TEST(IppLut, VectorAndGenericPathsAgreeAtOddSizes) {
    for (IppiSize s : oddSizes()) {
        DirectTable8u table(37, 11, s);
        Image8 a(s.width, s.height);
        a.fillRandom(static_cast<unsigned>(s.width * 3 + s.height));
        // Copied before the first look-up changes a, so both paths start from the same pixels.
        Image8 b = a;
        const Image8 expect = table.lookedUp(a);
        ipp_seam::setVectorPaths(true);
        ASSERT_EQ(ippiLUT_8u_C1IR(a.ptr(), a.step(), s, table.lut()), ippStsNoErr);
        ipp_seam::setVectorPaths(false);
        ASSERT_EQ(ippiLUT_8u_C1IR(b.ptr(), b.step(), s, table.lut()), ippStsNoErr);
        ipp_seam::setVectorPaths(true);
        EXPECT_EQ(a.data, expect.data) << s.width << "x" << s.height;
        EXPECT_EQ(b.data, expect.data) << s.width << "x" << s.height;
    }
}

// Every sample value in every position of a 32-pixel (AVX2) and a 64-pixel (AVX-512) step, through each
// path the machine has, for one, three and four bytes a pixel: the AVX2 forms pick one of 16 table slices
// by the high nibble, the pixel forms regroup the bytes by channel and back or keep each byte's own
// channel (the fourth byte stays).
TEST(IppLut, EveryValueThroughEachPath) {
    const IppiSize s{256 + 37, 64};  // four 64-pixel steps and a tail a row
    for (IppChannels layout : {ippC1, ippC3, ippAC4}) {
        const int channels = layout == ippC1 ? 1 : layout == ippC3 ? 3 : 4;
        DirectTable8u table(151, 7, s, layout);
        Image8 source(s.width, s.height, channels, 0);  // unpadded: a read past the end meets ASan
        // At a fixed place in a 64-pixel step, the four steps add 0, 192, 128 and 64 modulo 256
        // (64 * 7 = 448), and the 64 rows fill the gaps between them, so each place meets all 256
        // values. Fewer rows or a narrower image would lose this.
        for (int y = 0; y < s.height; ++y) {
            for (int x = 0; x < s.width; ++x) {
                for (int c = 0; c < channels; ++c)
                    source.at(x, y, c) = static_cast<Ipp8u>(x * 7 + y + 64 * c);
            }
        }
        const Image8 expect = table.lookedUp(source);
        struct Path {
            const char* name;
            bool vector, avx512;
        } paths[] = {{"generic", false, false}, {"avx2", true, false}, {"best", true, true}};
        for (const Path& path : paths) {
            Image8 img = source;
            ipp_seam::setVectorPaths(path.vector);
            ipp_seam::setAvx512Paths(path.avx512);
            // The entry point has to match the layout the spec was initialised with, or the call
            // returns ippStsContextMatchErr.
            const IppStatus status = layout == ippC1 ? ippiLUT_8u_C1IR(img.ptr(), img.step(), s, table.lut())
                                     : layout == ippC3
                                         ? ippiLUT_8u_C3IR(img.ptr(), img.step(), s, table.lut())
                                         : ippiLUT_8u_AC4IR(img.ptr(), img.step(), s, table.lut());
            ASSERT_EQ(status, ippStsNoErr);
            EXPECT_EQ(img.data, expect.data) << path.name << " C" << channels;
        }
        ipp_seam::reset();
    }
}

}  // namespace
