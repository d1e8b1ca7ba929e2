// Every test mode of the virtual camera through the capture tool: one frame per mode, written as the tool
// writes it (PGM for mono, PPM for 8-bit RGB, a raw dump with a text header for the rest), and checked.
#include "platform/programs/Lookglass/Capture.h"
#include "platform/programs/Lookglass/CaptureOptions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 64;
constexpr int kHeight = 10;
constexpr int kBarWidth = 4;

std::string readFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class CaptureToolTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("kz-e2e-capture-" + std::to_string(::getpid()) + "-" +
                                               testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_ / "data" / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", (folder_ / "data").c_str(), 1);
        ::setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        ::setenv("KZ_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }

    // Runs the tool for one frame with the properties given; returns the file it wrote.
    std::string captureOne(const std::string& name, const std::vector<std::string>& properties) {
        const fs::path output = folder_ / name;
        std::vector<std::string> arguments = {"device=VD000001",
                                              "live=1",
                                              "frames=1",
                                              "output=" + output.string(),
                                              "Camera/Aoi/W=" + std::to_string(kWidth),
                                              "Camera/Aoi/H=" + std::to_string(kHeight),
                                              "Camera/TestImageBarWidth=" + std::to_string(kBarWidth),
                                              "Camera/FrameDelay_us=0"};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const lookglass::CaptureOptions options = lookglass::parseOptions(arguments);
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const std::atomic<bool> stop{false};
        const int exitCode = lookglass::runCapture(options, out, err, stop);
        std::rewind(err);
        char text[512] = {};
        const size_t length = std::fread(text, 1, sizeof text - 1, err);
        text[length] = '\0';
        std::fclose(out);
        std::fclose(err);
        EXPECT_EQ(exitCode, lookglass::kExitOk) << text;
        for (const auto& entry : fs::directory_iterator(output))
            return readFile(entry.path());
        ADD_FAILURE() << "no file written for " << name;
        return {};
    }

    fs::path folder_;
};

// The file of one test mode: its kind, the format it names and the bytes per pixel times two.
struct ModeCase {
    int testMode;
    const char* pixelFormat;  // "" for TestMode Auto
    const char* format;       // the delivered format's name
    char kind;                // 'g' PGM, 'c' PPM, 'r' raw dump
    int halfBytesPerPixel;
};

const ModeCase kModes[] = {
    {0, "", "RGBx888Packed", 'c', 8},
    {1, "", "RGB888Packed", 'c', 6},
    {2, "", "RGBx888Planar", 'c', 8},
    {3, "", "Mono8", 'g', 2},
    {4, "", "YUV422Packed", 'r', 4},
    {5, "", "YUV422Planar", 'r', 4},
    {6, "", "RGB101010Packed", 'r', 12},
    {7, "", "RGB121212Packed", 'r', 12},
    {8, "", "RGB141414Packed", 'r', 12},
    {9, "", "RGB161616Packed", 'r', 12},
    {10, "", "RGBx888Packed", 'c', 8},  // Bayer: converted by "ColorProcessing" Auto
    {11, "", "RGBx888Packed", 'c', 8},  // Bayer: converted by "ColorProcessing" Auto
    {12, "", "RGBx888Packed", 'c', 8},  // no directory: the moving ramp in its place, with the set parity
    {13, "", "RGBx888Packed", 'c', 8},  // Bayer: converted by "ColorProcessing" Auto
    {14, "", "YUV422_UYVYPacked", 'r', 4},
    {15, "", "Mono8", 'g', 2},
    {16, "", "Mono8", 'g', 2},
    {17, "", "Mono8", 'g', 2},
    {18, "", "Mono12Packed_V2", 'r', 3},
    {19, "", "BGR888Packed", 'c', 6},
    {20, "", "YUV444Packed", 'r', 6},
    {21, "", "YUV444_UYVPacked", 'r', 6},
    {22, "", "BGR101010Packed_V2", 'r', 8},
    {23, "", "Mono8", 'g', 2},
    {24, "", "Mono12Packed_V1", 'r', 3},
    {25, "", "Mono12Packed_V1", 'r', 3},
    {26, "", "Mono12Packed_V2", 'r', 3},
    {27, "YUV411_UYYVYY_Packed", "YUV411_UYYVYY_Packed", 'r', 3},
    {28, "", "RGB888Planar", 'c', 6},
    {29, "", "RGBx888Packed", 'c', 8},  // Bayer: converted by "ColorProcessing" Auto
    {30, "", "RGB888Packed", 'c', 6},
};

// The 12-bit ramp of the packed modes, packed by the rules of the two formats.
std::string packedRamp(bool v2) {
    std::string bytes(size_t(kWidth) * kHeight * 3 / 2, '\0');
    for (int n = 0; n < kWidth * kHeight; ++n) {
        const int p = n % kWidth;
        const uint32_t v = uint32_t(((p - p % kBarWidth) << 12) / kWidth);
        auto* b = reinterpret_cast<uint8_t*>(&bytes[size_t(n) * 3 / 2]);
        if (n % 2 == 0) {
            b[0] = uint8_t(v2 ? v >> 4 : v);
            b[1] = uint8_t((b[1] & 0xF0) | (v2 ? v & 0xF : v >> 8));
        } else {
            b[0] = uint8_t((b[0] & 0x0F) | ((v & 0xF) << 4));
            b[1] = uint8_t(v >> 4);
        }
    }
    return bytes;
}

// The 8-bit YUV 4:4:4 ramp (Y U V per pixel) in its four bands: red, green, blue, then grey, from phase 0.
std::string yuv444Ramp() {
    auto clamp = [](double r) { return r > 255.0 ? 255.0 : (r < 0.0 ? 0.0 : r); };
    std::string bytes;
    const int k = kHeight / 4;
    for (int y = 0; y < kHeight; ++y) {
        const int band = y < 3 * k ? y / k : 3;
        for (int x = 0; x < kWidth; ++x) {
            const int v = ((x - x % kBarWidth) << 8) / kWidth;
            const int r = band == 0 || band == 3 ? v : 0;
            const int g = band == 1 || band == 3 ? v : 0;
            const int b = band == 2 || band == 3 ? v : 0;
            const int luma = int(clamp((r * 0.299 + g * 0.587) + b * 0.114));
            bytes.push_back(char(luma));
            bytes.push_back(char(int(clamp((b - luma) * 0.492 + 128.5))));
            bytes.push_back(char(int(clamp((r - luma) * 0.877 + 128.5))));
        }
    }
    return bytes;
}

TEST_F(CaptureToolTest, EveryTestModeIsDeliveredAtItsFormat) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE("TestMode " + std::to_string(c.testMode));
        std::vector<std::string> properties = {"Camera/TestMode=" + std::to_string(c.testMode)};
        if (*c.pixelFormat != '\0')
            properties = {std::string("Camera/PixelFormat=") + c.pixelFormat};
        const std::string file = captureOne("mode" + std::to_string(c.testMode), properties);
        const size_t pixels = size_t(kWidth) * kHeight;
        const size_t size = pixels * size_t(c.halfBytesPerPixel) / 2;
        switch (c.kind) {
            case 'g': {
                const std::string header =
                    "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
                ASSERT_EQ(file.substr(0, header.size()), header);
                EXPECT_EQ(file.size(), header.size() + pixels);
                if (c.testMode == 15) {
                    std::string ramp;
                    for (int y = 0; y < kHeight; ++y) {
                        for (int x = 0; x < kWidth; ++x)
                            ramp.push_back(char(((x - x % kBarWidth) << 8) / kWidth));
                    }
                    EXPECT_EQ(file.substr(header.size()), ramp);
                }
                break;
            }
            case 'c': {
                const std::string header =
                    "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
                ASSERT_EQ(file.substr(0, header.size()), header);
                EXPECT_EQ(file.size(), header.size() + 3 * pixels);
                break;
            }
            default: {
                const std::string named = std::string("PixelFormat: ") + c.format + " (";
                ASSERT_NE(file.find(named), std::string::npos) << file.substr(0, 200);
                const std::string sized = "Size: " + std::to_string(size) + "\n\n";
                const size_t at = file.find(sized);
                ASSERT_NE(at, std::string::npos) << file.substr(0, 200);
                const std::string data = file.substr(at + sized.size());
                EXPECT_EQ(data.size(), size);
                if (c.testMode == 18 || c.testMode == 24) {
                    EXPECT_EQ(data, packedRamp(c.testMode == 18));
                }
                if (c.testMode == 20) {
                    EXPECT_EQ(data, yuv444Ramp());
                }
                break;
            }
        }
    }
}

}  // namespace
