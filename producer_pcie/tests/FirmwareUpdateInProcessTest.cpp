// Firmware update and device reset of a PCIe camera through the exports, with the firmware double: the
// update roads (DEVICE_INFO 1037 and the interface's kzDeviceUpdateFirmware command), the administrator
// rights they need, and the restart of the PCI device with its failures.

#include <memory>
#include <string>
#include <vector>

#include "PcieRig.h"
#include "platform/pcibus/PciDevices.h"
#include "platform/win32/DeviceIo.h"
#include "producer_pcie/CallerElevation.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/InterfaceModulePCIE.h"

namespace {

namespace pcibus = kz::pcibus;

constexpr uint64_t kUpdateFirmwareCommand = 0x1000148;  // of the interface port
constexpr uint64_t kDeviceSelector = 0x1000124;
constexpr uint64_t kDeviceReset = 0x10B0000;
// What a command register reads once its command is over, whether it succeeded or failed.
constexpr uint32_t kCommandIdle = 0xFFFFFFFF;
const char* const kCopy = "kzOrbaQUILL.T0";
const char* const kUpdateFailed =
    "Unable to update the firmware and reboot the camera correctly! You may have to restart the system "
    "manually for normal operation.";
const char* const kAdministratorMessage =
    "In order for this operation to succeed the application needs to be restarted with elevated privileges.";

class FirmwareUpdate : public PcieRig {
protected:
    void SetUp() override {
        PcieRig::SetUp();
        sleeps_ = std::make_unique<ManualSleeps>();
        pcibus::resetSeam();
        // Makes the result independent of the rights the test process really runs with; a test of
        // missing rights overrides it again.
        kz::setElevationOverrideForTest(kz::ElevationOverride::elevated);
    }
    void TearDown() override {
        // The override is process-wide state, so it is taken back before other tests run.
        kz::setElevationOverrideForTest(kz::ElevationOverride::none);
        PcieRig::TearDown();
        pcibus::resetSeam();
        sleeps_.reset();
    }

    // The camera is plugged before the interface opens, so index 0 can be used straight
    // afterwards.
    void plugOne() {
        plug({rigCamera(4, 0xA0)});
        openInterface();
    }

    // Addresses the device by its ID through the interface handle, so the device need not be open.
    GC_ERROR updateThroughInterface(const std::string& id) {
        bool8_t go = 1;
        size_t size = sizeof go;
        return TLIKZ_IFSetDeviceInfo(if_, id.c_str(), DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL, nullptr, &go,
                                     &size);
    }
    // The same request by way of the device's own handle, which needs the device to be open.
    GC_ERROR updateThroughDevice(DEV_HANDLE device) {
        bool8_t go = 1;
        return TLIKZ_DevSetParam(device, DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL, &go, sizeof go);
    }

    // Goes to the interface's own list instead of a device handle, so the state of a closed device
    // can be checked as well.
    kz::DeviceModulePCIE& listedDevice(size_t index) {
        return static_cast<kz::DeviceModulePCIE&>(*kz::InterfaceModulePCIE::instance()->deviceAt(index));
    }

    std::unique_ptr<ManualSleeps> sleeps_;
};

TEST_F(FirmwareUpdate, DeviceInfoOnAClosedDeviceUpdatesResetsAndBindsItAgain) {
    plugOne();
    const std::string id = deviceID(0);
    ASSERT_EQ(updateThroughInterface(id), GC_ERR_SUCCESS) << lastErrorText();
    const std::string log = calls();
    const size_t update = log.find("UpdateFirmware");
    const size_t reset = log.find("GenTLInterfaceDeviceReset");
    const size_t destroy = log.find("GenTLInterfaceKzEmbeddedDestroyWithoutAccess");
    // The three presence checks must stop the test before the order is compared: npos is the
    // largest size_t, so a missing reset would otherwise pass as coming after the update.
    ASSERT_NE(update, std::string::npos) << log;
    ASSERT_NE(reset, std::string::npos) << log;
    ASSERT_NE(destroy, std::string::npos) << log;
    EXPECT_LT(update, reset);
    EXPECT_LT(reset, destroy);
    expectDeviceRestart(0);
    // An update of a closed device ends with the firmware library attached again, ready for the
    // open below. An update of an open device leaves it detached.
    EXPECT_FALSE(listedDevice(0).resetPending());
    EXPECT_TRUE(listedDevice(0).HasFirmware());
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
}

TEST_F(FirmwareUpdate, TheInterfaceCommandUpdatesTheSelectedDeviceAndGoesIdleAgain) {
    plugOne();
    // The command carries no device ID; it acts on the device the selector points to.
    ASSERT_EQ(write32(if_, kDeviceSelector, 0), GC_ERR_SUCCESS);
    ASSERT_EQ(write32(if_, kUpdateFirmwareCommand, 1), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(read32(if_, kUpdateFirmwareCommand), kCommandIdle);
    EXPECT_NE(calls().find("UpdateFirmware"), std::string::npos);
    expectDeviceRestart(0);
    EXPECT_TRUE(listedDevice(0).HasFirmware());
}

TEST_F(FirmwareUpdate, WithoutAdministratorRightsNothingIsUpdated) {
    plugOne();
    // Set after the camera is listed, so that the missing rights meet the update itself and not
    // the opening of the interface.
    kz::setElevationOverrideForTest(kz::ElevationOverride::notElevated);
    EXPECT_EQ(updateThroughInterface(deviceID(0)), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find(kUpdateFailed), std::string::npos) << lastErrorText();
    EXPECT_EQ(write32(if_, kUpdateFirmwareCommand, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find(kUpdateFailed), std::string::npos) << lastErrorText();
    EXPECT_EQ(read32(if_, kUpdateFirmwareCommand), kCommandIdle);
    // One message for each of the two roads tried above.
    EXPECT_EQ(occurrences(log(), kAdministratorMessage), 2u) << log();
    EXPECT_FALSE(listedDevice(0).resetPending());
    EXPECT_EQ(calls().find("UpdateFirmware"), std::string::npos);
    // Together with the missing UpdateFirmware call this shows that the refusal comes before both
    // the camera and the PCI device are touched.
    EXPECT_TRUE(pcibus::callLog().empty());
}

TEST_F(FirmwareUpdate, TheCommandWithAnEmptyDeviceListFailsAndGoesIdleAgain) {
    // No camera is plugged, so the selector has no device to act on; the command must report this
    // and still return to idle.
    openInterface();
    EXPECT_EQ(write32(if_, kUpdateFirmwareCommand, 1), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find(kUpdateFailed), std::string::npos) << lastErrorText();
    EXPECT_EQ(read32(if_, kUpdateFirmwareCommand), kCommandIdle);
}

TEST_F(FirmwareUpdate, AFailedLibraryUpdateLeavesTheDeviceResetPendingAndUnusable) {
    plugOne();
    DEV_HANDLE device = openDevice(0);
    ASSERT_NE(device, nullptr);
    EVENT_HANDLE errors = nullptr;
    // Registered before the update so that the record sent during it is caught.
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    // Makes the library's update report a failure, so the sequence ends before the reset and the
    // PCI restart, as the empty call log below shows.
    ASSERT_EQ(scriptValue(kCopy, "updateStatus", 0x8FFF), 0);
    EXPECT_EQ(updateThroughDevice(device), GC_ERR_INVALID_PARAMETER);
    EXPECT_NE(lastErrorText().find(kUpdateFailed), std::string::npos) << lastErrorText();
    expectUnpluggedRecord(errors, deviceID(0));
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_ERROR), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(calls().find("GenTLInterfaceDeviceReset"), std::string::npos);
    EXPECT_TRUE(pcibus::callLog().empty());
    // The pending state outlives a failed update, whereas a failed restart clears it. While it
    // lasts, the reset register answers busy and a new open is denied.
    EXPECT_TRUE(pcieOf(device).resetPending());
    EXPECT_EQ(write32(remotePort(device), kDeviceReset, 1), GC_ERR_BUSY);
    EXPECT_NE(lastErrorText().find("0x8007"), std::string::npos) << lastErrorText();
    // The device was not closed by the failed update, so its handle still closes normally here.
    EXPECT_EQ(DevClose(device), GC_ERR_SUCCESS);
    DEV_HANDLE again = nullptr;
    EXPECT_EQ(IFOpenDevice(if_, deviceID(0).c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_ACCESS_DENIED);
}

TEST_F(FirmwareUpdate, AnUpdateOfAnOpenDeviceLeavesItClosedUntilItsNextOpen) {
    plug({rigCamera(4, 0xA0)});
    openInterface();
    DEV_HANDLE device = openDevice(0, DEVICE_ACCESS_READONLY);
    ASSERT_NE(device, nullptr);
    const std::string id = deviceID(0);
    EVENT_HANDLE errors = nullptr;
    ASSERT_EQ(GCRegisterEvent(device, EVENT_ERROR, &errors), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(updateThroughDevice(device), GC_ERR_SUCCESS) << lastErrorText();
    expectUnpluggedRecord(errors, id);
    EXPECT_EQ(GCUnregisterEvent(device, EVENT_ERROR), GC_ERR_SUCCESS) << lastErrorText();
    expectDeviceRestart(0);
    // The handle still leads to the device object although the update has closed the device; only
    // the open state and the library are gone.
    EXPECT_FALSE(pcieOf(device).IsOpen());
    EXPECT_FALSE(pcieOf(device).HasFirmware());
    EXPECT_FALSE(pcieOf(device).resetPending());
    // Taken just before the close, because the test has to show that DevClose() on the closed
    // device returns its error without replacing the stored last error.
    GC_ERROR lastBefore = 0;
    {
        char text[64] = {};
        size_t size = sizeof text;
        GCGetLastError(&lastBefore, text, &size);
    }
    EXPECT_EQ(DevClose(device), GC_ERR_NOT_INITIALIZED);
    GC_ERROR lastAfter = 0;
    {
        char text[64] = {};
        size_t size = sizeof text;
        GCGetLastError(&lastAfter, text, &size);
    }
    EXPECT_EQ(lastAfter, lastBefore);
    // Cleared so that the "already listed" text can only come from the open that follows.
    clearLog();
    DEV_HANDLE again = nullptr;
    ASSERT_EQ(IFOpenDevice(if_, id.c_str(), DEVICE_ACCESS_CONTROL, &again), GC_ERR_SUCCESS)
        << lastErrorText();
    EXPECT_NE(log().find("already listed"), std::string::npos) << log();
    // The open has attached the library that the update left detached.
    EXPECT_TRUE(pcieOf(again).HasFirmware());
    EXPECT_EQ(DevClose(again), GC_ERR_SUCCESS);
}

// Each step of the restart failing in turn, and a disable vetoed by a driver handle held open.
TEST_F(FirmwareUpdate, AFailedRestartIsLoggedClearsResetPendingAndLeavesTheLibraryDetached) {
    plugOne();
    const std::string id = deviceID(0);
    struct Case {
        pcibus::Call call;
        // Which call of that kind fails, counted from 1; 0 injects no failure. With enable and 2
        // the first enable succeeds and the second fails.
        unsigned k;
        bool holdHandle;
    };
    const Case cases[] = {{pcibus::Call::disable, 1, false},
                          {pcibus::Call::enable, 2, false},  // the config-specific enable
                          {pcibus::Call::rescan, 1, false},
                          {pcibus::Call::disable, 0, true}};
    for (const Case& c : cases) {
        // Packs the case into one number for the failure message: the call times ten, plus k, plus
        // 100 when a handle is held.
        SCOPED_TRACE(static_cast<int>(c.call) * 10 + static_cast<int>(c.k) + (c.holdHandle ? 100 : 0));
        // The case before left the library detached, and the update needs it, so it is attached
        // again; the first case finds it in place.
        if (!listedDevice(0).HasFirmware()) {
            ASSERT_TRUE(listedDevice(0).AttachFirmware(listedDevice(0).record()));
        }
        // Done before the failure is injected, so that nothing from the last case or its clean-up
        // calls carries over into this one.
        pcibus::resetSeam();
        if (c.k != 0) {
            pcibus::failCallOnce(c.call, c.k, pcibus::ConfigResult::Failure);
        }
        // Declared outside the condition so that the open handle lasts through the update.
        win32::DeviceFile held;
        if (c.holdHandle) {
            uint32_t error = 0;
            held = win32::DeviceFile::open(
                kernel().interfacePaths(quill::kDeviceInterfaceGuid, instanceIdOf(0), true).front(), false,
                &error);
        }
        clearLog();
        EXPECT_EQ(updateThroughInterface(id), GC_ERR_INVALID_PARAMETER);
        // The text is the same whichever step failed.
        EXPECT_NE(log().find("Failed to rescan the bus for device A0!"), std::string::npos) << log();
        EXPECT_FALSE(listedDevice(0).resetPending());
        EXPECT_FALSE(listedDevice(0).HasFirmware());
        // Lets go of the handle before the clean-up, since it is what vetoed the disable.
        held = win32::DeviceFile();
        // A device left disabled by the failure runs again for the next case.
        pcibus::enableDevice(instanceIdOf(0));
        pcibus::rescanBus();
    }
}

}  // namespace
