// Hidden runs of the real program that update the families without archives: the PCIe camera through its
// interface's method and the BASALT grabber's serial flash from an .rpd file; the exit code, the log file and
// the simulator's state afterwards.
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "ProgramRun.h"

namespace {

using camdesk_test::ProgramRun;
using camdesk_test::readFile;
using camdesk_test::scratchFolder;

// What one finished run leaves behind for the assertions. The folder is kept so that a test can
// also open files the simulator wrote below it, such as the flash image.
struct HiddenRun {
    int exitCode;
    std::string log;
    std::string dump;
    std::string folder;
};

// Runs the program to its end with "hidden" first and "q" and the log path last, around the test's
// own arguments. The log, the dump and the simulator's root all lie in the run's own scratch
// folder, so runs under different names do not mix their results.
HiddenRun runHidden(const std::string& name, std::vector<std::string> arguments) {
    const std::string folder = scratchFolder(name);
    arguments.insert(arguments.begin(), "hidden");
    arguments.push_back("q");
    arguments.push_back("lf=" + folder + "/log.txt");
    ProgramRun run(folder, arguments,
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/OtherFamilies.xml"},
                    {"DEVHUB_DUMP", folder + "/dump.txt"},
                    {"KZ_SIMULATION_ROOT", folder + "/root"}});
    HiddenRun result;
    // A run that gives no exit code becomes -1, which matches none of the codes expected here (0,
    // 4 and 7), so the test fails instead of reading a missing value. The files are read only
    // after this wait.
    result.exitCode = run.waitForExit().value_or(-1);
    result.log = readFile(folder + "/log.txt");
    result.dump = readFile(folder + "/dump.txt");
    result.folder = folder;
    return result;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(OtherFamiliesRun, ThePCIeCameraIsUpdatedUnattended) {
    const HiddenRun r = runHidden("quill-update", {"ufw=QUILL101"});
    EXPECT_EQ(r.exitCode, 0) << r.log;
    const char* inOrder[] = {
        "Firmware Update: Are you sure you want to update the firmware of device QUILL101?\n",
        "Successfully updated firmware of device QUILL101(kzOrbaQUILL-5000M).\n",
        "Rebooting device 'QUILL101' took ",
        "Information: The Firmware has been updated. The new Firmware is active now",
    };
    // Each search starts where the previous text was found, so the messages must appear in this
    // order. A mere presence check would also accept a reboot logged before the success message.
    size_t at = 0;
    for (const char* line : inOrder) {
        const size_t found = r.log.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << "\n" << r.log;
        at = found;
    }
    EXPECT_TRUE(
        has(r.dump, "devicesim QUILL101 family kzOrbaQUILL State Present DeviceID 0 FirmwareVersion 1.4.0.2"))
        << r.dump;
}

TEST(OtherFamiliesRun, APCIeMethodResultFailsTheRun) {
    const HiddenRun r = runHidden("quill-error", {"ufw=QUILL102"});
    EXPECT_EQ(r.exitCode, 7) << r.log;
    EXPECT_TRUE(has(r.log, "An error occurred: ")) << r.log;
    EXPECT_FALSE(has(r.log, "Successfully")) << r.log;
    EXPECT_FALSE(has(r.log, "Rebooting device")) << r.log;
}

// The statuses of these roads as exit codes: 1 (no update method) is no failure.
TEST(OtherFamiliesRun, ExitCodesOfThePCIeAndTARNRoads) {
    const struct {
        const char* serial;
        int exitCode;
        const char* logged;
    } cases[] = {
        {"QUILL104", 0, "Device QUILL104(kzOrbaQUILL-5000M) doesn't support firmware updates.\n"},
        {"TARN0601", 0, "Successfully performed firmware update.\nUpdate Result: Update successful."},
        {"TARN0602", 7, "Error during firmware update..\n"},
        {"TARN0604", 0, "Device TARN0604(kzOrbaTARN-200G) doesn't support firmware updates.\n"},
    };
    for (const auto& c : cases) {
        const HiddenRun r = runHidden(std::string("exit-") + c.serial, {std::string("ufw=") + c.serial});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.serial << "\n" << r.log;
        EXPECT_TRUE(has(r.log, c.logged)) << c.serial << "\n" << r.log;
    }
}

TEST(OtherFamiliesRun, TheGrabbersFlashIsProgrammedFromAnRpdFile) {
    const std::string input = scratchFolder("basalt-input");
    // 64 KiB make 256 pages of 256 bytes. Pages 1, 5, 9 and so on are filled with 0xFF, the others
    // with i * 13 + 1 cut to a byte: 1, 14, 27 and onwards. As 13 is odd, such a page holds each
    // of the 256 byte values once, so the bit reversal is checked for all of them.
    std::vector<char> file(64u << 10);
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>((i / 256) % 4 == 1 ? 0xFF : i * 13 + 1);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the program starts.
    std::ofstream(input + "/grabber.rpd", std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    const HiddenRun r =
        runHidden("basalt-update", {"ufw=BASALT01", "fw_path=" + input, "fw_file=grabber.rpd"});
    EXPECT_EQ(r.exitCode, 0) << r.log;
    EXPECT_TRUE(has(r.log, "Programming completed successfully.\n")) << r.log;
    EXPECT_TRUE(has(r.log, "Verification of the firmware successful.\n")) << r.log;
    // The flash holds the file bit-reversed; the pages of 0xFF got no program command.
    std::ifstream flash(r.folder + "/root/devicesim/BASALT01/serial-flash.bin", std::ios::binary);
    std::vector<char> stored(file.size());
    ASSERT_TRUE(flash.read(stored.data(), static_cast<std::streamsize>(stored.size())));
    for (size_t i = 0; i < file.size(); ++i) {
        // Bit n moves to bit 7 - n. Byte 1 of the file is 14, binary 00001110, and must be stored
        // as 01110000, which is 112.
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit)
            reversed |= ((static_cast<unsigned char>(file[i]) >> bit) & 1u) << (7 - bit);
        ASSERT_EQ(static_cast<unsigned char>(stored[i]), reversed) << "byte " << i;
    }
    // Offset 0x100 is page 1, the first one of 0xFF; offset 0x200 is page 2, which holds data and
    // must be written as a whole page.
    EXPECT_FALSE(has(r.dump, "devicesim BASALT01 spi program 0x000100+")) << r.dump;
    EXPECT_TRUE(has(r.dump, "devicesim BASALT01 spi program 0x000200+256\n")) << r.dump;
    EXPECT_TRUE(has(r.dump, "devicesim BASALT01 config 0\n")) << r.dump;
    // Looks only at the dump from the last "config 0" onwards, where no flash access may follow.
    // If that line were absent, substr would throw and the test would still fail.
    EXPECT_FALSE(has(r.dump.substr(r.dump.rfind("devicesim BASALT01 config 0\n")), "devicesim BASALT01 spi"))
        << "the access is closed last";
}

TEST(OtherFamiliesRun, AGrabberRunWithoutAFileEndsWithFour) {
    const HiddenRun r = runHidden("basalt-nofile", {"ufw=BASALT01"});
    EXPECT_EQ(r.exitCode, 4) << r.log;
    EXPECT_TRUE(has(r.log, "ERROR! Could not open file '/'.\n")) << r.log;
    EXPECT_FALSE(has(r.dump, "devicesim BASALT01 config")) << r.dump;
}

}  // namespace
