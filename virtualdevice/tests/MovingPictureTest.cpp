/*
 * Follows a small palette picture that bounces over a white image, and reads its pixels back in
 * the formats the modes draw. The generator keeps position and direction between frames and moves
 * the picture before drawing it, so a frame's result depends on how many came before on the same
 * Rendering. On a fresh one, the first frame of a large enough image has the picture at (3, 3).
 * readRGB turns each format's layout into one R, G, B triple for comparison with the palette.
 */
#include "TestImageInstaller.h"

#include "foundation/Exceptions.h"
#include "virtualdevice/TestPatternGenerator.h"
#include "virtualdevice/TestPicture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace kzKESTO::acquire;
using kz::CImageLayout2D;
using kz::TestImageSettings;
using kz::testing::Rendering;

namespace {

TestImageSettings pictureSettings(int mode, int W, int H, double gain_dB = 0.0) {
    TestImageSettings s;
    s.testMode = mode;
    s.width = W;
    s.height = H;
    s.gain_dB = gain_dB;
    return s;
}

TEST(MovingPicture, PositionsFrameByFrame) {
    Rendering r;
    std::vector<uint32_t> xs;
    std::vector<uint32_t> ys;
    // One Rendering serves all frames, so xs[k] and ys[k] are the position drawn by frame k, after
    // its step.
    for (int frame = 0; frame < 280; ++frame) {
        r.render(pictureSettings(1, 640, 480));
        xs.push_back(r.generator.pictureX());
        ys.push_back(r.generator.pictureY());
    }
    EXPECT_EQ(xs[0], 3u);
    EXPECT_EQ(ys[0], 3u);
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(xs[static_cast<size_t>(k)], 3u * static_cast<uint32_t>(k + 1));
    }
    // Right end at 300 (300 + 343 > 640), back along 297 ... 0, then right again.
    for (int k = 100; k < 200; ++k) {
        // The turn puts the picture flush with the edge, at 640 - 343 = 297. That is also one step
        // back from 300, so from there steps of three reach 0 exactly, at k 199.
        ASSERT_EQ(xs[static_cast<size_t>(k)], 300u - 3u * static_cast<uint32_t>(k - 99)) << k;
    }
    EXPECT_EQ(xs[200], 3u);
    EXPECT_TRUE(r.generator.pictureMovesRight());
    EXPECT_EQ(xs[201], 6u);
    // Down to 408, which is 480 - 73 + 1: the turn puts it at 407, then up in steps of three.
    EXPECT_EQ(ys[135], 408u);
    EXPECT_EQ(ys[136], 407u);
    EXPECT_EQ(ys[137], 404u);
    // 407 = 3 * 135 + 2: moving up it reaches 2, and the step below 0 starts again at 0.
    EXPECT_EQ(ys[136 + 135], 2u);
}

TEST(MovingPicture, WrapsBelowZeroToTheOrigin) {
    Rendering r;
    // The last of the 273 frames has index 272: y was 2 one frame before, and 2 - 3 is below 0.
    // The direction is still up at that point and turns only with the next frame.
    for (int frame = 0; frame < 273; ++frame) {
        r.render(pictureSettings(1, 640, 480));
    }
    EXPECT_EQ(r.generator.pictureY(), 0u);
    EXPECT_FALSE(r.generator.pictureMovesDown());
    r.render(pictureSettings(1, 640, 480));
    EXPECT_EQ(r.generator.pictureY(), 3u);
    EXPECT_TRUE(r.generator.pictureMovesDown());
}

// Reads channel values (R, G, B) of image pixel (x, y) back from each format's own layout.
std::array<uint32_t, 3> readRGB(const Rendering& r, int x, int y) {
    const CImageLayout2D& l = *r.slot;
    const uint8_t* d = r.data();
    const int pitch = l.GetLinePitch(0);
    auto u16 = [](const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<uint32_t>(v);
    };
    // In the packed RGB formats blue comes first in memory, in the packed BGR formats red does,
    // hence the reversed indices.
    switch (l.GetFormat()) {
        case ibpfRGBx888Packed:
        case ibpfRGB888Packed: {
            const uint8_t* p = d + y * pitch + x * l.GetBytesPerPixel();
            return {p[2], p[1], p[0]};
        }
        case ibpfBGR888Packed: {
            const uint8_t* p = d + y * pitch + x * 3;
            return {p[0], p[1], p[2]};
        }
        case ibpfRGBx888Planar:
        case ibpfRGB888Planar: {
            std::array<uint32_t, 3> v{};
            for (int c = 0; c < 3; ++c) {
                v[static_cast<size_t>(c)] = d[l.GetChannelOffset(c) + y * l.GetLinePitch(c) + x];
            }
            return v;
        }
        case ibpfBGR101010Packed_V2: {
            uint32_t v;
            std::memcpy(&v, d + y * pitch + x * 4, 4);
            return {v & 0x3FF, (v >> 10) & 0x3FF, (v >> 20) & 0x3FF};
        }
        default: {
            // Any format not named above is read as three 16-bit channels, so a table case with
            // another layout needs its own branch here.
            const uint8_t* p = d + y * pitch + x * 6;
            return {u16(p + 4), u16(p + 2), u16(p)};
        }
    }
}

struct FormatCase {
    int mode;
    int format;
    int bits;  // of a channel
};

class PictureFormats : public ::testing::TestWithParam<FormatCase> {};

// First frame on a 400 x 100 image: the picture at (3, 3), every visible pixel the scaled palette colour
// shifted to the channel depth, white around it.
TEST_P(PictureFormats, DrawThePictureOnWhite) {
    const FormatCase& c = GetParam();
    constexpr int W = 400;
    constexpr int H = 100;
    constexpr double kGain_dB = -4.0;
    const double g = std::pow(10.0, kGain_dB / 20.0);
    Rendering r(c.format == ibpfBGR101010Packed_V2 ? 0 : 5);
    CImageLayout2D& layout = r.render(pictureSettings(c.mode, W, H, kGain_dB));
    ASSERT_EQ(layout.GetFormat(), c.format);
    // The background is the full channel value and takes no gain, while the picture's colours are
    // only shifted up: at ten bits 1023 against at most 255 << 2 = 1020.
    const uint32_t white = (1u << c.bits) - 1;
    const int shift = c.bits - 8;
    const uint8_t* picture = kz::testPicture();
    const uint8_t* palette = kz::testPicturePalette();
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            std::array<uint32_t, 3> expected{white, white, white};
            const int px = x - 3;
            const int py = y - 3;
            if (px >= 0 && py >= 0 && px < kz::kTestPictureWidth && py < kz::kTestPictureHeight) {
                const uint8_t index = picture[py * kz::kTestPictureWidth + px];
                for (int ch = 0; ch < 3; ++ch) {
                    // Gain comes first and truncates at eight bits, then the shift widens the
                    // result: -4 dB is a factor of 0.631, so 255 becomes 160, and 640 at ten bits.
                    const auto v = static_cast<uint32_t>(std::trunc(palette[3 * index + ch] * g));
                    expected[static_cast<size_t>(ch)] = v << shift;
                }
            }
            ASSERT_EQ(readRGB(r, x, y), expected) << x << "," << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, PictureFormats,
    ::testing::Values(FormatCase{0, ibpfRGBx888Packed, 8}, FormatCase{1, ibpfRGB888Packed, 8},
                      FormatCase{2, ibpfRGBx888Planar, 8}, FormatCase{6, ibpfRGB101010Packed, 10},
                      FormatCase{7, ibpfRGB121212Packed, 12}, FormatCase{8, ibpfRGB141414Packed, 14},
                      FormatCase{9, ibpfRGB161616Packed, 16}, FormatCase{19, ibpfBGR888Packed, 8},
                      FormatCase{22, ibpfBGR101010Packed_V2, 10}, FormatCase{28, ibpfRGB888Planar, 8}));

TEST(MovingPicture, SmallImagesKeepItAtTheOriginCropped) {
    Rendering r;
    for (int frame = 0; frame < 3; ++frame) {
        // The image is smaller than the 343 by 73 picture in both directions, so there is no room
        // to move.
        r.render(pictureSettings(1, 300, 50));
        EXPECT_EQ(r.generator.pictureX(), 0u);
        EXPECT_EQ(r.generator.pictureY(), 0u);
    }
    // The image's last pixel comes from row 49, column 299 of the picture, with rows counted at
    // full picture width: the picture is cut off, not scaled.
    const uint8_t index = kz::testPicture()[49 * kz::kTestPictureWidth + 299];
    const uint8_t* rgb = kz::testPicturePalette() + 3 * index;
    EXPECT_EQ(readRGB(r, 299, 49), (std::array<uint32_t, 3>{rgb[0], rgb[1], rgb[2]}));
}

TEST(MovingPicture, GainSaturatesAt255) {
    Rendering r;
    r.render(pictureSettings(1, 400, 100, 12.0));
    // The frame of the picture is black, its caption white.
    EXPECT_EQ(readRGB(r, 3, 3), (std::array<uint32_t, 3>{0, 0, 0}));
    std::array<uint32_t, 3> brightest{};
    // The loops stay inside the picture, as the background is 255 anyway. 12 dB is a factor of
    // 3.98, so palette values from 65 up would pass 255 and have to be limited to it, not wrap.
    for (int x = 3; x < 343; ++x) {
        for (int y = 3; y < 73; ++y) {
            const auto v = readRGB(r, x, y);
            for (size_t ch = 0; ch < 3; ++ch) {
                brightest[ch] = std::max(brightest[ch], v[ch]);
            }
        }
    }
    EXPECT_EQ(brightest, (std::array<uint32_t, 3>{255, 255, 255}));
}

TEST(MovingPicture, AFormatNoModeDrawsIntoRaises) {
    struct Mono : kz::TestImageBufferInstaller {
        // Installs Mono16 whatever format the mode asks for. The generator goes by the format it
        // finds in the layout, so it meets one it cannot draw and raises.
        void InstallBuffer(CImageLayout2D*& layout, int, int width, int height, bool) override {
            layout->AttachBuffer(std::make_unique<kz::CPoolBuffer>(64));
            layout->Allocate(ibpfMono16, width, height);
        }
    } installer;
    kz::TestPatternGenerator generator;
    CImageLayout2D image(ibpfMono8);
    CImageLayout2D* slot = &image;
    try {
        generator.GenerateImage(pictureSettings(1, 64, 8), slot, installer);
        FAIL() << "no exception";
    } catch (const kz::EImageLayout& e) {
        EXPECT_EQ(e.getErrorString(), "kz::CVirtualDeviceFunc::GenerateImage: Unexpected pixel format(ibpfMono16).");
    }
}

}  // namespace
