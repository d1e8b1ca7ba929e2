// Tap sorting end to end: the virtual camera attaches a tap geometry to its moving mono ramp, the device's
// tap-sort stage sorts every frame, in place or into a buffer of its own as "ImageProcessingOptimization"
// asks, and the capture tool writes what the application received.
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;

// Odd sizes: 2X leaves the last column and 2YE the middle row to no tap.
constexpr int kWidth = 65;
constexpr int kHeight = 11;
constexpr int kBarWidth = 3;
constexpr int kFrames = 3;

using Image = std::vector<std::vector<int>>;

// The moving mono ramp of frame k, written out from its rules: 8-bit ramp of bars of kBarWidth columns,
// moved left by two columns per frame, inside a border of inverted samples.
Image movingRamp(int64_t frameNr) {
    Image image(kHeight, std::vector<int>(kWidth));
    const int start = int((2 * frameNr) % kWidth);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int p = (start + x) % kWidth;
            const int v = std::min(((p - p % kBarWidth) << 8) / kWidth, 255);
            const bool border = y == 0 || y == kHeight - 1 || x == 0 || x == kWidth - 1;
            image[size_t(y)][size_t(x)] = border ? 255 - v : v;
        }
    }
    return image;
}

// "2X": the first sample of every pair goes to the left half, the second to the right half; the last
// column of an odd width keeps the input's sample in place and is 0 in a buffer of its own.
Image sortTwoX(const Image& in, bool inPlace) {
    Image out = in;
    const int half = kWidth / 2;
    for (size_t y = 0; y < in.size(); ++y) {
        for (int j = 0; j < half; ++j) {
            out[y][size_t(j)] = in[y][size_t(2 * j)];
            out[y][size_t(half + j)] = in[y][size_t(2 * j + 1)];
        }
        if (!inPlace)
            out[y][kWidth - 1] = 0;
    }
    return out;
}

// "1X" with "2YE": lines 2i and 2i + 1 are read as one run of samples; the even ones make row i, the odd
// ones row H - 1 - i. The middle row of an odd height is no tap's and 0.
Image sortOneXTwoYE(const Image& in) {
    Image out(kHeight, std::vector<int>(kWidth, 0));
    for (int i = 0; i < kHeight / 2; ++i) {
        std::vector<int> run = in[size_t(2 * i)];
        run.insert(run.end(), in[size_t(2 * i + 1)].begin(), in[size_t(2 * i + 1)].end());
        for (int j = 0; j < kWidth; ++j) {
            out[size_t(i)][size_t(j)] = run[size_t(2 * j)];
            out[size_t(kHeight - 1 - i)][size_t(j)] = run[size_t(2 * j + 1)];
        }
    }
    return out;
}

// The samples of an 8-bit PGM of kWidth x kHeight; empty when the header is not that.
Image pgmSamples(const std::string& file) {
    const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
    if (file.compare(0, header.size(), header) != 0 ||
        file.size() != header.size() + size_t(kWidth) * kHeight)
        return {};
    Image image(kHeight, std::vector<int>(kWidth));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            image[size_t(y)][size_t(x)] = uint8_t(file[header.size() + size_t(y) * kWidth + size_t(x)]);
    }
    return image;
}

struct CaptureCase {
    const char* name;
    const char* tapsX;
    const char* tapsY;
    const char* optimization;
    bool inPlace;  // where a geometry with one vertical tap is sorted
};

void PrintTo(const CaptureCase& c, std::ostream* out) {
    *out << c.name;
}

class TapSortCapture : public CaptureToolFixture, public testing::WithParamInterface<CaptureCase> {};

TEST_P(TapSortCapture, EveryFrameArrivesSorted) {
    const CaptureCase& c = GetParam();
    const ToolRun run = runTool(
        {
            "device=VD000001",
            "live=1",
            "frames=" + std::to_string(kFrames),
            "Camera/Aoi/W=" + std::to_string(kWidth),
            "Camera/Aoi/H=" + std::to_string(kHeight),
            "Camera/TestImageBarWidth=" + std::to_string(kBarWidth),
            "Camera/FrameDelay_us=0",
            "Camera/TestMode=" + std::to_string(kMovingMonoRamp),
            std::string("Camera/TapsXGeometry=") + c.tapsX,
            std::string("Camera/TapsYGeometry=") + c.tapsY,
            std::string("ImageProcessingControl/ImageProcessingOptimization=") + c.optimization,
        },
        data_.path() / c.name);
    EXPECT_EQ(run.exitCode, lookglass::kExitOk) << run.err << run.out;
    // "frame <n>: FrameNr=<k> ... file=<path>", one line per frame.
    int frames = 0;
    for (const std::string& line : run.frameLines()) {
        const size_t nr = line.find("FrameNr="), file = line.find(" file=");
        if (nr == std::string::npos || file == std::string::npos)
            continue;
        ++frames;
        const int64_t frameNr = std::stoll(line.substr(nr + 8));
        SCOPED_TRACE(line);
        const Image ramp = movingRamp(frameNr);
        const Image expected =
            std::string(c.tapsY) == "2YE" ? sortOneXTwoYE(ramp) : sortTwoX(ramp, c.inPlace);
        EXPECT_EQ(pgmSamples(bytesOfFile(line.substr(file + 6))), expected);
    }
    EXPECT_EQ(frames, kFrames) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, TapSortCapture,
    testing::Values(CaptureCase{"TwoXInPlace", "2X", "1Y", "MinimizeMemoryUsage", true},
                    CaptureCase{"TwoXIntoABuffer", "2X", "1Y", "MaximizeSpeed", false},
                    CaptureCase{"OneXTwoYE", "1X", "2YE", "MinimizeMemoryUsage", false},
                    CaptureCase{"OneXTwoYEForSpeed", "1X", "2YE", "MaximizeSpeed", false}),
    [](const testing::TestParamInfo<CaptureCase>& p) { return std::string(p.param.name); });

// The request tells the application that the stage sorted its image.
TEST(TapSortRequest, ReportsTheStageApplied) {
    DataFolder data;
    DevhubSession session;
    Camera camera;
    camera.set("Camera/Aoi/W", kWidth);
    camera.set("Camera/Aoi/H", kHeight);
    camera.set("Camera/FrameDelay_us", 0);
    camera.set("Camera/TestMode", kMovingMonoRamp);
    for (const char* geometry : {"1X", "2X"}) {
        camera.set("Camera/TapsXGeometry", geometry);
        const int32_t number = camera.send();
        ASSERT_GE(number, 0);
        const int32_t done = camera.waitFor(kWait_ms);
        ASSERT_GE(done, 0);
        const HOBJ result = findComponent(camera.request(done), "Info/ImageProcessingResults/TapSort");
        ASSERT_NE(result, DEVHUB_INVALID_HANDLE);
        EXPECT_EQ(readString(result), std::string(geometry) == "2X" ? "Applied" : "NotActive") << geometry;
        EXPECT_EQ(camera.unlock(done), 0);
    }
}

}  // namespace
