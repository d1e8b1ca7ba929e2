/*
 * Drives the firmware's update functions against a simulated camera and checks what ends up in its
 * flash and EEPROM. A test builds an UpdateRig, calls exports by name through the loaded copy and
 * then judges the outcome from the flash file, the flash command log, the stored record, the LED
 * status and a simulated reboot. Log entries are text that starts with the flash opcode in hex, so
 * erases are found by "D8 " and page programs by "02 ". The process runs in UTC here because the
 * stored dates come from local-time conversions.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KzTestPaths.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FileAccess.h"
#include "firmware/core/FirmwareUpdate.h"
#include "firmware/core/FpgaCore.h"
#include "firmware/core/I2cBuses.h"
#include "firmware/core/NonVolatileData.h"
#include "firmware/core/SpiByteWise.h"
#include "firmware/core/StatusLed.h"
#include "firmware/core/SystemInfo.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/StartedCopy.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

using fwtest::FirmwareCopy;
using fwtest::FirmwareRig;
namespace sim = kz::sim;
namespace fac = fw::fac;
using Bytes = std::vector<std::uint8_t>;

using fwtest::readFile;

// Members are built in the order they are declared: manual time is in force before the rig starts
// and is released after it, and fw refers into rig, so it has to follow it.
struct UpdateRig {
    UpdateRig() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        fwtest::startFileAccess(rig);
    }
    sim::SpiByteWiseCore& core() { return rig.camera().flashCore(); }
    std::filesystem::path flashFile() const { return rig.root() / "flash" / "0123456789ABCDEF"; }
    std::filesystem::path eepromFile() const { return rig.root() / "eeprom" / "0123456789ABCDEF" / "boot"; }
    // Copies the start of the boot file straight into the struct, so the file must hold at least
    // sizeof record bytes in the struct's own memory layout.
    NonVolatileData storedRecord() const {
        NonVolatileData record;
        const Bytes bytes = readFile(eepromFile(), 0, sizeof record);
        std::memcpy(&record, bytes.data(), sizeof record);
        return record;
    }
    // The call rfind(prefix, 0) can match at position 0 alone, which makes it a starts-with test.
    bool erased() {
        const auto log = core().flashLog();
        return std::any_of(log.begin(), log.end(),
                           [](const std::string& e) { return e.rfind("D8 ", 0) == 0; });
    }
    std::uint32_t led() { return fw.fn<decltype(LedSetStatus)>("LedSetStatus")(fw::led::kNoneSaved); }
    // Boots from 0x200000, the start of the firmware partition that the updates write. The
    // result's golden flag tells whether the camera fell back to the golden image instead.
    sim::SpiByteWiseCore::Boot reboot() {
        auto* spi = fw.fn<decltype(spi_byte_wise_open)>("spi_byte_wise_open")("/dev/spi_byte_wise_0");
        fw.fn<decltype(spi_byte_wise_initiate_reboot)>("spi_byte_wise_initiate_reboot")(spi, 0x200000);
        return core().lastBoot();
    }
    fwtest::ManualMachineTime manual;
    FirmwareRig rig;
    FirmwareCopy& fw = rig.copy();
};

TEST(FirmwareUpdate, TheCarriedImageLandsInTheFirmwarePartitionAndIsNoted) {
    UpdateRig r;
    {
        std::lock_guard lock(r.core().mutex());
        // Zeros differ from the erased value 0xFF, so the later check can tell that this area was
        // erased. The address lies beyond the firmware partition, which ends at 0x600000. The lock
        // is held because the test touches the flash bytes directly.
        std::memset(r.core().flash().bytes() + 0x640000, 0, 0x100);  // a stored user set
    }
    fwtest::StderrCapture quiet;
    ASSERT_EQ(0u, r.fw.fn<decltype(UpdateFirmware)>("UpdateFirmware")());
    const Bytes image = readFile(KZ_FPGA_IMAGE_T_PATH);
    ASSERT_EQ(2682408u, image.size());
    EXPECT_EQ(image, readFile(r.flashFile(), 0x200000, image.size()));
    // The image is 0x28EE28 bytes long and ends at 0x48EE28; the bytes right behind it must still
    // read as erased.
    EXPECT_EQ(Bytes(4, 0xFF), readFile(r.flashFile(), 0x200000 + image.size(), 4));
    EXPECT_EQ(Bytes(0x100, 0xFF), readFile(r.flashFile(), 0x640000, 0x100));  // user sets erased
    // The head piece goes last.
    const auto log = r.core().flashLog();
    std::vector<std::string> programs;
    for (const auto& e : log)
        if (e.rfind("02 ", 0) == 0)
            programs.push_back(e);
    // Programming starts 64 KB into the partition. The last page, 0x20FF00, is the end of that
    // skipped first 64 KB, so an update cut short before this step leaves the head blank.
    EXPECT_EQ("02 210000+256", programs.front());
    EXPECT_EQ("02 20FF00+256", programs.back());
    const char* date = nullptr;
    std::uint32_t packed = 0;
    r.fw.fn<decltype(GetFirmwareVersion)>("GetFirmwareVersion")(&date, &packed);
    const NonVolatileData nv = r.storedRecord();
    EXPECT_EQ(packed, nv.lastFirmwareVersion);
    EXPECT_EQ(r.fw.fn<decltype(TimeStampToSeconds)>("TimeStampToSeconds")(date), nv.lastFirmwareDate);
    // 1577836800 is the date noted for an unfinished update, so a later one shows that the final
    // note replaced it.
    EXPECT_GT(nv.lastFirmwareDate, 1577836800u);
    EXPECT_FALSE(r.reboot().golden);
}

TEST(FirmwareUpdate, ProductionFilesAreCheckedBeforeAnyErase) {
    UpdateRig r;
    // The update opens its file by a relative name, so the working directory has to be one the
    // test can fill.
    fwtest::WorkingDirectory cwd(r.rig.root() / "work");
    auto update = r.fw.fn<decltype(UpdateToProductionFirmware)>("UpdateToProductionFirmware");
    fwtest::StderrCapture errors;
    win32::DebugOutputCapture debug;
    EXPECT_EQ(0x8FFFu, update());  // no file
    // One byte more than the 0x400000 bytes of the partition. The sync word is in place, so the
    // size is the reason left for the refusal.
    Bytes tooLarge(0x400001, 0);
    std::memcpy(tooLarge.data() + 0x30, "\xAA\x99\x55\x66", 4);
    std::ofstream("quill_production.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(tooLarge.data()), static_cast<std::streamsize>(tooLarge.size()));
    EXPECT_EQ(0x8FFFu, update());
    // An acceptable size, but the sync word AA 99 55 66 occurs nowhere in it.
    const Bytes noSync(4096, 0x5A);
    std::ofstream("quill_production.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(noSync.data()), static_cast<std::streamsize>(noSync.size()));
    EXPECT_EQ(0x8FFFu, update());
    const std::string text = errors.text();
    // The text is matched letter for letter, spelling included.
    EXPECT_NE(std::string::npos, text.find("Uanble to open the file: quill_production.bin\n"));
    EXPECT_NE(std::string::npos, debug.text().find("Error * UpdateFirmwarePartition[")) << debug.text();
    EXPECT_NE(
        std::string::npos,
        debug.text().find("\tWon't write the FW partition. quill_production.bin is no FPGA configuration "
                          "image!\n\r\n"));
    // Covers the three refused calls above: a missing, an oversized and an unsynchronised file
    // must leave the old firmware in place.
    EXPECT_FALSE(r.erased());
    // An image with its sync word is written.
    Bytes good(0x12345 & ~3u, 0x11);
    std::memcpy(good.data() + 0x30, "\xAA\x99\x55\x66", 4);
    std::ofstream("quill_production.bin", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    EXPECT_EQ(0u, update());
    EXPECT_EQ(good, readFile(r.flashFile(), 0x200000, good.size()));
}

TEST(FirmwareUpdate, APowerLossAfterTheEraseLeavesTheUnfinishedMark) {
    UpdateRig r;
    {
        std::lock_guard lock(r.core().mutex());
        r.core().flash().stopProgrammingAfterErase = true;
    }
    fwtest::StderrCapture quiet;
    EXPECT_EQ(0x8FFFu, r.fw.fn<decltype(UpdateFirmware)>("UpdateFirmware")());
    std::uint32_t packed = 0;
    r.fw.fn<decltype(GetFirmwareVersion)>("GetFirmwareVersion")(nullptr, &packed);
    const NonVolatileData nv = r.storedRecord();
    EXPECT_EQ(packed & 0xFF000000u, nv.lastFirmwareVersion);
    EXPECT_EQ(1577836800u, nv.lastFirmwareDate);  // 1 January 2020, UTC
    EXPECT_EQ(fw::led::kError, r.led());
    EXPECT_TRUE(r.reboot().golden);
}

TEST(FirmwareUpdate, TheGoldenImageUpdateLeavesThePartitionEmpty) {
    UpdateRig r;
    fwtest::StderrCapture quiet;
    // Installs a bootable image first, so that the golden boot at the end is due to the second
    // update.
    ASSERT_EQ(0u, r.fw.fn<decltype(UpdateFirmware)>("UpdateFirmware")());
    EXPECT_FALSE(r.reboot().golden);
    testing::internal::CaptureStdout();
    // The erase succeeds, yet the call reports failure, because an empty partition does not
    // verify.
    EXPECT_EQ(0x8FFFu, r.fw.fn<decltype(UpdateToGoldenImageFirmware)>("UpdateToGoldenImageFirmware")());
    EXPECT_EQ("Firmware *NOT* verified! Please try to re-flash the firmware!\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(fw::led::kError, r.led());
    EXPECT_EQ(Bytes(0x400000, 0xFF), readFile(r.flashFile(), 0x200000, 0x400000));
    EXPECT_TRUE(r.reboot().golden);
}

TEST(FirmwareUpdate, AUserFileWriteDuringTheUpdateWaitsForIt) {
    UpdateRig r;
    fwtest::StderrCapture quiet;
    std::thread updater([&] { EXPECT_EQ(0u, r.fw.fn<decltype(UpdateFirmware)>("UpdateFirmware")()); });
    // Waits until the update is well under way; otherwise the user write could get in first and
    // the order below would prove nothing.
    ASSERT_TRUE(fwtest::eventually([&] { return r.core().flashLog().size() > 100; }));
    auto write = [&](std::uint32_t address, std::uint32_t value) {
        return r.fw.fn<decltype(DM_WriteRegister)>("DM_WriteRegister")(address, &value);
    };
    // Registers prepare the request and a write to kExecute runs it: first the open for writing,
    // then a write of 16 bytes at offset 0.
    write(fac::kOpenMode, fac::kModeWrite);
    write(fac::kOperation, fac::kOpen);
    write(fac::kExecute, 1);
    write(fac::kOffset, 0);
    write(fac::kLength, 16);
    write(fac::kOperation, fac::kWrite);
    EXPECT_EQ(0u, write(fac::kExecute, 1));
    updater.join();
    const auto log = r.core().flashLog();
    // Sectors 0x600000 to 0x63FFFF hold the user files.
    auto firstUserFile = std::find_if(log.begin(), log.end(), [](const std::string& e) {
        return e.rfind("D8 60", 0) == 0 || e.rfind("D8 61", 0) == 0 || e.rfind("D8 62", 0) == 0 ||
               e.rfind("D8 63", 0) == 0;
    });
    // Searches from the end for a page program in 0x200000 to 0x4FFFFF, a range that covers the
    // whole image.
    auto lastFirmware = std::find_if(log.rbegin(), log.rend(), [](const std::string& e) {
        return e.rfind("02 2", 0) == 0 || e.rfind("02 3", 0) == 0 || e.rfind("02 4", 0) == 0;
    });
    ASSERT_NE(log.end(), firstUserFile);
    ASSERT_NE(log.rend(), lastFirmware);
    // The base() of a reverse iterator points one past the entry found. With the last program at
    // index 500 the left side is 501, so the user erase must come at 502 or later.
    EXPECT_LT(std::distance(log.begin(), lastFirmware.base()), std::distance(log.begin(), firstUserFile));
}

TEST(FirmwareUpdate, TimeStampsInLocalTime) {
    UpdateRig r;
    auto toSeconds = r.fw.fn<decltype(TimeStampToSeconds)>("TimeStampToSeconds");
    EXPECT_EQ(1577836800u, toSeconds("Jan 1 2020 00:0:00"));
    EXPECT_EQ(1692879955u, toSeconds("Aug 24 2023 12:25:55"));
    EXPECT_EQ(1577836800u, toSeconds("Xyz 1 2020 00:0:00"));  // an unknown month counts as January
    char text[32];
    EXPECT_EQ(0, r.fw.fn<decltype(SecondsToTimeStamp)>("SecondsToTimeStamp")(1692879955u, text));
    EXPECT_STREQ("Thu Aug 24 12:25:55 2023\n", text);
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    // In August this zone is two hours ahead of UTC, so the same wall-clock text means a moment
    // 7200 seconds earlier. UTC is set again afterwards because TZ belongs to the whole process.
    EXPECT_EQ(1692879955u - 7200, toSeconds("Aug 24 2023 12:25:55"));  // summer time by the conversion
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace
