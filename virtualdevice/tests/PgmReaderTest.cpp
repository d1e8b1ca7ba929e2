/*
 * Writes small PGM files, mostly built by pgmFile from a header text and a list of samples, and
 * loads them through the fixture's read. A successful read is judged by the fixture's layout and
 * the pixels that byteAt and sample16 fetch from it, a refused one by the text in log. Pixel
 * values mostly follow from their position, so a shifted line or a wrong crop shows as a wrong
 * number. The last test parses a header straight from memory.
 */
#include "virtualdevice/PgmReader.h"

#include "virtualdevice/tests/ImageFileFixtures.h"

#include <gtest/gtest.h>

namespace kz::testing {
namespace {

using namespace kzKESTO::acquire;

using PgmReaderTest = ImageFilesFixture;

// Each value is cut to 16 bits, so callers keep the last one, start + (count - 1) * step, at or
// below 65535.
std::vector<uint16_t> ramp(int count, int step, int start = 0) {
    std::vector<uint16_t> v;
    for (int i = 0; i < count; ++i) {
        v.push_back(static_cast<uint16_t>(start + i * step));
    }
    return v;
}

class PgmRefused : public PgmReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(PgmRefused, IsAFailureWithTheReadersMessage) {
    const std::string path = write("refused.pgm", GetParam().file);
    EXPECT_FALSE(read(path));
    EXPECT_NE(log.text().find(GetParam().message), std::string::npos) << log.text();
}

// The last argument of pgmFile selects two bytes per sample: a 4 x 4 raster needs 16 bytes at
// maximum 255 but 32 at 65535, where ten samples supply 20. 4294967297 is 2^32 + 1 and would pass
// as a width of 1 if it were cut to 32 bits, so the message has to show it in full.
INSTANTIATE_TEST_SUITE_P(
    Headers, PgmRefused,
    ::testing::Values(
        RefusedCase{"NineBytes", pgmFile("P5\n1 1\n25", {}, false),
                    "is too small(9 bytes, while at least 10 bytes are needed."},
        RefusedCase{"AsciiPgm", pgmFile("P2\n2 2\n255\n1 2 3 4\n", {}, false), "(unsupported file type)"},
        RefusedCase{"NotAPgm", Bytes(64, 0x11), "(unsupported file type)"},
        RefusedCase{"MaxValue65536", pgmFile("P5\n2 2\n65536\n", ramp(4, 1), true),
                    "invalid header(width: 2, height: 2, maximum value: 65536)"},
        RefusedCase{"MaxValueZero", pgmFile("P5\n2 2\n0\n", ramp(4, 0), false), "maximum value: 0)"},
        RefusedCase{"NegativeWidth", pgmFile("P5\n-2 2\n255\n", ramp(8, 1), false), "(width: -2, height: 2"},
        RefusedCase{"ZeroHeight", pgmFile("P5\n2 0\n255\n", ramp(8, 1), false), "(width: 2, height: 0"},
        RefusedCase{"HugeSize", pgmFile("P5\n100000 100000\n255\n", ramp(8, 1), false),
                    "(width: 100000, height: 100000"},
        RefusedCase{"SizeBeyondInt", pgmFile("P5\n4294967297 1\n255\n", ramp(8, 1), false),
                    "(width: 4294967297, height: 1"},
        RefusedCase{"TruncatedRaster", pgmFile("P5\n4 4\n255\n", ramp(10, 1), false),
                    "Unexpected end of file (have: 10, expected: 16)!!"},
        RefusedCase{"RasterLongerThanTheFile", pgmFile("P5\n4 4\n65535\n", ramp(10, 1), true),
                    "(have: 20, expected: 32)!!"},
        RefusedCase{"FourthHeaderNumber", pgmFile("P5\n2 2 255 7\n", ramp(4, 1), false),
                    "Additional header parameter in file"},
        RefusedCase{"OnlyTwoNumbers", pgmFile("P5\n2 2\nxyz\n", ramp(8, 1), false),
                    "has an incomplete header"}),
    caseName<RefusedCase>);

TEST_F(PgmReaderTest, FourthHeaderNumberIsNamed) {
    EXPECT_FALSE(read(write("extra.pgm", pgmFile("P5\n2 2 255 7\n", ramp(4, 1), false))));
    EXPECT_NE(log.text().find("extra.pgm detected: 7. Ignored!"), std::string::npos) << log.text();
}

// Steps of 17 give the fifteen pixels distinct values that still fit a byte, the last being 14 *
// 17 = 238.
TEST_F(PgmReaderTest, EightBitImageWithCommentsInItsOwnSize) {
    const std::string path =
        write("a.pgm", pgmFile("P5\n# made by hand\n\n5 3\n# max\n255\n", ramp(15, 17), false));
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), ibpfMono8);
    EXPECT_EQ(layout.GetWidth(), 5);
    EXPECT_EQ(layout.GetHeight(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(byteAt(x, y), (y * 5 + x) * 17) << x << "," << y;
        }
    }
}

TEST_F(PgmReaderTest, TwelveBitSamplesAreBigEndianAndDeliveredAsMono12) {
    // 0x100 is stored as 01 00 and would read as 0x001 with its bytes swapped, so a wrong byte
    // order cannot pass.
    const std::vector<uint16_t> samples = {0x000, 0x001, 0x0FF, 0x100, 0xABC, 0xFFF};
    const std::string path = write("twelve.pgm", pgmFile("P5\n3 2\n4095\n", samples, true));
    EXPECT_EQ(GetImageFileFormat(path), ibpfMono12);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), ibpfMono12);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(sample16(i % 3, i / 3), samples[static_cast<size_t>(i)]) << i;
    }
}

TEST_F(PgmReaderTest, HeaderOnOneLine) {
    ASSERT_TRUE(read(write("one.pgm", pgmFile("P5 2 2 255\n", {9, 8, 7, 6}, false))));
    EXPECT_EQ(byteAt(0, 0), 9);
    EXPECT_EQ(byteAt(1, 1), 6);
}

// Bytes between the header and the raster belong to neither.
TEST_F(PgmReaderTest, RasterIsTheLastBytesOfTheFile) {
    // The file ends in X 1 2 3 4. Counting four bytes back from the end finds 1 to 4; reading
    // straight after the header would give 'X' at (0, 0) and 3 at (1, 1).
    Bytes file = pgmFile("P5\n2 2\n255\n", {}, false);
    file.push_back('X');
    for (uint8_t v : {1, 2, 3, 4}) {
        file.push_back(v);
    }
    ASSERT_TRUE(read(write("tail.pgm", file)));
    EXPECT_EQ(byteAt(0, 0), 1);
    EXPECT_EQ(byteAt(1, 1), 4);
}

struct FormatCase {
    int maxValue;
    int format;
};

class PgmFormats : public PgmReaderTest, public ::testing::WithParamInterface<FormatCase> {};

// The six samples end at maxValue, for example 251 to 256, so the last pixel (1, 2) holds the
// largest permitted value. Above 255 a sample takes two bytes, which decides both how the file is
// written and how the pixel is read back.
TEST_P(PgmFormats, AnnouncedAsDelivered) {
    const int maxValue = GetParam().maxValue;
    const std::string path = write("f.pgm", pgmFile("P5\n2 3\n" + std::to_string(maxValue) + "\n",
                                                    ramp(6, 1, maxValue - 5), maxValue > 255));
    EXPECT_EQ(GetImageFileFormat(path), GetParam().format);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), GetParam().format);
    if (maxValue > 255) {
        EXPECT_EQ(sample16(1, 2), maxValue);
    } else {
        EXPECT_EQ(byteAt(1, 2), maxValue);
    }
}

// 255 and 256 lie on either side of the step from one to two bytes, and 256 already gets
// ibpfMono10.
INSTANTIATE_TEST_SUITE_P(MaxValues, PgmFormats,
                         ::testing::Values(FormatCase{255, ibpfMono8}, FormatCase{256, ibpfMono10},
                                           FormatCase{1023, ibpfMono10}, FormatCase{4095, ibpfMono12},
                                           FormatCase{16383, ibpfMono14}, FormatCase{65535, ibpfMono16}));

class PgmAoi : public PgmReaderTest, public ::testing::WithParamInterface<AoiCase> {};

// The 8 x 6 file holds 10 * y + x at (x, y).
TEST_P(PgmAoi, CopiesTheFilePartAndClearsTheRest) {
    std::vector<uint16_t> samples;
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 8; ++x) {
            samples.push_back(static_cast<uint16_t>(10 * y + x));
        }
    }
    ASSERT_TRUE(read(write("aoi.pgm", pgmFile("P5\n8 6\n255\n", samples, false)), GetParam().aoi));
    const AoiCase& c = GetParam();
    expectCrop(c, [](int x, int y) { return 10 * y + x; });
}

// After the area come the expected image size, then the start and size of the part taken from the
// file. UserPastTheCorner starts at (6, 4) of 8 x 6, so only 8 - 6 = 2 columns and 6 - 4 = 2 lines
// hold file data. With famFull the given 3 x 3 has no effect: the size is what the offsets leave,
// such as 8 - 2 by 6 - 1.
INSTANTIATE_TEST_SUITE_P(
    Modes, PgmAoi,
    ::testing::Values(AoiCase{"FullInItsOwnSize", {0, 0, 3, 3, famFull}, 8, 6, 0, 0, 8, 6},
                      AoiCase{"FullWithOffsets", {2, 1, 3, 3, famFull}, 6, 5, 2, 1, 6, 5},
                      AoiCase{"UserTopLeft", {0, 0, 4, 3, famUser}, 4, 3, 0, 0, 4, 3},
                      AoiCase{"UserWithOffsets", {2, 1, 4, 3, famUser}, 4, 3, 2, 1, 4, 3},
                      AoiCase{"UserPastTheCorner", {6, 4, 4, 3, famUser}, 4, 3, 6, 4, 2, 2},
                      AoiCase{"UserLargerThanTheFile", {0, 0, 10, 7, famUser}, 10, 7, 0, 0, 8, 6}),
    caseName<AoiCase>);

// Offset 5 lies past the width of 2, which is no failure: the read succeeds with width 0.
TEST_F(PgmReaderTest, OffsetsBeyondTheFileGiveAnEmptyImage) {
    ASSERT_TRUE(
        read(write("small.pgm", pgmFile("P5\n2 2\n255\n", {1, 2, 3, 4}, false)), {5, 0, 0, 0, famFull}));
    EXPECT_EQ(layout.GetWidth(), 0);
}

TEST_F(PgmReaderTest, HeaderFromMemory) {
    const Bytes file = pgmFile("P5\n#c\n640 480\n1023\n", {}, false);
    MemoryImageFile source(file.data(), file.size());
    PgmHeader header;
    ASSERT_EQ(parsePgmHeader(source, header), PgmHeaderResult::ok);
    EXPECT_EQ(header.width, 640);
    EXPECT_EQ(header.height, 480);
    EXPECT_EQ(header.maxValue, 1023);
    // Nothing follows the header here, so its size, including the newline after the maximum value,
    // is the whole file.
    EXPECT_EQ(header.headerSize, file.size());
}

}  // namespace
}  // namespace kz::testing
