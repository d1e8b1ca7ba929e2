// The virtual camera's Bayer test images as an application receives them through the device manager:
// demosaiced into the colour format the destination asks for, and white-balanced by a one-frame
// calibration.
#include "platform/devhub/devhub.h"
#include "platform/programs/Lookglass/DevhubClient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "KzTestPaths.h"

namespace {

using namespace lookglass;

constexpr const char* kSerial = "VD000001";
constexpr int32_t kWait_ms = 60000;
constexpr int32_t kRGBx888Packed = 3;
constexpr int32_t kRGB888Packed = 9;

// An image copied out of its request; samples in memory order B, G, R.
struct ColourFrame {
    int32_t result = -1;
    int32_t format = -1;
    int32_t width = 0, height = 0, bytesPerPixel = 0, linePitch = 0;
    std::vector<uint8_t> bytes;

    const uint8_t* pixel(int x, int y) const {
        return bytes.data() + size_t(y) * size_t(linePitch) + size_t(x) * size_t(bytesPerPixel);
    }
};

class BayerColourTest : public testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::temp_directory_path() /
                  ("kz-e2e-bayer-" + std::to_string(::getpid()) + "-" +
                   testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder_ / "Logs");
        ::setenv("KZKESTO_ZEVERIV_DATA_DIR", folder_.c_str(), 1);
        ::setenv(DEVHUB_PLUGIN_PATH_VARIABLE, KZ_PLUGIN_DIR, 1);
        ::setenv("KZ_REGISTRY_ROOT", (folder_ / "registry").c_str(), 1);
        session_ = std::make_unique<DevhubSession>();
        HOBJ device = DEVHUB_INVALID_HANDLE;
        check(devhubFindDevice(&device, dmdsmSerial, kSerial, 0, '\0'), "finding the device");
        open_ = std::make_unique<OpenDevice>(device);
        setting_ = findList(open_->driver(), dmltSetting, "Base");
        const HOBJ methods = findList(open_->driver(), dmltMethods);
        single_ = findComponent(methods, "ImageRequestSingle@ii", 1);
        waitFor_ = findComponent(methods, "ImageRequestWaitFor@iii", 1);
        unlock_ = findComponent(methods, "ImageRequestUnlock@ii", 1);
        set("Camera/FrameDelay_us", "1000");
    }
    void TearDown() override {
        open_.reset();
        session_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    HOBJ property(const std::string& path) const {
        const HOBJ p = findComponent(setting_, path);
        EXPECT_NE(p, DEVHUB_INVALID_HANDLE) << path;
        return p;
    }
    void set(const std::string& path, const std::string& value) const {
        check(devhubWriteStrings(property(path), value.c_str(), 0), "writing " + path);
    }

    ColourFrame acquire() const {
        ColourFrame f;
        EXPECT_GE(callMethod(single_, "0"), 0);
        const int32_t number = callMethod(waitFor_, std::to_string(kWait_ms) + " 0");
        EXPECT_GE(number, 0);
        if (number < 0)
            return f;
        const HOBJ r = findList(open_->driver(), dmltRequest, ("Entry " + std::to_string(number)).c_str());
        f.result = readInt(findComponent(r, "Result", 1));
        f.format = readInt(findComponent(r, "Image/PixelFormat"));
        f.width = readInt(findComponent(r, "Image/Width"));
        f.height = readInt(findComponent(r, "Image/Height"));
        f.bytesPerPixel = readInt(findComponent(r, "Image/BytesPerPixel"));
        f.linePitch = readInt(findComponent(r, "Image/LinePitch"));
        const int64_t address = readInt64(findComponent(r, "Image/Data"));
        const int32_t size = readInt(findComponent(r, "Image/Size"));
        if (address != 0 && size > 0) {
            const auto* data = reinterpret_cast<const uint8_t*>(static_cast<intptr_t>(address));
            f.bytes.assign(data, data + size);
        }
        EXPECT_EQ(callMethod(unlock_, std::to_string(number)), 0);
        return f;
    }

    // The largest difference of red or blue from green over the image, its outer two lines and columns left
    // out (the interpolation has no neighbours there).
    static int largestColourCast(const ColourFrame& f) {
        int largest = 0;
        for (int y = 2; y < f.height - 2; ++y) {
            for (int x = 2; x < f.width - 2; ++x) {
                const uint8_t* p = f.pixel(x, y);
                largest =
                    std::max({largest, std::abs(int(p[0]) - int(p[1])), std::abs(int(p[2]) - int(p[1]))});
            }
        }
        return largest;
    }

    std::filesystem::path folder_;
    std::unique_ptr<DevhubSession> session_;
    std::unique_ptr<OpenDevice> open_;
    HOBJ setting_ = DEVHUB_INVALID_HANDLE;
    HOBJ single_ = DEVHUB_INVALID_HANDLE, waitFor_ = DEVHUB_INVALID_HANDLE, unlock_ = DEVHUB_INVALID_HANDLE;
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
        const ColourFrame f = acquire();
        EXPECT_EQ(f.result, 0);
        EXPECT_EQ(f.format, c.format);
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
    const ColourFrame before = acquire();
    ASSERT_EQ(before.format, kRGB888Packed);
    EXPECT_GT(largestColourCast(before), 40) << "the raw balance is far from grey";

    set("ImageProcessing/WhiteBalanceCalibration", "Calibrate Next Frame");
    const ColourFrame calibrated = acquire();
    EXPECT_EQ(calibrated.result, 0);
    EXPECT_EQ(readString(property("ImageProcessing/WhiteBalanceCalibration")), "Off");
    EXPECT_EQ(readString(property("ImageProcessing/WhiteBalanceSettings-1/WBResult")), "OK");
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/RedGain"))), 1.0, 0.01);
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/GreenGain"))), 1.0,
                0.01);
    EXPECT_NEAR(std::stod(readString(property("ImageProcessing/WhiteBalanceSettings-1/BlueGain"))), 2.0,
                0.01);

    const ColourFrame after = acquire();
    ASSERT_EQ(after.format, kRGB888Packed);
    EXPECT_LE(largestColourCast(after), 2);
}

}  // namespace
