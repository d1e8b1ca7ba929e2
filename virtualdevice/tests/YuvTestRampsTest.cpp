/*
 * Checks the RGB to YUV conversion functions and the ramp images in packed, planar and 4:1:1
 * layouts. The conversion tests compare single results with worked numbers. The ramp tests render
 * settings through a Rendering and compare raw buffer samples with the expected lines. The
 * generator inside a Rendering keeps a phase that moves on with a drawn image, so the worked lines
 * hold for the first image of a fresh Rendering and a second one is shifted.
 */
#include "TestImageInstaller.h"

#include "virtualdevice/TestPatternGenerator.h"
#include "virtualdevice/YuvTestRamps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

using namespace kzKESTO::acquire;
using kz::CImageLayout2D;
using kz::TestImageSettings;
using kz::testing::Rendering;

namespace {

TestImageSettings yuvSettings(int mode, int W, int H, int depth = 8) {
    TestImageSettings s;
    s.testMode = mode;
    s.width = W;
    s.height = H;
    s.channelBitDepth = depth;
    s.testImageBarWidth = 1;
    return s;
}

// The count is in samples, not pixels: 8 pixels of YUYV need 16. Widening to uint32_t lets 8-bit
// and 16-bit lines share one type and makes failures print numbers instead of characters.
std::vector<uint32_t> line8(const Rendering& r, int y, int count) {
    const uint8_t* p = r.data() + static_cast<size_t>(y) * static_cast<size_t>(r.slot->GetLinePitch(0));
    return std::vector<uint32_t>(p, p + count);
}

std::vector<uint32_t> line16(const Rendering& r, int y, int count) {
    const uint8_t* p = r.data() + static_cast<size_t>(y) * static_cast<size_t>(r.slot->GetLinePitch(0));
    std::vector<uint32_t> values;
    for (int i = 0; i < count; ++i) {
        uint16_t v;
        // Copying the bytes avoids any alignment or aliasing demand on the buffer; the sample is
        // read in the byte order of the host.
        std::memcpy(&v, p + 2 * i, 2);
        values.push_back(v);
    }
    return values;
}

// The worked lines of an 8 x 8 image from phase 0: the red band and the grey band.
const std::vector<uint32_t> kRedYUYV = {0, 126, 9, 138, 19, 116, 28, 178, 38, 107, 47, 217, 57, 98, 66, 255};
// Position p has the value p * 256 / 8, so the greys are 0, 32, 64 and so on up to 224. Some lumas
// come out one lower, such as 31 for 32, while both chroma samples stay at the centre, 128.
const std::vector<uint32_t> kGreyYUYV = {0, 128, 31, 128, 63, 128, 96, 128, 127, 128, 160, 128, 192, 128, 224, 128};

std::vector<uint32_t> toUYVY(const std::vector<uint32_t>& yuyv) {
    std::vector<uint32_t> uyvy;
    for (size_t i = 0; i < yuyv.size(); i += 4) {
        // Swaps luma and chroma within each half of a macro-pixel: 0, 126, 9, 138 becomes 126, 0,
        // 138, 9. The input length must be a multiple of 4, or the indexing runs past the end.
        uyvy.insert(uyvy.end(), {yuyv[i + 1], yuyv[i], yuyv[i + 3], yuyv[i + 2]});
    }
    return uyvy;
}

TEST(YUVConversion, WorkedValues) {
    uint8_t Y0, U, Y1, V;
    // A black pixel and a dark red one share one chroma pair. U 126 and V 138 lie halfway between
    // 128, 128 for black and 124, 148 for the red.
    kz::rgbToYUV422(0, 0, 0, 32, 0, 0, Y0, U, Y1, V, 8);
    EXPECT_EQ((std::vector<int>{Y0, U, Y1, V}), (std::vector<int>{0, 126, 9, 138}));
    uint8_t Y, U8, V8;
    // Grey does not map exactly onto itself: 32 and 64 lose one, 96 does not. Replacing the
    // conversion by Y = v for greys would change the expected lines.
    for (auto [v, y] : {std::pair{32, 31}, std::pair{64, 63}, std::pair{96, 96}}) {
        kz::rgbToYUV444(static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v), Y, U8, V8, 8);
        EXPECT_EQ(Y, y) << v;
    }
    kz::rgbToYUV444(32, 0, 0, Y, U8, V8, 8);
    EXPECT_EQ((std::vector<int>{Y, U8, V8}), (std::vector<int>{9, 124, 148}));
    uint16_t Y16, U16, V16;
    // Full red at 10 bits takes V to 1023, the largest value of that depth.
    kz::rgbToYUV444(1023, 0, 0, Y16, U16, V16, 10);
    EXPECT_EQ((std::vector<int>{Y16, U16, V16}), (std::vector<int>{305, 362, 1023}));
    // Four equal pixels give the same 9, 124 and 148 as the single-pixel conversion. The outputs
    // come in the order Y0, Y1, U, Y2, Y3, V.
    const uint8_t quad[12] = {32, 0, 0, 32, 0, 0, 32, 0, 0, 32, 0, 0};
    uint8_t q[6];
    kz::rgbToYUV411(quad, q[0], q[1], q[2], q[3], q[4], q[5], 8);
    EXPECT_EQ((std::vector<int>{q[0], q[1], q[2], q[3], q[4], q[5]}), (std::vector<int>{9, 9, 124, 9, 9, 148}));
}

TEST(YUVConversion, BitDepthOutsideTheSampleRaises) {
    uint8_t Y, U, V;
    EXPECT_THROW(kz::rgbToYUV444(1, 2, 3, Y, U, V, 10), std::invalid_argument);
    EXPECT_THROW(kz::rgbToYUV444(1, 2, 3, Y, U, V, 0), std::invalid_argument);
    // The accepted depth reaches one bit beyond the sample type: 9 passes for 8-bit samples and 17
    // for 16-bit ones, while 10 and 18 are refused, as is 0.
    EXPECT_NO_THROW(kz::rgbToYUV444(1, 2, 3, Y, U, V, 9));
    uint16_t Y16, U16, V16;
    EXPECT_THROW(kz::rgbToYUV444(1, 2, 3, Y16, U16, V16, 18), std::invalid_argument);
    EXPECT_NO_THROW(kz::rgbToYUV444(1, 2, 3, Y16, U16, V16, 17));
    try {
        kz::rgbToYUV444(1, 2, 3, Y, U, V, 12);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "shift value too large for this data type");
    }
}

TEST(YUVRamps, PackedBandsOfAnEightByEightImage) {
    struct Case {
        int mode;
        int format;
        std::vector<uint32_t> red;
        std::vector<uint32_t> grey;
    };
    for (const Case& c : {Case{4, ibpfYUV422Packed, kRedYUYV, kGreyYUYV},
                          Case{14, ibpfYUV422_UYVYPacked, toUYVY(kRedYUYV), toUYVY(kGreyYUYV)}}) {
        Rendering r;
        CImageLayout2D& layout = r.render(yuvSettings(c.mode, 8, 8));
        ASSERT_EQ(layout.GetFormat(), c.format);
        for (int y : {0, 1}) {
            EXPECT_EQ(line8(r, y, 16), c.red) << c.mode << " line " << y;
        }
        for (int y : {6, 7}) {
            EXPECT_EQ(line8(r, y, 16), c.grey) << c.mode << " line " << y;
        }
        EXPECT_EQ(r.generator.patternPhase(), 2);
        // The next image starts two pixels on: one macro-pixel to the left.
        r.render(yuvSettings(c.mode, 8, 8));
        // Moves the first four samples to the end, because the ramp wraps around: the line now
        // starts 63, 128, 96, 128 and ends 0, 128, 31, 128.
        std::vector<uint32_t> moved(c.grey.begin() + 4, c.grey.end());
        moved.insert(moved.end(), c.grey.begin(), c.grey.begin() + 4);
        EXPECT_EQ(line8(r, 7, 16), moved);
    }
}

TEST(YUVRamps, BandsOfTheOtherLayouts) {
    Rendering yuv444;
    yuv444.render(yuvSettings(20, 8, 8));
    EXPECT_EQ(yuv444.slot->GetFormat(), ibpfYUV444Packed);
    // Without chroma sharing the second pixel keeps its own 124 and 148, where the 4:2:2 line has
    // the mean values 126 and 138.
    EXPECT_EQ(line8(yuv444, 1, 6), (std::vector<uint32_t>{0, 128, 128, 9, 124, 148}));
    Rendering uyv;
    uyv.render(yuvSettings(21, 8, 8));
    EXPECT_EQ(uyv.slot->GetFormat(), ibpfYUV444_UYVPacked);
    EXPECT_EQ(line8(uyv, 0, 6), (std::vector<uint32_t>{128, 0, 128, 124, 9, 148}));

    Rendering planar;
    CImageLayout2D& layout = planar.render(yuvSettings(5, 8, 8));
    ASSERT_EQ(layout.GetFormat(), ibpfYUV422Planar);
    // Each channel has its own offset and line pitch, so a plane cannot be addressed with the
    // values of channel 0.
    auto plane = [&](int channel, int y, int count) {
        const uint8_t* p = planar.data() + layout.GetChannelOffset(channel) + y * layout.GetLinePitch(channel);
        return std::vector<uint32_t>(p, p + count);
    };
    for (int y : {0, 1}) {
        EXPECT_EQ(plane(0, y, 8), (std::vector<uint32_t>{0, 9, 19, 28, 38, 47, 57, 66}));
        // These are the U samples of the packed red line, at indexes 1, 5, 9 and 13; the V plane
        // holds those at 3, 7, 11 and 15.
        EXPECT_EQ(plane(1, y, 4), (std::vector<uint32_t>{126, 116, 107, 98}));
        EXPECT_EQ(plane(2, y, 4), (std::vector<uint32_t>{138, 178, 217, 255}));
    }
    EXPECT_EQ(plane(0, 7, 8), (std::vector<uint32_t>{0, 31, 63, 96, 127, 160, 192, 224}));
    EXPECT_EQ(plane(1, 6, 4), (std::vector<uint32_t>{128, 128, 128, 128}));
    EXPECT_EQ(planar.generator.patternPhase(), 2);
}

TEST(YUVRamps, FewerThanFourLinesAreAllGrey) {
    Rendering r;
    // Three lines are too few to give each of the four bands a line, and the whole image falls to
    // the grey band.
    r.render(yuvSettings(4, 8, 3));
    for (int y = 0; y < 3; ++y) {
        EXPECT_EQ(line8(r, y, 16), kGreyYUYV) << y;
    }
}

TEST(YUVRamps, AnOddLastPixelGetsItsLumaAndBlueDifference) {
    Rendering r(5);
    r.render(yuvSettings(4, 5, 1));
    uint8_t Y, U, V;
    kz::rgbToYUV444(204, 204, 204, Y, U, V, 8);  // position 4 of 5: 4 * 256 / 5
    // Two full pairs fill bytes 0 to 7, and the fifth pixel writes only Y and U at 8 and 9.
    // Reading 12 samples reaches beyond the line on purpose, to see that byte 10 keeps its fill
    // value.
    const std::vector<uint32_t> line = line8(r, 0, 12);
    EXPECT_EQ(line[8], Y);
    EXPECT_EQ(line[9], U);
    EXPECT_EQ(line[10], 0xA5u);  // padding
}

TEST(YUVRamps, FourOneOneLineWithOneLeftoverPixel) {
    Rendering r;
    CImageLayout2D& layout = r.render(yuvSettings(27, 13, 1));
    ASSERT_EQ(layout.GetFormat(), ibpfYUV411_UYYVYY_Packed);
    const uint8_t* bytes = r.data();
    // The leftover quad is converted from positions 12, 0, 1, 2; only its Y0 is written.
    const auto v = [](int p) { return static_cast<uint8_t>(p * 256 / 13); };
    // Positions wrap after 12, which gives the values 236, 0, 19 and 39.
    const uint8_t quad[12] = {v(12), v(12), v(12), v(0), v(0), v(0), v(1), v(1), v(1), v(2), v(2), v(2)};
    uint8_t q[6];
    kz::rgbToYUV411(quad, q[0], q[1], q[2], q[3], q[4], q[5], 8);
    // Twelve pixels make three quads of 6 bytes, so a fourth would start at byte 18 with U, Y0,
    // Y1. The fill value must survive on both sides of Y0.
    EXPECT_EQ(bytes[18], 0xA5);
    EXPECT_EQ(bytes[19], q[0]);
    EXPECT_EQ(bytes[20], 0xA5);
    // The first quad: U Y0 Y1 V Y2 Y3.
    const uint8_t first[12] = {v(0), v(0), v(0), v(1), v(1), v(1), v(2), v(2), v(2), v(3), v(3), v(3)};
    kz::rgbToYUV411(first, q[0], q[1], q[2], q[3], q[4], q[5], 8);
    // The indexes reorder the function's outputs into memory order: U is q[2] and V is q[5].
    EXPECT_EQ((std::vector<uint32_t>(bytes, bytes + 6)), (std::vector<uint32_t>{q[2], q[0], q[1], q[5], q[3], q[4]}));
}

TEST(YUVRamps, TenBitSamplesCentreTheirChromaAt512) {
    for (int mode : {4, 14, 20, 21}) {
        Rendering r(3);
        CImageLayout2D& layout = r.render(yuvSettings(mode, 12, 8, 10));
        EXPECT_EQ(layout.GetChannelBitDepth(0), 10);
        // Twelve pixels take 2 samples each in the 4:2:2 modes and 3 each in the 4:4:4 modes.
        const int samples = mode == 4 || mode == 14 ? 24 : 36;
        for (int y = 0; y < 8; ++y) {
            for (uint32_t v : line16(r, y, samples)) {
                ASSERT_LE(v, 1023u);
            }
        }
        // Grey gives a luma at most one below its value, so U stays at 512.5 - 0 ... 0.5 plus the centre.
        const std::vector<uint32_t> grey = line16(r, 7, samples);
        // U comes second in YUYV and YUV but first in UYVY and UYV. It then repeats every 4
        // samples for a shared pair, or every 3 for a single pixel.
        const int uAt = mode == 4 ? 1 : (mode == 20 ? 1 : 0);
        const int step = mode == 4 || mode == 14 ? 4 : 3;
        for (int i = uAt; i < samples; i += step) {
            ASSERT_EQ(grey[static_cast<size_t>(i)], 512u) << mode << ": " << i;
        }
    }
}

TEST(YUVRamps, NoImageLeavesThePhase) {
    Rendering r;
    // With a height of 0 nothing is drawn, so the phase stays at 0 instead of moving on by 2.
    r.render(yuvSettings(4, 8, 0));
    EXPECT_EQ(r.generator.patternPhase(), 0);
}

}  // namespace
