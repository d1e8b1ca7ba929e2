/*
 * Compares rendered monochrome and Bayer test images with references computed here pixel by pixel
 * from plain formulas. Rendering owns the generator and the layout, so successive render calls
 * continue one pattern phase; a test reads patternPhase before rendering, because a moving mode
 * advances it by 2 modulo the ramp length. The installer first fills the buffer with 0xA5, which
 * tells unwritten pixels from black ones. Further tests use numbers worked out by hand and cover
 * one-line images, modes without an image and a missing buffer.
 */
#include "TestImageInstaller.h"

#include "virtualdevice/TestPatternGenerator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace kzKESTO::acquire;
using kz::CImageLayout2D;
using kz::TestImageSettings;
using kz::testing::Rendering;

namespace {

// The ramp written out from its definition: bars of B positions, scaled to n bits over the length, times
// the gain, truncated and clamped.
uint32_t referenceRamp(int p, int length, int n, double gain_dB, int bar) {
    const double g = std::pow(10.0, gain_dB / 20.0);
    const int64_t a = p - p % bar;
    // Multiplying before dividing keeps the precision, and 64 bits are needed because the product
    // at n = 32 does not fit an int. For example, 32 * 256 / 640 gives 12.
    const int64_t q = a * (int64_t{1} << n) / length;
    const int64_t v = static_cast<int64_t>(static_cast<double>(q) * g);
    const int64_t maximum = (int64_t{1} << n) - 1;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > maximum ? maximum : v));
}

// An image stored line after line without padding, in the order Rendering::samples() returns, so
// the two vectors compare directly.
struct Reference {
    int W;
    int H;
    std::vector<uint32_t> pixels;
    uint32_t& at(int x, int y) { return pixels[static_cast<size_t>(y * W + x)]; }
};

// The side columns leave out the first and last line, so that each corner is inverted once. With H
// = 1 the first two loops hit the same line and the second undoes the first, which leaves a
// one-line image without a border.
void invertReferenceBorder(Reference& r, uint32_t maximum) {
    for (int x = 0; x < r.W; ++x) {
        r.at(x, 0) = maximum - r.at(x, 0);
    }
    for (int x = 0; x < r.W; ++x) {
        r.at(x, r.H - 1) = maximum - r.at(x, r.H - 1);
    }
    for (int y = 1; y < r.H - 1; ++y) {
        r.at(0, y) = maximum - r.at(0, y);
        r.at(r.W - 1, y) = maximum - r.at(r.W - 1, y);
    }
}

// Modes 16 and 17 run the ramp down the lines, the others along them; 3 and 17 also start at the
// phase and get the inverted border. The modulo wraps the ramp at its length and accepts a phase
// beyond it: 37 on 10 columns starts at position 7.
Reference referenceMono(int mode, int W, int H, int n, double gain_dB, int bar, int phase) {
    Reference r{W, H, std::vector<uint32_t>(static_cast<size_t>(W * H))};
    const bool vertical = mode == 16 || mode == 17;
    const int start = (mode == 3 || mode == 17) ? phase : 0;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            r.at(x, y) = vertical ? referenceRamp((start + y) % H, H, n, gain_dB, bar)
                                  : referenceRamp((start + x) % W, W, n, gain_dB, bar);
        }
    }
    if (mode == 3 || mode == 17) {
        invertReferenceBorder(r, static_cast<uint32_t>((int64_t{1} << n) - 1));
    }
    return r;
}

// Colour of the Bayer site at (line, column) per parity: 0 red, 1 green, 2 blue.
int referenceSite(int parity, int y, int x) {
    const bool oddLine = (y & 1) != 0;
    const bool oddColumn = (x & 1) != 0;
    switch (parity) {
        case 0:  // green-red
            // Written as (x, y), (1, 0) is red, (0, 1) is blue, and both (0, 0) and (1, 1) are
            // green.
            return oddLine == oddColumn ? 1 : (oddLine ? 2 : 0);
        case 1:  // red-green
            return oddLine != oddColumn ? 1 : (oddLine ? 2 : 0);
        case 2:  // blue-green
            return oddLine != oddColumn ? 1 : (oddLine ? 0 : 2);
        default:  // green-blue
            return oddLine == oddColumn ? 1 : (oddLine ? 0 : 2);
    }
}

// The band ramp: a quarter of the pairs of lines each for red, green and blue sites, the rest all pixels.
// Untouched lines keep the marker.
Reference referenceBayerBands(int W, int H, int n, double gain_dB, int bar, int phase, int parity,
                              uint32_t untouched) {
    Reference r{W, H, std::vector<uint32_t>(static_cast<size_t>(W * H), untouched)};
    // Each colour band has 2 * k lines and the last band takes what is left: H = 21 gives k = 2,
    // three bands of 4 lines and 9 lines with all pixels.
    const int k = H / 8;
    for (int y = 0; y < H; ++y) {
        int colour = 3;
        if (y < 6 * k) {
            // Below 8 lines k is 0, but then the condition above is false for all y, so nothing is
            // divided by zero.
            colour = y / (2 * k);
        } else if (H - 6 * k < 2) {
            // Reached only for H = 1: with k at least 1 the rest has 2 * k lines or more.
            continue;
        }
        for (int x = 0; x < W; ++x) {
            // A parity outside 0 to 3 names no site, so all pixels carry the ramp in all bands.
            const bool on = colour == 3 || parity < 0 || parity > 3 || referenceSite(parity, y, x) == colour;
            r.at(x, y) = on ? referenceRamp((phase + x) % W, W, n, gain_dB, bar) : 0;
        }
    }
    return r;
}

TestImageSettings monoSettings(int mode, int W, int H, int depth, double gain_dB = 0.0, int bar = 1) {
    TestImageSettings s;
    s.testMode = mode;
    s.width = W;
    s.height = H;
    s.channelBitDepth = depth;
    s.gain_dB = gain_dB;
    s.testImageBarWidth = bar;
    return s;
}

struct MonoCase {
    int mode;
    int depth;
    int format;
    double gain_dB;
    int bar;
};

class MonoModes : public ::testing::TestWithParam<MonoCase> {};

// Odd sizes and padded lines so that every tail and pitch runs; three frames so that the phase moves.
TEST_P(MonoModes, MatchTheReferenceFrameByFrame) {
    const MonoCase& c = GetParam();
    constexpr int W = 131;
    constexpr int H = 61;
    Rendering r(7);
    // The reference scales to the delivered depth: the 9-bit case arrives as ibpfMono8 and so uses
    // 8.
    const int bitDepth = c.depth == 32 ? 32 : (c.format == ibpfMono8 ? 8 : c.depth);
    for (int frame = 0; frame < 3; ++frame) {
        const int phase = r.generator.patternPhase();
        CImageLayout2D& layout = r.render(monoSettings(c.mode, W, H, c.depth, c.gain_dB, c.bar));
        ASSERT_EQ(layout.GetFormat(), c.format);
        // Seven bytes of padding make the pitch 131 * 2 + 7 = 269 for a two-byte format, so a
        // renderer that assumes packed lines fails the comparison below.
        ASSERT_EQ(layout.GetLinePitch(0), W * layout.GetBytesPerPixel() + 7);
        const Reference expected = referenceMono(c.mode, W, H, bitDepth, c.gain_dB, c.bar, phase);
        ASSERT_EQ(r.samples(), expected.pixels) << "frame " << frame;
        const int length = (c.mode == 16 || c.mode == 17) ? H : W;
        const bool moving = c.mode == 3 || c.mode == 17;
        EXPECT_EQ(r.generator.patternPhase(), moving ? (phase + 2) % length : phase);
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryDepth, MonoModes,
    ::testing::Values(MonoCase{3, 8, ibpfMono8, 0.0, 1}, MonoCase{3, 10, ibpfMono10, 0.0, 5},
                      MonoCase{3, 12, ibpfMono12, 6.0, 32}, MonoCase{3, 14, ibpfMono14, -3.5, 3},
                      MonoCase{3, 16, ibpfMono16, 12.0, 1}, MonoCase{3, 32, ibpfMono32, 0.0, 7},
                      MonoCase{3, 9, ibpfMono8, 0.0, 1}, MonoCase{15, 8, ibpfMono8, 2.0, 4},
                      MonoCase{15, 10, ibpfMono10, 0.0, 1}, MonoCase{15, 16, ibpfMono16, -12.0, 10},
                      MonoCase{16, 8, ibpfMono8, 0.0, 2}, MonoCase{16, 12, ibpfMono12, 6.0, 1},
                      MonoCase{16, 14, ibpfMono14, 0.0, 3}, MonoCase{17, 8, ibpfMono8, 0.0, 1},
                      MonoCase{17, 10, ibpfMono10, 3.0, 2}, MonoCase{17, 16, ibpfMono16, 0.0, 1}));

TEST(MonoRamp, EveryLineOfTheSmallTestImageCountsUp) {
    Rendering r;
    r.render(monoSettings(15, 256, 64, 8));
    for (int y : {0, 31, 63}) {
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(r.sample(x, y), static_cast<uint32_t>(x));
        }
    }
}

TEST(MonoRamp, BarsOfThirtyTwoPixels) {
    Rendering r;
    r.render(monoSettings(15, 640, 2, 8, 0.0, 32));
    // Bar 1 starts at 32 * 256 / 640 = 12.8 and bar 2 at 25.6, both truncated; the pairs are the
    // first and last pixel of each bar.
    const std::vector<std::pair<int, uint32_t>> expected = {{0, 0}, {31, 0}, {32, 12}, {63, 12}, {64, 25}, {95, 25}};
    for (auto [x, v] : expected) {
        EXPECT_EQ(r.sample(x, 1), v) << x;
    }
}

TEST(MonoRamp, SixDecibelsNearlyDoubleAndSaturate) {
    Rendering r;
    r.render(monoSettings(15, 256, 2, 8, 6.0));
    EXPECT_EQ(r.sample(10, 0), 19u);  // 10 * 1.995
    // 127 * 1.995 is 253.4. Column 128 gives 255.4 and reaches 255 by truncation alone, whereas
    // column 255 gives about 508 and needs the clamp.
    EXPECT_EQ(r.sample(127, 0), 253u);
    EXPECT_EQ(r.sample(128, 0), 255u);
    EXPECT_EQ(r.sample(255, 0), 255u);
}

TEST(MovingMonoRamp, EachImageIsThePreviousMovedLeftByTwoInsideItsBorder) {
    constexpr int W = 40;
    constexpr int H = 5;
    Rendering r;
    r.render(monoSettings(3, W, H, 8));
    // The ramp under the border: border columns are inverted in every middle line.
    auto ramp = [](const std::vector<uint32_t>& image, int x, int y) {
        const uint32_t v = image[static_cast<size_t>(y * W + x)];
        return (x == 0 || x == W - 1) ? 255 - v : v;
    };
    std::vector<uint32_t> previous = r.samples();
    // The phase returns to its start after 40 / 2 = 20 frames, so 24 further frames include the
    // wrap.
    for (int frame = 1; frame < 25; ++frame) {
        r.render(monoSettings(3, W, H, 8));
        const std::vector<uint32_t> now = r.samples();
        for (int y = 1; y < H - 1; ++y) {
            for (int x = 0; x < W; ++x) {
                // The index wraps: column 39 now shows what column 1 showed before.
                ASSERT_EQ(ramp(now, x, y), ramp(previous, (x + 2) % W, y)) << frame << ": " << x << "," << y;
            }
        }
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(now[static_cast<size_t>(x)], 255 - ramp(now, x, 1));
            ASSERT_EQ(now[static_cast<size_t>((H - 1) * W + x)], 255 - ramp(now, x, 1));
        }
        previous = now;
    }
}

TEST(MovingMonoRamp, OneLineShowsNoBorder) {
    Rendering r;
    r.render(monoSettings(3, 16, 1, 8));
    for (int x = 0; x < 16; ++x) {
        // The plain ramp, x * 256 / 16; an inverted border would have made it 255 - x * 16.
        EXPECT_EQ(r.sample(x, 0), static_cast<uint32_t>(x * 16));
    }
}

TEST(MovingMonoRamp, APhaseBeyondTheLengthStartsAtItsRemainder) {
    Rendering r;
    r.generator.setPatternPhase(37);
    r.render(monoSettings(15, 10, 3, 8));  // static: the phase stays
    // 37 is kept as it is, though the image is only 10 wide; the moving mode below is what reduces
    // it.
    EXPECT_EQ(r.generator.patternPhase(), 37);
    r.render(monoSettings(3, 10, 3, 8));
    // Starts at 37 % 10 = 7, whose value is 7 * 256 / 10 = 179; in the top left corner the border
    // turns it into 76.
    const Reference expected = referenceMono(3, 10, 3, 8, 0.0, 1, 37);
    EXPECT_EQ(r.samples(), expected.pixels);
    EXPECT_EQ(r.generator.patternPhase(), 39 % 10);
}

TEST(MovingMonoRamp, RawDeliversTheEightBitRampAsRaw) {
    TestImageSettings s = monoSettings(3, 12, 4, 8);
    s.raw = true;
    Rendering r;
    CImageLayout2D& layout = r.render(s);
    EXPECT_EQ(layout.GetFormat(), ibpfRaw);
    EXPECT_EQ(layout.GetSize(), 48u);
    const Reference expected = referenceMono(3, 12, 4, 8, 0.0, 1, 0);
    for (size_t i = 0; i < expected.pixels.size(); ++i) {
        ASSERT_EQ(r.data()[i], expected.pixels[i]) << i;
    }
}

struct BayerCase {
    int W;
    int H;
    int depth;
    int parity;  // -1: no Bayer attribute
    double gain_dB;
    int bar;
};

class BayerBandRamp : public ::testing::TestWithParam<BayerCase> {};

TEST_P(BayerBandRamp, MatchesTheReference) {
    const BayerCase& c = GetParam();
    Rendering r(3);
    for (int frame = 0; frame < 2; ++frame) {
        // Set anew for each frame, so that the parity does not depend on what the previous render
        // left on the layout.
        r.image.RemoveAttribute(CImageLayout2D::attrBayerParity);
        if (c.parity >= 0) {
            r.image.SetAttribute(CImageLayout2D::attrBayerParity, c.parity);
        }
        const int phase = r.generator.patternPhase();
        CImageLayout2D& layout = r.render(monoSettings(10, c.W, c.H, c.depth, c.gain_dB, c.bar));
        const int n = layout.GetChannelBitDepth(0);
        // The installer fills byte by byte, so an untouched two-byte sample reads 0xA5A5.
        const uint32_t marker = layout.GetBytesPerPixel() == 2 ? 0xA5A5u : 0xA5u;
        // A missing attribute, -1, must render like parity 0, while 7 goes to the reference as it
        // is and lights all pixels.
        const Reference expected =
            referenceBayerBands(c.W, c.H, n, c.gain_dB, c.bar, phase, c.parity == -1 ? 0 : c.parity, marker);
        ASSERT_EQ(r.samples(), expected.pixels) << "frame " << frame;
        EXPECT_EQ(r.generator.patternPhase(), (phase + 2) % c.W);
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, BayerBandRamp,
                         ::testing::Values(BayerCase{33, 16, 8, 0, 0.0, 1}, BayerCase{33, 16, 8, 1, 0.0, 2},
                                           BayerCase{20, 21, 12, 2, 3.0, 1}, BayerCase{31, 43, 16, 3, 0.0, 4},
                                           BayerCase{17, 7, 8, 1, 0.0, 1}, BayerCase{17, 9, 10, 3, 0.0, 1},
                                           BayerCase{24, 16, 8, -1, 0.0, 1}, BayerCase{24, 16, 14, 7, 0.0, 1},
                                           BayerCase{9, 1, 8, 0, 0.0, 1}));

TEST(BayerBandRamp, SixteenLinesMakeFourBandsOfFourLines) {
    Rendering r;
    r.image.SetAttribute(CImageLayout2D::attrBayerParity, 0);  // green-red: red sites at odd columns of even lines
    r.render(monoSettings(10, 8, 16, 8));
    const std::vector<std::vector<uint32_t>> lines = {
        {0, 32, 0, 96, 0, 160, 0, 224},   // 0: red sites
        {0, 0, 0, 0, 0, 0, 0, 0},         // 1: no red site
        {0, 0, 64, 0, 128, 0, 192, 0},    // 4: green sites of an even line
        {0, 32, 0, 96, 0, 160, 0, 224},   // 5: green sites of an odd line
        {0, 0, 0, 0, 0, 0, 0, 0},         // 8: no blue site
        {0, 0, 64, 0, 128, 0, 192, 0},    // 9: blue sites
        {0, 32, 64, 96, 128, 160, 192, 224},  // 12: every pixel
    };
    const int lineNumbers[] = {0, 1, 4, 5, 8, 9, 12};
    for (size_t i = 0; i < lines.size(); ++i) {
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(r.sample(x, lineNumbers[i]), lines[i][static_cast<size_t>(x)]) << lineNumbers[i] << "," << x;
        }
    }
    EXPECT_EQ(r.sample(3, 2), 96u);
    EXPECT_EQ(r.sample(5, 15), 160u);
}

TEST(BayerBandRamp, OneLineWritesNothingButMovesThePhase) {
    Rendering r;
    r.render(monoSettings(10, 9, 1, 8));
    for (int x = 0; x < 9; ++x) {
        EXPECT_EQ(r.sample(x, 0), 0xA5u);
    }
    EXPECT_EQ(r.generator.patternPhase(), 2);
}

TEST(TestPatternGenerator, EmptyMonoBufferLeavesTheInstalledBufferAlone) {
    Rendering r;
    CImageLayout2D& layout = r.render(monoSettings(23, 11, 5, 12));
    EXPECT_EQ(layout.GetFormat(), ibpfMono12);
    EXPECT_EQ(r.installer.calls, 1);
    // Mode 23 gets a buffer of the requested format but no pixels, and the phase stays at 0.
    for (uint32_t v : r.samples()) {
        ASSERT_EQ(v, 0xA5A5u);
    }
    EXPECT_EQ(r.generator.patternPhase(), 0);
}

TEST(TestPatternGenerator, AModeWithoutImageInstallsNothing) {
    for (int mode : {12, 31, -1}) {
        Rendering r;
        // The 4 x 4 size serves as a witness: an installer call would have replaced it by 64 x 48.
        r.image.Allocate(ibpfMono8, 4, 4);
        CImageLayout2D& layout = r.render(monoSettings(mode, 64, 48, 8));
        EXPECT_EQ(&layout, &r.image);
        EXPECT_EQ(r.installer.calls, 0);
        EXPECT_EQ(layout.GetWidth(), 4);
        EXPECT_EQ(layout.GetBuffer(), nullptr);
    }
}

TEST(TestPatternGenerator, AMissingBufferRendersNothingButMovesThePhase) {
    // Sizes the layout but attaches no buffer, so the renderer finds no memory to write to.
    struct NoMemory : kz::TestImageBufferInstaller {
        void InstallBuffer(CImageLayout2D*& layout, int format, int width, int height, bool) override {
            layout->Allocate(format, width, height);
        }
    } installer;
    kz::TestPatternGenerator generator;
    CImageLayout2D image(ibpfMono8);
    CImageLayout2D* slot = &image;
    generator.GenerateImage(monoSettings(3, 10, 4, 8), slot, installer);
    EXPECT_EQ(generator.patternPhase(), 2);
    generator.GenerateImage(monoSettings(17, 10, 4, 16), slot, installer);
    // Mode 17 wraps at the height of 4: (2 + 2) % 4 = 0.
    EXPECT_EQ(generator.patternPhase(), 0);
    generator.GenerateImage(monoSettings(10, 10, 4, 8), slot, installer);
    EXPECT_EQ(generator.patternPhase(), 2);
}

TEST(TestPatternGenerator, ImageDirectoryFallsBackByParity) {
    // Without a parity (-1) the fallback is the moving ramp, mode 3; for the parities tested it is
    // the band ramp, mode 10.
    EXPECT_EQ(kz::TestPatternGenerator::imageDirectoryFallback(-1), 3);
    EXPECT_EQ(kz::TestPatternGenerator::imageDirectoryFallback(0), 10);
    EXPECT_EQ(kz::TestPatternGenerator::imageDirectoryFallback(3), 10);
}

}  // namespace
