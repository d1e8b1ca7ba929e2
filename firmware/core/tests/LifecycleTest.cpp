/*
 * Takes firmware copies through init, create, disconnect and destroy against a simulated rig. Each
 * test checks the calls' results together with what they leave behind: the copy's own globals, the
 * camera's information record, owner and LED, and the text sent to stderr. Init binds a copy to
 * one index and create needs that binding, so the tests call init first and call it again after a
 * destroy. The failure tests build their own rigs, because they need other set-ups than the shared
 * fixture's two ordinary cameras.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FpgaAccess.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace reg = fw::reg;
namespace sim = kz::sim;

// Bounds the search for the terminator by the field's size, so a record field filled to its last
// byte is not read past its end.
std::string field(const char* text, std::size_t size) {
    return std::string(text, strnlen(text, size));
}

// Members are built in declaration order and destroyed in reverse, so the manual time exists
// before the rig starts and outlasts it.
class Lifecycle : public ::testing::Test {
protected:
    fwtest::ManualMachineTime manual;  // the EEPROM's settle times and the clock generator's pauses
    FirmwareRig rig{{.cameras = 2}};
};

TEST_F(Lifecycle, InitFillsTheCameraInformationAndBindsTheIndex) {
    Camera camera(rig, 0);
    ASSERT_EQ(0, camera.init());
    const CameraInfoRecord info = camera.info();
    EXPECT_EQ(1u, info.valid);
    EXPECT_EQ("XXX00000", field(info.serialNumber, sizeof info.serialNumber));
    EXPECT_EQ("kzOrbaQUILL-T", field(info.productName, sizeof info.productName));
    EXPECT_EQ("1.0.0.0", field(info.cameraFirmwareVersion, sizeof info.cameraFirmwareVersion));
    const char* library = camera.fw.fn<decltype(GetFirmwareVersion)>("GetFirmwareVersion")(nullptr, nullptr);
    EXPECT_EQ(library, field(info.libraryFirmwareVersion, sizeof info.libraryFirmwareVersion));
    EXPECT_EQ(0x3080001u, info.deviceType);
    EXPECT_EQ(5u, info.addressCount);
    EXPECT_EQ(0x10201ACu, info.acquisitionCommandAddress);
    EXPECT_EQ(0x10B0000u, info.deviceResetAddress);
    EXPECT_EQ(0x1000480u, info.trailerSizeAddress);
    EXPECT_EQ(0x100047Cu, info.payloadSizeAddress);
    EXPECT_EQ(0x1000444u, info.rawImageSizeAddress);
    // Checked on the raw byte, since field() would return the same text for a serial number
    // without a terminator.
    EXPECT_EQ(0, info.serialNumber[sizeof info.serialNumber - 1]);
    EXPECT_EQ(0u, camera.fw.data<std::uint32_t>("g_devIndex"));
    EXPECT_EQ(1, camera.fw.data<std::uint8_t>("g_QSPIFlashAvailable"));  // the FLASH found by init
    EXPECT_EQ(fw::led::kIdle, camera.led());
    EXPECT_EQ(-1, camera.fw.fn<decltype(GetCameraInfo)>("GetCameraInfo")(nullptr));

    EXPECT_EQ(0, camera.init());    // the same index again
    // A copy serves one camera. The second index is refused although the rig has a camera there,
    // and the refusal leaves the binding to index 0 intact.
    EXPECT_EQ(-1, camera.init(1));  // another one
    EXPECT_EQ(0u, camera.fw.data<std::uint32_t>("g_devIndex"));
}

TEST_F(Lifecycle, OverrideSettingsChangeOnlyTheRecord) {
    ::setenv("KZORBAQUILL_OVERRIDE_FWVER_CHECK", "1", 1);
    ::setenv("KZORBAQUILL_OVERRIDE_EEPROM", "1", 1);
    Camera camera(rig, 0);
    // The result is kept and judged only after both variables are unset. ASSERT_EQ leaves the test
    // at once, so asserting here would let a failure carry the overrides into later tests of the
    // same process.
    const std::int32_t result = camera.init();
    ::unsetenv("KZORBAQUILL_OVERRIDE_FWVER_CHECK");
    ::unsetenv("KZORBAQUILL_OVERRIDE_EEPROM");
    ASSERT_EQ(0, result);
    const CameraInfoRecord info = camera.info();
    const char* library = camera.fw.fn<decltype(GetFirmwareVersion)>("GetFirmwareVersion")(nullptr, nullptr);
    // With the override the camera's version field carries the library's version, where the plain
    // init above reports 1.0.0.0.
    EXPECT_EQ(library, field(info.cameraFirmwareVersion, sizeof info.cameraFirmwareVersion));
    EXPECT_EQ("XXX00000", field(info.serialNumber, sizeof info.serialNumber));
}

// Only occupies a registration slot; the test needs its address, not its result.
std::uint32_t takenInitialize() {
    return 0;
}

TEST(LifecycleFailures, ACreateWhoseManagersCannotRegisterShowsTheErrorLedAndClosesTheDevice) {
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera(rig, 0);
    // Init has to succeed first, so that the -1 further down comes from create and not from a
    // camera that was never bound.
    ASSERT_EQ(0, camera.init());
    // The streaming manager's slot already taken: its registration is refused.
    auto registerInitialize =
        camera.fw.fn<decltype(DM_RegisterInitializeFunction)>("DM_RegisterInitializeFunction");
    ASSERT_EQ(0, registerInitialize("StreamingManager", takenInitialize));
    fwtest::StderrCapture err;
    EXPECT_EQ(-1, camera.create());
    EXPECT_NE(std::string::npos, err.text().find("Error registering managers.\n"));
    EXPECT_EQ(0, camera.fw.fn<decltype(device_is_open)>("device_is_open")());
    // 0xFFFF marks a copy bound to no index. The failed create therefore undoes what init had set
    // up as well, not just its own part.
    EXPECT_EQ(0xFFFFu, camera.fw.data<std::uint32_t>("g_devIndex"));
    EXPECT_EQ(fw::led::kError, camera.led());
    // Takes back the registration made above, under the same name.
    camera.fw.fn<decltype(DM_UnregisterInitializeFunction)>("DM_UnregisterInitializeFunction")(
        "StreamingManager");
}

TEST(LifecycleFamilies, OtherBoardFamiliesAreRefused) {
    // Both families end in the same -1, so the expected stderr text is what tells the two cases
    // apart.
    struct Case {
        std::uint8_t family;
        const char* message;
    };
    const Case cases[] = {{1, "'Tibb' kzEmbedded library does not support this camera.\n"},
                          {3, "Camera: kzOrbaQUILL (UNKNOWN/artix100) FPGA version: 3.3.1.19\n"}};
    // The family is part of the configuration handed to the rig when it is built, so each case
    // needs a rig and a camera of its own.
    for (const Case& c : cases) {
        fwtest::ManualMachineTime manual;
        sim::QuillCameraConfig config;
        config.boardFamily = c.family;
        FirmwareRig rig{{.cameras = 1, .camera = config}};
        Camera camera(rig, 0);
        fwtest::StderrCapture err;
        EXPECT_EQ(-1, camera.init()) << int(c.family);
        EXPECT_NE(std::string::npos, err.text().find(c.message)) << int(c.family);
        EXPECT_EQ(0xFFFFu, camera.fw.data<std::uint32_t>("g_devIndex"));
        EXPECT_EQ(0, camera.fw.fn<decltype(device_is_open)>("device_is_open")());
    }
}

// Ownership is a process id kept with the camera, not in the copy, so it can outlive a closed
// handle. The test follows camera a through a foreign owner, a reconnect and two destroys while b
// stays initialised, then shows that b was not disturbed.
TEST_F(Lifecycle, TwoCopiesServeTheirCamerasThroughCreateDisconnectAndDestroy) {
    Camera a(rig, 0), b(rig, 1);
    ASSERT_EQ(0, a.init());
    ASSERT_EQ(0, b.init());
    const std::uint32_t self = static_cast<std::uint32_t>(::getpid());

    ASSERT_EQ(0, a.create());
    EXPECT_EQ(self, a.owner());
    EXPECT_EQ(fw::led::kOwned, a.led());
    EXPECT_EQ((std::vector<std::uint32_t>{5000, 5000, 0}), a.ledChannels());  // yellow
    EXPECT_EQ(1, a.fw.data<std::uint8_t>("g_FpgaLoaded"));
    EXPECT_EQ(0, b.fw.data<std::uint8_t>("g_FpgaLoaded"));  // each copy its own globals
    EXPECT_EQ(0u, b.owner());

    // Registers through the managers.
    EXPECT_EQ("HOLVENT", a.readText(reg::kCommonReadOnly + reg::cro::kDeviceVendorName, 32));
    EXPECT_EQ("kzOrbaQUILL", a.readText(reg::kCommonReadOnly + reg::cro::kDeviceFamilyName, 64));
    EXPECT_EQ("XXX00000", a.readText(reg::kCommonReadOnly + reg::cro::kDeviceSerialNumber, 20));
    EXPECT_EQ(1u, a.read32(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid));
    EXPECT_EQ(4096u, a.read32(reg::kTrailerSizeAddress));
    EXPECT_EQ(a.read32(reg::kPayloadSizeAddress), a.read32(reg::kRawImageSizeAddress));
    EXPECT_EQ(0xFFFFFFFFu, a.read32(reg::kAcquisitionCommandAddress));
    const char user[] = "left";
    // sizeof counts the terminator, so five bytes are written: the four letters and the zero that
    // ends the text.
    EXPECT_EQ(0u, a.write(reg::kKzRw + reg::kz::kDeviceUserId, user, sizeof user));
    EXPECT_EQ("left", a.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));
    EXPECT_EQ("", b.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));

    // Disconnect while a living child owns the camera: owner and LED stay.
    const pid_t child = ::fork();
    // The child must never return into the test, or a second copy of the test run would continue.
    // It sleeps until killed, and _exit would skip the exit handlers inherited from the parent.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    a.setOwner(static_cast<std::uint32_t>(child));
    EXPECT_EQ(0, a.disconnect());
    EXPECT_EQ(0, a.fw.fn<decltype(device_is_open)>("device_is_open")());
    // The copy's handle is closed: the record is read through a fresh open.
    EXPECT_EQ(0, a.fw.fn<decltype(fpgauio_init)>("fpgauio_init")(0, rig.instanceId(0).c_str()));
    EXPECT_EQ(static_cast<std::uint32_t>(child), a.owner());
    EXPECT_EQ(fw::led::kOwned, a.led());
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);

    // Create again reconnects; the dead child's ownership is cleared on the way.
    EXPECT_EQ(0, a.create());
    // The child was killed and also reaped before this create. An unreaped child keeps its process
    // entry and could still look like a living owner.
    EXPECT_EQ(self, a.owner());
    EXPECT_EQ("left", a.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));
    EXPECT_EQ(0, a.destroy());
    EXPECT_EQ(0xFFFFu, a.fw.data<std::uint32_t>("g_devIndex"));
    EXPECT_EQ(0, a.fw.data<std::uint8_t>("g_FpgaLoaded"));
    // Destroy has closed the handle, so the device is opened once more just to read the owner. The
    // cleanup below closes it again before the next init.
    EXPECT_EQ(0, a.fw.fn<decltype(fpgauio_init)>("fpgauio_init")(0, rig.instanceId(0).c_str()));
    EXPECT_EQ(self, a.owner());  // a living owner stays
    a.fw.fn<decltype(fpgauio_cleanup)>("fpgauio_cleanup")();

    // And once more, as the producer opens the camera again.
    ASSERT_EQ(0, a.init());
    // Destroy unbound the index, so this round needs init before create, unlike the reconnect
    // after the disconnect, where create alone was enough.
    ASSERT_EQ(0, a.create());
    EXPECT_EQ("left", a.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));  // from the identity record
    EXPECT_EQ(0, a.destroy());

    // The other copy's camera, created only now.
    ASSERT_EQ(0, b.create());
    // b was initialised at the start of the test, and that binding still holds after both of a's
    // rounds.
    EXPECT_EQ(self, b.owner());
    EXPECT_EQ("", b.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));
    EXPECT_EQ(0, b.fw.fn<decltype(GenTLInterfaceKzEmbeddedDestroyWithoutAccess)>(
                     "GenTLInterfaceKzEmbeddedDestroyWithoutAccess")());
}

}  // namespace
