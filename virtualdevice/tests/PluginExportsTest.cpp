/*
 * Drives the plugin's exported functions through the life of a driver: DriverEnum fills a host
 * list, DriverInit opens a device found there and hands out a driver data handle, and DriverClose
 * takes that handle back. The fixture swaps in a factory that opens a TestDriver. Enumeration and
 * factory outlast a single test, so the fixture undoes both afterwards.
 */
#include "virtualdevice/PluginExports.h"

#include "driver/tests/DriverTestSupport.h"
#include "foundation/Component.h"

#include <gtest/gtest.h>

#include <memory>

namespace kz {
namespace {

using namespace kz::test;

std::unique_ptr<CDriver> openTestDriver(DeviceBase& device) { return std::make_unique<TestDriver>(device); }

class PluginExports : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        previous_ = plugin::setDriverFactory(&openTestDriver);
    }
    void TearDown() override {
        // An enumeration left open would make the next test's DriverEnum return its count without
        // building lists.
        plugin::DriverEnumClose();
        plugin::setDriverFactory(previous_);
        StoreFixture::TearDown();
    }
    int deviceList(const char* serial) const { return Component(Component(hostList_).firstChild()).findChild(serial); }

    plugin::DriverFactory previous_ = nullptr;
};

TEST_F(PluginExports, OpeningNeedsAnEnumeratedDeviceAndAPlaceForTheResult) {
    int32_t data = -1;
    EXPECT_EQ(plugin::DriverInit(hostList_, &data), errc::unknownDevice);
    ASSERT_EQ(plugin::DriverEnum(hostList_), 2);
    EXPECT_EQ(plugin::DriverInit(deviceList("VD000001"), nullptr), errc::missingArgument);
    EXPECT_EQ(plugin::DriverInit(hostList_, &data), errc::unknownDevice);
    // The refused calls must not have touched the result.
    EXPECT_EQ(data, -1);
    EXPECT_EQ(plugin::openDriverCount(), 0u);
}

TEST_F(PluginExports, ASecondEnumerationCountsWithoutNewLists) {
    ASSERT_EQ(plugin::DriverEnum(hostList_), 2);
    const int lists = FeatTestListCount();
    const int otherHost = Component(0).createList("Other", 0, 0x3, 0xFFFE);
    EXPECT_EQ(plugin::DriverEnum(otherHost), 2);
    // The one extra list is Other, made by the test itself. Only after DriverEnumClose does the
    // same call build device lists under the other host.
    EXPECT_EQ(FeatTestListCount(), lists + 1);
    plugin::DriverEnumClose();
    EXPECT_EQ(plugin::DriverEnum(otherHost), 2);
    EXPECT_NE(Component(Component(otherHost).firstChild()).findChild("VD000002"), -1);
}

TEST_F(PluginExports, CloseTakesOnlyTheDriverDataOfAnOpenDriver) {
    ASSERT_EQ(plugin::DriverEnum(hostList_), 2);
    int32_t data = -1;
    ASSERT_EQ(plugin::DriverInit(deviceList("VD000001"), &data), 0);
    EXPECT_EQ(Component(data).name(), "DriverData");
    EXPECT_TRUE(Component(0).containsChild("VD000001"));
    EXPECT_EQ(plugin::DriverClose(hostList_), errc::notAnOpenDriver);
    EXPECT_EQ(plugin::DriverClose(-1), errc::notAnOpenDriver);
    EXPECT_EQ(plugin::openDriverCount(), 1u);
    EXPECT_EQ(plugin::DriverClose(data), 0);
    EXPECT_FALSE(Component(data).isValidHandle());
    // The device's entry under component 0 lasts only as long as its driver is open.
    EXPECT_FALSE(Component(0).containsChild("VD000001"));
    EXPECT_EQ(plugin::DriverClose(data), errc::notAnOpenDriver);
    EXPECT_EQ(plugin::openDriverCount(), 0u);
}

TEST_F(PluginExports, TheVirtualCameraHasNoDriverParameters) {
    int value = 0;
    EXPECT_EQ(plugin::DriverGetParam(1, 2, &value, &value, &value, &value), errc::unknownDriverParameter);
    EXPECT_EQ(plugin::DriverSetParam(1, 2, &value, &value), errc::unknownDriverParameter);
    // The same ids now give parameterMissing, so the null pointer is noticed before the unknown id
    // is reported.
    EXPECT_EQ(plugin::DriverSetParam(1, 2, nullptr, &value), errc::parameterMissing);
}

}  // namespace
}  // namespace kz
