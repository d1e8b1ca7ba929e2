/*
 * Reads image files through the FreeImage library and compares the resulting layout with a known
 * pattern. The tests write their own PNG files with the same library, using its function table
 * directly, then hand the path to read, which fills the fixture's layout. Pixel values come from
 * value8 and value16, which serve both for writing and for checking. Further tests cover files
 * that cannot be delivered and the adapter's states: bound, released and hidden. The adapter is
 * one shared instance, so each test binds it in SetUp and releases it in TearDown.
 */
#include "virtualdevice/FreeImageReader.h"

#include "foundation/Exceptions.h"
#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/tests/ImageFileFixtures.h"

#include <gtest/gtest.h>

namespace kz::testing {
namespace {

using namespace kzKESTO::acquire;

constexpr int kTypeUint16 = 2;  // FreeImage's 16-bit grey type

// Channel c of pixel (x, y) of the test images.
int value8(int x, int y, int c) {
    // Pixel (2, 1) of channel 1 is 40 + 10 + 2 = 52. Column, line and channel weigh differently,
    // so swapped axes or channels show up as wrong values.
    return (40 * c + 10 * y + x) & 0xFF;
}
int value16(int x, int y, int c) {
    // Channel, line and column have their own hex digits: pixel (2, 1) of channel 0 is 0x1102. The
    // two bytes differ, so swapped bytes would be noticed as well.
    return 0x1000 * (c + 1) + 0x100 * y + x;
}

class FreeImageReaderTest : public ImageFilesFixture {
protected:
    void SetUp() override {
        ImageFilesFixture::SetUp();
        // Needs the writer, which the base fixture's SetUp has provided by now.
        FreeImageAdapter::instance().init(writer.get());
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test calls through
        // an empty function table.
        ASSERT_TRUE(FreeImageAdapter::instance().isAvailable());
    }
    void TearDown() override {
        // Released before the base fixture is torn down, because the adapter was given that
        // fixture's writer.
        FreeImageAdapter::release();
        ImageFilesFixture::TearDown();
    }

    // The functions are bound only between init and release.
    const FreeImageFunctions& fi() const { return FreeImageAdapter::instance().functions(); }

    // Writes a PNG of W x H through FreeImage; pixel(line, x, y) fills the top-down line y.
    template <typename Fill>
    std::string writePng(const std::string& name, int type, int bits, int W, int H, Fill fill,
                         const FreeImagePaletteEntry* palette = nullptr) {
        FIBITMAP* bitmap = fi().AllocateT(type, W, H, bits, 0, 0, 0);
        // Not an ASSERT, because GoogleTest's fatal assertions need a function that returns void.
        EXPECT_NE(bitmap, nullptr);
        if (palette != nullptr) {
            // Copies a full table, so a caller's palette must have 256 entries and the bitmap must
            // be an 8-bit one.
            std::memcpy(fi().GetPalette(bitmap), palette, 256 * sizeof(FreeImagePaletteEntry));
        }
        for (int y = 0; y < H; ++y) {
            fill(fi().GetScanLine(bitmap, H - 1 - y), y);
        }
        const std::string path = imageDir + name;
        EXPECT_TRUE(fi().Save(FreeImageAdapter::formatPng, bitmap, path.c_str(), 0));
        // The bitmap belongs to the caller of AllocateT; the file is all that remains of it.
        fi().Unload(bitmap);
        return path;
    }

    // An 8-bit PNG of W x H with value8 and the grey palette that FreeImage gives new bitmaps.
    std::string greyPng(const std::string& name, int W, int H) {
        return writePng(name, FreeImageAdapter::typeBitmap, 8, W, H, [W](uint8_t* line, int y) {
            for (int x = 0; x < W; ++x) {
                line[x] = static_cast<uint8_t>(value8(x, y, 0));
            }
        });
    }
};

TEST_F(FreeImageReaderTest, EightBitGreyPng) {
    // A width of 7 is no multiple of four, so FreeImage pads its scan lines to 8 bytes, and
    // copying without regard to the pitch would shift the lines.
    const std::string path = greyPng("grey.png", 7, 5);
    EXPECT_EQ(GetImageFileBitDepth(path), 8);
    EXPECT_EQ(GetImageFileFormat(path), ibpfMono8);
    ASSERT_TRUE(read(path));
    ASSERT_EQ(layout.GetFormat(), ibpfMono8);
    ASSERT_EQ(layout.GetWidth(), 7);
    ASSERT_EQ(layout.GetHeight(), 5);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 7; ++x) {
            EXPECT_EQ(byteAt(x, y), value8(x, y, 0)) << x << "," << y;
        }
    }
}

TEST_F(FreeImageReaderTest, EightBitPaletteGivesTheRedOfEachEntry) {
    FreeImagePaletteEntry palette[256];
    for (int i = 0; i < 256; ++i) {
        // The entry stands blue, green, red, reserved. The three colours differ for every index
        // the image uses, so the result shows which one was taken: index 12 has 6, 7 and 243, and
        // 243 is expected.
        palette[i] = {static_cast<uint8_t>(i / 2), 7, static_cast<uint8_t>(255 - i), 0};
    }
    const std::string path = writePng(
        "palette.png", FreeImageAdapter::typeBitmap, 8, 6, 4,
        [](uint8_t* line, int y) {
            for (int x = 0; x < 6; ++x) {
                line[x] = static_cast<uint8_t>(value8(x, y, 0));
            }
        },
        palette);
    ASSERT_TRUE(read(path));
    ASSERT_EQ(layout.GetFormat(), ibpfMono8);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(byteAt(x, y), 255 - value8(x, y, 0)) << x << "," << y;
        }
    }
}

struct ColourCase {
    const char* name;
    int type;
    int bits;
    int format;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

// The fixture already derives from testing::Test, so the parameter comes in through the interface
// class alone.
class FreeImageColour : public FreeImageReaderTest, public ::testing::WithParamInterface<ColourCase> {};

// 8-bit channels stand blue, green, red (and alpha) in FreeImage and the layout alike; 48-bit pixels are
// red first in FreeImage and blue first in the layout.
TEST_P(FreeImageColour, DeliveredInTheFormatOfItsDepth) {
    const ColourCase& c = GetParam();
    const int W = 5, H = 3;
    const bool wide = c.bits == 16 || c.bits == 48;
    // Gives 1 channel for 16 bits, 3 for 24 and 48, and 4 for 32.
    const int channels = c.bits / (wide ? 16 : 8);
    const std::string path = writePng("colour.png", c.type, c.bits, W, H, [&](uint8_t* line, int y) {
        for (int x = 0; x < W; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                if (wide) {
                    // Blue is channel 0 of the pattern and goes to the last word: for x = 1 that
                    // is word 1 * 3 + 2 = 5 of the line.
                    const int word = c.bits == 48 ? 2 - ch : ch;  // FreeImage: red, green, blue
                    const uint16_t v = static_cast<uint16_t>(value16(x, y, ch));
                    // The line is a byte pointer, so the 16-bit value is copied into it and not
                    // stored through a cast pointer.
                    std::memcpy(line + 2 * (x * channels + word), &v, 2);
                } else {
                    line[x * channels + ch] = static_cast<uint8_t>(value8(x, y, ch));
                }
            }
        }
    });
    // Depth and format are asked from the path alone, before read, and must agree with what read
    // delivers afterwards.
    EXPECT_EQ(GetImageFileBitDepth(path), c.bits);
    EXPECT_EQ(GetImageFileFormat(path), c.format);
    ASSERT_TRUE(read(path));
    ASSERT_EQ(layout.GetFormat(), c.format);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            for (int ch = 0; ch < channels; ++ch) {
                if (wide) {
                    EXPECT_EQ(sample16(x * channels + ch, y), value16(x, y, ch))
                        << x << "," << y << "," << ch;
                } else {
                    EXPECT_EQ(byteAt(x * channels + ch, y), value8(x, y, ch)) << x << "," << y << "," << ch;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Depths, FreeImageColour,
    ::testing::Values(ColourCase{"Grey16", kTypeUint16, 16, ibpfMono16},
                      ColourCase{"Rgb24", FreeImageAdapter::typeBitmap, 24, ibpfRGB888Packed},
                      ColourCase{"Rgba32", FreeImageAdapter::typeBitmap, 32, ibpfRGBx888Packed},
                      ColourCase{"Rgb48", FreeImageAdapter::typeRgb16, 48, ibpfRGB161616Packed}),
    caseName<ColourCase>);

class FreeImageAoi : public FreeImageReaderTest, public ::testing::WithParamInterface<AoiCase> {};

// The file is 8 x 6. In "UserPastTheCorner" the offsets of 9 are cut to 6 and 4, so just 2 x 2
// pixels are left to fill a layout of 4 x 3. In "FullWithOffsets" the layout shrinks to the rest
// of the file, 8 - 2 = 6 by 6 - 3 = 3.
TEST_P(FreeImageAoi, CopiesTheFilePartFromTheTop) {
    const AoiCase& c = GetParam();
    ASSERT_TRUE(read(greyPng("aoi.png", 8, 6), c.aoi));
    expectCrop(c, [](int x, int y) { return value8(x, y, 0); });
}

// Offsets are limited to two pixels before the file's end.
INSTANTIATE_TEST_SUITE_P(
    Modes, FreeImageAoi,
    ::testing::Values(AoiCase{"UserTopLeft", {0, 0, 4, 3, famUser}, 4, 3, 0, 0, 4, 3},
                      AoiCase{"UserWithOffsets", {3, 1, 4, 3, famUser}, 4, 3, 3, 1, 4, 3},
                      AoiCase{"UserPastTheCorner", {9, 9, 4, 3, famUser}, 4, 3, 6, 4, 2, 2},
                      AoiCase{"FullWithOffsets", {2, 3, 0, 0, famFull}, 6, 3, 2, 3, 6, 3}),
    caseName<AoiCase>);

TEST_F(FreeImageReaderTest, BmpGoesThroughFreeImage) {
    const std::string path = write("rgb.bmp", bmpFile(3, 2, 24, value8));
    EXPECT_EQ(GetImageFileFormat(path), ibpfRGB888Packed);
    ASSERT_TRUE(read(path));
    EXPECT_EQ(layout.GetFormat(), ibpfRGB888Packed);
    EXPECT_EQ(byteAt(3 * 2 + 1, 1), value8(2, 1, 1));
}

TEST_F(FreeImageReaderTest, BrokenFileIsAFailureWithFreeImagesMessage) {
    // The signature is enough for the file to be recognised as PNG, and the zeros after it make
    // the decoding fail.
    Bytes png(64, 0);
    const uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(png.data(), signature, sizeof(signature));
    const std::string path = write("broken.png", png);
    EXPECT_FALSE(read(path));
    // Two messages are expected: the reader's own, with depth 0 as there is no bitmap, and the
    // library's, passed on by the error handler.
    EXPECT_NE(log.text().find("broken.png' (unsupported bit depth: 0)."), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("kz::FreeImageAdapter::errorHandler: Format: 'PNG', Message: '"),
              std::string::npos)
        << log.text();
    // A file that cannot be decoded is reported as Mono8 and not as an error.
    EXPECT_EQ(GetImageFileFormat(path), ibpfMono8);
}

TEST_F(FreeImageReaderTest, UnsupportedDepthIsAFailure) {
    // A line is two pixels of 8 bytes, hence the 16. The file itself is valid; it is the depth of
    // 64 that has no matching layout format.
    const std::string path = writePng("rgba64.png", 10 /* 64-bit RGBA */, 64, 2, 2,
                                      [](uint8_t* line, int) { std::memset(line, 0x11, 16); });
    EXPECT_FALSE(read(path));
    EXPECT_NE(log.text().find("(unsupported bit depth: 64)."), std::string::npos) << log.text();
}

TEST_F(FreeImageReaderTest, ReleaseUnbindsEverything) {
    // TearDown releases once more after this, so a second release has to be harmless.
    FreeImageAdapter::release();
    EXPECT_FALSE(FreeImageAdapter::instance().isAvailable());
    EXPECT_EQ(FreeImageAdapter::instance().functions().Load, nullptr);
    EXPECT_EQ(FreeImageAdapter::instance().loadBitmap(imageDir + "x.png"), nullptr);
}

TEST_F(FreeImageReaderTest, HiddenLibraryIsNotFound) {
    // Hides the library although SetUp has already bound it, so init has to look for it again.
    FreeImageAdapter::ScopedHide hidden;
    try {
        FreeImageAdapter::instance().init(writer.get());
        // Reached only if init did not throw; FAIL returns from the test.
        FAIL() << "loaded";
    } catch (const ELibraryNotFound& e) {
        EXPECT_EQ(e.getErrorString(), "Dynamic Library FreeImage not found on the system");
        EXPECT_EQ(e.getErrorCode(), -2125);
    }
    // The binding from SetUp must be gone too, not just the new attempt refused.
    EXPECT_FALSE(FreeImageAdapter::instance().isAvailable());
}

}  // namespace
}  // namespace kz::testing
