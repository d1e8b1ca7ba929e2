// The virtual camera's Bayer test images through the capture tool: demosaiced into colour, white-balanced by
// a calibration, demosaiced by the homogeneity-directed mode, and sharpened by the Bayer stage's filter.
#include "tests/e2e/CaptureToolRun.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using e2e::CapturedImage;

constexpr int kBarWidth = 4;
const char* const kParities[] = {"Green-red", "Red-green", "Blue-green", "Green-blue"};

std::vector<std::string> withAoi(int width, int height, std::vector<std::string> properties) {
    properties.insert(properties.begin(),
                      {"Camera/Aoi/W=" + std::to_string(width), "Camera/Aoi/H=" + std::to_string(height),
                       "Camera/TestImageBarWidth=" + std::to_string(kBarWidth)});
    return properties;
}

class BayerCaptureTest : public e2e::CaptureToolFixture {};

// The ramp has bands of two-line pairs in which only the red, the green or the blue sites carry the ramp.
// Away from the bands' edges the demosaiced image holds that colour alone, and inside a bar of equal values,
// a pixel away from its ends, the bar's value.
TEST_F(BayerCaptureTest, TheBayerRampComesBackWithEachBandInItsOwnColour) {
    constexpr int kWidth = 64, kHeight = 64, kBand = 2 * kHeight / 8;
    for (const char* destination : {"RGB888Packed", "Auto"}) {
        SCOPED_TRACE(destination);
        const CapturedImage image =
            captureImage(std::string("ramp-") + destination,
                         withAoi(kWidth, kHeight,
                                 {"Camera/TestMode=MovingBayerDataRamp",
                                  std::string("ImageDestination/PixelFormat=") + destination}));
        ASSERT_EQ(image.kind, 'c');
        ASSERT_EQ(image.width, kWidth);
        ASSERT_EQ(image.height, kHeight);
        for (int band = 0; band < 3; ++band) {
            for (int y = band * kBand + 2; y < (band + 1) * kBand - 2; ++y) {
                for (int x = 2; x < kWidth - 2; ++x) {
                    for (int c = 0; c < 3; ++c) {
                        if (c != band) {
                            ASSERT_EQ(image.sample(x, y, c), 0) << x << "," << y << " channel " << c;
                        }
                    }
                    if (x % kBarWidth == 1 || x % kBarWidth == 2) {
                        ASSERT_EQ(image.sample(x, y, band), ((x - x % kBarWidth) << 8) / kWidth)
                            << x << "," << y;
                    }
                }
            }
        }
    }
}

// The white-balance test image has red and green sites at 128 and blue sites at 64: the calibrated frame
// and those behind it are a flat grey once the blue gain is doubled.
TEST_F(BayerCaptureTest, AWhiteBalanceCalibratedOnTheTestImageMakesItGrey) {
    constexpr int kWidth = 40, kHeight = 30;
    const std::vector<std::string> files =
        capture("balanced",
                withAoi(kWidth, kHeight,
                        {"Camera/TestMode=BayerWhiteBalanceTestImage",
                         "ImageDestination/PixelFormat=RGB888Packed", "ImageProcessing/WhiteBalance=User1",
                         "ImageProcessing/WhiteBalanceCalibration=Calibrate Next Frame"}),
                3);
    ASSERT_EQ(files.size(), 3u);
    const CapturedImage last = e2e::parseCapturedImage(files.back());
    ASSERT_EQ(last.kind, 'c');
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(last.sample(x, y, c), 128) << x << "," << y << " channel " << c;
        }
    }
}

// Mode 6 on a flat mosaic: every pixel red and green at the red and green level, blue at half of it, for
// every parity, at 8 and at 12 bits.
TEST_F(BayerCaptureTest, HomogeneityDirectedDemosaicingKeepsTheWhiteBalanceImageFlat) {
    constexpr int kWidth = 38, kHeight = 26;
    for (const char* parity : kParities) {
        for (int depth : {8, 12}) {
            SCOPED_TRACE(std::string(parity) + " at " + std::to_string(depth) + " bits");
            const CapturedImage image =
                captureImage(std::string("ahd-") + parity + "-" + std::to_string(depth),
                             withAoi(kWidth, kHeight,
                                     {"Camera/TestMode=BayerWhiteBalanceTestImage",
                                      "Camera/ChannelBitDepth=" + std::to_string(depth),
                                      std::string("Camera/BayerMosaicParity=") + parity,
                                      "ImageProcessing/BayerConversionMode=AdaptiveHomogeneityDirected"}));
            ASSERT_EQ(image.width, kWidth);
            ASSERT_EQ(image.height, kHeight);
            // PPM holds red, green, blue; the raw dump memory's blue, green, red.
            const int level = depth == 8 ? 128 : 1 << (depth - 1);
            const int expected[3] = {image.kind == 'c' ? level : level / 2, level,
                                     image.kind == 'c' ? level / 2 : level};
            ASSERT_EQ(image.kind, depth == 8 ? 'c' : 'r') << image.format;
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    for (int c = 0; c < 3; ++c)
                        ASSERT_EQ(image.sample(x, y, c), expected[c]) << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

// Rounds n / 8 half to even.
int roundEighths(int n) {
    const int floor = n >= 0 ? n / 8 : -((-n + 7) / 8);
    const int rest = n - 8 * floor;
    return rest > 4 || (rest == 4 && floor % 2 != 0) ? floor + 1 : floor;
}

// The static hot-and-cold Bayer image delivered as RGBx888Packed: with "Filter" "Sharpen" each colour
// equals the frame taken with it off, sharpened in the region inside the outermost lines and columns,
// whose own edges stand in for what lies outside it (2 c - 1/8 of the eight neighbours, saturated).
TEST_F(BayerCaptureTest, TheSharpenFilterSharpensTheRegionInsideTheImagesEdges) {
    constexpr int kWidth = 96, kHeight = 300;
    auto take = [&](const char* filter) {
        return captureImage(std::string("sharpen-") + filter,
                            withAoi(kWidth, kHeight,
                                    {"Camera/TestMode=HotAndColdPixelTestImageBayer",
                                     "ImageDestination/PixelFormat=RGBx888Packed",
                                     std::string("ImageProcessing/Filter=") + filter}));
    };
    const CapturedImage plain = take("Off");
    const CapturedImage sharpened = take("Sharpen");
    ASSERT_EQ(plain.kind, 'c');
    ASSERT_EQ(sharpened.kind, 'c');
    ASSERT_EQ(sharpened.width, kWidth);
    ASSERT_EQ(sharpened.height, kHeight);
    auto clampTo = [](int v, int low, int high) { return v < low ? low : (v > high ? high : v); };
    int changed = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const bool edge = y == 0 || x == 0 || y == kHeight - 1 || x == kWidth - 1;
                int expected = plain.sample(x, y, c);
                if (!edge) {
                    int neighbours = 0;
                    for (int dy = -1; dy <= 1; ++dy) {
                        for (int dx = -1; dx <= 1; ++dx) {
                            if (dx != 0 || dy != 0)
                                neighbours += plain.sample(x + dx, clampTo(y + dy, 1, kHeight - 2), c);
                        }
                    }
                    expected = clampTo(roundEighths(16 * expected - neighbours), 0, 255);
                }
                changed += expected != plain.sample(x, y, c);
                ASSERT_EQ(sharpened.sample(x, y, c), expected) << x << "," << y << " channel " << c;
            }
        }
    }
    EXPECT_GT(changed, 100) << "the image has edges to sharpen";
}

}  // namespace
