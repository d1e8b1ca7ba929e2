// Every test mode of the virtual camera through the capture tool: one frame per mode, written as the tool
// writes it (PGM for mono, PPM for 8-bit RGB, a raw dump with a text header for the rest), and checked.
#include "tests/e2e/CaptureToolRun.h"
#include "virtualdevice/TestPicture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 10;
constexpr int kBarWidth = 4;

class CaptureToolTest : public e2e::CaptureToolFixture {
public:
    // Runs the tool for one frame of the small test image with the properties given; returns its file.
    std::string captureOne(const std::string& name, const std::vector<std::string>& properties) {
        std::vector<std::string> arguments = {"Camera/Aoi/W=" + std::to_string(kWidth),
                                              "Camera/Aoi/H=" + std::to_string(kHeight),
                                              "Camera/TestImageBarWidth=" + std::to_string(kBarWidth)};
        arguments.insert(arguments.end(), properties.begin(), properties.end());
        const std::vector<std::string> files = capture(name, arguments);
        return files.empty() ? std::string() : files.front();
    }
};

// The file of one test mode: its kind, the format it names and the bytes per pixel times two.
struct ModeCase {
    int testMode;
    const char* pixelFormat;  // "" for TestMode Auto
    const char* format;       // the delivered format's name
    char kind;                // 'g' PGM, 'c' PPM, 'r' raw dump
    int halfBytesPerPixel;
    int channelBitDepth = 8;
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
    {10, "", "Mono8", 'g', 2},
    {11, "", "Mono8", 'g', 2},
    {12, "", "Mono8", 'g', 2},  // no directory: the Bayer ramp in its place
    {13, "", "Mono8", 'g', 2},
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
    {29, "", "Mono8", 'g', 2},
    {30, "", "RGB888Packed", 'c', 6},
};

// Value of ramp position p at n bits from phase 0, no gain.
int rampAt(int p, int n) {
    return ((p - p % kBarWidth) << n) / kWidth;
}

// Pixels of W x H values packed two to three bytes by the rules of Mono12Packed_V1 or _V2.
std::string pack12(const std::vector<int>& values, bool v2) {
    std::string bytes(values.size() * 3 / 2, '\0');
    for (size_t n = 0; n < values.size(); ++n) {
        const auto v = uint32_t(values[n]);
        auto* b = reinterpret_cast<uint8_t*>(&bytes[n * 3 / 2]);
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

// The 12-bit ramp of the packed modes, packed by the rules of the two formats.
std::string packedRamp(bool v2) {
    std::vector<int> values;
    for (int n = 0; n < kWidth * kHeight; ++n)
        values.push_back(rampAt(n % kWidth, 12));
    return pack12(values, v2);
}

// Whether (x, y) is a site of `colour` (0 red, 1 green, 2 blue) in the "Green-red" mosaic, the camera's
// default BayerMosaicParity.
bool isSite(int colour, int x, int y) {
    switch (colour) {
        case 0:
            return y % 2 == 0 && x % 2 == 1;
        case 1:
            return y % 2 == x % 2;
        default:
            return y % 2 == 1 && x % 2 == 0;
    }
}

// The Bayer band ramp at n bits: two lines per band of red, green and blue sites, then every pixel.
std::vector<int> bayerRamp(int n) {
    const int k = kHeight / 8;
    std::vector<int> values;
    for (int y = 0; y < kHeight; ++y) {
        const int band = y < 6 * k ? y / (2 * k) : 3;
        for (int x = 0; x < kWidth; ++x)
            values.push_back(band == 3 || isSite(band, x, y) ? rampAt(x, n) : 0);
    }
    return values;
}

// Samples of `depth` bits as a file holds them: bytes for 8 bits, else two bytes each, most significant
// first as in a PGM or least significant first as in memory.
std::string bytesOf(const std::vector<int>& values, int depth = 8, bool mostSignificantFirst = true) {
    std::string bytes;
    for (int v : values) {
        if (depth == 8) {
            bytes.push_back(char(v));
        } else if (mostSignificantFirst) {
            bytes += {char(v >> 8), char(v)};
        } else {
            bytes += {char(v), char(v >> 8)};
        }
    }
    return bytes;
}

// The mono ramps from phase 0 (one frame of a fresh camera), optionally with the inverted border.
std::string monoRamp(bool vertical, bool border) {
    std::string bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const int v = vertical ? ((y - y % kBarWidth) << 8) / kHeight : rampAt(x, 8);
            const bool edge = y == 0 || y == kHeight - 1 || x == 0 || x == kWidth - 1;
            bytes.push_back(char(border && edge ? 255 - v : v));
        }
    }
    return bytes;
}

struct Rgb {
    int r, g, b;
};

// The RGB pixel of the YUV ramps: four bands (red, green, blue, grey) of H div 4 lines, the last taking the
// rest.
Rgb yuvBandPixel(int x, int y, int n) {
    const int k = kHeight / 4;
    const int band = y < 3 * k ? y / k : 3;
    const int v = rampAt(x, n);
    return {band == 0 || band == 3 ? v : 0, band == 1 || band == 3 ? v : 0, band == 2 || band == 3 ? v : 0};
}

// Y, U, V at n bits of `count` pixels sharing one U and V (1, 2 or 4), lumas first.
std::vector<int> yuvOf(const Rgb* pixels, int count, int n) {
    const double maximum = (1 << n) - 1, offset = (1 << (n - 1)) + 0.5;
    auto clamp = [maximum](double r) { return int(r > maximum ? maximum : (r < 0.0 ? 0.0 : r)); };
    std::vector<int> out;
    int blue = 0, red = 0;
    for (int i = 0; i < count; ++i) {
        const int y = clamp((pixels[i].r * 0.299 + pixels[i].g * 0.587) + pixels[i].b * 0.114);
        out.push_back(y);
        blue += pixels[i].b - y;
        red += pixels[i].r - y;
    }
    const double share = 1.0 / count;  // exact for 1, 2 and 4
    out.push_back(clamp(blue * share * 0.492 + offset));
    out.push_back(clamp(red * share * 0.877 + offset));
    return out;
}

// A packed YUV ramp: `count` pixels per macro-pixel, written in `order` (indices into the lumas, then U, V).
// The samples are n bits wide, in bytes for 8, else in 16-bit words.
std::string yuvPackedRamp(int count, const std::vector<int>& order, int n = 8) {
    std::vector<int> samples;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += count) {
            Rgb pixels[4];
            for (int i = 0; i < count; ++i)
                pixels[i] = yuvBandPixel(x + i, y, n);
            const std::vector<int> yuv = yuvOf(pixels, count, n);
            for (int at : order)
                samples.push_back(yuv[size_t(at)]);
        }
    }
    return bytesOf(samples, n, false);
}

// The planar 4:2:2 ramp: the Y plane, then the U plane and the V plane at half width.
std::string yuvPlanarRamp() {
    std::string planes[3];
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; x += 2) {
            const Rgb pixels[2] = {yuvBandPixel(x, y, 8), yuvBandPixel(x + 1, y, 8)};
            const std::vector<int> yuv = yuvOf(pixels, 2, 8);
            planes[0] += char(yuv[0]);
            planes[0] += char(yuv[1]);
            planes[1] += char(yuv[2]);
            planes[2] += char(yuv[3]);
        }
    }
    return planes[0] + planes[1] + planes[2];
}

// The colour picture at its first position (0, 0), which covers the whole small image: the palette entry
// of each pixel, gain 1.
Rgb picturePixel(int x, int y) {
    const uint8_t* entry = kz::testPicturePalette() + 3 * kz::testPicture()[y * kz::kTestPictureWidth + x];
    return {entry[0], entry[1], entry[2]};
}

// Every pixel as red, green and blue bytes, as a PPM holds it.
std::string pictureRgb() {
    std::string bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = picturePixel(x, y);
            bytes += {char(c.r), char(c.g), char(c.b)};
        }
    }
    return bytes;
}

void put(std::string& bytes, uint32_t v, int size) {
    for (int i = 0; i < size; ++i)
        bytes.push_back(char(v >> (8 * i)));
}

// RGB101010Packed ... RGB161616Packed: 16-bit samples blue, green, red, each shifted to n bits.
std::string picture16(int n) {
    std::string bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = picturePixel(x, y);
            for (int v : {c.b, c.g, c.r})
                put(bytes, uint32_t(v) << (n - 8), 2);
        }
    }
    return bytes;
}

// BGR101010Packed_V2: red in bits 0-9, green in 10-19, blue in 20-29.
std::string pictureBgr10V2() {
    std::string bytes;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Rgb c = picturePixel(x, y);
            put(bytes, uint32_t(c.b) << 22 | uint32_t(c.g) << 12 | uint32_t(c.r) << 2, 4);
        }
    }
    return bytes;
}

// The white-balance mosaic: red and green sites 128, blue sites 64 in 8-bit samples; in 16-bit samples
// 2^(c-1) and 2^(c-2) for ChannelBitDepth c.
std::vector<int> whiteBalance(int depth) {
    const int redAndGreen = depth == 8 ? 128 : 1 << (depth - 1);
    const int blue = depth == 8 ? 64 : 1 << (depth - 2);
    std::vector<int> values;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            values.push_back(isSite(2, x, y) ? blue : redAndGreen);
    }
    return values;
}

// The hot and cold pixel map on W x H pixels of `channels` samples each, 8- or 16-bit (`modulo` 256 or
// 65536).
void applyDefects(std::vector<int>& samples, int channels, int64_t modulo) {
    const int W = kWidth, H = kHeight;
    auto scale = [&](int line, int column, double f) {
        if (line < 0 || line >= H || column < 0 || column >= W)
            return;
        for (int c = 0; c < channels; ++c) {
            int& s = samples[size_t((line * W + column) * channels + c)];
            s = int(int64_t(s * f) % modulo);
        }
    };
    auto shift = [&](int line, int column, int divisor) {
        for (int c = 0; c < channels; ++c) {
            int& s = samples[size_t((line * W + column) * channels + c)];
            s /= divisor;
        }
    };
    auto cluster = [&](int line, int column) {
        scale(line, column, 1.7);
        const std::pair<int, int> direct[] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        const std::pair<int, int> diagonal[] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
        for (const auto& [dl, dc] : direct)
            scale(line + dl, column + dc, 1.5);
        for (const auto& [dl, dc] : diagonal)
            scale(line + dl, column + dc, 1.3);
    };
    using Pixels = std::vector<std::pair<int, int>>;
    const struct {
        Pixels pixels;
        int divisor;  // 0: multiply by factor
        double factor;
        bool applies;
    } groups[] = {
        {{{100, 50}, {101, 49}, {101, 51}, {102, 50}}, 2, 0, H > 102 && W > 51},
        {{{150, 25}, {152, 25}}, 3, 0, H > 152 && W > 25},
        {{{175, 25}, {175, 27}}, 4, 0, H > 175 && W > 27},
        {{{275, 40}, {275, 50}}, 2, 0, H > 275 && W > 50},
        {{{50, 50}, {51, 49}, {51, 51}, {52, 50}}, 0, 1.5, H > 52 && W > 51},
        {{{150, 50}, {152, 50}}, 0, 1.1, H > 152 && W > 50},
        {{{175, 55}, {175, 57}}, 0, 1.2, H > 175 && W > 57},
        {{{275, 60}, {275, 70}}, 0, 1.4, H > 275 && W > 70},
    };
    for (const auto& g : groups) {
        if (!g.applies)
            continue;
        for (const auto& [line, column] : g.pixels) {
            if (g.divisor != 0)
                shift(line, column, g.divisor);
            else
                scale(line, column, g.factor);
        }
    }
    const struct {
        Pixels anchors;
        bool applies;
    } clusters[] = {
        {{{0, 0}}, H >= 2 && W >= 2},       {{{0, W / 2}}, H >= 2 && W > 21},
        {{{0, W - 1}}, H > 2 && W > 2},     {{{H / 2, 0}, {H / 2, W - 1}}, H / 2 > 10 && W > 50},
        {{{H - 1, 0}}, H > 2 && W > 2},     {{{H - 1, W / 2}}, H / 2 > 10 && W > 21},
        {{{H - 1, W - 1}}, H > 2 && W > 2}, {{{51, 75}}, H > 52 && W > 76},
    };
    for (const auto& c : clusters) {
        if (!c.applies)
            continue;
        for (const auto& [line, column] : c.anchors)
            cluster(line, column);
    }
}

std::string hotAndCold(int channels, int depth) {
    std::vector<int> samples =
        channels == 1 ? whiteBalance(depth) : std::vector<int>(size_t(kWidth) * kHeight * 3, 128);
    applyDefects(samples, channels, depth == 8 ? 256 : 65536);
    return bytesOf(samples, depth);
}

// "" when equal, else where and how the two first differ.
std::string difference(const std::string& actual, const std::string& expected) {
    if (actual == expected)
        return {};
    const size_t at = size_t(
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end()).first - actual.begin());
    auto byteAt = [](const std::string& s, size_t i) {
        return i < s.size() ? std::to_string(uint8_t(s[i])) : std::string("end");
    };
    return "byte " + std::to_string(at) + ": " + byteAt(actual, at) + ", expected " + byteAt(expected, at);
}

// What the file of each test mode holds behind its header, from the rules of its pattern; empty where
// nothing is known (an empty buffer).
std::string expectedPayload(int testMode, int depth) {
    switch (testMode) {
        case 0:
        case 1:
        case 2:
        case 19:
        case 28:
            return pictureRgb();
        case 3:
            return monoRamp(false, true);
        case 4:
            return yuvPackedRamp(2, {0, 2, 1, 3}, depth);
        case 5:
            return yuvPlanarRamp();
        case 6:
        case 7:
        case 8:
        case 9:
            return picture16(10 + 2 * (testMode - 6));
        case 10:
        case 12:  // no directory, and a mosaic parity set: the Bayer ramp in its place
            return bytesOf(bayerRamp(depth), depth);
        case 11:
            return bytesOf(whiteBalance(depth), depth);
        case 13:
            return std::string(size_t(kWidth) * kHeight, char(128));
        case 14:
            return yuvPackedRamp(2, {2, 0, 3, 1}, depth);
        case 15:
            return monoRamp(false, false);
        case 16:
            return monoRamp(true, false);
        case 17:
            return monoRamp(true, true);
        case 18:
        case 24:
            return packedRamp(testMode == 18);
        case 20:
            return yuvPackedRamp(1, {0, 1, 2}, depth);
        case 21:
            return yuvPackedRamp(1, {1, 0, 2}, depth);
        case 22:
            return pictureBgr10V2();
        case 25:
        case 26:
            return pack12(bayerRamp(12), testMode == 26);
        case 27:
            return yuvPackedRamp(4, {4, 0, 1, 5, 2, 3});
        case 29:
            return hotAndCold(1, depth);
        case 30:
            return hotAndCold(3, 8);
        default:
            return {};
    }
}

// Captures one frame of the case and checks its file: kind, format, size and bytes.
void checkMode(CaptureToolTest& test, const ModeCase& c) {
    SCOPED_TRACE("TestMode " + std::to_string(c.testMode) + ", ChannelBitDepth " +
                 std::to_string(c.channelBitDepth));
    std::vector<std::string> properties = {"Camera/TestMode=" + std::to_string(c.testMode)};
    if (*c.pixelFormat != '\0')
        properties = {std::string("Camera/PixelFormat=") + c.pixelFormat};
    if (c.channelBitDepth != 8)
        properties.push_back("Camera/ChannelBitDepth=" + std::to_string(c.channelBitDepth));
    // The images as the camera renders them: the Bayer ones stay mosaics instead of being demosaiced.
    properties.push_back("ImageProcessing/ColorProcessing=Raw");
    const std::string file = test.captureOne(
        "mode" + std::to_string(c.testMode) + "-" + std::to_string(c.channelBitDepth), properties);
    const size_t pixels = size_t(kWidth) * kHeight;
    const size_t size = pixels * size_t(c.halfBytesPerPixel) / 2;
    const std::string expected = expectedPayload(c.testMode, c.channelBitDepth);
    switch (c.kind) {
        case 'g': {
            const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) +
                                       "\n" + std::to_string((1 << c.channelBitDepth) - 1) + "\n";
            ASSERT_EQ(file.substr(0, header.size()), header);
            EXPECT_EQ(file.size(), header.size() + size);
            if (!expected.empty()) {
                EXPECT_EQ(difference(file.substr(header.size()), expected), "");
            }
            break;
        }
        case 'c': {
            const std::string header =
                "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
            ASSERT_EQ(file.substr(0, header.size()), header);
            EXPECT_EQ(file.size(), header.size() + 3 * pixels);
            EXPECT_EQ(difference(file.substr(header.size()), expected), "");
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
            EXPECT_EQ(difference(data, expected), "");
            break;
        }
    }
}

TEST_F(CaptureToolTest, EveryTestModeIsDeliveredAtItsFormat) {
    for (const ModeCase& c : kModes)
        checkMode(*this, c);
}

// The modes whose format follows ChannelBitDepth: the 10-bit YUV formats, and mono samples of two bytes.
TEST_F(CaptureToolTest, DeeperChannelBitDepthsGiveTheirFormats) {
    const ModeCase deeper[] = {
        {4, "", "YUV422_10Packed", 'r', 8, 10},   {14, "", "YUV422_UYVY_10Packed", 'r', 8, 10},
        {20, "", "YUV444_10Packed", 'r', 12, 10}, {21, "", "YUV444_UYV_10Packed", 'r', 12, 10},
        {10, "", "Mono12", 'g', 4, 12},           {11, "", "Mono12", 'g', 4, 12},
        {12, "", "Mono14", 'g', 4, 14},           {29, "", "Mono16", 'g', 4, 16},
    };
    for (const ModeCase& c : deeper)
        checkMode(*this, c);
}

}  // namespace
