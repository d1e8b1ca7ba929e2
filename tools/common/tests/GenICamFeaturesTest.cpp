/*
 * Checks which device feature each member of a feature group binds to, and what a group does when
 * a name, a list or a suitable interface layout is absent. A test fetches a device by serial from
 * the scenario, builds a group on it and compares the bound component's name, handle or value with
 * what that device offers. Building a group can open the device, so checks for a closed device
 * come before the constructor. The device manager made in the fixture's SetUp must outlive the
 * devices and groups used in the test.
 */
#include <gtest/gtest.h>

#include <functional>

#include "GenICamSession.h"
#include "tools/common/FileExchangeFeatures.h"
#include "tools/common/GenICamFeatures.h"
#include "tools/common/SystemSettings.h"

using namespace kzKESTO::acquire;
using namespace kzKESTO::acquire::GenICam;
using toolscommon_test::GenICamTest;

namespace {

// One row of the binding table. The function returns a reference into one of the two groups passed
// to it, so its result may be used only while those groups live. The member text serves the trace
// message alone and is not compared.
struct BindingCase {
    const char* serial;
    const char* member;
    std::function<const ComponentAccess&(const DeviceControlFeatures&, const UserSetFeatures&)> get;
    const char* boundTo;  // null: unbound
};

}  // namespace

TEST_F(GenICamTest, FirstNamesWinAndSecondNamesStandInForMissingOnes) {
    // Rows that name the same member for two devices show the fallback: deviceType binds to
    // DeviceType on ORBA0001 but to GevDeviceClass on GEVC0001. The lambdas need the trailing
    // auto& because plain auto would return a copy, and the reference handed on by std::function
    // would dangle. name() includes the "@i" ending, so expected texts such as DeviceReset@i must
    // carry it.
    const BindingCase cases[] = {{"ORBA0001", "deviceType", [](auto& d, auto&) -> auto& {return d.deviceType;
}
, "DeviceType"
}
, {"GEVC0001", "deviceType", [](auto& d, auto&) -> auto& {return d.deviceType;
}
, "GevDeviceClass"
}
, {"ORBA0001", "deviceSerialNumber", [](auto& d, auto&) -> auto& {return d.deviceSerialNumber;
}
, "DeviceSerialNumber"
}
, {"GEVC0001", "deviceSerialNumber", [](auto& d, auto&) -> auto& {return d.deviceSerialNumber;
}
, "DeviceID"
}
, {"GEVC0001", "deviceID", [](auto& d, auto&) -> auto& {return d.deviceID;
}
, "DeviceID"
}
, {"ORBA0001", "deviceEventChannelCount", [](auto& d, auto&) -> auto& {return d.deviceEventChannelCount;
}
, "DeviceEventChannelCount"
}
, {"ORBA0001", "deviceMessageChannelCount", [](auto& d, auto&) -> auto& {return d.deviceMessageChannelCount;
}
, "DeviceMessageChannelCount"
}
, {"GEVC0001", "deviceEventChannelCount", [](auto& d, auto&) -> auto& {return d.deviceEventChannelCount;
}
, "GevMessageChannelCount"
}
, {"GEVC0001", "deviceMessageChannelCount", [](auto& d, auto&) -> auto& {return d.deviceMessageChannelCount;
}
, "GevMessageChannelCount"
}
, {"ORBA0001", "kzDeviceFirmwareSource", [](auto& d, auto&) -> auto& {return d.kzDeviceFirmwareSource;
}
, "kzDeviceFirmwareSource"
}
, {"GEVC0001", "kzDeviceFirmwareSource", [](auto& d, auto&) -> auto& {return d.kzDeviceFirmwareSource;
}
, "FirmwareSource"
}
, {"ORBA0001", "deviceReset", [](auto& d, auto&) -> auto& {return d.deviceReset;
}
, "DeviceReset@i"
}
, {"GEVC0001", "timestampReset", [](auto& d, auto&) -> auto& {return d.timestampReset;
}
, "GevTimestampControlReset@i"
}
, {"ORBA0001", "timestampReset", [](auto& d, auto&) -> auto& {return d.timestampReset;
}
, nullptr
}
, {"GEVC0001", "deviceScanType", [](auto& d, auto&) -> auto& {return d.deviceScanType;
}
, nullptr
}
, {"ORBA0001", "deviceLinkHeartbeatTimeout", [](auto& d, auto&) -> auto& {return d.deviceLinkHeartbeatTimeout;
}
, "DeviceLinkHeartbeatTimeout"
}
, {"ORBA0001", "userSetDefault", [](auto&, auto& u) -> auto& {return u.userSetDefault;
}
, "UserSetDefault"
}
, {"GEVC0001", "userSetDefault", [](auto&, auto& u) -> auto& {return u.userSetDefault;
}
, "UserSetDefaultSelector"
}
, {"GEVC0001", "userSetDefaultSelector", [](auto&, auto& u) -> auto& {return u.userSetDefaultSelector;
}
, "UserSetDefaultSelector"
}
, {"ORBA0001", "userSetLoad", [](auto&, auto& u) -> auto& {return u.userSetLoad;
}
, "UserSetLoad@i"
}
, {"GEVC0001", "userSetLoad", [](auto&, auto& u) -> auto& {return u.userSetLoad;
}
, nullptr
}
,
}
;
for (const BindingCase& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " " + c.member);
    Device* d = device(c.serial);
    // Both groups are built for each row, though a row looks at one of them. Both constructors
    // must therefore succeed on either device, even where some of their features are missing.
    const DeviceControlFeatures control(d, "Base");
    const UserSetFeatures userSets(d, "Base");
    const ComponentAccess& member = c.get(control, userSets);
    // A feature absent under its names does not make the constructor throw: the member stays
    // unbound with INVALID_ID. The row ends here because an unbound member has no name to compare.
    if (!c.boundTo) {
        EXPECT_FALSE(member.isValid());
        EXPECT_EQ(member.hObj(), INVALID_ID);
        continue;
    }
    // Leaves the whole test on failure, so name() is not asked of an unbound member.
    ASSERT_TRUE(member.isValid());
    EXPECT_EQ(member.name(), c.boundTo);
}
}

TEST_F(GenICamTest, MembersBoundToOneFeatureShareItsHandle) {
    Device* d = device("GEVC0001");
    const DeviceControlFeatures control(d, "Base");
    // On GEVC0001 both members resolve to DeviceID. Equal handles prove that they reach the same
    // component, which equal names alone would not.
    EXPECT_EQ(control.deviceSerialNumber.hObj(), control.deviceID.hObj());
    EXPECT_EQ(control.deviceEventChannelCount.hObj(), control.deviceMessageChannelCount.hObj());
    EXPECT_EQ(PropertyS(control.deviceSerialNumber.hObj()).readS(), "GV1-000042");
    const UserSetFeatures userSets(d, "Base");
    EXPECT_EQ(userSets.userSetDefault.hObj(), userSets.userSetDefaultSelector.hObj());
}

TEST_F(GenICamTest, GroupsRefuseTheDeviceSpecificLayoutWithoutOpening) {
    for (const char* serial : {"BASALT01", "VD000001"}) {
        SCOPED_TRACE(serial);
        Device* d = device(serial);
        // The constructors are wrapped in functions so that they run inside the try block below.
        // They capture d by reference, which holds because the array ends with the same loop pass.
        const std::function<void()> groups[] = {
            [&] { DeviceControlFeatures(d, "Base"); },
            [&] { FileAccessFeatures(d, "Base"); },
            [&] { UserSetFeatures(d, "Base"); },
        };
        for (const auto& make : groups) {
            try {
                make();
                // Records the failure without leaving the test, so the remaining groups and the
                // second device are still tried.
                ADD_FAILURE() << "no exception";
            } catch (const EDeviceManager& e) {
                EXPECT_EQ(e.errorCode(), -2108);
                EXPECT_TRUE(toolscommon_test::originIs(e.errorOrigin(),
                                                       "kzKESTO::acquire::Device::validateInterfaceLayout"));
            }
            // The layout check has to come before the opening. Looking after each group keeps an
            // earlier group's effect from being put down to a later one.
            EXPECT_FALSE(d->isOpen());
        }
    }
}

TEST_F(GenICamTest, SystemSettingsBindTheSystemListWhateverTheLayout) {
    Device* d = device("VD000001");
    ASSERT_FALSE(d->isOpen());
    // VD000001 is refused by the three groups of the previous test, yet this constructor accepts
    // it and opens it.
    const SystemSettings settings(d);
    EXPECT_TRUE(d->isOpen());
    EXPECT_EQ(Component(settings.hObj()).name(), "System");
    ASSERT_TRUE(settings.requestCount.isValid());
    EXPECT_EQ(settings.requestCount.name(), "RequestCount");
    EXPECT_GT(settings.requestCount.read(), 0);
    const SystemSettings sim(device("ORBA0001"));
    EXPECT_EQ(sim.methodPollingInterval_ms.read(), 100);
    EXPECT_EQ(sim.methodPollingMaxRetryCount.read(), 10);
    // A setting that the device's System list lacks leaves its member unbound, while the others in
    // the same object still work.
    EXPECT_FALSE(sim.acquisitionMode.isValid());
}

TEST_F(GenICamTest, BindingOpensAClosedDeviceWhichStaysOpen) {
    Device* d = device("ORBA0001");
    ASSERT_FALSE(d->isOpen());
    {
        // The inner block destroys the group before the next check of the device, showing that the
        // group's end does not close what its constructor opened.
        const FileAccessFeatures files(d, "Base");
        EXPECT_TRUE(d->isOpen());
        EXPECT_TRUE(files.fileOperationExecute.isValid());
        EXPECT_EQ(files.fileAccessBuffer.binaryDataBufferMaxSize(), 512u);
    }
    EXPECT_TRUE(d->isOpen());
    HOBJ driver = INVALID_ID;
    // Compares the driver handle reported by the C interface with the one the Device object holds;
    // both must name the same open driver.
    ASSERT_EQ(devhubGetDriverHandle(d->hDev(), &driver), 0);
    EXPECT_EQ(driver, d->hDrv());
}

TEST_F(GenICamTest, AMissingSettingRaisesFromTheListLookup) {
    try {
        // Unlike a missing feature, a missing setting list is an error: the constructor throws
        // -2104, with the locator as its origin.
        DeviceControlFeatures(device("ORBA0001"), "NoSuchSetting");
        FAIL() << "no exception";
    } catch (const KestoZeverivException& e) {
        EXPECT_EQ(e.errorCode(), -2104);
        EXPECT_TRUE(toolscommon_test::originIs(
            e.errorOrigin(), "kzKESTO::acquire::DeviceComponentLocator::bindSearchBaseList"));
    }
}

TEST_F(GenICamTest, FileExchangeBindsTheDriversComponentsInItsSystemSubList) {
    const FileExchangeFeatures full(device("FXCHG001"));
    const ComponentAccess* all[] = {&full.sourceFileName, &full.destinationFileName, &full.transferMode,
                                    &full.transferBuffer, &full.doFileUpload,        &full.doFileDownload,
                                    &full.doInstallFile,  &full.doFirmwareUpdate,    &full.lastResult};
    for (const ComponentAccess* c : all)
        EXPECT_TRUE(c->isValid());
    EXPECT_EQ(full.doFileUpload.name(), "DoFileUpload@i");
    // The group is const, yet its features can be written: const covers the binding, not the value
    // on the device.
    full.transferMode.writeS("Binary");
    EXPECT_EQ(full.transferMode.readS(), "Binary");
    EXPECT_EQ(full.doInstallFile.call(), 0);

    // An empty list binds nothing, and using an unbound component fails in the component layer.
    const FileExchangeFeatures empty(device("ORBA0001"));
    EXPECT_FALSE(empty.sourceFileName.isValid());
    EXPECT_FALSE(empty.doFileUpload.isValid());
    EXPECT_FALSE(empty.lastResult.isValid());
    EXPECT_THROW(empty.doFileUpload.call(), KestoZeverivException);
    EXPECT_THROW(empty.sourceFileName.writeS("x"), KestoZeverivException);
}

TEST_F(GenICamTest, IsOpenAsksTheDeviceManager) {
    Device* d = device("ORBA0001");
    EXPECT_FALSE(d->isOpen());
    // A second object on the same device handle. The open state belongs to the device manager's
    // entry, so neither object may rely on its own earlier calls.
    Device other(d->hDev());
    other.open();
    // Opened through another object of the same entry: seen here too, and closable from here.
    EXPECT_TRUE(d->isOpen());
    d->close();
    EXPECT_FALSE(other.isOpen());
    // Closing an already closed device must pass without an exception.
    d->close();
    EXPECT_FALSE(d->isOpen());
}
