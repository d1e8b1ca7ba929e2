// The virtual camera as an application sees it: phantomcam.so loaded by the device manager, a device opened
// by its serial, settings written and images acquired through the request methods of the driver.
#include "tests/e2e/E2eCamera.h"
#include "tests/e2e/E2eImageFiles.h"

#include <FreeImage.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace lookglass;
using namespace e2e;
using namespace std::chrono_literals;

class VirtualCameraTest : public testing::Test {
protected:
    DataFolder folder_;
    DevhubSession session_;
};

// The test patterns' rules, written out independently of the generator: value of ramp position p of a
// ramp of length L at n bits with bars of B positions, no gain.
uint32_t rampValue(int p, int L, int n, int B) {
    const int64_t a = p - p % B;
    const int64_t q = (a << n) / L;
    const int64_t maximum = (int64_t(1) << n) - 1;
    return uint32_t(q > maximum ? maximum : q);
}

// A mono image as width x height samples.
using Image = std::vector<std::vector<uint32_t>>;

Image horizontalRamp(int W, int H, int n, int B, int start) {
    Image image(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W)));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            image[y][x] = rampValue((start + x) % W, W, n, B);
    }
    return image;
}

Image verticalRamp(int W, int H, int n, int B, int start) {
    Image image(static_cast<size_t>(H), std::vector<uint32_t>(static_cast<size_t>(W)));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x)
            image[y][x] = rampValue((start + y) % H, H, n, B);
    }
    return image;
}

// Top and bottom lines and the outer columns of the lines between them, each sample as maximum minus itself.
void invertBorder(Image& image, int n) {
    const uint32_t maximum = (uint32_t(1) << n) - 1;
    const int H = int(image.size());
    const int W = int(image[0].size());
    for (int x = 0; x < W; ++x) {
        image[0][x] = maximum - image[0][x];
        image[H - 1][x] = maximum - image[H - 1][x];
    }
    for (int y = 1; y < H - 1; ++y) {
        image[y][0] = maximum - image[y][0];
        image[y][W - 1] = maximum - image[y][W - 1];
    }
}

Image samplesOf(const Frame& f) {
    Image image(static_cast<size_t>(f.height), std::vector<uint32_t>(static_cast<size_t>(f.width)));
    for (int y = 0; y < f.height; ++y) {
        for (int x = 0; x < f.width; ++x)
            image[y][x] = f.sample(x, y);
    }
    return image;
}

// Odd sizes, so that no power of two hides a wrong division or wrap-around.
constexpr int kWidth = 130;
constexpr int kHeight = 61;
constexpr int kBarWidth = 3;

void useSmallImage(Camera& camera) {
    camera.set("Camera/Aoi/W", kWidth);
    camera.set("Camera/Aoi/H", kHeight);
    camera.set("Camera/TestImageBarWidth", kBarWidth);
    camera.set("Camera/FrameDelay_us", 1000);
}

TEST_F(VirtualCameraTest, MovingMonoRampMovesLeftByTwoPixelsPerFrameInsideItsInvertedBorder) {
    Camera camera;
    useSmallImage(camera);
    camera.set("Camera/TestMode", kMovingMonoRamp);
    std::vector<Frame> frames;
    for (int k = 0; k < 20; ++k)
        frames.push_back(camera.acquire());

    for (int k = 0; k < 20; ++k) {
        const Frame& f = frames[size_t(k)];
        SCOPED_TRACE("frame " + std::to_string(k));
        ASSERT_EQ(f.result, kResultOK);
        EXPECT_EQ(f.frameNr, k);
        EXPECT_EQ(f.frameId, k + 1);
        ASSERT_EQ(f.pixelFormat, kMono8);
        ASSERT_EQ(f.width, kWidth);
        ASSERT_EQ(f.height, kHeight);
        Image expected = horizontalRamp(kWidth, kHeight, 8, kBarWidth, (2 * k) % kWidth);
        invertBorder(expected, 8);
        EXPECT_EQ(samplesOf(f), expected);
        if (k == 0)
            continue;
        // Inside the border each line is the previous frame's moved left by two, wrapping around.
        const Image previous = samplesOf(frames[size_t(k - 1)]);
        const Image current = samplesOf(f);
        for (int y = 1; y < kHeight - 1; ++y) {
            for (int x = 1; x < kWidth - 3; ++x)
                ASSERT_EQ(current[y][x], previous[y][x + 2]) << x << "," << y;
        }
    }
}

// For each mono test mode and ChannelBitDepth: the installed format and every sample as the rules give it.
TEST_F(VirtualCameraTest, MonoTestModesAtEveryChannelBitDepth) {
    Camera camera;
    useSmallImage(camera);
    const struct {
        int depth;
        int32_t format;
    } depths[] = {{8, kMono8}, {10, kMono10}, {12, kMono12}, {14, kMono14}, {16, kMono16}};
    const int modes[] = {kMovingMonoRamp, kHorizontalMonoRamp, kVerticalMonoRamp, kMovingVerticalMonoRamp,
                         kEmptyMonoBuffer};
    int phase = 0;  // the pattern phase, shared by every moving mode of the camera
    for (int mode : modes) {
        for (const auto& d : depths) {
            SCOPED_TRACE("TestMode " + std::to_string(mode) + ", ChannelBitDepth " + std::to_string(d.depth));
            camera.set("Camera/TestMode", mode);
            camera.set("Camera/ChannelBitDepth", d.depth);
            const Frame f = camera.acquire();
            ASSERT_EQ(f.result, kResultOK);
            EXPECT_EQ(f.pixelFormat, d.format);
            EXPECT_EQ(f.bytesPerPixel, d.depth == 8 ? 1 : 2);
            Image expected;
            switch (mode) {
                case kMovingMonoRamp:
                    expected = horizontalRamp(kWidth, kHeight, d.depth, kBarWidth, phase);
                    invertBorder(expected, d.depth);
                    phase = (phase + 2) % kWidth;
                    break;
                case kHorizontalMonoRamp:
                    expected = horizontalRamp(kWidth, kHeight, d.depth, kBarWidth, 0);
                    break;
                case kVerticalMonoRamp:
                    expected = verticalRamp(kWidth, kHeight, d.depth, kBarWidth, 0);
                    break;
                case kMovingVerticalMonoRamp:
                    expected = verticalRamp(kWidth, kHeight, d.depth, kBarWidth, phase);
                    invertBorder(expected, d.depth);
                    phase = (phase + 2) % kHeight;
                    break;
                default:
                    continue;  // an empty buffer: its content is whatever the memory held
            }
            EXPECT_EQ(samplesOf(f), expected);
        }
    }
}

TEST_F(VirtualCameraTest, ShortRequestTimeoutGivesTimeoutWithoutProcessing) {
    Camera camera;
    useSmallImage(camera);
    camera.set("Camera/FrameDelay_us", 50000);
    camera.set("Camera/ImageRequestTimeout_ms", 10);
    ASSERT_GE(camera.send(), 0);
    const int32_t number = camera.waitFor(kWait_ms);
    ASSERT_GE(number, 0);
    const Frame f = camera.read(number);
    EXPECT_EQ(f.result, kResultTimeout);
    // No stage ran: the buffer stage never copied an image into the request.
    EXPECT_EQ(f.dataAddress, 0);
    EXPECT_EQ(camera.unlock(number), 0);
    // Without the time-out the next frame is delivered; its result comes after the first one's statistics.
    camera.set("Camera/ImageRequestTimeout_ms", 0);
    EXPECT_EQ(camera.acquire().result, kResultOK);
    EXPECT_EQ(camera.statistic("TimedOutRequestsCount"), 1.0);
}

TEST_F(VirtualCameraTest, ResetWhileRequestsAreQueuedAbortsThem) {
    Camera camera;
    useSmallImage(camera);
    // Far longer than any test waits: only the abort brings these requests back.
    camera.set("Camera/FrameDelay_us", 600000000);
    std::vector<int32_t> sent;
    for (int i = 0; i < 3; ++i)
        sent.push_back(camera.send());
    for (int32_t number : sent)
        ASSERT_GE(number, 0);
    // Every request has reached the camera (the worker marks it capturing when it hands it over).
    for (int32_t number : sent) {
        const HOBJ state = findComponent(camera.request(number), "State", 1);
        for (int i = 0; i < 1000 && readInt(state) != kStateCapturing; ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(readInt(state), kStateCapturing) << number;
    }
    EXPECT_EQ(camera.reset(), 0);
    EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
    for (int32_t number : sent) {
        EXPECT_EQ(readInt(findComponent(camera.request(number), "State", 1)), kStateIdle) << number;
    }
    // The camera still works afterwards; its result comes after the statistics of the aborted ones.
    camera.set("Camera/FrameDelay_us", 1000);
    EXPECT_EQ(camera.acquire().result, kResultOK);
    // The one in its frame wait and the ones queued behind it came back aborted.
    EXPECT_EQ(camera.statistic("AbortedRequestsCount"), double(sent.size()));
}

TEST_F(VirtualCameraTest, AfterCloseNoListOfTheDriverRemainsAndTheDeviceListIsWritableAgain) {
    Camera camera;
    const HOBJ loadSettings = findComponent(camera.device(), "LoadSettings", 1);
    ASSERT_NE(loadSettings, DEVHUB_INVALID_HANDLE);
    int32_t flags = 0;
    ASSERT_EQ(devhubComponentFlags(loadSettings, &flags), 0);
    EXPECT_EQ(flags & DEVHUB_CF_WRITABLE, 0);
    const HOBJ driverLists[] = {camera.driver(), camera.setting(), camera.request(0),
                                findList(camera.driver(), dmltSystemSettings),
                                findList(camera.driver(), dmltInfo)};
    camera.close();
    for (HOBJ list : driverLists)
        EXPECT_NE(devhubCheckHandle(list, DEVHUB_TEST), 0) << list;
    ASSERT_EQ(devhubComponentFlags(loadSettings, &flags), 0);
    EXPECT_NE(flags & DEVHUB_CF_WRITABLE, 0);
    EXPECT_EQ(devhubWriteInts(loadSettings, 1, 0), 0);
}

TEST_F(VirtualCameraTest, FrameRateFollowsTheFrameDelay) {
    Camera camera;
    useSmallImage(camera);
    camera.set("Camera/FrameDelay_us", 100000);  // ten frames per second
    for (int k = 0; k < 6; ++k)
        ASSERT_EQ(camera.acquire().result, kResultOK);
    const double fps = camera.statistic("FramesPerSecond");
    EXPECT_GT(fps, 2.0);
    EXPECT_LT(fps, 20.0);
}

// A folder with a 24-bit BMP, an 8-bit PGM and an 8-bit grey PNG: the files come in name order, each at its
// own size and format, with its index as FrameID and its path and last-file flag as user data.
TEST_F(VirtualCameraTest, ImageDirectoryServesItsFilesInTurn) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kz-e2e-images-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // 3 x 2, 24 bits, rows bottom-up padded to 12 bytes.
        const std::vector<uint8_t> bmp =
            bmpFile(3, 2, 24, [](int row, int x, int b) { return uint8_t(row * 9 + x * 3 + b); });
        std::ofstream(dir / "a.bmp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bmp.data()), long(bmp.size()));
        const std::string pgm =
            std::string("P5\n4 3\n255\n") + std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c");
        std::ofstream(dir / "b.pgm", std::ios::binary) << pgm;
        FIBITMAP* png = FreeImage_Allocate(5, 2, 8);
        RGBQUAD* palette = FreeImage_GetPalette(png);
        for (int i = 0; i < 256; ++i)
            palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = BYTE(i);
        for (int y = 0; y < 2; ++y)
            std::memset(FreeImage_GetScanLine(png, y), 40 + y, 5);  // bottom row first
        ASSERT_TRUE(FreeImage_Save(FIF_PNG, png, (dir / "c.png").c_str(), 0));
        FreeImage_Unload(png);
        std::ofstream(dir / "d.txt") << "not an image";
    }
    Camera camera;
    camera.set("Camera/FrameDelay_us", 1000);
    camera.set("Camera/TestMode", "ImageDirectory");
    camera.set("Camera/ImageDirectory", dir.string());
    camera.set("Camera/ImageType", 7);  // BMP, PGM and PNG
    camera.set("Camera/AoiMode", "Full");
    // The files are served as the device reads them, not demosaiced.
    camera.set("ImageProcessing/ColorProcessing", "Raw");
    const struct {
        const char* name;
        int32_t format;
        int width, height;
        const char* last;
    } expected[] = {{"a.bmp", 9, 3, 2, "False"},
                    {"b.pgm", kMono8, 4, 3, "False"},
                    {"c.png", kMono8, 5, 2, "True"},
                    {"a.bmp", 9, 3, 2, "False"}};
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(expected[k].name);
        ASSERT_GE(camera.send(), 0);
        const int32_t number = camera.waitFor(kWait_ms);
        ASSERT_GE(number, 0);
        const Frame f = camera.read(number);
        const HOBJ userData = findComponent(camera.request(number), "Info/UserData");
        ASSERT_NE(userData, DEVHUB_INVALID_HANDLE);
        const std::string path = readString(userData, 0);
        const std::string last = readString(userData, 1);
        ASSERT_EQ(camera.unlock(number), 0);
        EXPECT_EQ(f.result, kResultOK);
        EXPECT_EQ(f.frameId, k % 3);
        EXPECT_EQ(f.pixelFormat, expected[k].format);
        EXPECT_EQ(f.width, expected[k].width);
        EXPECT_EQ(f.height, expected[k].height);
        EXPECT_EQ(path, (dir / expected[k].name).string());
        EXPECT_EQ(last, expected[k].last);
        if (k == 1) {
            for (int y = 0; y < 3; ++y) {
                for (int x = 0; x < 4; ++x)
                    EXPECT_EQ(f.sample(x, y), uint32_t(1 + 4 * y + x));
            }
        }
        if (k == 2) {
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 5; ++x)
                    EXPECT_EQ(f.sample(x, y), uint32_t(41 - y));  // scan line 0 is the bottom
            }
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// A request control in "UpdateBufferLayout" mode queues nothing and publishes the layout a request would
// get: the camera describes it over a buffer without memory.
TEST_F(VirtualCameraTest, LayoutOnlyRequestsDescribeTheImageWithoutCapturing) {
    Camera camera;
    useSmallImage(camera);
    camera.set("Camera/TestMode", kMovingMonoRamp);
    camera.set("Camera/ChannelBitDepth", 12);
    camera.set("Camera/PaddingX", 6);
    const HOBJ mode = findComponent(findList(camera.driver(), dmltRequestCtrl, "Base"), "Mode", 1);
    ASSERT_NE(mode, DEVHUB_INVALID_HANDLE);
    check(devhubWriteStrings(mode, "UpdateBufferLayout", 0), "writing Mode");
    EXPECT_EQ(camera.send(), 0);
    EXPECT_EQ(camera.waitFor(0), kWaitTimedOut);
    const HOBJ layout = findComponent(findList(camera.driver(), dmltInfo), "CurrentRequestLayout", 1);
    ASSERT_NE(layout, DEVHUB_INVALID_HANDLE);
    EXPECT_EQ(readInt(findComponent(layout, "Image/PixelFormat")), kMono12);
    EXPECT_EQ(readInt(findComponent(layout, "Image/Width")), kWidth);
    EXPECT_EQ(readInt(findComponent(layout, "Image/Height")), kHeight);
    EXPECT_EQ(readInt(findComponent(layout, "Image/LinePitch")), 2 * kWidth + 6);
    check(devhubWriteStrings(mode, "Manual", 0), "writing Mode");
    EXPECT_EQ(camera.acquire().result, kResultOK);
}

// A setting stored under the device's serial is what the device comes up with the next time it opens.
TEST_F(VirtualCameraTest, TheSettingStoredForTheDeviceIsRestoredWhenItOpens) {
    {
        Camera camera;
        EXPECT_EQ(readString(findComponent(findList(camera.driver(), dmltInfo), "LoadedSettings", 1)),
                  "none");
        camera.set("Camera/TestMode", kVerticalMonoRamp);
        camera.set("Camera/Aoi/W", 96);
        const HOBJ save = findComponent(findList(camera.driver(), dmltMethods), "SaveSettings@isii", 1);
        EXPECT_EQ(callMethod(save, std::string(kSerial) + " 1 1"), 0);
    }
    Camera camera;
    EXPECT_EQ(readString(findComponent(findList(camera.driver(), dmltInfo), "LoadedSettings", 1)), kSerial);
    EXPECT_EQ(readInt(findComponent(camera.setting(), "Camera/TestMode")), kVerticalMonoRamp);
    const Frame f = camera.acquire();
    EXPECT_EQ(f.result, kResultOK);
    EXPECT_EQ(f.width, 96);
}

}  // namespace
