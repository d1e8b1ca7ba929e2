// The video path's features as a consumer meets them by name: Aravis's GenApi evaluator on the description a
// colour camera (sensor type 71) serves, through the firmware's register entry points, with the effect read
// back at the simulated LUT and colour converter.
#include <arv.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "firmware/core/ColorTransCtrlManager.h"
#include "firmware/core/CustomCommandManager.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/tests/AravisOverCopy.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace color = fw::color;
// Used twice: as the firmware's stream format and as the format of the frame given to the
// converter, which have to agree.
constexpr std::uint32_t kRGB8 = 0x02180014;

// Brings up one simulated camera with sensor type 71 and an Aravis port on top of it. The helpers
// reach features by name and report a GError as a non-fatal failure, so a test runs on and may
// show several errors at once.
class VideoPathFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        const std::uint8_t type71[10] = {71, 0, 1, 0, 0, 0, 0, 0, 0, 0};  // colour mode 1
        // The sensor type has to be in the EEPROM before create(), so that the camera is built as
        // the colour model the tests expect.
        std::memcpy(rig.camera().i2c().sensorEeprom().bytes(), type71, sizeof type71);
        ASSERT_EQ(0, camera.create());
        ASSERT_EQ(0, camera.fw.fn<decltype(GetDescriptionFile)>("GetDescriptionFile")(&fwtest::g_info));
        fwtest::g_camera = &camera;
        // Only the address matters, as a handle for the port; being static, it outlives every
        // fixture.
        static int port = 0;
        aravis = std::make_unique<gentl::AravisPort>(api, &port);
    }
    void TearDown() override {
        // Reverse order of SetUp: the Aravis port goes while the camera and the global pointer to
        // it are still there.
        aravis.reset();
        fwtest::g_camera = nullptr;
        camera.destroy();
    }
    ArvDevice* dev() { return aravis->device(); }
    // Takes over the error and frees it, so callers must not use their pointer afterwards. A null
    // error passes and needs no freeing.
    void expectNoError(GError* error, const char* name) {
        EXPECT_EQ(nullptr, error) << name << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    double real(const char* name) {
        GError* error = nullptr;
        const double v = arv_device_get_float_feature_value(dev(), name, &error);
        expectNoError(error, name);
        return v;
    }
    void setReal(const char* name, double v) {
        GError* error = nullptr;
        arv_device_set_float_feature_value(dev(), name, v, &error);
        expectNoError(error, name);
    }
    void choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        expectNoError(error, name);
    }
    void setBool(const char* name, bool on) {
        GError* error = nullptr;
        arv_device_set_boolean_feature_value(dev(), name, on, &error);
        expectNoError(error, name);
    }
    std::int64_t integer(const char* name) {
        GError* error = nullptr;
        const std::int64_t v = arv_device_get_integer_feature_value(dev(), name, &error);
        expectNoError(error, name);
        return v;
    }
    bool implemented(const char* name) {
        GError* error = nullptr;
        const bool v = arv_device_is_feature_implemented(dev(), name, &error);
        expectNoError(error, name);
        return v;
    }
    // Gives the selector entry for row r and column c, such as "Gain02" for the first row's third
    // gain.
    static std::string gain(int r, int c) { return "Gain" + std::to_string(r) + std::to_string(c); }

    fwtest::ManualMachineTime manual;
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
    const gentl::GenTLFunctions api = fwtest::portOverTheCopy();  // the adapter keeps a pointer to it
    // Declared after api, and so destroyed before it, because the adapter keeps using those
    // functions.
    std::unique_ptr<gentl::AravisPort> aravis;
};

TEST_F(VideoPathFeatures, TheColourTransformationByName) {
    for (const char* f : {"ColorTransformationEnable", "ColorTransformationValueSelector", "ColorTransformationValue",
                          "kzCustomCommandBuffer", "kzCustomCommandInterpreterVersionMajor"})
        EXPECT_TRUE(implemented(f)) << f;
    EXPECT_EQ(2, integer("kzCustomCommandInterpreterVersionMajor"));
    EXPECT_EQ(0, integer("kzCustomCommandInterpreterVersionMinor"));
    EXPECT_DOUBLE_EQ(4095.0 / 64, real("kzColorTransformationGainMax"));
    EXPECT_DOUBLE_EQ(-4095.0 / 64, real("kzColorTransformationGainMin"));

    // The nine gains: OpenCV's product of the output conversion and type 71's default, its row sums above 1.
    const cv::Matx33d conversion(3.22803, -1.66545, -0.505357, -1.00818, 1.97372, 0.0344593, 0.0741072, -0.235873,
                                 1.44747);
    const cv::Matx33d type71(0.55082, 0.40663, 0.00463, 0.0935, 1.09294, -0.18989, 0.05683, -0.34555, 1.12787);
    // The top left gain is 3.22803 * 0.55082 - 1.66545 * 0.0935 - 0.505357 * 0.05683, about
    // 1.5936. The first row adds up to about 1.022, so scaling rows down to 1 would be noticed.
    const cv::Matx33d product = conversion * type71;
    for (int r = 0; r < 3; ++r) {
        EXPECT_GT(product(r, 0) + product(r, 1) + product(r, 2), 1.0) << r;  // unscaled
        for (int c = 0; c < 3; ++c) {
            // ColorTransformationValue stands for whichever gain is selected, so the selector has
            // to be set before each read or write.
            choose("ColorTransformationValueSelector", gain(r, c).c_str());
            EXPECT_NEAR(product(r, c), real("ColorTransformationValue"), 1e-6) << r << c;
        }
    }

    // Gains that swap R and B: the converter's rows and an RGB8 frame show R and B swapped.
    ASSERT_EQ(0, camera.fw.fn<std::int32_t(std::uint32_t)>("setVideoStreamFormat")(kRGB8));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            choose("ColorTransformationValueSelector", gain(r, c).c_str());
            // r + c == 2 picks (0,2), (1,1) and (2,0): R and B trade places and G keeps its own.
            setReal("ColorTransformationValue", r + c == 2 ? 1.0 : 0.0);
        }
    kz::sim::VideoStreamCore& video = rig.camera().videoStream();
    EXPECT_EQ((std::vector<double>{0, 0, 1, 0}), video.row(0));
    EXPECT_EQ((std::vector<double>{1, 0, 0, 0}), video.row(2));
    kz::sim::FrameFormat rgb;
    rgb.width = 5;
    rgb.height = 2;
    rgb.pixelFormat = kRGB8;
    // Three bytes per pixel and no padding, so the second line starts at byte 15.
    std::vector<std::uint8_t> image(5 * 2 * 3);
    video.apply(rgb, 9, image);
    // In the top line B equals R, both x + 9, so a swap cannot be seen there. That is why the
    // checks below go to y 1.
    EXPECT_EQ((std::vector<std::uint8_t>{9, 9, 9, 10, 9, 10}),
              std::vector<std::uint8_t>(image.begin(), image.begin() + 6));
    EXPECT_EQ(10u, image[3 * 5]);  // x 0, y 1: B = x + y + 9 first, R = x + 9 last
    EXPECT_EQ(10u, image[3 * 5 + 1]);
    EXPECT_EQ(9u, image[3 * 5 + 2]);
    setBool("ColorTransformationEnable", false);
    video.apply(rgb, 9, image);
    EXPECT_EQ(9u, image[3 * 5]);  // plain: R = x + 9 first
    EXPECT_EQ(10u, image[3 * 5 + 2]);
    // Switching off and on keeps the gains: the 1 expected in row 0 below is still the one from
    // the swap.
    setBool("ColorTransformationEnable", true);

    // Raw floats beyond Aravis's checks: NaN counts as 0, 1e30 is clamped to the gain maximum.
    const float raw[2] = {std::numeric_limits<float>::quiet_NaN(), 1e30f};
    // Eight bytes cover the first two gains only; the third is not written.
    EXPECT_EQ(0u, camera.write(fw::reg::kAdvRw + color::kGains, raw, sizeof raw));
    // The maximum 63.984375 is first cut to four decimals, 63.9843, and then down to a multiple of
    // 1/4096, which gives 262079 / 4096, about 63.98413.
    const double gMax = std::trunc(std::trunc(4095.0 / 64 * 10000) / 10000 * 4096) / 4096;
    EXPECT_EQ((std::vector<double>{0, gMax, 1, 0}), video.row(0)) << rig.camera().dumpText();
}

TEST_F(VideoPathFeatures, GammaByName) {
    setBool("kzGammaEnable", true);
    choose("kzGammaSelector", "kzUser");
    setReal("Gamma", 2.2);
    // The register holds the gamma times 1000.
    EXPECT_EQ(2200u, camera.read32(0x1020688));
    kz::sim::LutCore& lut = rig.camera().lut();
    EXPECT_EQ(1u, lut.control());
    // The table maps inputs 0 to 2047 onto 0 to 511. For 1024 the curve gives about 111.33, and
    // adding 0.5 before the cast rounds it to the nearest integer, 111.
    EXPECT_EQ(static_cast<std::uint32_t>(std::pow(1024 / 2047.0, 2.2) * 511 + 0.5), lut.entry(0, 1024));
    choose("kzGammaSelector", "kzSRGB");
    // The sRGB curve is checked at its two ends, where the smallest input gives 0 and the largest
    // the full 511.
    EXPECT_EQ(0u, lut.entry(1, 0));
    EXPECT_EQ(511u, lut.entry(1, 2047));
    setBool("kzGammaEnable", false);
    EXPECT_EQ(0u, lut.control());
}

}  // namespace
