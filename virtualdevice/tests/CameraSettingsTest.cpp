/*
 * Builds a camera list in the property store and checks how its entries react to each other. The
 * fixture stacks device, driver, device function object and settings, lets the settings create
 * their list in the driver's setting template, and derives the setting "Base" from there. Most
 * tests then write one entry of "Base" the way a client would and read the invisible flag of its
 * neighbours. The remaining ones look at defaults, at a method call with typed parameters and at a
 * creation that fails halfway.
 */
#include "virtualdevice/CameraSettings.h"

#include "driver/CDeviceFuncObj.h"
#include "driver/PixelFormat.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

namespace kz {
namespace {

using namespace kz::test;
using namespace kzKESTO::acquire;

// Gives constant answers, so that what the tests observe comes from CameraSettings and the store
// and not from a device function.
class StubDevice : public CDeviceFuncObj {
public:
    using CDeviceFuncObj::CDeviceFuncObj;
    int Execute(CProcHead&) override { return 0; }
    std::unique_ptr<CFuncObjData> CreateData() override { return nullptr; }
    int GetOutputColorModel(int) override { return 1; }
};

class CameraSettingsTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<TestDriver>(*device_);
        func_ = std::make_unique<StubDevice>(*driver_);
        settings_ = std::make_unique<CameraSettings>(*driver_, *func_, false);
        // The template has to hold the camera list before "Base" is created, because the setting
        // takes its entries from there.
        settings_->CreateProperties(driver_->GetSettingTemplate(), "Camera");
        base_ = driver_->CreateSettingBasedOn("Base", "");
        // ceAoi serves here only as a number: it is the position of the camera list inside the
        // setting, while at(ceAoi) uses the same position inside the camera list to reach the AOI.
        camera_ = entry(base_, ceAoi);
    }
    void TearDown() override {
        // Reverse order of construction: the settings were given references to the driver and the
        // function object, and the function object one to the driver, so each goes before what it
        // refers to.
        settings_.reset();
        func_.reset();
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }

    // Takes the handle of a list, not of its first entry; the step down to the first child happens
    // here.
    static int entry(int list, int position) { return entryOf(Component(list).firstChild(), position); }
    int at(int position) const { return entry(camera_, position); }
    bool hidden(int handle) const { return (flagsOf(handle) & kFlagInvisible) != 0; }
    bool hiddenAt(int position) const { return hidden(at(position)); }
    // A refused write ends only this helper, since ASSERT_EQ returns from the function it stands
    // in; the test itself runs on.
    void write(int position, int value) { ASSERT_EQ(clientWriteInt(at(position), value), 0); }

    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<TestDriver> driver_;
    std::unique_ptr<StubDevice> func_;
    std::unique_ptr<CameraSettings> settings_;
    int base_ = -1;
    int camera_ = -1;
};

TEST_F(CameraSettingsTest, ANewSettingHoldsTheCameraListWithItsDefaults) {
    EXPECT_EQ(Component(camera_).name(), "Camera");
    EXPECT_EQ(Property(at(ceTestMode)).readInt(), 3);
    EXPECT_EQ(Property(at(cePixelFormat)).readInt(), -1);
    EXPECT_EQ(Property(at(ceFrameDelay_us)).readInt(), 20000);
    EXPECT_EQ(Property(at(ceTestImageBarWidth)).readInt(), 32);
    EXPECT_EQ(Property(at(ceUserData)).readString(), CameraSettings::kDefaultUserData);
    EXPECT_EQ(Component(at(ceImageRequestTimeout_ms)).name(), "ImageRequestTimeout_ms");
    const int aoi = at(ceAoi);
    EXPECT_EQ(Property(entry(aoi, aeW)).readInt(), 640);
    EXPECT_EQ(Property(entry(aoi, aeH)).readInt(), 480);
    // The argument selects which stored value is read: the limits here, the current value in the
    // calls above.
    EXPECT_EQ(Property(entry(aoi, aeW)).readInt(kValueIndexMin), 2);
    EXPECT_EQ(Property(entry(aoi, aeX)).readInt(kValueIndexMax), 8191);
    // 28 offered formats and Auto.
    EXPECT_EQ(Component(at(cePixelFormat)).readInfo(FEAT_ATTR_DICT_COUNT), 29);
    EXPECT_EQ(Component(at(ceTestMode)).readInfo(FEAT_ATTR_DICT_COUNT), 30);
    // Without the image library only None, BMP and PGM.
    EXPECT_EQ(Component(at(ceImageType)).readInfo(FEAT_ATTR_DICT_COUNT), 3);
    EXPECT_EQ(Component(at(cePseudoFeatures)).childCount(), 16);
}

TEST_F(CameraSettingsTest, MovingMonoRampShowsWhatTheRampUses) {
    write(ceTestMode, 3);
    EXPECT_TRUE(hiddenAt(ceAoiMode));
    EXPECT_TRUE(hiddenAt(ceImageDirectory));
    EXPECT_TRUE(hiddenAt(ceImageType));
    EXPECT_FALSE(hiddenAt(ceChannelBitDepth));
    EXPECT_FALSE(hiddenAt(ceTestImageBarWidth));
    EXPECT_FALSE(hiddenAt(cePaddingX));
    EXPECT_FALSE(hiddenAt(ceUserData));
    EXPECT_TRUE(hiddenAt(ceBayerMosaicParity));
}

TEST_F(CameraSettingsTest, ImageDirectoryShowsItsEntriesAndTheAoiSizeOnlyForUser) {
    write(ceTestMode, 12);
    EXPECT_FALSE(hiddenAt(ceAoiMode));
    EXPECT_FALSE(hiddenAt(ceImageDirectory));
    EXPECT_FALSE(hiddenAt(ceImageType));
    EXPECT_TRUE(hiddenAt(ceUserData));
    const int aoi = at(ceAoi);
    EXPECT_TRUE(hidden(entry(aoi, aeW)));
    EXPECT_TRUE(hidden(entry(aoi, aeH)));
    // Only the AOI mode changes here, so the two size entries becoming visible is its effect and
    // not that of the test mode.
    write(ceAoiMode, amUser);
    EXPECT_FALSE(hidden(entry(aoi, aeW)));
    EXPECT_FALSE(hidden(entry(aoi, aeH)));
}

TEST_F(CameraSettingsTest, APixelFormatHidesTheTestMode) {
    // Pins the starting point, so that a changed default shows up here and not as a puzzling
    // visibility failure below.
    ASSERT_EQ(Property(at(ceBayerMosaicParity)).readInt(), 0);
    write(cePixelFormat, ibpfMono12Packed_V1);
    EXPECT_TRUE(hiddenAt(ceTestMode));
    EXPECT_FALSE(hiddenAt(ceBayerMosaicParity));
    EXPECT_TRUE(hiddenAt(ceChannelBitDepth));
    // Going back to Auto checks that the hiding is undone and not just applied once.
    write(cePixelFormat, ibpfAuto);
    EXPECT_FALSE(hiddenAt(ceTestMode));
}

TEST_F(CameraSettingsTest, EmptyMonoBufferHidesTheGain) {
    write(ceTestMode, 23);
    EXPECT_TRUE(hiddenAt(ceGain_dB));
    write(ceTestMode, 3);
    EXPECT_FALSE(hiddenAt(ceGain_dB));
}

TEST_F(CameraSettingsTest, PseudoMethodWritesItsParametersBesideItself) {
    const int pseudo = at(cePseudoFeatures);
    // Entry 13 is the method and entry 14 the string in which it leaves its formatted parameters.
    const int method = entry(pseudo, 13);
    FeatInfoRecord params[4] = {};
    params[0] = {FEAT_TYPE_INT, 0, -7};
    params[1] = {FEAT_TYPE_INT64, 0, 1234567890123LL};
    const double value = 2.5;
    params[2].kind = FEAT_TYPE_DOUBLE;
    // The value field is an integer, so the bits of the double are copied; an assignment would
    // convert 2.5 to 2.
    std::memcpy(&params[2].value, &value, sizeof value);
    const char* text = "fruit";
    // Text travels as a pointer stored in the integer, so the string has to outlive the call,
    // which a literal does.
    params[3] = {FEAT_TYPE_TEXT, 0, static_cast<int64_t>(reinterpret_cast<intptr_t>(text))};
    int32_t result = -1;
    ASSERT_EQ(FeatCallMethod(method, params, 4, &result, nullptr, kClient), 0);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Property(entry(pseudo, 14)).readString(), "-7 1234567890123 2.500000 fruit");
}

TEST_F(CameraSettingsTest, AFailingStoreCallRemovesTheHalfBuiltList) {
    CameraSettings again(*driver_, *func_, false);
    // Counted after the second settings object exists. That object is still alive at the final
    // count, so the lists must have been removed by the failing call itself and not by the
    // destructor.
    const int lists = FeatTestListCount();
    FeatTestFailCall(40, FEAT_E_CANT_ALLOCATE_NEW_LIST);
    EXPECT_THROW(again.CreateProperties(driver_->GetSettingTemplate(), "Camera2"), Ekz);
    // Disarms the failure before the store is used again for the count and by the teardown.
    FeatTestFailCall(0, 0);
    EXPECT_EQ(FeatTestListCount(), lists);
}

}  // namespace
}  // namespace kz
