/*
 * Tests the steps from a folder to an image buffer one by one: listing by type mask, choosing the
 * next file from an index the caller keeps, completing the folder path, and sizing the output for
 * a file and an AOI. The sizing table relies on HeapFileInstaller, which fills new memory with its
 * marker, so a byte reads 0 only where the tested code cleared it. JPEG sizes are read from byte
 * arrays, without files.
 */
#include "virtualdevice/ImageFiles.h"

#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/tests/ImageFileFixtures.h"

#include <gtest/gtest.h>

namespace kz::testing {
namespace {

using namespace kzKESTO::acquire;

using ImageFilesTest = ImageFilesFixture;

TEST_F(ImageFilesTest, TypeMaskSelectsTheFilesInByteOrder) {
    // Four zero bytes are no valid image of any type, so the selection rests on the names alone.
    // Upper case sorts first: 'B' is 0x42, 'a' is 0x61.
    for (const char* name :
         {"b.pgm", "a.bmp", "c.png", "d.jpg", "e.jpeg", "f.tif", "g.tiff", "h.txt", "B.pgm"}) {
        write(name, Bytes(4, 0));
    }
    using Names = std::vector<std::string>;
    EXPECT_EQ(listImageDirectory(imageDir, itBMP | itPGM | itPNG),
              (Names{"B.pgm", "a.bmp", "b.pgm", "c.png"}));
    EXPECT_EQ(listImageDirectory(imageDir, itJPG | itTIFF), (Names{"d.jpg", "e.jpeg", "f.tif", "g.tiff"}));
    EXPECT_EQ(listImageDirectory(imageDir, itNone), Names{});
}

TEST_F(ImageFilesTest, EachPreparedRequestTakesTheNextFileAndWraps) {
    for (const char* name : {"b.pgm", "a.bmp", "c.png"}) {
        write(name, Bytes(4, 0));
    }
    uint32_t index = 0;
    const char* expected[] = {"a.bmp", "b.pgm", "c.png", "a.bmp"};
    for (int i = 0; i < 4; ++i) {
        const ImageDirectoryChoice choice = scanImageDirectory(imageDir, itBMP | itPGM | itPNG, index);
        EXPECT_EQ(choice.currentFile, imageDir + expected[i]);
        EXPECT_EQ(choice.fileIndex, i % 3);
        EXPECT_EQ(choice.lastFile, i == 2);
    }
    // A directory that shrank below the index starts again from its first file.
    index = 7;
    EXPECT_EQ(scanImageDirectory(imageDir, itPGM, index).currentFile, imageDir + "b.pgm");
    // Index 7 is beyond the single PGM, so the scan takes file 0 and leaves 1. That equals the
    // file count; the wrap is left to the next request.
    EXPECT_EQ(index, 1u);
}

TEST_F(ImageFilesTest, EmptyDirectoryChoosesNoFile) {
    uint32_t index = 3;
    const ImageDirectoryChoice choice = scanImageDirectory(imageDir, itBMP | itPGM, index);
    EXPECT_EQ(choice.currentFile, "");
    EXPECT_FALSE(choice.lastFile);
    EXPECT_EQ(index, 3u);
}

TEST(ImageDirectory, GetsATrailingSeparator) {
    EXPECT_EQ(imageDirectoryWithSeparator(""), "");
    EXPECT_EQ(imageDirectoryWithSeparator("/data/img"), "/data/img/");
    EXPECT_EQ(imageDirectoryWithSeparator("/data/img/"), "/data/img/");
    EXPECT_EQ(imageDirectoryWithSeparator("c:\\img\\"), "c:\\img\\");
}

TEST_F(ImageFilesTest, UnreadableFilesAreFailures) {
    EXPECT_FALSE(read(imageDir + "missing.pgm"));
    EXPECT_NE(log.text().find("Could not open image file '" + imageDir + "missing.pgm'."), std::string::npos);
    std::filesystem::create_directory(imageDir + "folder.pgm");
    EXPECT_FALSE(read(imageDir + "folder.pgm"));
    EXPECT_NE(log.text().find("folder.pgm'."), std::string::npos) << log.text();
    // Both reads give up before they ask for a buffer.
    EXPECT_EQ(installer.calls, 0);
}

struct ConfigureCase {
    const char* name;
    int fileWidth, fileHeight, offsetX, offsetY, width, height, aoiMode;
    bool result;
    int outWidth, outHeight;
    bool cleared;
};

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigureFileImageTable : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(ConfigureFileImageTable, SizesInstallsAndClears) {
    const ConfigureCase& c = GetParam();
    HeapFileInstaller installer;
    CImageLayout2D layout(ibpfMono8);
    int width = c.width;
    int height = c.height;
    // width and height go in as the requested size and come back as the size used. The installer
    // is called once even when the result is false.
    EXPECT_EQ(ConfigureFileImage(installer, layout, ibpfMono8, c.fileWidth, c.fileHeight, c.offsetX,
                                 c.offsetY, width, height, c.aoiMode),
              c.result);
    EXPECT_EQ(installer.calls, 1);
    EXPECT_EQ(width, c.outWidth);
    EXPECT_EQ(height, c.outHeight);
    if (c.result) {
        EXPECT_EQ(layout.GetWidth(), c.outWidth);
        // The last byte tells whether the buffer was cleared: it is 0 then, and still the marker
        // otherwise.
        EXPECT_EQ(layoutData(layout)[layout.GetSize() - 1], c.cleared ? 0 : HeapFileInstaller::marker);
    }
}

// FullMinusOffsets gives 640 - 10 = 630 by 480 - 20 = 460, whatever size was asked for; an offset
// of 700 leaves no width and yields 0. The buffer is cleared when the file cannot cover the output
// (100 columns from 64), but also with an offset that fits, as in 10 + 320 < 640.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigureFileImageTable,
    ::testing::Values(
        ConfigureCase{"FullOwnSize", 640, 480, 0, 0, 1, 1, famFull, true, 640, 480, false},
        ConfigureCase{"FullMinusOffsets", 640, 480, 10, 20, 1, 1, famFull, true, 630, 460, true},
        ConfigureCase{"FullOffsetPastTheFile", 640, 480, 700, 0, 1, 1, famFull, false, 0, 480, false},
        ConfigureCase{"UserKeepsItsSize", 640, 480, 0, 0, 320, 240, famUser, true, 320, 240, false},
        ConfigureCase{"UserLargerThanTheFile", 64, 48, 0, 0, 100, 40, famUser, true, 100, 40, true},
        ConfigureCase{"UserWithOffset", 640, 480, 10, 0, 320, 240, famUser, true, 320, 240, true},
        ConfigureCase{"UserZeroHeight", 640, 480, 0, 0, 320, 0, famUser, false, 320, 0, false}),
    caseName<ConfigureCase>);

TEST(ConfigureFileImage, BayerAttributeStaysOnMonoOnly) {
    HeapFileInstaller installer;
    CImageLayout2D layout(ibpfMono8);
    layout.SetAttribute(CImageLayout2D::attrBayerParity, 2);
    int width = 4, height = 4;
    ConfigureFileImage(installer, layout, ibpfMono8, 4, 4, 0, 0, width, height, famFull);
    EXPECT_TRUE(layout.HasAttribute(CImageLayout2D::attrBayerParity));
    // The same layout is used again, so the attribute kept by the mono call is the one the colour
    // format has to remove.
    ConfigureFileImage(installer, layout, ibpfRGBx888Packed, 4, 4, 0, 0, width, height, famFull);
    EXPECT_FALSE(layout.HasAttribute(CImageLayout2D::attrBayerParity));
}

struct JpegCase {
    const char* name;
    Bytes data;
    bool found;
    int width;
    int height;
};

void PrintTo(const JpegCase& c, std::ostream* os) {
    *os << c.name;
}

class JpegSize : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegSize, FromTheFirstStartOfFrame) {
    int width = -1, height = -1;
    EXPECT_EQ(getJpegSize(GetParam().data.data(), GetParam().data.size(), width, height), GetParam().found);
    if (GetParam().found) {
        EXPECT_EQ(width, GetParam().width);
        EXPECT_EQ(height, GetParam().height);
    }
}

// Start of image, then a frame header: marker, length 17, precision 8, height, width.
const Bytes kBaseline = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01};
// C4 lies among the frame markers but starts a Huffman table; read as a frame it would give height
// 0x0909. The real frame is C2, with height 0x30 = 48 and width 0x40 = 64.
const Bytes kAfterTable = {0xFF, 0xC4, 0x00, 0x05, 0x09, 0x09, 0x09, 0x09, 0x09, 0xFF,
                           0xC2, 0x00, 0x11, 0x08, 0x00, 0x30, 0x00, 0x40, 0x01};
// Marker, length, precision, height and width take nine bytes. Here the marker is at offset 3 of
// 11, so eight are left and the low byte of the width is missing.
const Bytes kTooLate = {0xFF, 0xD8, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02};

INSTANTIATE_TEST_SUITE_P(
    Data, JpegSize,
    ::testing::Values(JpegCase{"Baseline", kBaseline, true, 640, 480},
                      JpegCase{"ProgressiveAfterAHuffmanTable", kAfterTable, true, 64, 48},
                      JpegCase{"MarkerInTheLastEightBytes", kTooLate, false, 0, 0},
                      JpegCase{"EightBytes", Bytes(kBaseline.begin(), kBaseline.begin() + 8), false, 0, 0},
                      JpegCase{"NoFrame", Bytes(32, 0xFF), false, 0, 0}),
    caseName<JpegCase>);

}  // namespace
}  // namespace kz::testing
