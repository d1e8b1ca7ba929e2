// The public "System" list applied to the driver through its change handler "DriverUpdateSystemSettings@i".
#include "driver/CDriver.h"
#include "driver/tests/RequestTestSupport.h"
#include "foundation/Property.h"

#include <gtest/gtest.h>

namespace kz::test {
namespace {

// Attaches the update method as change handler of the "System" list, so that a client's write runs
// it. The tests then ask the driver itself, not the list, whether the value arrived.
class DriverSystemSettings : public RequestFixture {
protected:
    void SetUp() override {
        RequestFixture::SetUp();
        // As the device's start-up attaches it.
        Component(driver_->GetSystemList())
            .setChangeHandler(Component(driver_->GetUpdateSystemSettingsMethod()), 0);
    }
    int system(int position) const { return entryIn(driver_->GetSystemList(), position); }
    int imageProcessingControl(int position) const {
        return entryIn(system(seImageProcessingControl), position);
    }
};

TEST_F(DriverSystemSettings, AWrittenSystemPropertyReachesTheDriver) {
    EXPECT_TRUE(driver_->ImageBuffersDeleteWhenReleased());
    ASSERT_EQ(clientWriteInt(imageProcessingControl(0), 0), 0);  // "MaximizeSpeed"
    EXPECT_FALSE(driver_->ImageBuffersDeleteWhenReleased());

    // The new count is relative to the current one, so the test does not depend on how many
    // requests the fixture starts with.
    const size_t before = driver_->GetRequestCount();
    ASSERT_EQ(clientWriteInt(system(seRequestCount), int(before) + 2), 0);
    EXPECT_EQ(driver_->GetRequestCount(), before + 2);
}

TEST_F(DriverSystemSettings, TheMethodWithoutItsDriverAnswersMinus2111) {
    // The zeroed context names no driver. The call must answer with a code instead of using a null
    // pointer, both with an empty record and with no record.
    FeatInfoRecord none{};
    FeatCallContext context{};
    EXPECT_EQ(
        DriverUpdateSystemSettings(driver_->GetUpdateSystemSettingsMethod(), 0, &none, &context, nullptr),
        -2111);
    EXPECT_EQ(
        DriverUpdateSystemSettings(driver_->GetUpdateSystemSettingsMethod(), 0, nullptr, &context, nullptr),
        -2111);
}

TEST_F(DriverSystemSettings, CalledDirectlyItAnswersZero) {
    // This fixture's "System" list has the image-processing control that the update reads, so the
    // update runs through.
    EXPECT_EQ(driver_->UpdateSystemSettings(), 0);
}

}  // namespace
}  // namespace kz::test
