/*
 * Checks the two 12-bit packed byte orders and the ramp images drawn in them. The sample writers
 * are compared with literal bytes; rendered images are read back with readPacked and compared with
 * referenceRamp, which works the ramp out apart from the tested code. Lines are packed without
 * padding, so a pixel is found by its running index y * W + x. The Bayer modes also depend on the
 * generator's phase, which carries over from frame to frame.
 */
#include "TestImageInstaller.h"

#include "driver/Mono12Packed.h"
#include "virtualdevice/TestPatternGenerator.h"
#include "virtualdevice/TestRamps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace kzKESTO::acquire;
using kz::CImageLayout2D;
using kz::TestImageSettings;
using kz::testing::Rendering;

namespace {

// Pixel i of a packed image, read back with the formats' own byte rules.
uint32_t readPacked(const uint8_t* data, int i, bool v1) {
    // Two pixels share three bytes, so pixel 2 starts at byte 3 and pixel 3 at byte 4, the byte it
    // shares with pixel 2.
    const uint8_t b0 = data[i + i / 2];
    const uint8_t b1 = data[i + i / 2 + 1];
    if ((i & 1) != 0) {
        return static_cast<uint32_t>(b1 << 4 | b0 >> 4);
    }
    // The shared byte holds the top four bits of an even pixel in V1 and the bottom four in V2:
    // 0xBC, 0x3A and 0xAB, 0x3C both give 0xABC.
    return v1 ? static_cast<uint32_t>(((b1 << 8) & 0xFFF) | b0) : static_cast<uint32_t>((b0 << 4) | (b1 & 0xF));
}

// Every column of a bar takes the value of the bar's first column. For p 5, length 22, bar 3 and 6
// dB, a is 3, q is 12288 / 22 = 558, and times 1.995 that truncates to 1113. Without gain q stays
// below 4096, so the clip matters only for positive gain.
uint32_t referenceRamp(int p, int length, double gain_dB, int bar) {
    const int64_t a = p - p % bar;
    const int64_t q = a * 4096 / length;
    const auto v = static_cast<int64_t>(static_cast<double>(q) * std::pow(10.0, gain_dB / 20.0));
    return static_cast<uint32_t>(v > 4095 ? 4095 : v);
}

TEST(Mono12Packed, TwoPixelsInThreeBytes) {
    struct Case {
        bool v1;
        std::vector<uint8_t> bytes;
    };
    for (const Case& c : {Case{true, {0xBC, 0x3A, 0x12}}, Case{false, {0xAB, 0x3C, 0x12}}}) {
        std::vector<uint8_t> bytes(3, 0);
        const auto write = c.v1 ? kz::writeMono12PackedV1Sample : kz::writeMono12PackedV2Sample;
        write(bytes.data(), 0, 0xABC);
        write(bytes.data(), 1, 0x123);
        EXPECT_EQ(bytes, c.bytes) << (c.v1 ? "V1" : "V2");
        // Written the other way round, the shared byte still keeps both nibbles; bits above 11 are dropped.
        std::vector<uint8_t> reversed(3, 0xFF);
        // Starting from 0xFF shows that the writers replace old bits and do not merely OR new ones
        // in.
        write(reversed.data(), 1, 0x123);
        write(reversed.data(), 0, 0xFABC);
        EXPECT_EQ(reversed, c.bytes);
        const auto set = c.v1 ? kz::setMono12PackedV1 : kz::setMono12PackedV2;
        std::vector<uint8_t> viaSet(3, 0);
        set(viaSet.data(), 0, 0xABC);
        set(viaSet.data(), 1, 0x123);
        EXPECT_EQ(viaSet, c.bytes);
    }
}

TEST(Mono12Packed, PixelsRunOnAcrossLines) {
    std::vector<uint8_t> bytes(6, 0);
    kz::writeMono12PackedV1Sample(bytes.data(), 2, 0x456);
    kz::writeMono12PackedV1Sample(bytes.data(), 3, 0x789);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 0, 0x56, 0x94, 0x78}));
}

TestImageSettings packedSettings(int mode, int W, int H, double gain_dB = 0.0, int bar = 1) {
    TestImageSettings s;
    s.testMode = mode;
    s.width = W;
    s.height = H;
    s.gain_dB = gain_dB;
    s.testImageBarWidth = bar;
    s.channelBitDepth = 12;
    return s;
}

TEST(Mono12PackedRamp, GoldenBytes) {
    // W 4: values 0, 1024, 2048, 3072; the two lines of a pair are equal, a third line is half a pair.
    struct Case {
        int mode;
        int format;
        std::vector<uint8_t> line;
    };
    for (const Case& c : {Case{24, ibpfMono12Packed_V1, {0x00, 0x00, 0x40, 0x00, 0x08, 0xC0}},
                          Case{18, ibpfMono12Packed_V2, {0x00, 0x00, 0x40, 0x80, 0x00, 0xC0}}}) {
        Rendering r;
        // These modes ignore the phase: the lines still begin with 0 and the phase is still 1
        // afterwards.
        r.generator.setPatternPhase(1);
        CImageLayout2D& layout = r.render(packedSettings(c.mode, 4, 3));
        ASSERT_EQ(layout.GetFormat(), c.format);
        ASSERT_EQ(layout.GetSize(), 18u);
        const std::vector<uint8_t> bytes(r.data(), r.data() + 18);
        for (int line = 0; line < 3; ++line) {
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 6 * line, bytes.begin() + 6 * line + 6), c.line) << line;
        }
        EXPECT_EQ(r.generator.patternPhase(), 1);
    }
}

struct PackedCase {
    int mode;
    int W;
    int H;
    int parity;
    double gain_dB;
    int bar;
};

class PackedModes : public ::testing::TestWithParam<PackedCase> {};

// Every pixel read back against the ramp, the bands and their sites written out from their rules.
TEST_P(PackedModes, MatchTheReference) {
    const PackedCase& c = GetParam();
    const bool v1 = c.mode == 24 || c.mode == 25;
    const bool bayer = c.mode == 25 || c.mode == 26;
    Rendering r;
    r.generator.setPatternPhase(5);
    for (int frame = 0; frame < 2; ++frame) {
        r.image.SetAttribute(CImageLayout2D::attrBayerParity, c.parity);
        const int phase = r.generator.patternPhase();
        r.render(packedSettings(c.mode, c.W, c.H, c.gain_dB, c.bar));
        const bool bands = bayer && c.H >= 4;
        const int start = bands ? phase : 0;
        const int k = c.H / 8;
        for (int y = 0; y < c.H; ++y) {
            const int colour = bands && y < 6 * k ? y / (2 * k) : 3;
            for (int x = 0; x < c.W; ++x) {
                // Sites of green-red (0) and blue-green (2), the two parities used here.
                const bool odd = (y & 1) != 0;
                const bool oddX = (x & 1) != 0;
                // Sites count like the bands: 0 red, 1 green, 2 blue. Parity 0 has green at (0, 0)
                // and red at (1, 0); parity 2 has blue at (0, 0).
                const int site = c.parity == 0 ? (odd == oddX ? 1 : (odd ? 2 : 0))
                                               : (odd != oddX ? 1 : (odd ? 0 : 2));
                const uint32_t expected =
                    colour == 3 || site == colour ? referenceRamp((start + x) % c.W, c.W, c.gain_dB, c.bar) : 0;
                ASSERT_EQ(readPacked(r.data(), y * c.W + x, v1), expected) << frame << ": " << x << "," << y;
            }
        }
        // The Bayer modes step the phase by 2 modulo the width, even when the image is too low for
        // bands. With width 9 it goes 5, 7, 0.
        EXPECT_EQ(r.generator.patternPhase(), bayer ? (phase + 2) % c.W : phase);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packed, PackedModes,
    ::testing::Values(PackedCase{24, 13, 7, 0, 0.0, 1}, PackedCase{18, 13, 1, 0, 3.0, 2},
                      PackedCase{24, 64, 2, 0, 0.0, 8}, PackedCase{25, 13, 16, 0, 0.0, 1},
                      PackedCase{26, 13, 16, 2, 0.0, 1}, PackedCase{25, 22, 19, 2, 6.0, 3},
                      PackedCase{26, 9, 7, 0, 0.0, 1}, PackedCase{25, 11, 3, 0, 0.0, 1},
                      PackedCase{26, 12, 2, 2, 0.0, 1}));

TEST(Mono12PackedRamp, LinePairsAreCopiedAndAnOddLineIsHalfAPair) {
    std::vector<uint8_t> bytes(40, 0);
    for (int i = 0; i < 6; ++i) {
        bytes[6 + i] = static_cast<uint8_t>(i + 1);  // the pair of lines 2 and 3 of a 2-pixel image
    }
    kz::replicateMono12PackedLinePair(bytes.data(), 2, 2, 5);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 6, 1, 2, 3, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 22), expected);
}

}  // namespace
