// The virtual camera's Bayer test images as an application receives them through the device manager:
// demosaiced into the colour format the destination asks for, and white-balanced by a one-frame
// calibration.
#include "tests/e2e/E2eCamera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace e2e;

constexpr int32_t kRGBx888Packed = 3;
constexpr int32_t kRGB888Packed = 9;

// Each case opens the camera afresh: a calibration must not reach the next case.
class BayerColourTest : public SharedSessionTest {
protected:
    void SetUp() override {
        camera_ = std::make_unique<Camera>();
        set("Camera/FrameDelay_us", "1000");
    }
    void TearDown() override { camera_.reset(); }

    HOBJ property(const std::string& path) const {
        const HOBJ p = camera_->property(path);
        EXPECT_NE(p, DEVHUB_INVALID_HANDLE) << path;
        return p;
    }
    void set(const std::string& path, const std::string& value) const { camera_->set(path, value); }
    Frame acquire() const { return camera_->acquire(); }

    // The largest difference of red or blue from green over the image (samples in memory order B, G, R),
    // its outer two lines and columns left out (the interpolation has no neighbours there).
    static int largestColourCast(const Frame& f) {
        int largest = 0;
        for (int y = 2; y < f.height - 2; ++y) {
            for (int x = 2; x < f.width - 2; ++x) {
                const uint8_t* p =
                    f.bytes.data() + size_t(y) * size_t(f.linePitch) + size_t(x) * size_t(f.bytesPerPixel);
                largest =
                    std::max({largest, std::abs(int(p[0]) - int(p[1])), std::abs(int(p[2]) - int(p[1]))});
            }
        }
        return largest;
    }

    std::unique_ptr<Camera> camera_;
};

TEST_F(BayerColourTest, TheBayerRampIsDeliveredInTheColourFormatTheDestinationAsksFor) {
    const struct {
        const char* destination;
        int32_t format;
        int32_t bytesPerPixel;
    } cases[] = {{"Auto", kRGBx888Packed, 4}, {"RGB888Packed", kRGB888Packed, 3}};
    set("Camera/TestMode", "MovingBayerDataRamp");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.destination);
        set("ImageDestination/PixelFormat", c.destination);
        const Frame f = acquire();
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.pixelFormat, c.format);
        EXPECT_EQ(f.bytesPerPixel, c.bytesPerPixel);
        ASSERT_GT(f.width, 4);
        ASSERT_GT(f.height, 4);
        EXPECT_GE(f.bytes.size(),
                  size_t(f.linePitch) * size_t(f.height - 1) + size_t(f.width) * c.bytesPerPixel);
    }
}

// The white-balance test image has red and green sites at one level and blue sites at half of it: grey
// only once the calibration has doubled the blue gain.
TEST_F(BayerColourTest, ACalibratedWhiteBalanceMakesTheTestImageGrey) {
    set("Camera/TestMode", "BayerWhiteBalanceTestImage");
    set("ImageDestination/PixelFormat", "RGB888Packed");
    set("ImageProcessing/WhiteBalance", "User1");
    const Frame before = acquire();
    ASSERT_EQ(before.pixelFormat, kRGB888Packed);
    EXPECT_GT(largestColourCast(before), 40) << "the raw balance is far from grey";

    set("ImageProcessing/WhiteBalanceCalibration", "Calibrate Next Frame");
    const Frame calibrated = acquire();
    EXPECT_EQ(calibrated.result, 0);
    EXPECT_EQ(readString(property("ImageProcessing/WhiteBalanceCalibration")), "Off");
    EXPECT_EQ(readString(property("ImageProcessing/WhiteBalanceSettings-1/WBResult")), "OK");
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/RedGain"))), 1.0, 0.01);
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/GreenGain"))), 1.0,
                0.01);
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/BlueGain"))), 2.0,
                0.01);

    const Frame after = acquire();
    ASSERT_EQ(after.pixelFormat, kRGB888Packed);
    EXPECT_LE(largestColourCast(after), 2);
}

}  // namespace
