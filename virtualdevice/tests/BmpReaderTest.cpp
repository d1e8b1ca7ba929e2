/*
 * Builds small BMP files in memory, writes them to disk and reads them back through the image file
 * functions with FreeImage hidden. Damaged headers and short files must be refused with a message
 * in the log; good files must arrive in the layout with the right format, row order and crop. The
 * pixel patterns encode their own position, so a shifted or swapped sample shows up as a wrong
 * value.
 */
#include "virtualdevice/BmpReader.h"

#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/tests/ImageFileFixtures.h"

#include <gtest/gtest.h>

#include <climits>

namespace kz::testing {
namespace {

using namespace kzKESTO::acquire;

// The own reader serves BMP files only while FreeImage is missing.
class BmpReaderTest : public ImageFilesFixture {
protected:
    // Held as a member so that FreeImage stays hidden for the whole of each test.
    FreeImageAdapter::ScopedHide hidden;
};

// Channel, row and column are the decimal digits: x = 4, y = 2, c = 2 gives 224, the largest value
// in the 5 x 3 image, which still fits a byte.
int rgb(int x, int y, int c) {
    return 100 * c + 10 * y + x;
}
// Row in the high four bits, column in the low four: x = 7, y = 5 gives 87. The unused third
// parameter gives it the same signature as rgb, so bmpFile takes either.
int grey(int x, int y, int) {
    return 16 * y + x;
}

// The file is passed by value, so the shared kRgb stays unchanged and calls can be nested to patch
// several fields.
Bytes withField32(Bytes b, size_t at, uint32_t value) {
    put32(b, at, value);
    return b;
}
Bytes withField16(Bytes b, size_t at, uint16_t value) {
    put16(b, at, value);
    return b;
}
Bytes truncated(Bytes b, size_t by) {
    b.resize(b.size() - by);
    return b;
}

const Bytes kRgb = bmpFile(5, 3, 24, rgb);  // stride 16, 48 bytes of pixel data

class BmpRefused : public BmpReaderTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(BmpRefused, IsAFailureWithTheReadersMessage) {
    EXPECT_FALSE(read(write("refused.bmp", GetParam().file)));
    EXPECT_NE(log.text().find(GetParam().message), std::string::npos) << log.text();
}

// The patched offsets are BMP header fields: 0 signature, 10 start of the pixel data, 18 width, 22
// height. Fifty bytes are four short of the 14 + 40 header bytes. A size of 40000 x 40000 at 3
// bytes per pixel needs 4.8 billion bytes, more than a signed 32-bit size can hold. The data start
// 0xFFFFFFF0 plus 48 would wrap to 32 in 32-bit arithmetic and look valid. Height 1000 asks for
// 1000 * 16 = 16000 bytes. Messages may be fragments, as the test searches the log for them.
INSTANTIATE_TEST_SUITE_P(
    Headers, BmpRefused,
    ::testing::Values(
        RefusedCase{"NoSignature", withField16(kRgb, 0, 0x5050), "(unsupported file type)"},
        RefusedCase{"ShorterThanItsHeaders", Bytes(kRgb.begin(), kRgb.begin() + 50),
                    "(unsupported file type)"},
        RefusedCase{"SixteenBits", bmpFile(4, 2, 16, grey),
                    "has an unsupported bit count: 16. Only 8 and 24 bits are supported."},
        RefusedCase{"NegativeWidth", withField32(kRgb, 18, static_cast<uint32_t>(-5)),
                    "(invalid size: width: -5, height: 3)"},
        RefusedCase{"SmallestWidth", withField32(kRgb, 18, 0x80000000u), "(invalid size: width: -2147483648"},
        RefusedCase{"SmallestHeight", withField32(kRgb, 22, 0x80000000u), "height: -2147483648)"},
        RefusedCase{"ZeroHeight", withField32(kRgb, 22, 0), "height: 0)"},
        RefusedCase{"StrideOverflow", withField32(kRgb, 18, 0x7FFFFFFF), "(invalid size: width: 2147483647"},
        RefusedCase{"LargerThanALayout", withField32(withField32(kRgb, 18, 40000), 22, 40000),
                    "(invalid size: width: 40000, height: 40000)"},
        RefusedCase{"TruncatedPixelData", truncated(kRgb, 1), "Failed to read 48 bytes of pixel data from"},
        RefusedCase{"PixelDataBehindTheEnd", withField32(kRgb, 10, 0xFFFFFFF0u), "Failed to read 48 bytes"},
        RefusedCase{"HeightBeyondTheData", withField32(kRgb, 22, 1000), "Failed to read 16000 bytes"}),
    caseName<RefusedCase>);

// A positive height means the file stores its bottom row first, while row 0 of the layout must be
// the top one.
TEST_F(BmpReaderTest, BottomUpRgbAsRgb888Packed) {
    const std::string path = write("rgb.bmp", kRgb);
    EXPECT_EQ(GetImageFileFormat(path), ibpfRGB888Packed);
    EXPECT_EQ(GetImageFileBitDepth(path), 24);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), ibpfRGB888Packed);
    EXPECT_EQ(layout.GetWidth(), 5);
    EXPECT_EQ(layout.GetHeight(), 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            for (int c = 0; c < 3; ++c) {
                EXPECT_EQ(byteAt(3 * x + c, y), rgb(x, y, c)) << x << "," << y << "," << c;
            }
        }
    }
}

TEST_F(BmpReaderTest, TopDownGreyIndicesAsMono8) {
    // The negative height marks four rows stored top first, so they must not be flipped. Six
    // pixels are padded to a stride of 8, and the two extra bytes must not reach the layout.
    const std::string path = write("grey.bmp", bmpFile(6, -4, 8, grey));
    EXPECT_EQ(GetImageFileFormat(path), ibpfMono8);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), ibpfMono8);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(byteAt(x, y), grey(x, y, 0)) << x << "," << y;
        }
    }
}

TEST_F(BmpReaderTest, BayerAttributeLeavesWithColour) {
    // Set before the read, as if left by an earlier Bayer image; loading a colour file has to
    // remove it.
    layout.SetAttribute(CImageLayout2D::attrBayerParity, 1);
    ASSERT_TRUE(read(write("rgb.bmp", kRgb)));
    EXPECT_FALSE(layout.HasAttribute(CImageLayout2D::attrBayerParity));
}

class BmpAoi : public BmpReaderTest, public ::testing::WithParamInterface<AoiCase> {};

TEST_P(BmpAoi, CopiesTheFilePartAndClearsTheRest) {
    const AoiCase& c = GetParam();
    ASSERT_TRUE(read(write("aoi.bmp", bmpFile(8, 6, 8, grey)), c.aoi));
    expectCrop(c, [](int x, int y) { return grey(x, y, 0); });
}

// After the area come the resulting size, the source corner and the size of the part the file can
// fill. In the 8 x 6 image an area at 6,5 finds only 2 x 1 pixels, and the rest of its 4 x 3
// result is cleared. The full mode ignores the zero size and takes what lies behind the offsets: 8
// - 5 = 3 by 6 - 2 = 4.
INSTANTIATE_TEST_SUITE_P(
    Modes, BmpAoi,
    ::testing::Values(AoiCase{"UserTopLeft", {0, 0, 4, 3, famUser}, 4, 3, 0, 0, 4, 3},
                      AoiCase{"UserFromColumnTwo", {2, 0, 4, 3, famUser}, 4, 3, 2, 0, 4, 3},
                      AoiCase{"UserPastTheCorner", {6, 5, 4, 3, famUser}, 4, 3, 6, 5, 2, 1},
                      AoiCase{"FullWithOffsets", {5, 2, 0, 0, famFull}, 3, 4, 5, 2, 3, 4}),
    caseName<AoiCase>);

TEST_F(BmpReaderTest, OtherFilesNeedFreeImage) {
    // The content is a BMP image, so it is the name that gets it refused. The queries then fall
    // back to depth 0 and ibpfMono8.
    EXPECT_FALSE(read(write("c.png", bmpFile(2, 2, 24, rgb))));
    EXPECT_NE(log.text().find("c.png' (unsupported file type)"), std::string::npos) << log.text();
    EXPECT_EQ(GetImageFileBitDepth(imageDir + "c.png"), 0);
    EXPECT_EQ(GetImageFileFormat(imageDir + "c.png"), ibpfMono8);
}

}  // namespace
}  // namespace kz::testing
