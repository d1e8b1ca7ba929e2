/*
 * Checks the conversion engine by itself, without a filter around it: first its lookup tables for
 * gain and sharpening, then the white balance measurement, then whole conversions of small
 * mosaics. The tests set parity, gains and depth on the engine and then read back a table or
 * convert one TIMAGE record into another. The settings persist in the engine, so a conversion uses
 * whatever was set last before it. Expected values are worked out by hand from flat colour fields,
 * for which interpolation cannot change a sample.
 */
#include "imageprocessing/conversion/BayerMosaicConversion.h"

#include "MosaicTestSupport.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

TEST(BayerMosaicConversion, AfterConstruction) {
    BayerMosaicConversion engine;
    double g[6] = {};
    int depth = 0;
    engine.GetGains(&g[0], &g[1], &g[2], &g[3], &g[4], &g[5], &depth);
    EXPECT_EQ(std::vector<double>(g, g + 6), (std::vector<double>{1, 0, 1, 0, 1, 0}));
    EXPECT_EQ(depth, 8);
    size_t count = 0;
    for (int c = 0; c < 3; ++c) {
        // Unity gain with offset 0 makes the table an identity: entry i holds i for the 256 values
        // of 8 bits.
        const uint16_t* table = engine.GetGainTable(c, &count);
        ASSERT_EQ(count, 256u);
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(table[i], i);
    }
    // count still holds 256 from the gain tables, so the 0 below shows that the call writes it
    // even when there is no sharpen table.
    engine.GetSharpenTable(&count);
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(engine.testCapabilityFlags());
}

// An entry is gain x index + offset, limited to the depth's range. With 1.5 and -10, index 20
// gives 30 - 10 = 20, index 0 gives -10 and becomes 0, and index 200 gives 290 and becomes 255. At
// 12 bits, 2048 x 2 = 4096 becomes 4095.
TEST(BayerMosaicConversion, GainTableEntries) {
    struct Case {
        double gain, offset;
        int depth;
        size_t index;
        int entry;
    } cases[] = {
        {1.5, -10, 8, 0, 0},     {1.5, -10, 8, 7, 0},      {1.5, -10, 8, 20, 20},
        {1.5, -10, 8, 200, 255}, {2.0, 0, 12, 2047, 4094}, {2.0, 0, 12, 2048, 4095},
    };
    BayerMosaicConversion engine;
    for (const Case& c : cases) {
        engine.SetGainsAndOffsets(c.gain, c.offset, 1, 0, 1, 0, c.depth);
        size_t count = 0;
        // The table is fetched again after each change of gains, because its length follows the
        // depth: 256 entries for 8 bits, 4096 for 12.
        const uint16_t* table = engine.GetGainTable(0, &count);
        ASSERT_EQ(count, size_t(1) << c.depth);
        EXPECT_EQ(table[c.index], c.entry) << c.gain << " " << c.offset << " [" << c.index << "]";
    }
}

TEST(BayerMosaicConversion, SharpenTableEntries) {
    BayerMosaicConversion engine;
    engine.SetSharpenParameters(10, 10.0, 8);
    size_t count = 0;
    const int32_t* table = engine.GetSharpenTable(&count);
    ASSERT_EQ(count, 512u);
    // The table is indexed by a signed difference. Adding 255 moves -255 to index 0, so 8-bit
    // differences fit into the 512 entries.
    const auto entry = [&](int k) { return table[k + 255]; };
    EXPECT_EQ(entry(0), 0);
    EXPECT_EQ(entry(10), 0);
    // The threshold itself still gives 0 on both sides, although 10 / 10 would be 1. From 11 on
    // the entry is the difference divided by 10 without its fraction: 11 gives 1, 250 gives 25.
    EXPECT_EQ(entry(-10), 0);
    EXPECT_EQ(entry(11), 1);
    EXPECT_EQ(entry(250), 25);
    EXPECT_EQ(entry(-250), -25);
    EXPECT_EQ(engine.GetSharpenTableBitDepth(), 8);
}

TEST(BayerMosaicConversion, WhiteBalanceFromMeans) {
    // A gain lifts its channel's mean to the largest of the three: means 100, 200, 50 give 200 /
    // 100 = 2, 1 and 200 / 50 = 4. A black image has no mean to divide by and gets unity gains.
    struct Case {
        int r, g, b;
        double rGain, gGain, bGain;
    } cases[] = {{100, 200, 50, 2.0, 1.0, 4.0}, {0, 0, 0, 1.0, 1.0, 1.0}, {80, 80, 80, 1.0, 1.0, 1.0}};
    BayerMosaicConversion engine;
    for (const Case& c : cases) {
        PackedImage rgbx(7, 5, 4, 1);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                uint8_t* p = rgbx.bytes.data() + y * rgbx.pitch + x * 4;
                p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
            }
        TIMAGE record = rgbx.record(8);
        record.channelCount = 4;
        record.bitsPerPixel = 32;
        double r = 0, g = 0, b = 0;
        ASSERT_TRUE(engine.CalculateWhiteBalance(record, 1, 1, 5, 3, &r, &g, &b));
        EXPECT_DOUBLE_EQ(r, c.rGain);
        EXPECT_DOUBLE_EQ(g, c.gGain);
        EXPECT_DOUBLE_EQ(b, c.bGain);
        // An empty area measures nothing and leaves the gains as they were.
        double kept = 7.0;
        EXPECT_FALSE(engine.CalculateWhiteBalance(record, 1, 1, 0, 3, &kept, nullptr, nullptr));
        EXPECT_FALSE(engine.CalculateWhiteBalance(record, 1, 1, 4, 0, &kept, nullptr, nullptr));
        // The width and height are positive here, but the area starts at column 7 of a 7-wide
        // image, so nothing of it lies inside.
        EXPECT_FALSE(engine.CalculateWhiteBalance(record, 7, 0, 4, 4, &kept, nullptr, nullptr));
        EXPECT_EQ(kept, 7.0);
    }
}

TEST(BayerMosaicConversion, CommonAreaAndUnityGains) {
    BayerMosaicConversion engine;
    engine.SetBayerParity(1);
    // Gains 1.0 with offset 20: the kernel without tables runs, so the offset has no effect.
    engine.SetGainsAndOffsets(1, 20, 1, 20, 1, 20, 8);
    // The source is one column wider than the destination, so the conversion has to stop at the
    // smaller of the two widths.
    Mosaic<uint8_t> src = mosaicOf<uint8_t>(641, 4, 8, 1, [](int, int) { return Rgb3{50, 60, 70}; });
    PackedImage dst(640, 4, 3, 1);
    TIMAGE s = src.record(), d = dst.record(8);
    engine.ConvertToRGB888Packed(s, d);
    EXPECT_EQ(dst.rgb(639, 3).r, 50);
    EXPECT_EQ(dst.rgb(0, 0).b, 70);
    // Only 640 columns were converted: the padding behind them keeps its marker.
    EXPECT_EQ(dst.bytes[size_t(640 * 3)], PackedImage::kMarker);
    // The YUV conversion leaves its destination unchanged.
    const std::vector<uint8_t> before = dst.bytes;
    engine.ConvertToYUV422Packed(s, d, true);
    EXPECT_EQ(dst.bytes, before);
}

// The same gain gives different results by path: ConvertPacked8 multiplies by a weight in 32nds,
// 1.3 x 32 = 41.6 cut to 41, so 100 becomes 4100 >> 5 = 128, while the table gives 130.
TEST(BayerMosaicConversion, FixedPointGains) {
    BayerMosaicConversion engine;
    engine.SetBayerParity(0);
    engine.SetGainsAndOffsets(1.3, 0, 1, 0, 1, 0, 8);
    Mosaic<uint8_t> src = mosaicOf<uint8_t>(6, 4, 8, 0, [](int, int) { return Rgb3{100, 100, 100}; });
    PackedImage dst(6, 4, 4, 1);
    TIMAGE s = src.record(), d = dst.record(8);
    engine.ConvertPacked8(s, d);
    EXPECT_EQ(dst.rgb(0, 0).r, (100 * 41) >> 5);  // 1.3 is weight 41
    engine.ConvertToRGBx888Packed(s, d);
    EXPECT_EQ(dst.rgb(3, 3).r, 130);  // through the table: 100 x 1.3
    std::vector<uint8_t> mono(24);
    // The mono record takes its geometry from the source and replaces just the buffer and pitch.
    // With 6 bytes per row, mono[7] is column 1 of row 1, and the expected 3000 >> 5 is 93, not
    // 100.
    TIMAGE m = s;
    m.pData = mono.data();
    m.linePitch = 6;
    engine.SetGainsAndOffsets(1, 0, 1, 0, 1, 0, 8);
    engine.ConvertToMono8(s, m);
    EXPECT_EQ(mono[7], (30 * 100) >> 5);
}

}  // namespace
}  // namespace kz::test
