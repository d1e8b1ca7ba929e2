// The start-up of one virtual camera: what the opened driver publishes and how its requests look.
#include "virtualdevice/CVirtualDeviceDriver.h"

#include "driver/CFuncObj.h"
#include "driver/tests/DriverTestSupport.h"
#include "foundation/Exceptions.h"
#include "foundation/Property.h"
#include "platform/featstore/StoreSeams.h"
#include "virtualdevice/ProcHeadVirtualDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace kz {
namespace {

using namespace kz::test;

constexpr int kStatePresent = 1;
// Passed to GetFuncObject as the number of the stage expected directly behind the flat field
// correction.
constexpr int kTapSortStage = 19;

// Opens one driver on a test device for each test. The driver refers to the device and the device
// lives in the host list of the store, so they are built in that order and taken down in reverse.
class CVirtualDeviceDriverTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        device_ = std::make_unique<TestDevice>(hostList_, "VD000001");
        driver_ = std::make_unique<CVirtualDeviceDriver>(*device_);
    }
    void TearDown() override {
        driver_.reset();
        device_.reset();
        StoreFixture::TearDown();
    }
    // Steps from a list to its first child and looks up the position from there.
    static int entry(int list, int position) { return entryOf(Component(list).firstChild(), position); }

    std::unique_ptr<TestDevice> device_;
    std::unique_ptr<CVirtualDeviceDriver> driver_;
};

TEST_F(CVirtualDeviceDriverTest, TheOpenedDeviceIsPresentWithItsAlignmentAndTheDeviceListLocked) {
    EXPECT_EQ(Property(driver_->GetStateProperty()).readInt(), kStatePresent);
    EXPECT_EQ(Property(entry(driver_->GetInfoList(), dieCaptureBufferAlignment)).readInt(),
              CVirtualDeviceDriver::kCaptureBufferAlignment);
    EXPECT_EQ(Property(entry(driver_->GetInfoList(), dieLoadedSettings)).readString(), "none");
    EXPECT_TRUE(driver_->IsWorkerThreadRunning());
    // An open driver clears the writable flag of this entry in the device list; the closing test
    // checks that it comes back.
    EXPECT_EQ(Component(device_->GetEntry(dleLoadSettings)).flags() & kFlagWritable, 0);
    EXPECT_EQ(Component(driver_->GetBaseSetting()).name(), "Base");
}

TEST_F(CVirtualDeviceDriverTest, TheTapSortStageFollowsTheFlatFieldCorrection) {
    const CFuncObj* flatField = driver_->GetFuncObject(foiFlatField);
    ASSERT_NE(flatField, nullptr);
    ASSERT_NE(driver_->GetFuncObject(kTapSortStage), nullptr);
    // The chain is compared by pointer, so the successor must be the very object the driver keeps
    // under that number.
    EXPECT_EQ(flatField->GetSuccessor(), driver_->GetFuncObject(kTapSortStage));
}

TEST_F(CVirtualDeviceDriverTest, RequestInfoSwitchesShowWhatTheCameraFills) {
    // The path runs from the base setting through its first child to the RequestInfo list. A
    // failed lookup gives -1, which is checked before the handle is used.
    const int requestInfo =
        Component(Component(driver_->GetBaseSetting()).firstChild()).findChild("RequestInfo");
    ASSERT_NE(requestInfo, -1);
    const struct {
        const char* name;
        bool visible;
    } switches[] = {{"FrameID", true},         {"Gain_dB", true},        {"UserData", true},
                    {"ExposeStart_us", false}, {"ExposeTime_us", false}, {"VideoChannel", false},
                    {"MissingData_pc", false}};
    for (const auto& s : switches) {
        const int h = Component(Component(requestInfo).firstChild()).findChild(s.name);
        ASSERT_NE(h, -1) << s.name;
        // The flag marks hidden entries, so a clear bit means visible. Hidden switches must still
        // exist, as the lookup above has to find them too.
        EXPECT_EQ((Component(h).flags() & kFlagInvisible) == 0, s.visible) << s.name;
    }
}

TEST_F(CVirtualDeviceDriverTest, EveryRequestCarriesItsUserDataAtPositionTen) {
    auto* request = dynamic_cast<ProcHeadVirtualDevice*>(driver_->GetRequest(0));
    ASSERT_NE(request, nullptr);
    const int userData = request->GetUserDataHandle();
    ASSERT_NE(userData, -1);
    EXPECT_EQ(Component(userData).name(), "UserData");
    // The low 16 bits of the handle hold the position within its list, so this pins the place of
    // the entry as well as its name.
    EXPECT_EQ(uint32_t(userData) & 0xFFFFu, uint32_t(ProcHeadVirtualDevice::kInfoUserData));
    // Read-only for users of the property, yet UpdateRequestProperties below must still be able to
    // change its values.
    EXPECT_EQ(Component(userData).flags() & kFlagWritable, 0);

    request->SetUserData({"first", "second"});
    request->UpdateRequestProperties();
    std::vector<std::string> values;
    Property(userData).readStringVector(values);
    EXPECT_EQ(values, (std::vector<std::string>{"first", "second"}));
    // An empty list has to remove both earlier strings; leaving the entry untouched would keep
    // showing the old user data.
    request->SetUserData({});
    request->UpdateRequestProperties();
    EXPECT_EQ(Component(userData).valueCount(), 0);
}

TEST_F(CVirtualDeviceDriverTest, BufferPartZeroAndPartsBeyondTheCountAreLeftAlone) {
    auto* request = dynamic_cast<ProcHeadVirtualDevice*>(driver_->GetRequest(0));
    ASSERT_NE(request, nullptr);
    // Two parts exist, numbered 0 and 1. Part 0 must not take a description and number 2 lies one
    // past the end, so only part 1 can be set.
    request->UpdateBufferPartCount(2);
    const int parts = Component(request->GetBufferPartsList()).firstChild();
    // Goes from the part's entry to its first child and reads the width at position bpWidth there.
    auto widthOf = [&](int part) {
        const int first = Component(Component(parts).listEntry(uint16_t(part))).firstChild();
        return Property(Component(first).listEntry(CProcHead::bpWidth)).readInt64();
    };
    BufferPartDescription d;
    d.width = 77;
    request->SetBufferPart(0, d);
    // Must be ignored without raising anything, since an exception would end the test here.
    request->SetBufferPart(2, d);
    EXPECT_EQ(widthOf(0), 0);
    request->SetBufferPart(1, d);
    EXPECT_EQ(widthOf(1), 77);
}

TEST_F(CVirtualDeviceDriverTest, ClosingRemovesTheDriversListsAndUnlocksTheDeviceList) {
    // The handles are fetched first because the driver cannot be asked once it is gone. The device
    // stays open, so its own list can still be inspected.
    const int root = driver_->GetRootList();
    const int hidden = driver_->GetHiddenList();
    driver_.reset();
    EXPECT_FALSE(Component(root).isValidHandle());
    EXPECT_FALSE(Component(hidden).isValidHandle());
    EXPECT_NE(Component(device_->GetEntry(dleLoadSettings)).flags() & kFlagWritable, 0);
}

// A store failure anywhere in the start-up leaves the exception with the caller and nothing of the driver
// behind: no list, no thread (the sanitizer builds see one left running), the device list writable again.
TEST(CVirtualDeviceDriverStartUp, AFailingStoreCallLeavesNothingBehind) {
    // Makes the store fixture usable as a plain local object. TestBody is pure virtual in the test
    // base class and needs a body, and the using lines make the needed members public.
    class Fixture : public StoreFixture {
    public:
        void TestBody() override {}
        using StoreFixture::hostList_;
        using StoreFixture::SetUp;
        using StoreFixture::TearDown;
    } store;
    store.SetUp();
    TestDevice device(store.hostList_, "VD000001");
    // Taken with the device already open, so the comparisons below count only lists the driver
    // adds.
    const int32_t listsBefore = FeatTestListCount();
    // The failing call lies far beyond what one start-up makes, so nothing fails and the calls are
    // merely counted.
    FeatTestFailCall(1000000000, 0);  // counting only
    { CVirtualDeviceDriver counted(device); }
    // The counted driver is already closed, so the total includes the calls of its closing. A late
    // failure point can therefore lie behind the start-up, which then succeeds.
    const int64_t calls = FeatTestCallCount();
    FeatTestFailCall(0, 0);
    ASSERT_EQ(FeatTestListCount(), listsBefore);
    for (const double at : {0.02, 0.3, 0.6, 0.9, 0.99}) {
        // Spreads the failure over the run: with 500 calls, 0.02 gives call 10 and 0.6 gives call
        // 300. The lower bound of 1 matters for small totals, because 0 is what switches the
        // failure off.
        const int64_t k = std::max<int64_t>(1, int64_t(double(calls) * at));
        SCOPED_TRACE("store call " + std::to_string(k) + " of " + std::to_string(calls));
        FeatTestFailCall(k, FEAT_E_INVALID_VALUE);
        // Some steps report a failed load and go on; whatever way the start-up ended, a closed driver and
        // a failed one leave the same store.
        try {
            CVirtualDeviceDriver opened(device);
            // Switched off before the driver closes at the end of this block, so a failure point
            // not yet reached cannot hit the closing.
            FeatTestFailCall(0, 0);
        } catch (const Ekz& e) {
            // The caller must see the code that was injected. An exception of another type is not
            // caught here and fails the test.
            EXPECT_EQ(e.getErrorCode(), FEAT_E_INVALID_VALUE);
        }
        FeatTestFailCall(0, 0);
        // Checked after every round on the same device, so anything a failed start leaves behind
        // would also show in the following rounds.
        EXPECT_EQ(FeatTestListCount(), listsBefore);
        EXPECT_NE(Component(device.GetEntry(dleLoadSettings)).flags() & kFlagWritable, 0);
    }
    store.TearDown();
}

}  // namespace
}  // namespace kz
