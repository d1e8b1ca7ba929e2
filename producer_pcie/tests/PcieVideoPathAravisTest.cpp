// The camera's video path as a consumer meets it through the producer: gamma and the colour transformation
// set by name through Aravis's evaluator on the remote port, and their effect on the frames that the consumer
// harness takes from the data stream, against references written here. The sensor's frames are its ramp:
// pixel (x, y) of frame f is (x + y + f) mod 256, and in RGB8 (x + f, y + f, x + y + f) mod 256.

#include <arv.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "PcieFirmwareFrames.h"

namespace {

constexpr uint64_t kMono8 = 0x01080001, kRGB8 = 0x02180014;
constexpr size_t kFramesPerCase = 2;

// The LUT's 9-bit value for an 8-bit pixel (index 8p), delivered as its top 8 bits.
uint8_t gamma22(uint32_t p) {
    return static_cast<uint8_t>(static_cast<uint32_t>(std::pow(8.0 * p / 2047, 2.2) * 511 + 0.5) >> 1);
}

std::string gain(int r, int c) {
    return "Gain" + std::to_string(r) + std::to_string(c);
}

class PcieVideoPathAravis : public PcieFirmwareFrames {
protected:
    // Frames of one setting: each of its pixels against `expected(x, y, f)` (Mono8) or its three bytes
    // (RGB8); the number of pixels that differ.
    template <class Expected>
    void expectFrames(uint64_t pixelFormat, Expected expected, const char* what) {
        startFrames();
        const std::vector<Taken> frames = takeFrames(kFramesPerCase);
        stopFrames();
        ASSERT_EQ(kFramesPerCase, frames.size()) << what;
        for (const Taken& frame : frames) {
            const gentl::Frame& facts = frame.facts;
            ASSERT_FALSE(facts.incomplete) << what;
            ASSERT_EQ(pixelFormat, facts.pixelFormat) << what;
            const size_t channels = bytesPerPixel(pixelFormat);
            ASSERT_EQ(facts.width * facts.height * channels, frame.image.size()) << what;
            size_t wrong = 0;
            for (size_t y = 0; y < facts.height; ++y)
                for (size_t x = 0; x < facts.width; ++x) {
                    const std::vector<uint8_t> want =
                        expected(static_cast<uint32_t>(x), static_cast<uint32_t>(y),
                                 static_cast<uint32_t>(facts.frameId));
                    const uint8_t* got = frame.image.data() + (y * facts.width + x) * channels;
                    wrong += !std::equal(want.begin(), want.end(), got);
                }
            EXPECT_EQ(0u, wrong) << what << ", frame " << facts.frameId << " of " << facts.width << "x"
                                 << facts.height;
        }
    }
};

TEST_F(PcieVideoPathAravis, GammaShapesTheDeliveredMono8Ramp) {
    choose("PixelFormat", "Mono8");
    setFloat("Gamma", 2.2);
    EXPECT_NEAR(2.2, getFloat("Gamma"), 1e-9);
    const kz::sim::LutCore& lut = camera().lut();
    struct Case {
        const char* what;
        bool enable;
        const char* selector;
    };
    const Case cases[] = {
        {"kzUser 2.2", true, "kzUser"}, {"kzSRGB", true, "kzSRGB"}, {"disabled", false, "kzUser"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        choose("kzGammaSelector", c.selector);
        flag("kzGammaEnable", c.enable);
        const bool user = std::string(c.selector) == "kzUser";
        expectFrames(
            kMono8,
            [&](uint32_t x, uint32_t y, uint32_t f) -> std::vector<uint8_t> {
                const uint32_t p = (x + y + f) & 0xFF;
                if (!c.enable)
                    return {static_cast<uint8_t>(p)};
                if (user)
                    return {gamma22(p)};
                return {static_cast<uint8_t>(lut.entry(0, 8 * p) >> 1)};
            },
            c.what);
        if (c.enable && !user) {
            for (unsigned copy = 0; copy < 2; ++copy) {
                EXPECT_EQ(0u, lut.entry(copy, 0)) << copy;
                EXPECT_EQ(511u, lut.entry(copy, 2047)) << copy;
            }
        }
    }
}

// A colour camera: sensor board type 71 in colour mode 1.
class PcieColourVideoPathAravis : public PcieVideoPathAravis {
protected:
    void SetUp() override {
        setUpCamera(0xA2, kFramePeriodNs, [](kz::sim::QuillCamera& camera) {
            const uint8_t type71[10] = {71, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            std::memcpy(camera.i2c().sensorEeprom().bytes(), type71, sizeof type71);
        });
    }
    // Bytes written at a register of the description, past Aravis's checks, as any consumer may write them.
    void writeRaw(const char* registerNode, const void* bytes, size_t size) {
        ArvGcNode* node = arv_gc_get_node(genicam(), registerNode);
        ASSERT_TRUE(node && ARV_IS_GC_REGISTER(node)) << registerNode;
        GError* error = nullptr;
        const uint64_t address = arv_gc_register_get_address(ARV_GC_REGISTER(node), &error);
        ASSERT_TRUE(ok(error, registerNode));
        ASSERT_EQ(GC_ERR_SUCCESS, GCWritePort(harness_->remotePort(), address, bytes, &size))
            << lastErrorText();
    }
    void setGains(const cv::Matx33d& m) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) {
                choose("ColorTransformationValueSelector", gain(r, c).c_str());
                setFloat("ColorTransformationValue", m(r, c));
            }
    }
};

TEST_F(PcieColourVideoPathAravis, TheColourTransformationChangesTheDeliveredRGB8Frames) {
    // The nine gains: OpenCV's product of the output conversion and type 71's default, its row sums above 1.
    const cv::Matx33d conversion(3.22803, -1.66545, -0.505357, -1.00818, 1.97372, 0.0344593, 0.0741072,
                                 -0.235873, 1.44747);
    const cv::Matx33d type71(0.55082, 0.40663, 0.00463, 0.0935, 1.09294, -0.18989, 0.05683, -0.34555,
                             1.12787);
    const cv::Matx33d product = conversion * type71;
    for (int r = 0; r < 3; ++r) {
        EXPECT_GT(product(r, 0) + product(r, 1) + product(r, 2), 1.0) << r;  // unscaled
        for (int c = 0; c < 3; ++c) {
            choose("ColorTransformationValueSelector", gain(r, c).c_str());
            EXPECT_NEAR(product(r, c), getFloat("ColorTransformationValue"), 1e-6) << r << c;
        }
    }

    // The unknown sensor reports no colour filter, so the sensor layer hides the colour formats from
    // PixelFormat's entries; the packer makes RGB8 all the same, and a consumer may write its code at the
    // register.
    uint32_t rgb8 = kRGB8;
    writeRaw("PixelFormatReg", &rgb8, sizeof rgb8);
    EXPECT_EQ("RGB8", chosen("PixelFormat"));
    EXPECT_TRUE(flag("ColorTransformationEnable"));
    auto plain = [](uint32_t x, uint32_t y, uint32_t f) -> std::vector<uint8_t> {
        return {static_cast<uint8_t>(x + f), static_cast<uint8_t>(y + f), static_cast<uint8_t>(x + y + f)};
    };
    setGains(cv::Matx33d::eye());
    expectFrames(kRGB8, plain, "identity");
    setGains(cv::Matx33d(0, 0, 1, 0, 1, 0, 1, 0, 0));
    expectFrames(
        kRGB8,
        [](uint32_t x, uint32_t y, uint32_t f) -> std::vector<uint8_t> {
            return {static_cast<uint8_t>(x + y + f), static_cast<uint8_t>(y + f),
                    static_cast<uint8_t>(x + f)};
        },
        "R and B swapped");
    flag("ColorTransformationEnable", false);
    expectFrames(kRGB8, plain, "disabled");
    flag("ColorTransformationEnable", true);

    // Raw floats: NaN counts as 0, 1e30 is clamped to the gain maximum (Gain00 and Gain01 side by side).
    choose("ColorTransformationValueSelector", "Gain00");
    const float raw[2] = {std::numeric_limits<float>::quiet_NaN(), 1e30f};
    writeRaw("ColorTransformationValueReg", raw, sizeof raw);
    const double gMax = std::trunc(std::trunc(4095.0 / 64 * 10000) / 10000 * 4096) / 4096;
    EXPECT_DOUBLE_EQ(4095.0 / 64, getFloat("kzColorTransformationGainMax"));
    EXPECT_EQ((std::vector<double>{0, gMax, 1, 0}), camera().videoStream().row(0)) << camera().dumpText();
}

}  // namespace
