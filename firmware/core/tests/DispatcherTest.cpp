/*
 * Drives a simulated camera by writing to its register addresses, then checks what the firmware
 * made of the writes. The evidence comes from several sides: the status a write returns, registers
 * read back, functions and data looked up by name in the firmware copy, and the simulated flash,
 * EEPROM, LED and sensor controller. Command registers follow a pattern: a command that was dealt
 * with reads back as 0xFFFFFFFF. State builds up within a test, so the order of its writes and
 * table rows matters, while a new fixture gives the next test its own rig and camera.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/core/DeviceControlManager.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/UserSets.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::Camera;
using fwtest::FirmwareRig;
namespace reg = fw::reg;

// Stops at the first zero byte or at the field's size, so a field filled to its last byte without
// a terminator is still read within its bounds.
std::string text(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

// A created camera, as the producer has it open.
class Dispatcher : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, so
        // destroy() is also called after a failed init or create.
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
    }
    void TearDown() override { camera.destroy(); }
    // Asks the firmware again on each call, so a test sees the identity as it stands after its
    // latest write.
    NonVolatileData identity() {
        NonVolatileData nv{};
        camera.fw.fn<decltype(GetNonVolatileData)>("GetNonVolatileData")(&nv);
        return nv;
    }
    // Sends the characters without a terminator: "short" goes out as 5 bytes.
    std::uint32_t writeText(std::uint32_t address, const std::string& value) {
        return camera.write(address, value.data(), static_cast<std::uint32_t>(value.size()));
    }
    // The offset counts bytes, not words: 368 reads address 0x80000170.
    std::uint32_t implementedWord(std::uint32_t offset) { return camera.read32(0x80000000 + offset); }
    // The number must be in place before the command, which acts on it. The status returned is
    // that of the command write alone; whether the number was known shows only in the command word
    // afterwards.
    std::uint32_t runTest(std::uint32_t number) {
        camera.write32(reg::kCommonRw + reg::crw::kTestNumber, number);
        return camera.write32(reg::kCommonRw + reg::crw::kRunTest, reg::kFactoryTestCommand);
    }
    std::vector<std::uint8_t> flash(std::uint32_t offset, std::uint32_t length) {
        auto& core = rig.camera().flashCore();
        // Held until the bytes are copied into the returned vector, so the caller can compare them
        // without the lock.
        std::lock_guard lock(core.mutex());
        const std::uint8_t* bytes = core.flash().bytes() + offset;
        return {bytes, bytes + length};
    }

    // Construction follows this order and destruction reverses it: the camera refers to the rig,
    // so it has to come after it and go before it.
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera{rig, 0};
};

TEST_F(Dispatcher, DeviceVersionEntries) {
    struct Case {
        const char* written;
        const char* version;
        const char* suffix;
    };
    // The rows build on each other: an expected value is the state left by the rows above plus
    // this write. "4.5_Y" sets both parts, the four malformed texts after it leave 4.5 and Y
    // standing, and "_Z" then empties the version.
    const Case cases[] = {{"2.3_X12", "2.3", "X12"}, {"2.3", "2.3", "X12"},   // no suffix: the old one stays
                          {"2.3_", "2.3", ""},                                // an empty suffix clears it
                          {"4.5_Y", "4.5", "Y"},     {"2..3_A", "4.5", "Y"},  // no version: neither changes
                          {".5_B", "4.5", "Y"},      {"5._B", "4.5", "Y"},
                          {"1.2.3_C", "4.5", "Y"},   {"_Z", "", "Z"}};  // an empty version is one
    for (const Case& c : cases) {
        // A text that changes nothing is still answered with 0, so only the identity tells the two
        // outcomes apart.
        EXPECT_EQ(0u, writeText(reg::kKzRw + reg::kz::kEntryDeviceVersion, c.written)) << c.written;
        const NonVolatileData nv = identity();
        EXPECT_EQ(c.version, text(nv.deviceVersion, sizeof nv.deviceVersion)) << c.written;
        EXPECT_EQ(c.suffix, text(nv.typeSuffix, sizeof nv.typeSuffix)) << c.written;
    }
}

TEST_F(Dispatcher, TextEntriesStayInsideTheirFields) {
    // DeviceUserID ends its segment: 20 bytes reach beyond it and are refused whole, 16 fill it.
    EXPECT_EQ(0x8003u, writeText(reg::kKzRw + reg::kz::kDeviceUserId, "ABCDEFGHIJKLMNOPQRST"));
    // Still empty: the refused write did not leave its first 16 characters behind.
    EXPECT_EQ("", text(identity().userDefinedName, 16));
    EXPECT_EQ(0u, writeText(reg::kKzRw + reg::kz::kDeviceUserId, "ABCDEFGHIJKLMNOP"));
    EXPECT_EQ("ABCDEFGHIJKLMNOP", text(identity().userDefinedName, 16));
    // A shorter text must also remove the rest of the longer one before it; otherwise this would
    // read back as "shortFGHIJKLMNOP".
    EXPECT_EQ(0u, writeText(reg::kKzRw + reg::kz::kDeviceUserId, "short"));
    EXPECT_EQ("short", camera.readText(reg::kKzRw + reg::kz::kDeviceUserId, 16));
    EXPECT_EQ("short", text(identity().userDefinedName, 16));

    EXPECT_EQ(0u, writeText(reg::kKzRw + reg::kz::kEntrySerial, "SER0123456789ABCDEFGHIJ"));  // 23 bytes
    // The identity keeps the first 20 of the 23 characters, dropping "HIJ".
    EXPECT_EQ("SER0123456789ABCDEFG", text(identity().serialNumber, 20));
    // Words are little-endian, so the top byte of the word at 20 is byte 23, the first one past
    // the written bytes 0 to 22.
    EXPECT_EQ(0u, camera.read32(reg::kKzRw + reg::kz::kEntrySerial + 20) >> 24);  // the terminator after it
    EXPECT_EQ(0u, writeText(reg::kKzRw + reg::kz::kEntryProduct, "Quill"));
    EXPECT_EQ("Quill", text(identity().productName, 32));
}

TEST_F(Dispatcher, FactoryTests) {
    // An unknown test leaves the command word.
    EXPECT_EQ(0u, runTest(650));
    EXPECT_EQ(reg::kFactoryTestCommand, camera.read32(reg::kCommonRw + reg::crw::kRunTest));
    // The device-information items.
    EXPECT_EQ(0u, runTest(618));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kCommonRw + reg::crw::kRunTest));
    // The open read the simulated sensor board's erased EEPROM: its colour word 0xFFFF is not 0.
    EXPECT_EQ("Color", camera.readText(reg::kCommonRw + reg::crw::kCustomText, 32));
    // The register-status simulation: valid every fifth step, the status counting through the nine codes.
    struct Step {
        std::uint32_t test;
        std::uint32_t valid;
        std::uint32_t status;
    };
    // The simulation keeps its position between runs, so the rows only hold in this order. Six
    // runs of 801 take the status from 0 to 5, valid at 0 and 5; 803 then gives status 1 as
    // invalid, and 802 returns to a valid 0.
    const Step steps[] = {{801, 1, 0}, {801, 0, 1}, {801, 0, 2}, {801, 0, 3},
                          {801, 0, 4}, {801, 1, 5}, {803, 0, 1}, {802, 1, 0}};
    for (const Step& s : steps) {
        EXPECT_EQ(0u, runTest(s.test));
        EXPECT_EQ(s.valid, camera.read32(reg::kCommonReadOnly + reg::cro::kDeviceRegistersValid)) << s.test;
        EXPECT_EQ(s.status, camera.read32(reg::kCommonReadOnly + reg::cro::kDeviceRegistersStatus)) << s.test;
        EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kCommonRw + reg::crw::kRunTest));
    }
}

TEST_F(Dispatcher, FactoryTestsRewriteTheFirmwarePartition) {
    constexpr std::uint32_t kFirmwarePartition = 0x200000, kPartitionSize = 0x400000;
    // Test 699 opens its file by a relative name, so the working directory has to be set before it
    // runs.
    fwtest::WorkingDirectory cwd(rig.root() / "work");
    fwtest::StderrCapture quiet;
    // Stays active across both factory tests; the text is collected once, after the second.
    testing::internal::CaptureStdout();
    // 698 leaves the partition empty, so that the camera boots its golden image; the update reports that
    // nothing was verified.
    EXPECT_EQ(0x8FFFu, runTest(698));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kCommonRw + reg::crw::kRunTest));
    EXPECT_EQ(std::vector<std::uint8_t>(kPartitionSize, 0xFF), flash(kFirmwarePartition, kPartitionSize));
    // 699 writes "quill_production.bin" from the working directory.
    std::vector<std::uint8_t> image(0x11000, 0x3C);
    std::memcpy(image.data() + 0x30, "\xAA\x99\x55\x66", 4);  // the configuration sync word
    // The stream is a temporary, destroyed at the end of this statement, so the file is flushed
    // and closed before test 699 reads it.
    std::ofstream("quill_production.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    EXPECT_EQ(0u, runTest(699));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kCommonRw + reg::crw::kRunTest));
    EXPECT_EQ(image, flash(kFirmwarePartition, static_cast<std::uint32_t>(image.size())));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("kzRunTest: The FLASH will be reset to use the golden image!!!\n"));
    EXPECT_NE(std::string::npos,
              out.find("kzRunTest: The FLASH will be reset to the production version!!!\n"));
}

TEST_F(Dispatcher, RegisterStatusCodes) {
    auto set = camera.fw.fn<decltype(DCM_SetDeviceRegistersStatus)>("DCM_SetDeviceRegistersStatus");
    auto unset = camera.fw.fn<decltype(DCM_UnsetDeviceRegistersStatus)>("DCM_UnsetDeviceRegistersStatus");
    auto valid = camera.fw.fn<decltype(DCM_GetDeviceRegistersStatus)>("DCM_GetDeviceRegistersStatus");
    const auto status = [&] {
        return camera.read32(reg::kCommonReadOnly + reg::cro::kDeviceRegistersStatus);
    };
    EXPECT_EQ(1, valid());
    // Codes are held side by side: 3 becomes the status after 6, yet 6 is kept and returns once 3
    // is withdrawn. The registers count as valid again only when both are gone.
    EXPECT_EQ(6, set(6));
    EXPECT_EQ(3, set(3));
    EXPECT_EQ(0, valid());
    EXPECT_EQ(3u, status());
    unset(3);  // the lowest code still set becomes the status
    EXPECT_EQ(0, valid());
    EXPECT_EQ(6u, status());
    unset(6);
    EXPECT_EQ(1, valid());
    EXPECT_EQ(0u, status());
}

TEST_F(Dispatcher, AnAcquisitionStartWithInvalidRegistersIsDiscarded) {
    auto dcm = camera.fw.fn<decltype(DCM_SetDeviceRegistersStatus)>("DCM_SetDeviceRegistersStatus");
    dcm(1);
    // Drops the accesses made while the camera was created, so the loop below judges only what the
    // start command caused.
    rig.camera().clearAccessLog();
    // The command is answered with 0 and reads back as dealt with, so the discard shows only in
    // the hardware accesses and the acquisition state.
    EXPECT_EQ(0u, camera.write32(reg::kAcquisitionCommandAddress, 1));
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(reg::kAcquisitionCommandAddress));
    for (const kz::sim::RegisterAccess& a : rig.camera().accessLog())
        EXPECT_FALSE(a.write && a.offset == 0x800) << "the micro-sequencer was started";
    EXPECT_EQ(0, camera.fw.fn<std::int32_t()>("SM_IsStateAcquisitionActive")());
}

TEST_F(Dispatcher, DebugUnlock) {
    // Takes bits 20 to 22 and 24 of one word with bits 3 to 6 of the other, so a comparison fails
    // if just one of the words changed.
    const auto unlockBits = [&] {
        return std::pair{implementedWord(368) & 0x01700000u, implementedWord(108) & 0x78u};
    };
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((std::pair{0u, 0u}), unlockBits());
    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, reg::kDefaultDebugUnlock));
    EXPECT_EQ((std::pair{0x01700000u, 0x78u}), unlockBits());
    // A value that does not match also takes back an unlock already given, while the write itself
    // still returns 0.
    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, reg::kDefaultDebugUnlock + 1));
    EXPECT_EQ((std::pair{0u, 0u}), unlockBits());

    // The setting replaces the built-in value from the next init; one that does not parse is reported by
    // name.
    ::setenv("KZORBAQUILL_DEBUG_UNLOCK", "1234abcd", 1);
    ASSERT_EQ(0, camera.init());
    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, reg::kDefaultDebugUnlock));
    EXPECT_EQ((std::pair{0u, 0u}), unlockBits());
    // The setting was read as hexadecimal although it has no 0x prefix.
    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, 0x1234ABCD));
    EXPECT_EQ((std::pair{0x01700000u, 0x78u}), unlockBits());
    ::setenv("KZORBAQUILL_DEBUG_UNLOCK", "0xsecret", 1);
    // Has to exist before init, which is where the setting is parsed and the message written.
    win32::DebugOutputCapture debug;
    ASSERT_EQ(0, camera.init());
    ::unsetenv("KZORBAQUILL_DEBUG_UNLOCK");
    EXPECT_NE(std::string::npos, debug.text().find("Error * "));
    EXPECT_NE(std::string::npos, debug.text().find("KZORBAQUILL_DEBUG_UNLOCK"));
    // The message names the setting but must not repeat its value.
    EXPECT_EQ(std::string::npos, debug.text().find("secret"));
    // After a setting that does not parse, the built-in value is in force again.
    EXPECT_EQ(0u, camera.write32(reg::kKzRw + reg::kz::kDebugCapability, reg::kDefaultDebugUnlock));
    EXPECT_EQ((std::pair{0x01700000u, 0x78u}), unlockBits());
}

TEST_F(Dispatcher, DeviceResetRebootsTheFpgaFromTheFirmwarePartition) {
    EXPECT_EQ(0u, camera.write32(reg::kDeviceResetAddress, 1));
    EXPECT_EQ(fw::led::kError, camera.led());
    EXPECT_EQ(1, camera.fw.data<std::uint8_t>("g_DeviceBeingReset"));
    const auto boot = rig.camera().flashCore().lastBoot();
    EXPECT_EQ(1u, boot.count);
    EXPECT_EQ(0x200000u, boot.address);
}

TEST_F(Dispatcher, UserSetSaveThroughTheRegisters) {
    // Removes earlier entries, so the one found below must come from this save.
    rig.camera().flashCore().clearFlashLog();
    EXPECT_EQ(0u, camera.write32(kUserSetRegisters, 2));      // UserSetSelector
    EXPECT_EQ(0u, camera.write32(kUserSetRegisters + 8, 1));  // UserSetSave
    EXPECT_EQ(0xFFFFFFFFu, camera.read32(kUserSetRegisters + 8));
    const auto log = rig.camera().flashCore().flashLog();
    EXPECT_TRUE(
        std::any_of(log.begin(), log.end(), [](const std::string& e) { return e.rfind("D8 ", 0) == 0; }));
}

TEST_F(Dispatcher, TheLedFollowsTheDualControlErrors) {
    struct Case {
        std::uint32_t errors;
        std::uint32_t status;
    };
    // With several bits set the highest decides: 5 is 4 + 1 and shows the same status as 4.
    const Case cases[] = {{1, fw::led::kDualControl0},
                          {2, fw::led::kDualControl1},
                          {4, fw::led::kDualControl2},
                          {5, fw::led::kDualControl2}};
    for (const Case& c : cases) {
        auto& controller = rig.camera().sensorController();
        controller.setDualControlErrors(0);
        camera.fw.fn<decltype(LedSetStatus)>("LedSetStatus")(fw::led::kOwned);
        EXPECT_TRUE(fwtest::eventually([&] { return camera.led() == fw::led::kOwned; }));
        // The flag clears on a poll that reads 0: the timer thread has finished one once it reads again.
        const std::uint64_t reads = controller.dualControlReads();
        // With 10 reads counted, this waits for 12: read 11 saw no errors, and read 12 shows that
        // its poll has finished. Setting new errors sooner could find the flag still set from the
        // previous row.
        EXPECT_TRUE(fwtest::eventually([&] { return controller.dualControlReads() >= reads + 2; }));
        controller.setDualControlErrors(c.errors);
        EXPECT_TRUE(fwtest::eventually([&] { return camera.led() == c.status; })) << c.errors;
    }
    rig.camera().sensorController().setDualControlErrors(0);
}

TEST(DispatcherEeprom, ASerialWriteAfterAFailedIdentityReadAnswersGenericErrorAndWritesNothing) {
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    Camera camera(rig, 0);
    ASSERT_EQ(0, camera.init());
    ASSERT_EQ(0, camera.create());
    // Set only after create, which needs the EEPROM to answer. Clearing the firmware's copy of the
    // identity next forces a new read, and that read now fails.
    rig.camera().i2c().setNoAcknowledgeAddress(0xA0);
    camera.fw.fn<decltype(ClearNonVolatileData)>("ClearNonVolatileData")();
    std::vector<std::uint8_t> before(256);
    std::memcpy(before.data(), rig.camera().i2c().bootEeprom().bytes(), 256);
    const char serial[] = "NEW12345";
    // The size less one leaves out the terminator, so 8 bytes are written.
    EXPECT_EQ(0x8FFFu, camera.write(reg::kKzRw + reg::kz::kEntrySerial, serial, sizeof serial - 1));
    EXPECT_EQ(0, std::memcmp(before.data(), rig.camera().i2c().bootEeprom().bytes(), 256));
    rig.camera().i2c().setNoAcknowledgeAddress(std::nullopt);
    camera.destroy();
}

}  // namespace
