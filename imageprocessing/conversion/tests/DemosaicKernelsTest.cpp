#include "imageprocessing/conversion/DemosaicKernels.h"

#include "MosaicTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kz::test {
namespace {

using namespace kz::demosaic;

// The bilinear estimates written from the rule: neighbours mirrored at the edges without repeating the
// edge sample, h, v, cross and diagonal means by phase.
template <typename T>
Rgb3 bilinearReference(const Mosaic<T>& m, int parity, int x, int y) {
    const auto s = [&](int xx, int yy) {
        xx = xx < 0 ? -xx : xx >= m.width ? 2 * m.width - 2 - xx : xx;
        yy = yy < 0 ? -yy : yy >= m.height ? 2 * m.height - 2 - yy : yy;
        return m.at(xx, yy);
    };
    const int h = (s(x - 1, y) + s(x + 1, y)) / 2;
    const int v = (s(x, y - 1) + s(x, y + 1)) / 2;
    const int c = (s(x - 1, y) + s(x + 1, y) + s(x, y - 1) + s(x, y + 1)) / 4;
    const int d = (s(x - 1, y - 1) + s(x + 1, y - 1) + s(x - 1, y + 1) + s(x + 1, y + 1)) / 4;
    const int own = s(x, y);
    switch (colourAt(parity, x, y)) {
        case 0:
            return {own, c, d};
        case 2:
            return {d, c, own};
        default:
            // G: its row's colour horizontally.
            return colourAt(parity, x ^ 1, y) == 0 ? Rgb3{h, (d + own) / 2, v} : Rgb3{v, (d + own) / 2, h};
    }
}

template <typename T>
void expectBilinearMatchesReference(int w, int h, int bits, int pixelPitch) {
    const Mosaic<T> m = randomMosaic<T>(w, h, bits, uint32_t(w * 31 + h));
    for (int parity = 0; parity < 4; ++parity) {
        PackedImage out(w, h, pixelPitch, sizeof(T));
        linearRgb<T>(m.source(parity), out.destination(), {}, (1 << bits) - 1);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb3 e = bilinearReference(m, parity, x, y), g = out.rgb(x, y);
                ASSERT_TRUE(e.r == g.r && e.g == g.g && e.b == g.b)
                    << w << "x" << h << " parity " << parity << " at " << x << "," << y;
                if (pixelPitch == 4) {
                    ASSERT_EQ(out.byte(x, y, 3), PackedImage::kMarker);
                }
            }
    }
}

TEST(DemosaicKernels, BilinearAgainstReference) {
    for (bool vector : {false, true}) {
        setVectorPaths(vector);
        for (auto [w, h] :
             {std::pair{130, 61}, std::pair{131, 7}, std::pair{2, 2}, std::pair{3, 5}, std::pair{49, 2}}) {
            expectBilinearMatchesReference<uint8_t>(w, h, 8, 3);
            expectBilinearMatchesReference<uint8_t>(w, h, 8, 4);
            expectBilinearMatchesReference<uint16_t>(w, h, 12, 6);
            expectBilinearMatchesReference<uint16_t>(w, h, 16, 6);
        }
    }
    setVectorPaths(true);
}

TEST(DemosaicKernels, VectorPrefixEqualsScalar) {
    for (auto [w, h] : {std::pair{133, 61}, std::pair{17, 3}, std::pair{18, 4}, std::pair{1001, 9}}) {
        const Mosaic<uint8_t> m = randomMosaic<uint8_t>(w, h, 8, 99);
        for (int pixelPitch : {3, 4}) {
            for (int parity = 0; parity < 4; ++parity) {
                PackedImage scalar(w, h, pixelPitch, 1), vector(w, h, pixelPitch, 1);
                setVectorPaths(false);
                linearRgb<uint8_t>(m.source(parity), scalar.destination(), {}, 255);
                setVectorPaths(true);
                linearRgb<uint8_t>(m.source(parity), vector.destination(), {}, 255);
                ASSERT_EQ(scalar.bytes, vector.bytes)
                    << w << "x" << h << " pitch " << pixelPitch << " parity " << parity;
            }
        }
    }
}

TEST(DemosaicKernels, WorkedTwoByTwo) {
    Mosaic<uint8_t> m(2, 2, 8);
    m.at(0, 0) = 10, m.at(1, 0) = 20, m.at(0, 1) = 30, m.at(1, 1) = 50;  // GRBG
    PackedImage rgb(2, 2, 3, 1);
    linearRgb<uint8_t>(m.source(0), rgb.destination(), {}, 255);
    std::vector<uint8_t> mono(4);
    linearLuminance<uint8_t>(m.source(0), mono.data(), 2, {9, 18, 3}, 255);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(rgb.sample(x, y, 0), 30);
            EXPECT_EQ(rgb.sample(x, y, 1), 30);
            EXPECT_EQ(rgb.sample(x, y, 2), 20);
            EXPECT_EQ(mono[size_t(2 * y + x)], 25);  // (9 * 20 + 18 * 30 + 3 * 30) >> 5
        }
}

TEST(DemosaicKernels, LuminanceOfWhite) {
    Mosaic<uint8_t> m = mosaicOf<uint8_t>(5, 4, 8, 1, [](int, int) { return Rgb3{255, 255, 255}; });
    struct Case {
        Weights w;
        int expected;
    } cases[] = {{{9, 18, 3}, 239}, {{10, 19, 3}, 255}, {{20, 20, 20}, 255}};
    for (const Case& c : cases) {
        std::vector<uint8_t> mono(20);
        linearLuminance<uint8_t>(m.source(1), mono.data(), 5, c.w, 255);
        for (uint8_t v : mono)
            EXPECT_EQ(v, c.expected);
    }
    Mosaic<uint16_t> deep = mosaicOf<uint16_t>(5, 4, 12, 1, [](int, int) { return Rgb3{4095, 4095, 4095}; });
    std::vector<uint16_t> mono(20);
    linearLuminance<uint16_t>(deep.source(1), mono.data(), 10, {20, 20, 20}, 4095);
    for (uint16_t v : mono)
        EXPECT_EQ(v, 4095);
}

// A uniform mosaic comes back uniform in every kernel without gains, border pixels included.
TEST(DemosaicKernels, UniformSourceEverywhere) {
    for (int parity = 0; parity < 4; ++parity) {
        const int w = 11, h = 7, g = 77;
        Mosaic<uint16_t> m = mosaicOf<uint16_t>(w, h, 10, parity, [&](int, int) { return Rgb3{g, g, g}; });
        PackedImage full(w, h, 6, 2), packed(w, h / 2, 6, 2), linear(w, h / 2, 6, 2);
        linearRgb<uint16_t>(m.source(parity), full.destination(), {}, 1023);
        packedInterpolation<uint16_t>(m.source(parity), packed.destination(), nullptr, 1023);
        linearPacked<uint16_t>(m.source(parity), linear.destination(), nullptr, 1023);
        for (int x = 0; x < w; ++x) {
            for (int y = 0; y < h; ++y)
                for (int s = 0; s < 3; ++s)
                    ASSERT_EQ(full.sample(x, y, s), g);
            for (int y = 0; y < h / 2; ++y)
                for (int s = 0; s < 3; ++s) {
                    ASSERT_EQ(packed.sample(x, y, s), g) << parity << " " << x;
                    ASSERT_EQ(linear.sample(x, y, s), g) << parity << " " << x;
                }
        }
    }
}

TEST(DemosaicKernels, PackedInterpolationCells) {
    // RGGB cells with R = 10 j, G = 100 + j (both), B = 200 - j for cell j.
    const auto cellMosaic = [](int w) {
        Mosaic<uint8_t> m(w, 2, 8);
        for (int x = 0; x < w; ++x) {
            const int j = x / 2;
            m.at(x, 0) = uint8_t(x % 2 == 0 ? 10 * j : 100 + j);
            m.at(x, 1) = uint8_t(x % 2 == 0 ? 100 + j : 200 - j);
        }
        return m;
    };
    const auto cell = [](int j) { return Rgb3{10 * j, 100 + j, 200 - j}; };
    const auto mean = [](Rgb3 a, Rgb3 b) { return Rgb3{(a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2}; };
    struct Case {
        int width;
        std::vector<Rgb3> row;
    } cases[] = {
        {4, {cell(0), cell(1), cell(1), cell(1)}},  // the last two repeat the nearest computed pixel
        {8,
         {cell(0), mean(cell(0), cell(1)), cell(1), mean(cell(1), cell(2)), cell(2), cell(3), cell(3),
          cell(3)}},
        {3, {cell(0), cell(0), cell(0)}},  // a single cell fills the row
        {2, {cell(0), cell(0)}},
    };
    for (const Case& c : cases) {
        const Mosaic<uint8_t> m = cellMosaic(c.width);
        PackedImage out(c.width, 1, 4, 1);
        packedInterpolation<uint8_t>(m.source(1), out.destination(), nullptr, 255);
        for (int x = 0; x < c.width; ++x) {
            const Rgb3 g = out.rgb(x, 0);
            EXPECT_TRUE(g.r == c.row[size_t(x)].r && g.g == c.row[size_t(x)].g && g.b == c.row[size_t(x)].b)
                << c.width << " at " << x << ": " << g.r << "," << g.g << "," << g.b;
            EXPECT_EQ(out.byte(x, 0, 3), PackedImage::kMarker);
        }
    }
}

TEST(DemosaicKernels, GainsInFixedPoint) {
    // Weights 41 (1.3), 32, 16 (0.5) on a uniform cell of R 100, G 100, B 100.
    const Mosaic<uint8_t> m = mosaicOf<uint8_t>(6, 4, 8, 2, [](int, int) { return Rgb3{100, 100, 200}; });
    const Weights w{41, 32, 16};
    PackedImage packed(6, 2, 3, 1), linear(6, 2, 3, 1);
    packedInterpolation<uint8_t>(m.source(2), packed.destination(), &w, 255);
    linearPacked<uint8_t>(m.source(2), linear.destination(), &w, 255);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x)
            for (const PackedImage* img : {&packed, &linear}) {
                EXPECT_EQ(img->rgb(x, y).r, (100 * 41) >> 5);
                EXPECT_EQ(img->rgb(x, y).g, 100);
                EXPECT_EQ(img->rgb(x, y).b, 100);
            }
    // The maximum clamps: 16-bit packed at 2^b - 1.
    const Mosaic<uint16_t> deep = mosaicOf<uint16_t>(4, 2, 12, 1, [](int, int) {
        return Rgb3{4000, 4000, 4000};
    });
    PackedImage out(4, 1, 6, 2);
    const Weights twice{64, 64, 64};
    packedInterpolation<uint16_t>(deep.source(1), out.destination(), &twice, 4095);
    EXPECT_EQ(out.rgb(0, 0).r, 4095);
    EXPECT_EQ(out.rgb(0, 0).g, 4095);
}

TEST(DemosaicKernels, LinearPackedBorders) {
    // GBRG 4 x 4: top rows G B G B, bottom rows R G R G; values are 10 * row + column.
    Mosaic<uint8_t> m(4, 4, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            m.at(x, y) = uint8_t(10 * y + x);
    PackedImage out(4, 2, 3, 1);
    linearPacked<uint8_t>(m.source(3), out.destination(), nullptr, 255);
    // Row 0 (t 0, u 1), pixel 0 is G: R = s(0, 1), B = s(1, 0).
    EXPECT_EQ(out.rgb(0, 0).r, 10);
    EXPECT_EQ(out.rgb(0, 0).g, 0);
    EXPECT_EQ(out.rgb(0, 0).b, 1);
    // Pixel 3 is B at the last column: R from s(2, 1) alone in row 0.
    EXPECT_EQ(out.rgb(3, 0).r, 12);
    EXPECT_EQ(out.rgb(3, 0).b, 3);
    // Row 1 (t 2, u 3): the GBRG quirk averages the R above and below pixel 0; the last B takes the
    // mean of s(2, 1) and s(2, 3).
    EXPECT_EQ(out.rgb(0, 1).r, (10 + 30) / 2);
    EXPECT_EQ(out.rgb(3, 1).r, (12 + 32) / 2);
    // An odd height leaves the last row out.
    const Mosaic<uint8_t> five = randomMosaic<uint8_t>(6, 5, 8, 5);
    Mosaic<uint8_t> four(6, 4, 8);
    std::copy(five.bytes.begin(), five.bytes.begin() + 4 * five.pitch, four.bytes.begin());
    PackedImage fromFive(6, 2, 3, 1), fromFour(6, 2, 3, 1);
    linearPacked<uint8_t>(five.source(0), fromFive.destination(), nullptr, 255);
    linearPacked<uint8_t>(four.source(0), fromFour.destination(), nullptr, 255);
    EXPECT_EQ(fromFive.bytes, fromFour.bytes);
}

TEST(DemosaicKernels, RawToPlanes) {
    struct Case {
        int parity, width, height;
        std::vector<int> source, expected;
    } cases[] = {
        // RGGB 4 x 2: R1 G1 R2 G2 / G3 B1 G4 B2 gives R1 R2 B1 B2 / G1 G2 G3 G4.
        {1, 4, 2, {1, 11, 2, 12, 13, 21, 14, 22}, {1, 2, 21, 22, 11, 12, 13, 14}},
        // GRBG width 3: G1 R1 G2 / B1 G3 B2: top left R1 R1, bottom left G1 G2; top right B1 B2,
        // bottom right G3 G3.
        {0, 3, 2, {11, 1, 12, 21, 13, 22}, {1, 1, 21, 22, 11, 12, 13, 13}},
    };
    for (const Case& c : cases) {
        Mosaic<uint16_t> m(c.width, c.height, 12);
        for (int i = 0; i < c.width * c.height; ++i)
            m.at(i % c.width, i / c.width) = uint16_t(c.source[size_t(i)]);
        const int even = c.width + (c.width & 1);
        std::vector<uint16_t> out(size_t(even) * c.height, 0);
        splitToPlanes<uint16_t>(m.source(c.parity), out.data(), even * 2);
        EXPECT_EQ(std::vector<int>(out.begin(), out.end()), c.expected) << c.parity;
    }
}

TEST(DemosaicKernels, GainTablesIndexClamped) {
    // Tables of 256 entries and 12-bit samples above them: every index reads the last entry.
    std::vector<uint16_t> table(256);
    for (int i = 0; i < 256; ++i)
        table[size_t(i)] = uint16_t(i);
    const Mosaic<uint16_t> m = mosaicOf<uint16_t>(9, 5, 12, 0, [](int, int) {
        return Rgb3{4000, 3000, 2000};
    });
    PackedImage out(9, 5, 6, 2);
    linearRgb<uint16_t>(m.source(0), out.destination(),
                        {table.data(), table.data(), table.data(), table.size()}, 4095);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 9; ++x)
            ASSERT_EQ(out.rgb(x, y).r, 255);
}

}  // namespace
}  // namespace kz::test
