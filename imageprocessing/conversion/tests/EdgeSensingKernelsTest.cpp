/*
 * Checks the two adaptive edge-sensing demosaicing kernels sample for sample against a slow, plain
 * computation of the same method. A random mosaic goes through a kernel and through Reference for
 * each of the four parities, and the first differing pixel is reported. The sharpening table comes
 * from a BayerMosaicConversion engine and is given to both sides, so they differ only in how they
 * apply it. Further tests cover flat colour, images too small for the method and a table built for
 * another bit depth. The switch between scalar and vector code is global, so the tests that change
 * it turn it back on at the end.
 */
#include "imageprocessing/conversion/EdgeSensingKernels.h"

#include "MosaicTestSupport.h"
#include "imageprocessing/conversion/BayerMosaicConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>

namespace kz::test {
namespace {

// The method written out plainly, on whole planes, one step after the other.
struct Reference {
    int w, h, maxValue;
    // Row-major, one entry per pixel, with red at index 0, green at 1 and blue at 2.
    std::vector<std::array<int, 3>> out;

    // Works in passes whose order matters: sampled colours and bilinear borders first, then green
    // inside, then red and blue from colour differences that need green at the neighbours, and
    // sharpening last on the finished pixels.
    template <typename T>
    Reference(const Mosaic<T>& m, int parity, bool plus, const std::vector<int32_t>* sharpen)
        : w(m.width), h(m.height), maxValue((1 << m.bits) - 1), out(size_t(w) * h) {
        const auto s = [&](int r, int c) { return m.at(c, r); };
        const auto col = [&](int r, int c) { return colourAt(parity, c, r); };
        const auto inside = [&](int r, int c) { return r >= 0 && r < h && c >= 0 && c < w; };
        // Truncated mean of the neighbours that lie inside the image. A red or blue site on an
        // edge, away from the corners, has three green neighbours, and a corner has two.
        const auto mean = [&](int r, int c, std::initializer_list<std::pair<int, int>> offsets) {
            int sum = 0, n = 0;
            for (auto [dr, dc] : offsets)
                if (inside(r + dr, c + dc))
                    sum += s(r + dr, c + dc), ++n;
            return n == 3 ? sum / 3 : n == 0 ? 0 : sum / n;
        };
        // The method reads samples two pixels away, so a border of two pixels is left to bilinear
        // interpolation. A 9 x 5 image keeps only row 2, columns 2 to 6.
        const auto interior = [&](int r, int c) { return r >= 2 && r <= h - 3 && c >= 2 && c <= w - 3; };
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                auto& p = at(r, c);
                const int k = col(r, c);
                p[size_t(k)] = s(r, c);
                if (interior(r, c))
                    continue;
                if (k == 1) {
                    // Flipping the lowest bit gives a column of the other parity, which has the
                    // colour of both horizontal neighbours. Unlike c - 1 it stays valid at column
                    // 0, where it gives 1.
                    p[size_t(col(r, c ^ 1))] = mean(r, c, {{0, -1}, {0, 1}});
                    p[size_t(col(r ^ 1, c))] = mean(r, c, {{-1, 0}, {1, 0}});
                } else {
                    p[1] = mean(r, c, {{0, -1}, {0, 1}, {-1, 0}, {1, 0}});
                    // 2 - k swaps red (0) and blue (2), the colour found on the diagonals.
                    p[size_t(2 - k)] = mean(r, c, {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}});
                }
            }
        for (int r = 2; r <= h - 3; ++r)
            for (int c = 2; c <= w - 3; ++c) {
                if (col(r, c) == 1)
                    continue;
                const int v = s(r, c);
                int g;
                if (!plus) {
                    // Measures how far the sample is from the mean of its own colour two pixels
                    // away, in each direction. The direction with the smaller deviation supplies
                    // green, and a tie takes all four neighbours. With dh = 3 and dv = 10 green is
                    // the mean of left and right.
                    const int dh = std::abs((s(r, c - 2) + s(r, c + 2)) / 2 - v);
                    const int dv = std::abs((s(r - 2, c) + s(r + 2, c)) / 2 - v);
                    g = dh < dv   ? (s(r, c - 1) + s(r, c + 1)) / 2
                        : dv < dh ? (s(r - 1, c) + s(r + 1, c)) / 2
                                  : (s(r, c - 1) + s(r, c + 1) + s(r - 1, c) + s(r + 1, c)) / 4;
                } else {
                    // Signed second differences of the sampled colour, used both in the gradients
                    // and to correct green. For v = 100 between two samples of 80, dH is 40 and
                    // raises a horizontal green mean by 10.
                    const int dH = 2 * v - s(r, c - 2) - s(r, c + 2), dV = 2 * v - s(r - 2, c) - s(r + 2, c);
                    const int gH = std::abs(s(r, c - 1) - s(r, c + 1)) + std::abs(dH);
                    const int gV = std::abs(s(r - 1, c) - s(r + 1, c)) + std::abs(dV);
                    // Rounds towards minus infinity, where plain division would round towards
                    // zero: -5 gives -2, not -1.
                    const auto floor4 = [](int x) { return x >= 0 ? x / 4 : -((-x + 3) / 4); };
                    // Equal gradients take the vertical direction here, not the mean of four as in
                    // the plain method.
                    g = gV > gH ? (s(r, c - 1) + s(r, c + 1)) / 2 + floor4(dH)
                                : (s(r - 1, c) + s(r + 1, c)) / 2 + floor4(dV);
                    // The correction can push green below 0 or above maxValue, which a mean alone
                    // cannot.
                    g = std::clamp(g, 0, maxValue);
                }
                at(r, c)[1] = g;
            }
        // Sampled colour minus green. It is read at red and blue sites up to one pixel into the
        // border, so it relies on the bilinear green stored there.
        const auto diff = [&](int r, int c) { return at(r, c)[size_t(col(r, c))] - at(r, c)[1]; };
        std::vector<std::array<int, 3>> filled = out;
        for (int r = 2; r <= h - 3; ++r)
            for (int c = 2; c <= w - 3; ++c) {
                auto& p = filled[size_t(r) * w + c];
                const int g = p[1];
                if (col(r, c) == 1) {
                    // Green plus the mean colour difference, truncated towards zero: g = 100 with
                    // differences -20 and -11 gives 100 - 15 = 85.
                    p[size_t(col(r, c ^ 1))] =
                        std::clamp(g + (diff(r, c - 1) + diff(r, c + 1)) / 2, 0, maxValue);
                    p[size_t(col(r ^ 1, c))] =
                        std::clamp(g + (diff(r - 1, c) + diff(r + 1, c)) / 2, 0, maxValue);
                } else {
                    const int sum =
                        diff(r - 1, c - 1) + diff(r - 1, c + 1) + diff(r + 1, c - 1) + diff(r + 1, c + 1);
                    p[size_t(2 - col(r, c))] = std::clamp(g + sum / 4, 0, maxValue);
                }
            }
        out = filled;
        if (sharpen == nullptr)
            return;
        for (int r = 2; r <= h - 3; ++r)
            for (int c = 2; c <= w - 3; ++c) {
                // Laplacian of the raw mosaic samples, not of the interpolated colours. After
                // division by 4 it lies between -maxValue and maxValue, so the index below runs
                // from 0 to 2 * maxValue, which is 510 for 8 bits.
                const int l4 = 4 * s(r, c) - s(r, c - 2) - s(r, c + 2) - s(r - 2, c) - s(r + 2, c);
                const int l = l4 >= 0 ? l4 / 4 : -((-l4 + 3) / 4);
                const int t = (*sharpen)[size_t(l + maxValue)];
                // One correction is added to all three channels, so it changes brightness and
                // leaves their differences alone unless a channel is clamped.
                for (int& v : at(r, c))
                    v = std::clamp(v + t, 0, maxValue);
            }
    }
    std::array<int, 3>& at(int r, int c) { return out[size_t(r) * w + c]; }
};

// Compares one kernel with Reference at all four parities. Pass sharpen only together with plus:
// the plain kernel takes no table, while Reference would sharpen regardless. A failed ASSERT
// leaves only this helper, so the calling test continues.
template <typename T>
void expectMatchesReference(int w, int h, int bits, bool plus, bool sharpen, int pixelPitch) {
    BayerMosaicConversion engine;
    engine.SetSharpenParameters(3, 40.0, bits);
    size_t count = 0;
    const int32_t* entries = engine.GetSharpenTable(&count);
    const std::vector<int32_t> table(entries, entries + count);
    const Mosaic<T> m = randomMosaic<T>(w, h, bits, uint32_t(w + 7 * h + bits));
    for (int parity = 0; parity < 4; ++parity) {
        PackedImage out(w, h, pixelPitch, sizeof(T));
        uint8_t* base = out.bytes.data();
        const int s = sizeof(T);
        if (plus) {
            demosaicAdaptiveEdgeSensingPlus(m.bytes.data(), m.pitch, bits, parity, base + 2 * s, base + s,
                                            base, out.pitch, pixelPitch, w, h, 16,
                                            {table.data(), table.size()}, sharpen);
        } else {
            demosaicAdaptiveEdgeSensing(m.bytes.data(), m.pitch, bits, parity, base + 2 * s, base + s, base,
                                        out.pitch, pixelPitch, w, h, 16);
        }
        Reference ref(m, parity, plus, sharpen ? &table : nullptr);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb3 got = out.rgb(x, y);
                const auto& e = ref.at(y, x);
                ASSERT_TRUE(got.r == e[0] && got.g == e[1] && got.b == e[2])
                    << w << "x" << h << " bits " << bits << " plus " << plus << " parity " << parity << " at "
                    << x << "," << y << ": " << got.r << "," << got.g << "," << got.b << " expected " << e[0]
                    << "," << e[1] << "," << e[2];
                // With a fourth byte per pixel, that byte must still hold the marker, as the
                // kernels fill only three channels.
                if (pixelPitch == 4) {
                    ASSERT_EQ(out.byte(x, y, 3), PackedImage::kMarker);
                }
            }
    }
}

// Both the scalar passes and their vectorised prefixes, at odd sizes so that tails and borders run.
TEST(EdgeSensingKernels, AgainstReference) {
    for (bool vector : {false, true}) {
        demosaic::setVectorPaths(vector);
        // 6 x 3 and 7 x 4 have no row two pixels away from both edges, so Reference is bilinear
        // throughout; 9 x 5 has exactly one.
        for (auto [w, h] : {std::pair{130, 61}, std::pair{6, 3}, std::pair{7, 4}, std::pair{9, 5},
                            std::pair{261, 131}, std::pair{37, 9}}) {
            expectMatchesReference<uint8_t>(w, h, 8, false, false, 4);
            expectMatchesReference<uint8_t>(w, h, 8, false, false, 3);
            expectMatchesReference<uint8_t>(w, h, 8, true, true, 3);
            expectMatchesReference<uint8_t>(w, h, 8, true, false, 4);
            expectMatchesReference<uint16_t>(w, h, 12, false, false, 6);
            expectMatchesReference<uint16_t>(w, h, 12, true, true, 6);
            expectMatchesReference<uint16_t>(w, h, 16, true, false, 6);
        }
    }
    demosaic::setVectorPaths(true);
}

// Rows wider than a column strip: the strips' seams, and a last strip of another width.
TEST(EdgeSensingKernels, WideRowsAgainstReference) {
    for (bool vector : {false, true}) {
        demosaic::setVectorPaths(vector);
        for (auto [w, h] : {std::pair{4133, 6}, std::pair{6150, 5}}) {
            expectMatchesReference<uint8_t>(w, h, 8, false, false, 3);
            expectMatchesReference<uint8_t>(w, h, 8, true, true, 4);
            expectMatchesReference<uint16_t>(w, h, 12, true, false, 6);
        }
    }
    demosaic::setVectorPaths(true);
}

// Equal samples make every gradient, colour difference and Laplacian zero, so 90 must come back
// everywhere, borders included. With sharpening this also needs the table entry for a zero
// Laplacian to be 0.
TEST(EdgeSensingKernels, UniformStaysUniform) {
    BayerMosaicConversion engine;
    engine.SetSharpenParameters(0, 100.0, 8);
    size_t count = 0;
    const int32_t* table = engine.GetSharpenTable(&count);
    for (int parity = 0; parity < 4; ++parity) {
        const Mosaic<uint8_t> m = mosaicOf<uint8_t>(20, 11, 8, parity, [](int, int) {
            return Rgb3{90, 90, 90};
        });
        for (bool plus : {false, true}) {
            PackedImage out(20, 11, 3, 1);
            uint8_t* b = out.bytes.data();
            if (plus) {
                demosaicAdaptiveEdgeSensingPlus(m.bytes.data(), m.pitch, 8, parity, b + 2, b + 1, b,
                                                out.pitch, 3, 20, 11, 16, {table, count}, true);
            } else {
                demosaicAdaptiveEdgeSensing(m.bytes.data(), m.pitch, 8, parity, b + 2, b + 1, b, out.pitch, 3,
                                            20, 11, 16);
            }
            for (int y = 0; y < 11; ++y)
                for (int x = 0; x < 20; ++x)
                    for (int s = 0; s < 3; ++s)
                        ASSERT_EQ(out.sample(x, y, s), 90);
        }
    }
}

// Images without room for the method are interpolated bilinearly instead.
TEST(EdgeSensingKernels, SmallImagesFallBackToBilinear) {
    // Width 5 already falls back, although Reference would still treat column 2 as interior. Sizes
    // compared with Reference therefore need a width of at least 6.
    for (auto [w, h] : {std::pair{5, 100}, std::pair{100, 2}, std::pair{2, 2}}) {
        const Mosaic<uint16_t> m = randomMosaic<uint16_t>(w, h, 12, 3);
        PackedImage edge(w, h, 6, 2), linear(w, h, 6, 2);
        uint8_t* b = edge.bytes.data();
        demosaicAdaptiveEdgeSensing(m.bytes.data(), m.pitch, 12, 1, b + 4, b + 2, b, edge.pitch, 6, w, h, 16);
        demosaic::linearRgb<uint16_t>(m.source(1), linear.destination(), {}, 4095);
        EXPECT_EQ(edge.bytes, linear.bytes) << w << "x" << h;
    }
}

TEST(EdgeSensingKernels, SharpenTableOfAnotherDepthStaysInside) {
    // A table built for 8 bits and a 12-bit mosaic with large Laplacians: every index is clamped.
    BayerMosaicConversion engine;
    engine.SetSharpenParameters(0, 100.0, 8);
    size_t count = 0;
    const int32_t* table = engine.GetSharpenTable(&count);
    Mosaic<uint16_t> m(12, 12, 12);
    // Samples two pixels from a 4095 along a row or column are 0, and those two from a sample with
    // (x + y) % 4 == 2 are 4095. The Laplacian thus reaches both 4095 and -4095, far beyond the
    // 255 of an 8-bit mosaic.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            m.at(x, y) = (x + y) % 4 == 0 ? 4095 : 0;
    PackedImage out(12, 12, 6, 2);
    uint8_t* b = out.bytes.data();
    demosaicAdaptiveEdgeSensingPlus(m.bytes.data(), m.pitch, 12, 2, b + 4, b + 2, b, out.pitch, 6, 12, 12, 16,
                                    {table, count}, true);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            for (int s = 0; s < 3; ++s)
                ASSERT_LE(out.sample(x, y, s), 4095);
}

}  // namespace
}  // namespace kz::test
