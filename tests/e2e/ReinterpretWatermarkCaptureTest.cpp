// The format reinterpreter and the watermark through the capture tool, on the camera's static mono ramp: the
// files the tool writes are checked against the ramp as the test renders it.
#include "platform/programs/Lookglass/Capture.h"
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace e2e {
namespace {

class ReinterpretWatermarkCaptureTest : public testing::Test {
protected:
    // One frame of the ramp at the size, with the properties; the file's contents.
    std::string captureOne(int width, int height, const std::vector<std::string>& properties) {
        std::vector<std::string> arguments = {"device=VD000001",
                                              "live=1",
                                              "frames=1",
                                              "Camera/TestMode=HorizontalMonoRamp",
                                              "Camera/TestImageBarWidth=" + std::to_string(kRampBarWidth),
                                              "Camera/FrameDelay_us=0",
                                              "Camera/Aoi/W=" + std::to_string(width),
                                              "Camera/Aoi/H=" + std::to_string(height)};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const std::filesystem::path output =
            std::filesystem::temp_directory_path() /
            ("kz-e2e-reinterpret-" + std::to_string(::getpid()) + "-" + std::to_string(runs_++));
        const ToolRun run = runTool(arguments, output);
        std::error_code ignored;
        EXPECT_EQ(run.exitCode, lookglass::kExitOk) << run.err;
        std::string file = run.files.size() == 1 ? bytesOfFile(run.files[0]) : std::string();
        EXPECT_EQ(run.files.size(), 1u) << run.out;
        std::filesystem::remove_all(output, ignored);
        return file;
    }

    DataFolder folder_;
    int runs_ = 0;
};

TEST_F(ReinterpretWatermarkCaptureTest, Mono8ReinterpretedAsRGB888PackedIsDeliveredOverTheSameBytes) {
    constexpr int kWidth = 3000;
    constexpr int kHeight = 4;
    const std::string mono = captureOne(kWidth, kHeight, {});
    const std::string header = netpbm("P5", kWidth, kHeight);
    ASSERT_EQ(mono, header + bytes(horizontalRamp(kWidth, kHeight)));

    const std::string colour = captureOne(
        kWidth, kHeight, {"FormatReinterpreterEnable=On", "FormatReinterpreterMode=Mono8_To_RGB888Packed"});
    // Each three mono bytes are one pixel, blue first in memory; the file holds red first.
    std::string swapped = mono.substr(header.size());
    for (size_t i = 0; i + 2 < swapped.size(); i += 3)
        std::swap(swapped[i], swapped[i + 2]);
    EXPECT_EQ(colour, netpbm("P6", kWidth / 3, kHeight) + swapped);
}

// The bilinear estimate of pixel (x, y), one with all eight neighbours, as red, green and blue: the phase is
// parity XOR (x AND 1) XOR 2 (y AND 1), 0 a green site in a red row, 1 red, 2 blue, 3 green in a blue row;
// a green site's green is the mean of the site and its diagonal mean. Every mean rounds down.
std::vector<int> bilinear(const std::vector<int>& mosaic, int width, int x, int y, int parity) {
    auto s = [&](int i, int j) { return mosaic[size_t(j * width + i)]; };
    const int h = (s(x - 1, y) + s(x + 1, y)) >> 1;
    const int v = (s(x, y - 1) + s(x, y + 1)) >> 1;
    const int c = (s(x - 1, y) + s(x + 1, y) + s(x, y - 1) + s(x, y + 1)) >> 2;
    const int d = (s(x - 1, y - 1) + s(x + 1, y - 1) + s(x - 1, y + 1) + s(x + 1, y + 1)) >> 2;
    switch (parity ^ (x & 1) ^ ((y & 1) * 2)) {
        case 0:
            return {h, (d + s(x, y)) >> 1, v};
        case 1:
            return {s(x, y), c, d};
        case 2:
            return {d, c, s(x, y)};
        default:
            return {v, (d + s(x, y)) >> 1, h};
    }
}

TEST_F(ReinterpretWatermarkCaptureTest, AMonoImageGivenABayerParityIsDemosaiced) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 16;
    const struct {
        const char* parity;
        int value;
    } cases[] = {{"Green-red", 0}, {"Red-green", 1}, {"Blue-green", 2}, {"Green-blue", 3}};
    const std::vector<int> mosaic = horizontalRamp(kWidth, kHeight);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parity);
        const std::string file = captureOne(
            kWidth, kHeight,
            {"FormatReinterpreterEnable=On", "FormatReinterpreterMode=Mono8_To_Mono8",
             std::string("FormatReinterpreterBayerMosaicParity=") + c.parity, "ColorProcessing=ColorBayer",
             "BayerConversionMode=LinearInterpolation", "ImageDestination/PixelFormat=RGB888Packed"});
        const std::string header = netpbm("P6", kWidth, kHeight);
        ASSERT_EQ(file.substr(0, header.size()), header);
        ASSERT_EQ(file.size(), header.size() + size_t(3 * kWidth * kHeight));
        std::string interior, expected;
        for (int y = 1; y < kHeight - 1; ++y) {
            for (int x = 1; x < kWidth - 1; ++x) {
                interior += file.substr(header.size() + size_t(3 * (y * kWidth + x)), 3);
                expected += bytes(bilinear(mosaic, kWidth, x, y, c.value));
            }
        }
        EXPECT_EQ(interior, expected);
    }
}

// The watermark's rules on a Mono8 image: the crossing, the bars' thickness and the treatment of a sample.
struct Mark {
    int colourMode = 0;  // 0 Standard, 1 Inverted, 2 User
    int userColour = 0;
    bool userPosition = false;
    int userX = 0, userY = 0;
    bool userThickness = false;
    int thickness = 1;
};

std::vector<int> marked(std::vector<int> samples, int width, int height, const Mark& m) {
    const int t = m.userThickness ? m.thickness : 1;
    int x = m.userPosition ? m.userX - t / 2 : (width - t) / 2;
    int y = m.userPosition ? m.userY - t / 2 : (height - t) / 2;
    x = std::clamp(x, 0, width - 1);
    y = std::clamp(y, 0, height - 1);
    const int n = m.userThickness ? std::max(1, std::min(t, height - 1 - y)) : 1;
    const int columns = std::min(n, width - x);
    auto treat = [&](int& s) {
        s = m.colourMode == 1 ? ~s & 255 : m.colourMode == 2 ? m.userColour & 255 : (s + 64) & 255;
    };
    for (int row = 0; row < height; ++row) {
        for (int column = x; column < x + columns; ++column)
            treat(samples[size_t(row * width + column)]);
    }
    for (int row = y; row < y + n; ++row) {
        for (int column = 0; column < width; ++column)
            treat(samples[size_t(row * width + column)]);
    }
    return samples;
}

TEST_F(ReinterpretWatermarkCaptureTest, TheWatermarkIsDrawnIntoTheStaticRamp) {
    constexpr int kWidth = 64;
    constexpr int kHeight = 10;
    const struct {
        const char* name;
        std::vector<std::string> properties;
        Mark mark;
    } cases[] = {
        {"centred, standard", {}, {}},
        {"centred, inverted, 5 thick",
         {"WatermarkColorMode=Inverted", "WatermarkThicknessMode=User", "WatermarkThicknessUser=5"},
         {.colourMode = 1, .userThickness = true, .thickness = 5}},
        {"user colour and position near the corner",
         {"WatermarkColorMode=User", "WatermarkColorUser=496", "WatermarkPositionMode=User",
          "WatermarkPositionUserX=60", "WatermarkPositionUserY=9", "WatermarkThicknessMode=User",
          "WatermarkThicknessUser=5"},
         {.colourMode = 2,
          .userColour = 496,
          .userPosition = true,
          .userX = 60,
          .userY = 9,
          .userThickness = true,
          .thickness = 5}},
        {"a thickness without its mode", {"WatermarkThicknessUser=20"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> properties = {"WatermarkEnable=On"};
        properties.insert(properties.end(), c.properties.begin(), c.properties.end());
        const std::string file = captureOne(kWidth, kHeight, properties);
        EXPECT_EQ(file, netpbm("P5", kWidth, kHeight) +
                            bytes(marked(horizontalRamp(kWidth, kHeight), kWidth, kHeight, c.mark)));
    }
}

}  // namespace
}  // namespace e2e
