// Polarised data extraction through the capture tool on the camera's static mono ramps: "Vertical" delivers
// the four cell positions one below the other, "PseudoColorRepresentation" an RGB888Planar image of half
// size, each checked pixel by pixel against the ramp and the cell rules.
#include "imageprocessing/filters/tests/PseudoColourReference.h"
#include "tests/e2e/CaptureToolRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 10;
constexpr int kHorizontalRamp = 15;
constexpr int kVerticalRamp = 16;
constexpr const char* kList = "ImageProcessing/PolarizedDataExtraction/";

// A binary PGM or PPM: the size and the samples, most significant byte first when wide.
struct Netpbm {
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    std::vector<int> samples;
};

Netpbm parseNetpbm(const std::string& file) {
    Netpbm image;
    std::istringstream in(file);
    in >> image.magic >> image.width >> image.height >> image.maxval;
    in.get();  // the one white-space character before the raster
    const size_t bytes = image.maxval > 255 ? 2 : 1;
    const size_t count = size_t(image.width) * size_t(image.height) * (image.magic == "P6" ? 3 : 1);
    std::string raster(count * bytes, '\0');
    in.read(raster.data(), std::streamsize(raster.size()));
    EXPECT_EQ(size_t(in.gcount()), raster.size());
    for (size_t i = 0; i < count; ++i) {
        const auto* p = reinterpret_cast<const uint8_t*>(raster.data() + i * bytes);
        image.samples.push_back(bytes == 2 ? p[0] << 8 | p[1] : p[0]);
    }
    return image;
}

// The static ramps with bars one pixel wide at n bits: horizontal (by column) or vertical (by row).
int rampAt(int testMode, int x, int y, int n) {
    return testMode == kHorizontalRamp ? (x << n) / kWidth : (y << n) / kHeight;
}

// R, G, B of H, L, S bytes (the hue 0 to 255 a full turn), rounded.
std::array<int, 3> rgbOfHls(const std::array<uint8_t, 3>& hls) {
    const double h = hls[0] * 360.0 / 255.0, l = hls[1] / 255.0, s = hls[2] / 255.0;
    if (s == 0)
        return {int(std::lround(l * 255)), int(std::lround(l * 255)), int(std::lround(l * 255))};
    const double m2 = l <= 0.5 ? l * (1 + s) : l + s - l * s, m1 = 2 * l - m2;
    const auto component = [&](double hue) {
        hue = std::fmod(hue + 360.0, 360.0);
        const double v = hue < 60    ? m1 + (m2 - m1) * hue / 60
                         : hue < 180 ? m2
                         : hue < 240 ? m1 + (m2 - m1) * (240 - hue) / 60
                                     : m1;
        return int(std::lround(std::clamp(v, 0.0, 1.0) * 255));
    };
    return {component(h + 120), component(h), component(h - 120)};
}

class PolarizationCaptureTest : public e2e::CaptureToolFixture {
protected:
    // One frame of the static ramp at n bits through the polarisation stage in the mode; the file written.
    Netpbm Capture(const std::string& name, int testMode, int depth, const std::string& mode) {
        const std::vector<std::string> files =
            capture(name, {"Camera/Aoi/W=" + std::to_string(kWidth),
                           "Camera/Aoi/H=" + std::to_string(kHeight), "Camera/TestImageBarWidth=1",
                           "Camera/BayerMosaicParity=-1", "Camera/TestMode=" + std::to_string(testMode),
                           "Camera/ChannelBitDepth=" + std::to_string(depth),
                           std::string(kList) + "PolarizedDataExtractionEnable=On",
                           std::string(kList) + "PolarizedDataExtractionMode=" + mode});
        return files.empty() ? Netpbm{} : parseNetpbm(files.front());
    }
};

// Block k of H/2 rows holds cell position (k / 2, k % 2) of every cell.
TEST_F(PolarizationCaptureTest, VerticalDeliversTheFourPositionsOneBelowTheOther) {
    for (int testMode : {kHorizontalRamp, kVerticalRamp}) {
        SCOPED_TRACE(testMode);
        const Netpbm image = Capture("vertical-" + std::to_string(testMode), testMode, 8, "Vertical");
        ASSERT_EQ(image.magic, "P5");
        ASSERT_EQ(image.width, kWidth / 2);
        ASSERT_EQ(image.height, 2 * kHeight);
        std::vector<int> expected;
        for (int y = 0; y < 2 * kHeight; ++y) {
            const int k = y / (kHeight / 2), r = y % (kHeight / 2);
            for (int x = 0; x < kWidth / 2; ++x)
                expected.push_back(rampAt(testMode, 2 * x + k % 2, 2 * r + k / 2, 8));
        }
        EXPECT_EQ(image.samples, expected);
    }
}

TEST_F(PolarizationCaptureTest, PseudoColourDeliversPlanarRgbOfHalfSize) {
    for (auto [testMode, depth] :
         {std::pair{kHorizontalRamp, 8}, std::pair{kVerticalRamp, 8}, std::pair{kHorizontalRamp, 12}}) {
        SCOPED_TRACE(testing::Message() << testMode << " at " << depth << " bits");
        const Netpbm image = Capture("pseudo-" + std::to_string(testMode) + "-" + std::to_string(depth),
                                     testMode, depth, "PseudoColorRepresentation");
        ASSERT_EQ(image.magic, "P6");
        ASSERT_EQ(image.width, kWidth / 2);
        ASSERT_EQ(image.height, kHeight / 2);
        const double inputMax = (1 << depth) - 1;
        bool someColour = false;
        for (int y = 0; y < kHeight / 2; ++y) {
            for (int x = 0; x < kWidth / 2; ++x) {
                const auto at = [&](int dx, int dy) {
                    return rampAt(testMode, 2 * x + dx, 2 * y + dy, depth);
                };
                const std::array<int, 3> rgb =
                    rgbOfHls(kz::test::hlsOfCell(at(0, 0), at(1, 0), at(0, 1), at(1, 1), inputMax));
                for (int c = 0; c < 3; ++c) {
                    const int got = image.samples[size_t((y * image.width + x) * 3 + c)];
                    ASSERT_LE(std::abs(got - rgb[size_t(c)]), 1)
                        << "channel " << c << " at " << x << "," << y;
                }
                someColour = someColour || rgb[0] != rgb[1] || rgb[1] != rgb[2];
            }
        }
        EXPECT_TRUE(someColour);
    }
}

}  // namespace
