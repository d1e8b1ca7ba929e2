// The pixel stages switched on by their properties change what the capture tool writes: a mirrored ramp, a
// ramp inverted by a direct LUT, a ramp through gain and offset that saturates, and split images, checked
// pixel by pixel against the camera's horizontal ramp and colour picture.
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"
#include "virtualdevice/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

constexpr int kWidth = 64;
constexpr int kHeight = 10;
constexpr int kBarWidth = 4;
constexpr int kHorizontalRamp = 15;
constexpr int kColourPicture = 1;  // RGB888Packed
constexpr int kBayerRamp = 12;     // without an image directory

// The horizontal ramp at column x, 8 bits, from phase 0 (one frame of a fresh camera).
int ramp(int x) {
    return ((x - x % kBarWidth) << 8) / kWidth;
}

// Channel c (0 red, 1 green, 2 blue) of the colour picture at (x, y).
int picture(int x, int y, int c) {
    return kz::testPicturePalette()[3 * kz::testPicture()[y * kz::kTestPictureWidth + x] + c];
}

// A binary PGM: its size and its 8-bit samples.
struct Pgm {
    int width = 0, height = 0;
    std::string samples;
    int at(int x, int y) const { return uint8_t(samples[size_t(y) * size_t(width) + size_t(x)]); }
};

Pgm parsePgm(const std::string& file) {
    std::istringstream in(file);
    std::string magic;
    int maxval = 0;
    Pgm pgm;
    in >> magic >> pgm.width >> pgm.height >> maxval;
    in.get();
    EXPECT_EQ(magic, "P5");
    EXPECT_EQ(maxval, 255);
    pgm.samples.assign(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(pgm.samples.size(), size_t(pgm.width) * size_t(pgm.height));
    pgm.samples.resize(size_t(pgm.width) * size_t(pgm.height));
    return pgm;
}

class PixelStagesCaptureTest : public CaptureToolFixture {
protected:
    // Runs the tool for one frame of the camera's test mode with the properties given; the file it wrote.
    std::string captureOne(const std::string& name, int testMode,
                           const std::vector<std::string>& properties) {
        std::vector<std::string> arguments = {"Camera/Aoi/W=" + std::to_string(kWidth),
                                              "Camera/Aoi/H=" + std::to_string(kHeight),
                                              "Camera/TestImageBarWidth=" + std::to_string(kBarWidth),
                                              "Camera/TestMode=" + std::to_string(testMode)};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const std::vector<std::string> files = capture(name, arguments);
        return files.empty() ? std::string() : files.front();
    }

    // The pixels of the image that differ from the expected values, as "(x, y) got want" lines.
    static std::string difference(const Pgm& pgm, int width, int height,
                                  const std::function<int(int, int)>& expected) {
        EXPECT_EQ(pgm.width, width);
        EXPECT_EQ(pgm.height, height);
        std::string out;
        for (int y = 0; y < std::min(height, pgm.height); ++y) {
            for (int x = 0; x < std::min(width, pgm.width); ++x) {
                if (pgm.at(x, y) != expected(x, y) && out.size() < 400) {
                    out += "(" + std::to_string(x) + ", " + std::to_string(y) + ") " +
                           std::to_string(pgm.at(x, y)) + " " + std::to_string(expected(x, y)) + "\n";
                }
            }
        }
        return out;
    }
};

TEST_F(PixelStagesCaptureTest, TheCameraRampPassesUnchangedWithEveryStageOff) {
    const Pgm pgm = parsePgm(captureOne("off", kHorizontalRamp, {"Camera/BayerMosaicParity=-1"}));
    EXPECT_EQ(difference(pgm, kWidth, kHeight, [](int x, int) { return ramp(x); }), "");
}

TEST_F(PixelStagesCaptureTest, MirrorLeftRightReversesTheRamp) {
    const Pgm pgm = parsePgm(
        captureOne("mirror", kHorizontalRamp,
                   {"Camera/BayerMosaicParity=-1", "ImageProcessing/Mirror/MirrorModeGlobal=LeftRight"}));
    EXPECT_EQ(difference(pgm, kWidth, kHeight, [](int x, int) { return ramp(kWidth - 1 - x); }), "");
}

// Gain 2 on channel 0, then 10 % of 255 (25) added: the doubled ramp bends into saturation at 255.
TEST_F(PixelStagesCaptureTest, GainAndOffsetDoubleTheRampUntilItSaturates) {
    const Pgm pgm = parsePgm(
        captureOne("gain", kHorizontalRamp,
                   {"Camera/BayerMosaicParity=-1", "ImageProcessing/GainOffsetKnee/GainOffsetKneeEnable=On",
                    "ImageProcessing/GainOffsetKnee/GainOffsetKneeChannels/Channel-0/Gain=2",
                    "ImageProcessing/GainOffsetKnee/GainOffsetKneeChannels/Channel-0/Offset_pc=10"}));
    EXPECT_EQ(difference(pgm, kWidth, kHeight,
                         [](int x, int) { return std::min(std::min(2 * ramp(x), 255) + 25, 255); }),
              "");
}

// A direct table of 256 values is more than one command-line value holds: it is stored as the device's
// setting, which the tool's device loads when it opens.
TEST_F(PixelStagesCaptureTest, ADirectLUTInvertsTheRamp) {
    {
        DevhubSession session;
        Camera camera;
        camera.set("ImageProcessing/LUTOperations/LUTEnable", "On");
        camera.set("ImageProcessing/LUTOperations/LUTMode", "Direct");
        const HOBJ direct =
            findComponent(camera.setting(), "ImageProcessing/LUTOperations/LUTs/LUT-0/DirectValues");
        ASSERT_NE(direct, DEVHUB_INVALID_HANDLE);
        for (int i = 0; i < 256; ++i)
            check(devhubWriteStrings(direct, std::to_string(255 - i).c_str(), i), "writing a direct value");
        const HOBJ save = findComponent(findList(camera.driver(), dmltMethods), "SaveSettings@isii", 1);
        ASSERT_EQ(callMethod(save, std::string(kSerial) + " 1 1"), 0) << lastErrorText();
    }
    const Pgm pgm = parsePgm(captureOne("lut", kHorizontalRamp, {"Camera/BayerMosaicParity=-1"}));
    EXPECT_EQ(difference(pgm, kWidth, kHeight, [](int x, int) { return 255 - ramp(x); }), "");
}

struct SplitCase {
    const char* name;
    int testMode;
    std::vector<std::string> properties;
    int width, height;
    std::function<int(int, int)> expected;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class ChannelSplitCapture : public PixelStagesCaptureTest, public testing::WithParamInterface<SplitCase> {};

TEST_P(ChannelSplitCapture, DeliversTheSplitImage) {
    const SplitCase& c = GetParam();
    std::vector<std::string> properties = {"ImageProcessing/ChannelSplit/ChannelSplitEnable=On"};
    properties.insert(properties.end(), c.properties.begin(), c.properties.end());
    const Pgm pgm = parsePgm(captureOne(c.name, c.testMode, properties));
    EXPECT_EQ(difference(pgm, c.width, c.height, c.expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, ChannelSplitCapture,
    testing::Values(
        // R, G and B of the picture one below the other.
        SplitCase{"Vertical",
                  kColourPicture,
                  {"ImageProcessing/ChannelSplit/ChannelSplitMode=Vertical"},
                  kWidth,
                  3 * kHeight,
                  [](int x, int y) { return picture(x, y % kHeight, y / kHeight); }},
        SplitCase{"Horizontal",
                  kColourPicture,
                  {"ImageProcessing/ChannelSplit/ChannelSplitMode=Horizontal"},
                  3 * kWidth,
                  kHeight,
                  [](int x, int y) { return picture(x % kWidth, y, x / kWidth); }},
        // Channel 2 is blue; deinterlacing then sets each odd line beside the even line above it.
        SplitCase{"BlueDeinterlaced",
                  kColourPicture,
                  {"ImageProcessing/ChannelSplit/ChannelSplitMode=ExtractSingle",
                   "ImageProcessing/ChannelSplit/ChannelSplitChannelIndex=2",
                   "ImageProcessing/ChannelSplit/ChannelSplitDeinterlaceEnable=On"},
                  2 * kWidth,
                  kHeight / 2,
                  [](int x, int y) { return picture(x % kWidth, 2 * y + x / kWidth, 2); }}),
    [](const auto& p) { return std::string(p.param.name); });

// The camera's Bayer ramp (Green-red mosaic): two lines each of only the red, green and blue sites holding
// the ramp, then every pixel.
int bayerRamp(int x, int y) {
    const int band = y < 6 ? y / 2 : 3;
    const bool site = band == 3 || (band == 0 && y % 2 == 0 && x % 2 == 1) || (band == 1 && y % 2 == x % 2) ||
                      (band == 2 && y % 2 == 1 && x % 2 == 0);
    return site ? ramp(x) : 0;
}

// The raw mosaic split: the four cells of each 2 x 2 block one below the other, each W/2 x H/2.
INSTANTIATE_TEST_SUITE_P(Mosaic, ChannelSplitCapture,
                         testing::Values(SplitCase{"BayerCells",
                                                   kBayerRamp,
                                                   {"ImageProcessing/ColorProcessing=Raw",
                                                    "ImageProcessing/ChannelSplit/ChannelSplitMode=Vertical"},
                                                   kWidth / 2,
                                                   2 * kHeight,
                                                   [](int x, int y) {
                                                       const int cell = y / (kHeight / 2),
                                                                 row = y % (kHeight / 2);
                                                       return bayerRamp(2 * x + cell % 2, 2 * row + cell / 2);
                                                   }}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
