// Format conversion as an application sees it: the virtual camera delivers a pattern in one pixel format,
// "ImageDestination/PixelFormat" asks for another, and the delivered bytes are decoded here from the formats'
// memory layouts and compared with the pattern the camera sent.
#include "tests/e2e/CaptureToolRun.h"
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace e2e;
namespace fs = std::filesystem;

// Even and divisible by four, so that every 4:2:2 and 4:1:1 group is whole; the band height (H / 4) is odd.
constexpr int kWidth = 132;
constexpr int kHeight = 22;
constexpr int kBarWidth = 3;

// What a pixel format is made of: how many bits a sample has and whether it is grey, RGB or YUV.
struct Format {
    const char* name;
    int32_t value;  // as "Image/PixelFormat" reports it
    int depth;
    char kind;        // 'm' mono, 'c' RGB, 'y' YUV, 'r' raw
    int chromaGroup;  // pixels sharing one U and V: 1, 2 or 4
};

const Format kFormats[] = {
    {"Raw", 0, 8, 'r', 1},
    {"Mono8", 1, 8, 'm', 1},
    {"Mono16", 2, 16, 'm', 1},
    {"RGBx888Packed", 3, 8, 'c', 1},
    {"YUV422Packed", 4, 8, 'y', 2},
    {"RGBx888Planar", 5, 8, 'c', 1},
    {"Mono10", 6, 10, 'm', 1},
    {"Mono12", 7, 12, 'm', 1},
    {"Mono14", 8, 14, 'm', 1},
    {"RGB888Packed", 9, 8, 'c', 1},
    {"YUV422Planar", 12, 8, 'y', 2},
    {"RGB101010Packed", 13, 10, 'c', 1},
    {"RGB121212Packed", 14, 12, 'c', 1},
    {"RGB141414Packed", 15, 14, 'c', 1},
    {"RGB161616Packed", 16, 16, 'c', 1},
    {"YUV422_UYVYPacked", 17, 8, 'y', 2},
    {"Mono12Packed_V2", 18, 12, 'm', 1},
    {"YUV422_10Packed", 20, 10, 'y', 2},
    {"YUV422_UYVY_10Packed", 21, 10, 'y', 2},
    {"BGR888Packed", 22, 8, 'c', 1},
    {"BGR101010Packed_V2", 23, 10, 'c', 1},
    {"YUV444_UYVPacked", 24, 8, 'y', 1},
    {"YUV444_UYV_10Packed", 25, 10, 'y', 1},
    {"YUV444Packed", 26, 8, 'y', 1},
    {"YUV444_10Packed", 27, 10, 'y', 1},
    {"Mono12Packed_V1", 28, 12, 'm', 1},
    {"YUV411_UYYVYY_Packed", 29, 8, 'y', 4},
    {"RGB888Planar", 30, 8, 'c', 1},
};

const Format& format(const std::string& name) {
    for (const Format& f : kFormats) {
        if (name == f.name)
            return f;
    }
    throw std::invalid_argument("no format " + name);
}

// The device opened afresh at the test image size: its moving patterns start from their first frame.
class ConversionCamera : public Camera {
public:
    ConversionCamera() {
        set("Camera/Aoi/W", kWidth);
        set("Camera/Aoi/H", kHeight);
        set("Camera/TestImageBarWidth", kBarWidth);
        set("Camera/FrameDelay_us", 0);
    }
};

bool isMono(const std::string& cameraFormat) {
    return cameraFormat.rfind("Mono", 0) == 0;
}

// The camera's pattern for a format: the static horizontal ramp for the mono formats (no mosaic), the
// format's own moving pattern otherwise.
void configure(ConversionCamera& camera, const std::string& cameraFormat) {
    if (camera.property("Camera/BayerMosaicParity") != DEVHUB_INVALID_HANDLE)
        camera.set("Camera/BayerMosaicParity", "-1");
    if (isMono(cameraFormat) && cameraFormat.find("Packed") == std::string::npos) {
        camera.set("Camera/TestMode", "15");
        camera.set("Camera/ChannelBitDepth", std::to_string(format(cameraFormat).depth));
    } else {
        camera.set("Camera/PixelFormat", cameraFormat);
    }
}

// The first frame of a freshly opened camera with the camera format and the destination given.
Frame firstFrame(const std::string& cameraFormat, const std::string& destination) {
    ConversionCamera camera;
    configure(camera, cameraFormat);
    camera.set("ImageDestination/PixelFormat", destination);
    return camera.acquire();
}

// A pixel in units of 8 bits: grey (v[0]), R G B, or Y U V.
struct Pixel {
    char kind;
    double v[3];
};
using Pixels = std::vector<Pixel>;

// Line pitch (of the first plane) of a default layout of the format at kWidth.
int defaultPitch(const Format& f) {
    const std::string name = f.name;
    if (name.find("Planar") != std::string::npos)
        return kWidth;
    if (name.rfind("Mono12Packed", 0) == 0 || name == "YUV411_UYYVYY_Packed")
        return kWidth * 3 / 2;
    if (name == "BGR101010Packed_V2" || name == "RGBx888Packed")
        return 4 * kWidth;
    const int sample = f.depth > 8 ? 2 : 1;
    if (f.kind == 'm' || f.kind == 'r')
        return sample * kWidth;
    if (f.chromaGroup == 2)
        return 2 * sample * kWidth;
    return 3 * sample * kWidth;
}

// The frame's pixels by the memory layout of its format.
Pixels decode(const Frame& frame, const Format& f) {
    const std::string name = f.name;
    const double unit = std::ldexp(1.0, 8 - f.depth);  // one sample step in units of 8 bits
    Pixels out;
    out.reserve(size_t(frame.width) * size_t(frame.height));
    for (int y = 0; y < frame.height; ++y) {
        const uint8_t* p = frame.at(0, y);
        for (int x = 0; x < frame.width; ++x) {
            Pixel px{f.kind == 'r' ? 'm' : f.kind, {0, 0, 0}};
            auto set3 = [&](double a, double b, double c) {
                px.v[0] = a * unit;
                px.v[1] = b * unit;
                px.v[2] = c * unit;
            };
            if (name == "Mono8" || name == "Raw") {
                px.v[0] = p[x];
            } else if (f.kind == 'm' && name.rfind("Mono12Packed", 0) == 0) {
                // Two pixels in three bytes; V1 keeps the low byte whole, V2 the high byte.
                const uint8_t* b = p + (x / 2) * 3;
                uint32_t v = 0;
                if (name == "Mono12Packed_V1")
                    v = x % 2 == 0 ? b[0] | (b[1] & 0x0F) << 8 : uint32_t(b[2]) << 4 | b[1] >> 4;
                else
                    v = x % 2 == 0 ? uint32_t(b[0]) << 4 | (b[1] & 0x0F) : uint32_t(b[2]) << 4 | b[1] >> 4;
                px.v[0] = v * unit;
            } else if (f.kind == 'm') {
                px.v[0] = frame.u16(0, y, x) * unit;
            } else if (name == "RGB888Packed") {
                set3(p[3 * x + 2], p[3 * x + 1], p[3 * x]);
            } else if (name == "BGR888Packed") {
                set3(p[3 * x], p[3 * x + 1], p[3 * x + 2]);
            } else if (name == "RGBx888Packed") {
                set3(p[4 * x + 2], p[4 * x + 1], p[4 * x]);
            } else if (name == "RGB888Planar" || name == "RGBx888Planar") {
                set3(frame.at(0, y)[x], frame.at(1, y)[x], frame.at(2, y)[x]);
            } else if (name == "BGR101010Packed_V2") {
                const uint32_t w = uint32_t(p[4 * x]) | uint32_t(p[4 * x + 1]) << 8 |
                                   uint32_t(p[4 * x + 2]) << 16 | uint32_t(p[4 * x + 3]) << 24;
                set3(w & 0x3FF, (w >> 10) & 0x3FF, (w >> 20) & 0x3FF);
            } else if (f.kind == 'c') {
                set3(frame.u16(0, y, 3 * x + 2), frame.u16(0, y, 3 * x + 1), frame.u16(0, y, 3 * x));
            } else if (name == "YUV422Planar") {
                set3(frame.at(0, y)[x], frame.at(1, y)[x / 2], frame.at(2, y)[x / 2]);
            } else if (name == "YUV411_UYYVYY_Packed") {
                const uint8_t* g = p + (x / 4) * 6;
                const int luma[4] = {1, 2, 4, 5};
                set3(g[luma[x % 4]], g[0], g[3]);
            } else {
                // Packed 4:2:2 and 4:4:4, 8 or 16-bit samples: positions of Y, U, V in the group.
                const bool uFirst = name.find("UYV") != std::string::npos;
                const int group = f.chromaGroup == 2 ? 4 : 3;
                const int first = (x / f.chromaGroup) * group;
                int yAt = 0, uAt = 1, vAt = f.chromaGroup == 2 ? 3 : 2;
                if (f.chromaGroup == 2) {
                    yAt = uFirst ? 1 + 2 * (x % 2) : 2 * (x % 2);
                    uAt = uFirst ? 0 : 1;
                    vAt = uFirst ? 2 : 3;
                } else if (uFirst) {
                    yAt = 1;
                    uAt = 0;
                }
                auto sample = [&](int i) { return f.depth > 8 ? frame.u16(0, y, first + i) : p[first + i]; };
                set3(sample(yAt), sample(uAt), sample(vAt));
            }
            out.push_back(px);
        }
    }
    return out;
}

double clamp8(double r) {
    return r > 255.0 ? 255.0 : (r < 0.0 ? 0.0 : r);
}
double luma(const double* rgb) {
    return rgb[0] * 0.299 + rgb[1] * 0.587 + rgb[2] * 0.114;
}

// The input pixel as the destination's kind should carry it.
Pixel expectedAs(const Pixel& in, char kind) {
    Pixel out{kind, {0, 0, 0}};
    if (kind == 'm') {
        out.v[0] = in.kind == 'c' ? luma(in.v) : in.v[0];
    } else if (kind == 'c') {
        if (in.kind == 'm') {
            out.v[0] = out.v[1] = out.v[2] = in.v[0];
        } else if (in.kind == 'c') {
            std::copy(in.v, in.v + 3, out.v);
        } else {
            const double u = in.v[1] - 128.0, v = in.v[2] - 128.0;
            out.v[0] = clamp8(in.v[0] + 1.140 * v);
            out.v[1] = clamp8(in.v[0] - 0.394 * u - 0.581 * v);
            out.v[2] = clamp8(in.v[0] + 2.032 * u);
        }
    } else {
        if (in.kind == 'm') {
            out.v[0] = in.v[0];
            out.v[1] = out.v[2] = 128.0;
        } else if (in.kind == 'y') {
            std::copy(in.v, in.v + 3, out.v);
        } else {
            out.v[0] = luma(in.v);
            out.v[1] = clamp8((in.v[2] - out.v[0]) * 0.492 + 128.0);
            out.v[2] = clamp8((in.v[0] - out.v[0]) * 0.877 + 128.0);
        }
    }
    return out;
}

// The largest difference, in units of 8 bits, allowed for a component of a delivered pixel: one step of the
// coarser of the two depths within a colour model; across models also the rounding of the conversion and
// of the narrowing before it (one step in each of Y and V gives about two in R).
double toleranceFor(const Format& in, const Format& out) {
    const double step = std::ldexp(1.0, 8 - std::min(in.depth, out.depth)) + 1e-9;
    const char inKind = in.kind == 'r' ? 'm' : in.kind;
    const bool sameModel = inKind == out.kind && (out.kind != 'y' || in.chromaGroup == out.chromaGroup);
    return sameModel ? step : 2 * step + 1.25;
}

// Largest difference found; the first pixel beyond the tolerance is reported.
double compare(const Pixels& input, const Pixels& output, const Format& in, const Format& out) {
    const double tolerance = toleranceFor(in, out);
    const int components = out.kind == 'm' ? 1 : 3;
    double worst = 0;
    bool reported = false;
    for (size_t i = 0; i < input.size() && i < output.size(); ++i) {
        Pixel want = expectedAs(input[i], out.kind);
        if (out.kind == 'y' && out.chromaGroup > 1) {
            // Pixels that share chroma carry the mean of theirs.
            const size_t first = i - i % size_t(out.chromaGroup);
            want.v[1] = want.v[2] = 0;
            for (size_t k = first; k < first + size_t(out.chromaGroup); ++k) {
                const Pixel each = expectedAs(input[k], out.kind);
                want.v[1] += each.v[1] / out.chromaGroup;
                want.v[2] += each.v[2] / out.chromaGroup;
            }
        }
        for (int c = 0; c < components; ++c) {
            const double d = std::fabs(want.v[c] - output[i].v[c]);
            worst = std::max(worst, d);
            if (d > tolerance && !reported) {
                ADD_FAILURE() << "pixel " << i % kWidth << "," << i / kWidth << " component " << c << ": "
                              << output[i].v[c] << " instead of " << want.v[c] << " (input " << input[i].v[0]
                              << " " << input[i].v[1] << " " << input[i].v[2] << ")";
                reported = true;
            }
        }
    }
    return worst;
}

// Checks the delivered frame's format, size and pitch; true when its pixels can be decoded.
bool hasLayout(const Frame& f, const Format& expected) {
    EXPECT_EQ(f.result, 0);
    EXPECT_EQ(f.pixelFormat, expected.value) << "expected " << expected.name;
    EXPECT_EQ(f.width, kWidth);
    EXPECT_EQ(f.height, kHeight);
    if (expected.kind == 'r') {
        // Raw has no line structure: the bytes of the camera's Mono8 buffer.
        EXPECT_EQ(f.bytes.size(), size_t(kWidth) * kHeight);
        return f.result == 0 && f.pixelFormat == expected.value && f.bytes.size() == size_t(kWidth) * kHeight;
    }
    EXPECT_EQ(f.linePitch, defaultPitch(expected));
    if (f.result != 0 || f.pixelFormat != expected.value || f.width != kWidth || f.height != kHeight ||
        f.linePitch < defaultPitch(expected))
        return false;
    const bool planar = std::string(expected.name).find("Planar") != std::string::npos;
    size_t end = size_t(f.linePitch) * kHeight;
    if (planar) {
        for (int c = 1; c < 3; ++c)
            end = std::max(end, size_t(f.channelOffset[c]) + size_t(f.channelPitch[c]) * kHeight);
    }
    EXPECT_GE(f.bytes.size(), end) << expected.name;
    return f.bytes.size() >= end;
}

// The camera's ramp rule, written out: value at ramp position p of a ramp of length L at n bits.
uint32_t rampValue(int p, int L, int n) {
    const int64_t a = p - p % kBarWidth;
    return uint32_t(std::min<int64_t>((a << n) / L, (int64_t(1) << n) - 1));
}

// The cases open the camera afresh where they need its first frame.
class FormatConversionTest : public SharedSessionTest {};

// The camera formats: every mono format, and the colour ones of each family and sample depth.
const char* const kCameraFormats[] = {"Mono8",
                                      "Mono10",
                                      "Mono12",
                                      "Mono14",
                                      "Mono16",
                                      "Mono12Packed_V1",
                                      "Mono12Packed_V2",
                                      "RGB888Packed",
                                      "BGR888Packed",
                                      "RGBx888Planar",
                                      "RGB121212Packed",
                                      "BGR101010Packed_V2",
                                      "YUV422Packed",
                                      "YUV444Packed",
                                      "YUV444_UYV_10Packed",
                                      "YUV411_UYYVYY_Packed",
                                      "YUV422Planar"};

const char* const kDestinations[] = {"Mono8",
                                     "Mono10",
                                     "Mono12",
                                     "Mono16",
                                     "Mono12Packed_V1",
                                     "Mono12Packed_V2",
                                     "RGB888Packed",
                                     "BGR888Packed",
                                     "RGBx888Packed",
                                     "RGB888Planar",
                                     "RGB161616Packed",
                                     "BGR101010Packed_V2",
                                     "YUV422Packed",
                                     "YUV422_UYVYPacked",
                                     "YUV444Packed",
                                     "YUV444_UYVPacked",
                                     "YUV444_10Packed",
                                     "YUV422Planar",
                                     "Auto",
                                     "Raw"};

// The camera's own image (destination "Auto") against the rules of its pattern where the test knows them.
void checkKnownPattern(const Pixels& reference, const Format& camera) {
    const std::string name = camera.name;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const Pixel& px = reference[size_t(y) * kWidth + size_t(x)];
            const double unit = std::ldexp(1.0, 8 - camera.depth);
            if (camera.kind == 'm') {
                // The horizontal ramps from 0, without border.
                const uint32_t want = rampValue(x, kWidth, camera.depth);
                ASSERT_EQ(px.v[0], want * unit) << x << "," << y;
            } else if (camera.kind == 'y' && camera.chromaGroup == 1) {
                // The 4:4:4 ramps: a red, a green, a blue and a grey band, converted pixel by pixel.
                const int band = std::min(y / (kHeight / 4), 3);
                const double v = rampValue(x, kWidth, camera.depth);
                const double m = std::ldexp(1.0, camera.depth) - 1;
                const double o = std::ldexp(1.0, camera.depth - 1) + 0.5;
                const double r = band == 0 || band == 3 ? v : 0, g = band == 1 || band == 3 ? v : 0,
                             b = band == 2 || band == 3 ? v : 0;
                auto clampN = [m](double q) { return std::trunc(q > m ? m : (q < 0 ? 0 : q)); };
                const double Y = clampN((r * 0.299 + g * 0.587) + b * 0.114);
                ASSERT_EQ(px.v[0], Y * unit) << x << "," << y;
                ASSERT_EQ(px.v[1], clampN((b - Y) * 0.492 + o) * unit) << x << "," << y;
                ASSERT_EQ(px.v[2], clampN((r - Y) * 0.877 + o) * unit) << x << "," << y;
            }
        }
    }
}

// One case of the matrix: the delivered frame against the camera's own.
void checkDelivered(const Frame& own, const Pixels& reference, const Format& camera, const std::string& d,
                    const Frame& delivered) {
    SCOPED_TRACE("destination " + d);
    const Format& wanted = d == "Auto" || d == "Raw" ? camera : format(d);
    if (!hasLayout(delivered, wanted))
        return;
    if (d == "Auto" || d == "Raw") {
        EXPECT_EQ(delivered.bytes, own.bytes);
        return;
    }
    compare(reference, decode(delivered, wanted), camera, wanted);
}

// The mono ramps do not move: one camera serves every destination.
TEST_F(FormatConversionTest, MonoRampsAreDeliveredInEveryDestinationFormat) {
    for (const char* cameraName : kCameraFormats) {
        if (!isMono(cameraName))
            continue;
        const Format& camera = format(cameraName);
        SCOPED_TRACE(std::string("camera ") + cameraName);
        ConversionCamera device;
        configure(device, cameraName);
        const Frame own = device.acquire();
        ASSERT_TRUE(hasLayout(own, camera));
        const Pixels reference = decode(own, camera);
        checkKnownPattern(reference, camera);
        for (const char* destination : kDestinations) {
            device.set("ImageDestination/PixelFormat", destination);
            checkDelivered(own, reference, camera, destination, device.acquire());
        }
    }
}

// The colour patterns move from frame to frame: each destination gets the first frame of a freshly opened
// camera, which is the frame the camera's own format showed.
TEST_F(FormatConversionTest, ColourPatternsAreDeliveredInEveryDestinationFormat) {
    Pixels rgbPicture;
    for (const char* cameraName : kCameraFormats) {
        if (isMono(cameraName))
            continue;
        const Format& camera = format(cameraName);
        SCOPED_TRACE(std::string("camera ") + cameraName);
        const Frame own = firstFrame(cameraName, "Auto");
        ASSERT_TRUE(hasLayout(own, camera));
        const Pixels reference = decode(own, camera);
        checkKnownPattern(reference, camera);
        // The moving colour picture starts at the same place in every RGB format.
        if (camera.kind == 'c') {
            if (rgbPicture.empty())
                rgbPicture = reference;
            compare(rgbPicture, reference, format("RGB888Packed"), camera);
        }
        for (const char* destination : kDestinations)
            checkDelivered(own, reference, camera, destination, firstFrame(cameraName, destination));
    }
}

// A camera sending Raw: the converter does not take Raw, so the image passes unconverted whatever is asked.
TEST_F(FormatConversionTest, RawCameraImagesPassUnconverted) {
    const Frame own = firstFrame("Raw", "Auto");
    ASSERT_TRUE(hasLayout(own, format("Raw")));
    for (const char* destination : {"Mono16", "RGB888Packed", "YUV422Packed", "Mono12Packed_V2"}) {
        SCOPED_TRACE(destination);
        const Frame delivered = firstFrame("Raw", destination);
        ASSERT_TRUE(hasLayout(delivered, format("Raw")));
        EXPECT_EQ(delivered.bytes, own.bytes);
    }
}

// Mono32 and YUV444Planar are no destinations: the device manager refuses them and the values the
// destination numbering leaves out, and the setting keeps its value.
TEST_F(FormatConversionTest, FormatsThatAreNoDestinationAreRefusedWhenWritten) {
    ConversionCamera camera;
    camera.set("ImageDestination/PixelFormat", "Mono16");
    for (const char* text : {"YUV444Planar", "Mono32", "11", "12", "31", "-1"}) {
        SCOPED_TRACE(text);
        EXPECT_NE(camera.write("ImageDestination/PixelFormat", text), 0);
        EXPECT_EQ(readString(camera.property("ImageDestination/PixelFormat")), "Mono16");
    }
    camera.set("Camera/PixelFormat", "Mono12");
    const Frame f = camera.acquire();
    EXPECT_TRUE(hasLayout(f, format("Mono16")));
}

// An image directory whose file changes between the request's preparation and its capture: the request was
// prepared for a 24-bit file (RGB888Packed, which turns into BGR888Packed in place), the camera then reads
// an 8-bit file (Mono8, which needs a buffer three times as large). The grey image must arrive whole.
TEST_F(FormatConversionTest, AnImageArrivingInAnotherFormatThanPreparedIsConvertedIntoABufferOfItsOwn) {
    const fs::path dir = folder() / "images";
    fs::create_directories(dir);
    constexpr int W = 40, H = 30;
    auto bmp = [&](int bits) {
        const int pitch = (W * bits / 8 + 3) / 4 * 4;
        const int palette = bits == 8 ? 1024 : 0;
        std::vector<uint8_t> b(size_t(54 + palette + pitch * H), 0);
        auto put32 = [&](size_t at, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[at + size_t(i)] = uint8_t(v >> (8 * i));
        };
        b[0] = 'B';
        b[1] = 'M';
        put32(2, uint32_t(b.size()));
        put32(10, uint32_t(54 + palette));
        put32(14, 40);
        put32(18, W);
        put32(22, H);
        b[26] = 1;
        b[28] = uint8_t(bits);
        for (int i = 0; i < palette / 4; ++i)
            b[size_t(54 + 4 * i)] = b[size_t(55 + 4 * i)] = b[size_t(56 + 4 * i)] = uint8_t(i);  // grey
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W * bits / 8; ++x)
                b[size_t(54 + palette + y * pitch + x)] = uint8_t(3 * x + y);
        }
        // Written beside the directory and renamed into it, so that the camera reads one file or the other
        // whole.
        const fs::path next = folder() / "next.bmp";
        std::ofstream(next, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), long(b.size()));
        fs::rename(next, dir / "a.bmp");
    };
    bmp(24);
    ConversionCamera camera;
    camera.set("Camera/TestMode", "ImageDirectory");
    camera.set("Camera/ImageDirectory", dir.string());
    camera.set("Camera/ImageType", "7");
    camera.set("Camera/AoiMode", "Full");
    camera.set("ImageDestination/PixelFormat", "BGR888Packed");
    // The first request holds the camera in its frame wait long enough for the file to change before the
    // second one, prepared for the 24-bit file, is captured.
    camera.set("Camera/FrameDelay_us", "1500000");
    ASSERT_GE(camera.send(), 0);
    ASSERT_GE(camera.send(), 0);
    bmp(8);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("request " + std::to_string(k));
        const int32_t number = camera.waitFor(kWait_ms);
        ASSERT_GE(number, 0);
        const Frame f = camera.read(number);
        EXPECT_EQ(camera.unlock(number), 0);
        EXPECT_EQ(f.result, 0);
        ASSERT_EQ(f.pixelFormat, format("BGR888Packed").value);
        ASSERT_EQ(f.width, W);
        ASSERT_EQ(f.height, H);
        ASSERT_GE(f.linePitch, 3 * W);
        ASSERT_GE(f.bytes.size(), size_t(f.linePitch) * H);
        // Whichever file the camera read: R, G, B from the 24-bit file's B, G, R bytes, or its grey index.
        const bool grey = f.at(0, 0)[0] == f.at(0, 0)[1] && f.at(0, 0)[1] == f.at(0, 0)[2];
        if (k == 1) {
            EXPECT_TRUE(grey) << "the second request must see the 8-bit file";
        }
        for (int y = 0; y < H; ++y) {
            const int fileLine = H - 1 - y;
            for (int x = 0; x < W; ++x) {
                const uint8_t* p = f.at(0, y) + 3 * x;
                for (int c = 0; c < 3; ++c) {
                    const uint8_t want =
                        grey ? uint8_t(3 * x + fileLine) : uint8_t(3 * (3 * x + 2 - c) + fileLine);
                    ASSERT_EQ(p[c], want) << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

// Runs the capture tool for one frame of a freshly opened camera; returns the file it wrote.
std::string captureWithTool(const fs::path& folder, const std::string& cameraFormat,
                            const std::string& destination) {
    std::vector<std::string> arguments = {"device=" + std::string(kSerial),
                                          "live=1",
                                          "frames=1",
                                          "Camera/Aoi/W=" + std::to_string(kWidth),
                                          "Camera/Aoi/H=" + std::to_string(kHeight),
                                          "Camera/TestImageBarWidth=" + std::to_string(kBarWidth),
                                          "Camera/FrameDelay_us=0",
                                          "Camera/BayerMosaicParity=-1"};
    if (isMono(cameraFormat) && cameraFormat.find("Packed") == std::string::npos) {
        arguments.push_back("Camera/TestMode=15");
        arguments.push_back("Camera/ChannelBitDepth=" + std::to_string(format(cameraFormat).depth));
    } else {
        arguments.push_back("Camera/PixelFormat=" + cameraFormat);
    }
    arguments.push_back("ImageDestination/PixelFormat=" + destination);
    const ToolRun run = runTool(arguments, folder / ("tool-" + cameraFormat + "-" + destination));
    EXPECT_EQ(run.exitCode, kExitOk) << run.err;
    if (run.files.empty()) {
        ADD_FAILURE() << "no file written";
        return {};
    }
    return bytesOfFile(run.files.front());
}

// The tool's files against the frame the device manager delivers for the same case: PGM at the
// destination's depth, PPM in R, G, B order whether the image was packed or planar, and a raw dump whose
// header names the destination format and whose data are the delivered bytes.
TEST_F(FormatConversionTest, TheCaptureToolWritesTheConvertedImages) {
    const struct {
        const char* camera;
        const char* destination;
        const char* magic;  // "" for a raw dump
        int maxval;
    } cases[] = {{"Mono12", "Mono16", "P5", 65535},
                 {"Mono16", "Mono8", "P5", 255},
                 {"RGBx888Planar", "Mono8", "P5", 255},
                 {"YUV444Packed", "RGB888Packed", "P6", 255},
                 {"YUV422Packed", "BGR888Packed", "P6", 255},
                 {"RGB888Packed", "RGB888Planar", "P6", 255},
                 {"Mono8", "YUV422Packed", "", 0},
                 {"RGB888Packed", "Mono12Packed_V2", "", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.camera) + " to " + c.destination);
        const Format& wanted = format(c.destination);
        const Frame frame = firstFrame(c.camera, c.destination);
        ASSERT_TRUE(hasLayout(frame, wanted));
        const Pixels pixels = decode(frame, wanted);
        const std::string file = captureWithTool(folder(), c.camera, c.destination);
        if (*c.magic == '\0') {
            const std::string named =
                "PixelFormat: " + std::string(c.destination) + " (" + std::to_string(wanted.value) + ")\n";
            EXPECT_NE(file.find(named), std::string::npos) << file.substr(0, 200);
            const size_t data = file.find("\n\n");
            ASSERT_NE(data, std::string::npos);
            EXPECT_EQ(file.substr(data + 2), std::string(frame.bytes.begin(), frame.bytes.end()));
            continue;
        }
        const CapturedImage image = parseCapturedImage(file);
        EXPECT_EQ(image.kind, std::string(c.magic) == "P6" ? 'c' : 'g');
        EXPECT_EQ(image.width, kWidth);
        EXPECT_EQ(image.height, kHeight);
        EXPECT_EQ(image.maxval, c.maxval);
        const int components = image.kind == 'c' ? 3 : 1;
        const size_t sampleBytes = image.maxval > 255 ? 2 : 1;
        EXPECT_EQ(image.data.size(),
                  size_t(image.width) * size_t(image.height) * size_t(components) * sampleBytes);
        ASSERT_EQ(image.data.size(), pixels.size() * size_t(components) * sampleBytes);
        const double scale = std::ldexp(1.0, 8 - wanted.depth);  // decoded pixels are in units of 8 bits
        for (size_t i = 0; i < pixels.size(); ++i) {
            const int x = int(i % kWidth), y = int(i / kWidth);
            for (int k = 0; k < components; ++k)
                ASSERT_EQ(uint32_t(image.sample(x, y, k)), uint32_t(pixels[i].v[k] / scale))
                    << "pixel " << i << " component " << k;
        }
        if (std::string(c.camera) == "Mono12") {
            // The 12-bit ramp shifted up by four.
            for (int x = 0; x < kWidth; ++x)
                ASSERT_EQ(uint32_t(image.sample(x, 0)), rampValue(x, kWidth, 12) << 4) << x;
        }
    }
}

const char* const kThreadRoutes[][2] = {{"RGB888Packed", "YUV422Packed"},
                                        {"YUV444_UYV_10Packed", "RGB888Packed"},
                                        {"Mono12", "RGB888Planar"},
                                        {"YUV422Packed", "Mono16"},
                                        {"BGR101010Packed_V2", "RGB161616Packed"},
                                        {"YUV411_UYYVYY_Packed", "BGR888Packed"},
                                        {"RGBx888Planar", "YUV444Packed"}};
constexpr const char* kRoutesOutVariable = "KZ_E2E_ROUTES_OUT";

// The child side of the test below: the delivered bytes of a few routes, written to the file that
// KZ_E2E_ROUTES_OUT names.
TEST_F(FormatConversionTest, DISABLED_RoutesOfOneProcess) {
    const char* out = std::getenv(kRoutesOutVariable);
    ASSERT_NE(out, nullptr);
    std::ofstream file(out, std::ios::binary);
    for (const auto& route : kThreadRoutes) {
        const Frame f = firstFrame(route[0], route[1]);
        EXPECT_TRUE(hasLayout(f, format(route[1]))) << route[0] << " to " << route[1];
        file << route[0] << " " << route[1] << " " << f.pixelFormat << " " << f.bytes.size() << "\n";
        file.write(reinterpret_cast<const char*>(f.bytes.data()), long(f.bytes.size()));
    }
}

// The team size of the converters' parallel loops is fixed per thread: the driver runs them on its own
// threads, which take it from OMP_NUM_THREADS, not from omp_set_num_threads in the test's thread. So the
// routes run in two children of this test binary, one with one thread and one with eight.
TEST_F(FormatConversionTest, RoutesGiveTheSameBytesAtOneAndAtEightOpenMPThreads) {
    std::string results[2];
    const int threads[2] = {1, 8};
    for (int i = 0; i < 2; ++i) {
        const fs::path out = folder() / ("routes-" + std::to_string(threads[i]));
        runDisabledTestInChild("FormatConversionTest", "RoutesOfOneProcess",
                               {"OMP_NUM_THREADS=" + std::to_string(threads[i]),
                                std::string(kRoutesOutVariable) + "=" + out.string()});
        if (HasFatalFailure())
            return;
        std::ifstream file(out, std::ios::binary);
        std::stringstream bytes;
        bytes << file.rdbuf();
        results[i] = bytes.str();
    }
    EXPECT_GT(results[0].size(), sizeof kThreadRoutes / sizeof kThreadRoutes[0] * size_t(kWidth) * kHeight);
    EXPECT_TRUE(results[0] == results[1]) << "the routes' bytes differ between one and eight threads";
}

}  // namespace
