// The image directory mode through the device manager: a 12-bit PGM, PNG files of every depth read through
// the FreeImage library of the system, and the camera's own BMP reader where FreeImage cannot be bound.
#include "tests/e2e/E2eCamera.h"
#include "tests/e2e/E2eImageFiles.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include "KzTestPaths.h"

namespace {

using namespace e2e;
namespace fs = std::filesystem;

constexpr int kBmp = 1, kPgm = 2, kPng = 4;

// What the camera delivered for one file: the frame, its format's name and its user data.
struct Served {
    Frame frame;
    std::string format;
    std::string path;
    std::string last;
};

class ImageDirectoryTest : public testing::Test {
protected:
    ImageDirectoryTest() {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name holds one
        dir_ = fs::temp_directory_path() / ("kz-e2e-dir-" + std::to_string(::getpid()) + "-" + name);
        fs::create_directories(dir_ / "images");
    }
    ~ImageDirectoryTest() override {
        session_.reset();
        ::unsetenv("KZKESTO_ZEVERIV_DIR");
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // An install directory whose "FreeImage" library has none of its functions: the plug-in then reads only
    // BMP and PGM, with its own readers.
    void hideFreeImage() {
        const fs::path library =
            dir_ / "install" / "Toolkits/FreeImage3160/bin/Release/FreeImage/x64/FreeImage.so";
        fs::create_directories(library.parent_path());
        fs::copy_file(KZ_NOT_FREEIMAGE, library);
        ::setenv("KZKESTO_ZEVERIV_DIR", (dir_ / "install").c_str(), 1);
    }

    fs::path image(const std::string& name) const { return dir_ / "images" / name; }

    void write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        std::ofstream(image(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Opens the device on the folder and takes `count` frames of it.
    std::vector<Served> serve(int typeMask, int count) {
        session_ = std::make_unique<DevhubSession>();
        Camera camera;
        camera.set("Camera/FrameDelay_us", 1000);
        camera.set("Camera/TestMode", "ImageDirectory");
        camera.set("Camera/ImageDirectory", (dir_ / "images").string());
        camera.set("Camera/ImageType", typeMask);
        camera.set("Camera/AoiMode", "Full");
        // The files as the device reads them: a mono file with the camera's mosaic parity is not demosaiced.
        camera.set("ImageProcessing/ColorProcessing", "Raw");
        std::vector<Served> served;
        for (int k = 0; k < count; ++k) {
            EXPECT_GE(camera.send(), 0);
            const int32_t number = camera.waitFor(kWait_ms);
            EXPECT_GE(number, 0);
            if (number < 0)
                break;
            Served s;
            s.frame = camera.read(number);
            s.format = readString(findComponent(camera.request(number), "Image/PixelFormat"));
            const HOBJ userData = findComponent(camera.request(number), "Info/UserData");
            s.path = readString(userData, 0);
            s.last = readString(userData, 1);
            EXPECT_EQ(camera.unlock(number), 0);
            served.push_back(std::move(s));
        }
        return served;
    }

    fs::path dir_;
    DataFolder folder_;
    std::unique_ptr<DevhubSession> session_;
};

// Line y of a frame, its first `bytes` bytes.
std::vector<uint8_t> lineOf(const Frame& f, int y, int bytes) {
    const auto* start = f.bytes.data() + size_t(y) * size_t(f.linePitch);
    return {start, start + bytes};
}

TEST_F(ImageDirectoryTest, TwelveBitPgmIsDeliveredAsMono12WithItsValues) {
    // 16-bit samples stand most significant byte first in the file.
    const int W = 3, H = 2;
    const uint16_t values[H][W] = {{0, 0x123, 0xABC}, {0xFFF, 0x800, 7}};
    const std::string header = "P5\n3 2\n4095\n";
    std::vector<uint8_t> file(header.begin(), header.end());
    for (const auto& row : values) {
        for (uint16_t v : row) {
            file.push_back(uint8_t(v >> 8));
            file.push_back(uint8_t(v));
        }
    }
    write("twelve.pgm", file);
    const std::vector<Served> served = serve(kPgm, 1);
    ASSERT_EQ(served.size(), 1u);
    const Frame& f = served[0].frame;
    EXPECT_EQ(f.result, kResultOK);
    EXPECT_EQ(f.pixelFormat, kMono12);
    EXPECT_EQ(f.width, W);
    EXPECT_EQ(f.height, H);
    ASSERT_EQ(f.bytesPerPixel, 2);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            EXPECT_EQ(f.sample(x, y), values[y][x]) << x << "," << y;
    }
    EXPECT_EQ(served[0].path, image("twelve.pgm").string());
    EXPECT_EQ(served[0].last, "True");
}

// A PNG written by FreeImage from its bottom-up scan lines, and the top-down lines the camera delivers.
struct PngCase {
    const char* label;
    int bitsPerPixel;
    bool colourPalette;  // 8 bits: a palette that is not grey
    const char* format;  // as the request names it
    int bytesPerPixel;
};

class ImageDirectoryPng : public ImageDirectoryTest, public testing::WithParamInterface<PngCase> {};

TEST_P(ImageDirectoryPng, IsReadThroughFreeImage) {
    const PngCase& c = GetParam();
    const int W = 5, H = 3;
    const int sampleBytes = c.bitsPerPixel == 48 ? 2 : 1;
    const int samples = c.bitsPerPixel / 8 / sampleBytes;
    // Distinct values for every sample of every scan line.
    auto value = [&](int x, int line, int s) {
        const int v = x * 37 + line * 101 + s * 53 + 9;
        return sampleBytes == 2 ? (v * 251) & 0xFFFF : v & 0xFF;
    };
    FIBITMAP* bitmap = c.bitsPerPixel == 48 ? FreeImage_AllocateT(FIT_RGB16, W, H, 48)
                                            : FreeImage_Allocate(W, H, c.bitsPerPixel);
    ASSERT_NE(bitmap, nullptr);
    if (c.bitsPerPixel == 8) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        for (int i = 0; i < 256; ++i) {
            palette[i].rgbRed = BYTE(c.colourPalette ? 255 - i : i);
            palette[i].rgbGreen = BYTE(i);
            palette[i].rgbBlue = BYTE(c.colourPalette ? i / 2 : i);
        }
    }
    for (int line = 0; line < H; ++line) {
        BYTE* bits = FreeImage_GetScanLine(bitmap, line);
        for (int x = 0; x < W; ++x) {
            for (int s = 0; s < samples; ++s) {
                const int v = value(x, line, s);
                if (sampleBytes == 2)
                    reinterpret_cast<uint16_t*>(bits)[x * samples + s] = uint16_t(v);
                else
                    bits[x * samples + s] = BYTE(v);
            }
        }
    }
    ASSERT_TRUE(FreeImage_Save(FIF_PNG, bitmap, image("picture.png").c_str(), 0));
    FreeImage_Unload(bitmap);

    const std::vector<Served> served = serve(kPng, 1);
    ASSERT_EQ(served.size(), 1u);
    const Frame& f = served[0].frame;
    EXPECT_EQ(f.result, kResultOK);
    EXPECT_EQ(served[0].format, c.format);
    EXPECT_EQ(served[0].path, image("picture.png").string());
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    ASSERT_EQ(f.bytesPerPixel, c.bytesPerPixel);
    for (int y = 0; y < H; ++y) {
        const int line = H - 1 - y;
        std::vector<uint8_t> expected;
        for (int x = 0; x < W; ++x) {
            if (c.bitsPerPixel == 8) {
                // A grey palette keeps the index; another one gives the red of the index's entry.
                const int index = value(x, line, 0);
                expected.push_back(uint8_t(c.colourPalette ? 255 - index : index));
            } else if (c.bitsPerPixel == 48) {
                // FreeImage keeps red, green, blue; the camera's format holds blue, green, red.
                for (int s : {2, 1, 0}) {
                    expected.push_back(uint8_t(value(x, line, s)));
                    expected.push_back(uint8_t(value(x, line, s) >> 8));
                }
            } else {
                // Blue, green, red (and alpha) as FreeImage and the camera's formats both keep them.
                for (int s = 0; s < samples; ++s)
                    expected.push_back(uint8_t(value(x, line, s)));
            }
        }
        EXPECT_EQ(lineOf(f, y, W * c.bytesPerPixel), expected) << "line " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, ImageDirectoryPng,
                         testing::Values(PngCase{"GreyEightBit", 8, false, "Mono8", 1},
                                         PngCase{"PaletteEightBit", 8, true, "Mono8", 1},
                                         PngCase{"TwentyFourBit", 24, false, "RGB888Packed", 3},
                                         PngCase{"ThirtyTwoBit", 32, false, "RGBx888Packed", 4},
                                         PngCase{"FortyEightBit", 48, false, "RGB161616Packed", 6}),
                         [](const auto& p) { return std::string(p.param.label); });

uint8_t bmpValue(int row, int x, int b) {
    return uint8_t(row * 50 + x * 11 + b * 3 + 1);
}

struct BmpCase {
    const char* label;
    int height;  // negative: top-down
    int bits;
    const char* format;
};

class ImageDirectoryOwnBmp : public ImageDirectoryTest, public testing::WithParamInterface<BmpCase> {};

// Without FreeImage the camera's own reader takes the BMP: the palette index is the grey value, rows
// come top-down whichever way the file holds them.
TEST_P(ImageDirectoryOwnBmp, IsReadByTheCamerasOwnReader) {
    const BmpCase& c = GetParam();
    const int W = 5, H = c.height < 0 ? -c.height : c.height;
    write("own.bmp", bmpFile(W, c.height, c.bits, bmpValue));
    hideFreeImage();
    const std::vector<Served> served = serve(kBmp, 1);
    ASSERT_EQ(served.size(), 1u);
    const Frame& f = served[0].frame;
    EXPECT_EQ(f.result, kResultOK);
    EXPECT_EQ(served[0].path, image("own.bmp").string());
    EXPECT_EQ(served[0].last, "True");
    EXPECT_EQ(served[0].format, c.format);
    const int bytes = c.bits / 8;
    ASSERT_EQ(f.width, W);
    ASSERT_EQ(f.height, H);
    ASSERT_EQ(f.bytesPerPixel, bytes);
    for (int y = 0; y < H; ++y) {
        const int row = c.height < 0 ? y : H - 1 - y;
        std::vector<uint8_t> expected;
        for (int x = 0; x < W; ++x) {
            for (int b = 0; b < bytes; ++b)
                expected.push_back(bmpValue(row, x, b));
        }
        EXPECT_EQ(lineOf(f, y, W * bytes), expected) << "line " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ImageDirectoryOwnBmp,
                         testing::Values(BmpCase{"EightBitBottomUp", 3, 8, "Mono8"},
                                         BmpCase{"TwentyFourBitBottomUp", 3, 24, "RGB888Packed"},
                                         BmpCase{"TwentyFourBitTopDown", -3, 24, "RGB888Packed"}),
                         [](const auto& p) { return std::string(p.param.label); });

// The same 8-bit file through FreeImage: its palette is applied, which tells the two readers apart.
TEST_F(ImageDirectoryTest, WithFreeImageAnEightBitBmpGetsItsPaletteApplied) {
    write("palette.bmp", bmpFile(5, 3, 8, bmpValue));
    const std::vector<Served> served = serve(kBmp, 1);
    ASSERT_EQ(served.size(), 1u);
    const Frame& f = served[0].frame;
    ASSERT_EQ(f.pixelFormat, kMono8);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(f.sample(x, y), 255u - bmpValue(2 - y, x, 0)) << x << "," << y;
    }
}

// Without FreeImage a BMP of another bit count cannot be read: the camera names the failure in the user data
// and delivers its test pattern instead.
TEST_F(ImageDirectoryTest, WithoutFreeImageASixteenBitBmpGivesTheTestPattern) {
    write("sixteen.bmp", bmpFile(4, 2, 16, bmpValue));
    hideFreeImage();
    const std::vector<Served> served = serve(kBmp, 1);
    ASSERT_EQ(served.size(), 1u);
    EXPECT_EQ(served[0].frame.result, kResultOK);
    EXPECT_EQ(served[0].path,
              "Failed to load '" + image("sixteen.bmp").string() + "'. Will return test image instead");
    EXPECT_EQ(served[0].last, "True");
    EXPECT_EQ(served[0].frame.pixelFormat, kMono8);
    EXPECT_NE(served[0].frame.width, 4);
}

}  // namespace
