/*
 * Renders the test images that imitate sensor defects and compares single pixels with values
 * worked out by hand. Settings from defectSettings go through a Rendering, which runs the
 * generator and gives access to the resulting layout, while the hot and cold pixel routine is also
 * called directly on small buffers. Note the order of coordinates: rgbAt takes line before column,
 * sample takes x before y.
 */
#include "TestImageInstaller.h"

#include "virtualdevice/DefectTestImages.h"
#include "virtualdevice/TestPatternGenerator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kzKESTO::acquire;
using kz::CImageLayout2D;
using kz::TestImageSettings;
using kz::testing::Rendering;

namespace {

// Everything not set here keeps the default of TestImageSettings.
TestImageSettings defectSettings(int mode, int W, int H, int depth = 8) {
    TestImageSettings s;
    s.testMode = mode;
    s.width = W;
    s.height = H;
    s.channelBitDepth = depth;
    return s;
}

// The three bytes of pixel (line, column) of an RGB888Packed image, which the map keeps equal.
uint32_t rgbAt(const Rendering& r, int line, int column) {
    // Lines are found by the pitch, since they may be longer than three bytes per pixel.
    const uint8_t* p = r.data() + line * r.slot->GetLinePitch(0) + 3 * column;
    EXPECT_EQ(p[0], p[1]);
    EXPECT_EQ(p[1], p[2]);
    return p[0];
}

TEST(HotAndColdPixels, RGBImageOf400By400) {
    Rendering r;
    CImageLayout2D& layout = r.render(defectSettings(30, 400, 400));
    ASSERT_EQ(layout.GetFormat(), ibpfRGB888Packed);
    struct Expected {
        int line;
        int column;
        uint32_t value;
    };
    // The background is 128 and the defects are multiples of it, truncated: 1.7 gives 217 for a
    // hot pixel, 1.5 gives 192 beside it and 1.3 gives 166 diagonally. The cold values 64, 42 and
    // 32 are a half, a third and a quarter.
    const Expected expected[] = {
        {100, 50, 64},  {150, 25, 42},  {175, 25, 32},  {51, 50, 128},  {50, 50, 192},  {0, 0, 217},
        {0, 1, 192},    {1, 0, 192},    {1, 1, 166},    {0, 399, 217},  {399, 0, 217},  {399, 399, 217},
        {0, 200, 217},  {399, 200, 217}, {200, 0, 217}, {200, 399, 217}, {51, 75, 217}, {50, 75, 192},
        {52, 76, 166},  {200, 200, 128}, {150, 50, 140}, {175, 57, 153}, {275, 70, 179}, {275, 40, 64},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(rgbAt(r, e.line, e.column), e.value) << e.line << "," << e.column;
    }
}

TEST(HotAndColdPixels, SixteenBitMosaic) {
    Rendering r(5);
    // Set before rendering, because the parity decides which sites are blue and start from half
    // the value.
    r.image.SetAttribute(CImageLayout2D::attrBayerParity, 0);
    r.render(defectSettings(29, 120, 60, 12));
    EXPECT_EQ(r.sample(0, 0), 3481u);  // green site, 2048 * 1.7
    EXPECT_EQ(r.sample(1, 0), 3072u);
    // Blue starts at 1024 instead of 2048, and 1024 * 1.5 = 1536.
    EXPECT_EQ(r.sample(0, 1), 1536u);  // blue site
    EXPECT_EQ(r.sample(1, 1), 2662u);
    EXPECT_EQ(r.sample(2, 2), 2048u);
    EXPECT_EQ(r.sample(3, 2), 2048u);  // red site of an even line
    EXPECT_EQ(r.sample(2, 3), 1024u);
}

TEST(HotAndColdPixels, GroupsNeedTheirImageSize) {
    struct Case {
        int W;
        int H;
        int line;
        int column;
        uint32_t value;
    };
    // The hot pixel at column 75 has a right neighbour at column 76, which a width of 77 just
    // contains and 76 does not. At 40 x 60 the middle of the bottom edge is hot but those of the
    // left and right edges are not, unlike at 400 x 400.
    for (const Case& c : {Case{76, 400, 51, 75, 128}, Case{77, 400, 51, 75, 217}, Case{40, 60, 30, 0, 128},
                          Case{40, 60, 30, 39, 128}, Case{40, 60, 59, 20, 217}}) {
        Rendering r;
        r.render(defectSettings(30, c.W, c.H));
        EXPECT_EQ(rgbAt(r, c.line, c.column), c.value) << c.W << "x" << c.H;
    }
}

TEST(HotAndColdPixels, SmallImagesCompound) {
    std::vector<uint8_t> twoByTwo(4, 100);
    // The fourth argument is the line pitch in bytes, which is why the 16-bit buffer below passes
    // 4 for two pixels.
    kz::applyHotAndColdPixels(twoByTwo.data(), 2, 2, 2, 1, 1);
    EXPECT_EQ(twoByTwo, (std::vector<uint8_t>{170, 150, 150, 130}));
    std::vector<uint8_t> threeByThree(9, 10);
    // The centre is the diagonal neighbour of all four corners and is therefore scaled four times.
    kz::applyHotAndColdPixels(threeByThree.data(), 3, 3, 3, 1, 1);
    EXPECT_EQ(threeByThree[4], 26);  // 10 * 1.3 four times, truncated at each step: 13, 16, 20, 26
    std::vector<uint16_t> wraps(4, 40000);
    kz::applyHotAndColdPixels(wraps.data(), 2, 2, 4, 1, 2);
    // Results are not clamped: 40000 * 1.7 = 68000 exceeds 16 bits and wraps to 2464.
    EXPECT_EQ(wraps[0], static_cast<uint16_t>(68000 - 65536));
    // No expectation follows; the call only has to return when there is no buffer.
    kz::applyHotAndColdPixels(static_cast<uint8_t*>(nullptr), 400, 400, 400, 1, 1);
}

TEST(BayerWhiteBalance, EightBitRedGreen) {
    Rendering r;
    r.image.SetAttribute(CImageLayout2D::attrBayerParity, 1);
    r.render(defectSettings(11, 9, 4));
    // One row of text is one line of nine pixels. With parity 1 blue sits at the odd columns of
    // the odd lines, with half the value of red and green.
    EXPECT_EQ(r.samples(), (std::vector<uint32_t>{128, 128, 128, 128, 128, 128, 128, 128, 128,  //
                                                  128, 64, 128, 64, 128, 64, 128, 64, 128,      //
                                                  128, 128, 128, 128, 128, 128, 128, 128, 128,  //
                                                  128, 64, 128, 64, 128, 64, 128, 64, 128}));
}

TEST(BayerWhiteBalance, EveryParityAndDepth) {
    // Sites (even, even), (even, odd), (odd, even), (odd, odd) per parity, as red/green/blue values.
    const char* sites[4] = {"GRBG", "RGGB", "BGGR", "GBRG"};
    for (int depth : {8, 10, 16}) {
        // Red is half of the full range and blue a quarter, so depth 10 gives 512 and 256, depth
        // 16 gives 32768 and 16384.
        const uint32_t red = depth == 8 ? 128 : 1u << (depth - 1);
        const uint32_t blue = depth == 8 ? 64 : 1u << (depth - 2);
        for (int parity = 0; parity < 4; ++parity) {
            Rendering r(3);
            r.image.SetAttribute(CImageLayout2D::attrBayerParity, parity);
            r.render(defectSettings(11, 7, 5, depth));
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 7; ++x) {
                    // The index is two for an odd line plus one for an odd column: x = 1, y = 0
                    // gives 1, which is 'R' for "GRBG". Green has the same value as red, so only
                    // 'B' is told apart.
                    const char site = sites[parity][(y & 1) * 2 + (x & 1)];
                    ASSERT_EQ(r.sample(x, y), site == 'B' ? blue : red) << depth << " " << parity << ": " << x << "," << y;
                }
            }
        }
    }
}

TEST(BayerWhiteBalance, OneLineIsLeftAlone) {
    Rendering r;
    // A single line has no second row of the mosaic, and the expected value is neither the 128 nor
    // the 64 of the pattern.
    r.render(defectSettings(11, 9, 1));
    for (uint32_t v : r.samples()) {
        EXPECT_EQ(v, 0xA5u);
    }
}

TEST(LeakyPixels, Mono8Of640By480) {
    Rendering r;
    CImageLayout2D& layout = r.render(defectSettings(13, 640, 480));
    ASSERT_EQ(layout.GetFormat(), ibpfMono8);
    EXPECT_EQ(r.sample(50, 101), 128u);
    // The leaky pixel itself keeps the background of 128, and its four direct neighbours are
    // raised by 40. The pixels checked further down are raised by 35 and 30.
    for (auto [x, y] : {std::pair{50, 100}, std::pair{49, 101}, std::pair{51, 101}, std::pair{50, 102}}) {
        EXPECT_EQ(r.sample(x, y), 168u);
    }
    EXPECT_EQ(r.sample(25, 156), 163u);
    EXPECT_EQ(r.sample(31, 175), 158u);
    EXPECT_EQ(r.sample(50, 275), 158u);
    EXPECT_EQ(r.sample(0, 0), 128u);
}

TEST(LeakyPixels, TooFewLinesStayUniform) {
    Rendering r;
    r.render(defectSettings(13, 640, 275));
    for (uint32_t v : r.samples()) {
        // Stops at the first deviation instead of reporting up to 176000 samples.
        ASSERT_EQ(v, 128u);
    }
}

}  // namespace
