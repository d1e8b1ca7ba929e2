/*
 * Checks image files served from a folder, one per request. A request picks the next file,
 * announces its format, reads it into the fixture's layout and reports a path and a last-file flag
 * as user data. The position in the folder lives in directoryIndex, so the number of serveNext
 * calls before a check decides which file it sees. A request that cannot read its file reports a
 * failure message in place of the path. The final test checks only the built-in JPEG.
 */
#include "virtualdevice/EmbeddedJpeg.h"
#include "virtualdevice/FreeImageAdapter.h"
#include "virtualdevice/ImageFiles.h"
#include "virtualdevice/tests/ImageFileFixtures.h"

#include <gtest/gtest.h>

namespace kz::testing {
namespace {

using namespace kzKESTO::acquire;

constexpr int kBmpPgmPng = itBMP | itPGM | itPNG;

// A folder with a 24-bit BMP, a 12-bit PGM and an 8-bit PNG, served request by request.
class ImageDirectoryModeTest : public ImageFilesFixture {
protected:
    // The base SetUp has to run first, since write() needs imageDir and the adapter needs writer.
    // b.pgm is written before a.bmp, so the order the tests see comes from the scan.
    void SetUp() override {
        ImageFilesFixture::SetUp();
        write("b.pgm", pgmFile("P5\n2 2\n4095\n", {1, 2, 3, 0xFFF}, true));
        write("a.bmp", bmpFile(3, 2, 24, [](int x, int y, int c) { return 10 * y + x + c; }));
        // An 8-bit grey PNG from FreeImage, written before the library is hidden in some tests.
        FreeImageAdapter::instance().init(writer.get());
        const FreeImageFunctions& fi = FreeImageAdapter::instance().functions();
        FIBITMAP* bitmap = fi.AllocateT(FreeImageAdapter::typeBitmap, 4, 3, 8, 0, 0, 0);
        for (int y = 0; y < 3; ++y) {
            std::memset(fi.GetScanLine(bitmap, y), 40 + y, 4);
        }
        fi.Save(FreeImageAdapter::formatPng, bitmap, (imageDir + "c.png").c_str(), 0);
        fi.Unload(bitmap);
        // The type mask admits no text file, so the cycle has three files, not four.
        write("d.txt", Bytes(16, 1));
    }
    void TearDown() override {
        // The adapter is shared beyond this test but was given this fixture's writer, so it is
        // released before the writer is destroyed.
        FreeImageAdapter::release();
        ImageFilesFixture::TearDown();
    }

    struct Served {
        int64_t fileIndex;
        int announced;
        bool read;
        std::vector<std::string> userData;
    };

    Served serveNext(const FileImageAoi& aoi = {}) {
        const PreparedImageFile prepared = PrepareImageDirectoryRequest(imageDir, kBmpPgmPng, directoryIndex);
        ImageFileReadContext context{*writer, installer};
        // The stale entry shows that serving replaces the user data rather than adding to it.
        Served served{prepared.choice.fileIndex, prepared.format, false, {"stale"}};
        served.read = ServeImageFile(prepared.choice, layout, aoi, context, served.userData);
        return served;
    }

    uint32_t directoryIndex = 0;
};

TEST_F(ImageDirectoryModeTest, FilesServedInTurnWithTheirIndexAndUserData) {
    struct Expected {
        const char* name;
        int format;
        const char* last;
    };
    const Expected expected[] = {{"a.bmp", ibpfRGB888Packed, "False"},
                                 {"b.pgm", ibpfMono12, "False"},
                                 {"c.png", ibpfMono8, "True"},
                                 {"a.bmp", ibpfRGB888Packed, "False"}};
    for (int i = 0; i < 4; ++i) {
        const Served served = serveNext();
        ASSERT_TRUE(served.read) << i << log.text();
        // The fourth request wraps: 3 % 3 is index 0, a.bmp again.
        EXPECT_EQ(served.fileIndex, i % 3);
        EXPECT_EQ(served.announced, expected[i].format) << expected[i].name;
        EXPECT_EQ(layout.GetFormat(), served.announced) << expected[i].name;
        EXPECT_EQ(served.userData, (std::vector<std::string>{imageDir + expected[i].name, expected[i].last}));
    }
}

TEST_F(ImageDirectoryModeTest, TwelveBitPgmDeliveredWithItsValues) {
    // Uses up a.bmp, so that the next request gets b.pgm.
    serveNext();
    ASSERT_TRUE(serveNext().read);
    ASSERT_EQ(layout.GetFormat(), ibpfMono12);
    EXPECT_EQ(sample16(0, 0), 1);
    EXPECT_EQ(sample16(1, 0), 2);
    EXPECT_EQ(sample16(0, 1), 3);
    EXPECT_EQ(sample16(1, 1), 0xFFF);
}

TEST_F(ImageDirectoryModeTest, WithoutFreeImageThePngFallsBack) {
    // The library stays hidden up to the end of the scope. c.png is still chosen and announced as
    // Mono8, only its reading fails; the last-file flag stays True because it belongs to the
    // choice.
    FreeImageAdapter::ScopedHide hidden;
    serveNext();
    serveNext();
    const Served png = serveNext();
    EXPECT_FALSE(png.read);
    EXPECT_EQ(png.announced, ibpfMono8);
    EXPECT_EQ(png.userData,
              (std::vector<std::string>{
                  "Failed to load '" + imageDir + "c.png'. Will return test image instead", "True"}));
}

TEST_F(ImageDirectoryModeTest, EmptyDirectoryFallsBackWithAnEmptyPath) {
    imageDir = dataDir_ + "/empty/";
    std::filesystem::create_directories(imageDir);
    const Served served = serveNext();
    EXPECT_FALSE(served.read);
    EXPECT_EQ(served.fileIndex, -1);
    EXPECT_EQ(served.userData,
              (std::vector<std::string>{"Failed to load ''. Will return test image instead", "False"}));
}

TEST(EmbeddedJpeg, SizeFromItsFrameHeader) {
    const EmbeddedJpeg& jpeg = embeddedJpeg();
    EXPECT_EQ(jpeg.width, 160);
    EXPECT_EQ(jpeg.height, 120);
    EXPECT_EQ(jpeg.size, 1923u);
    EXPECT_EQ(jpeg.data[0], 0xFF);
    EXPECT_EQ(jpeg.data[1], 0xD8);
    EXPECT_EQ(&embeddedJpeg(), &jpeg);
}

}  // namespace
}  // namespace kz::testing
