// The real program's unattended firmware update of a hidden run: the archive made by zip with hash files
// from sha1sum and Python's zlib, the simulated cameras' state read from the files they keep under the
// simulation root, and a second run that meets each camera as the first left it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ArchiveMaker.h"
#include "ProgramRun.h"

namespace {

using namespace camdesk_test;
using handlers_test::Hashes;

struct Camera {
    const char* serial;
    const char* key;
    const char* running;
    const char* archived;
};

bool inOrder(const std::string& text, const std::vector<std::string>& parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        at = text.find(part, at);
        if (at == std::string::npos) {
            ADD_FAILURE() << part << "\n--- not in order in ---\n" << text;
            return false;
        }
    }
    return true;
}

TEST(FirmwareUpdateRun, HiddenUpdateKeepsTheUserSetsAndTheNextRunSeesTheNewFirmware) {
    const Camera cameras[] = {{"RIDGEX01", "kzOrbaRIDGE-X*", "1.1.85.0", "1.1.86.0"},
                              {"TARN3U01", "kzOrbaTARN3*", "2.1.0.300", "2.2.0.0"}};
    for (const Camera& c : cameras) {
        SCOPED_TRACE(c.serial);
        const std::string folder = scratchFolder(std::string("fwupdate-") + c.serial);
        const std::string archive =
            handlers_test::makeHashedArchive(folder + "/fw", "update.kzu", c.key, c.archived, Hashes::kRight);
        const std::string entry = std::string("fw_") + c.archived + ".bin";
        // The user's start-up set (1: UserSet1) and datum, as the camera keeps them before the update.
        const std::string state = folder + "/sim/devicesim/" + c.serial;
        std::filesystem::create_directories(state);
        std::ofstream(state + "/usersets.txt") << "UserSetDefault\t1\nkzUserData\tmine\n";
        std::filesystem::create_directories(folder + "/temp");
        const auto runUpdate = [&](const std::string& log) {
            ProgramRun run(folder,
                           {"hidden", std::string("ufw=") + c.serial, "fw_path=" + folder + "/fw",
                            "fw_file=update.kzu", "sup=1", "q", "lf=" + log},
                           {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/UpdateRun.xml"},
                            {"KZ_SIMULATION_ROOT", folder + "/sim"},
                            {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"},
                            {"TEMP", folder + "/temp"}});
            return run.waitForExit();
        };

        ASSERT_EQ(runUpdate(folder + "/log1.txt"), 0) << readFile(folder + "/log1.txt");
        const std::string first = readFile(folder + "/log1.txt");
        std::vector<std::string> expected{std::string("Firmware Update: Please close all other applications "
                                                      "using device ") +
                                          c.serial + " before proceeding.\n"};
        if (std::string(c.serial) == "RIDGEX01")
            expected.push_back(
                "Firmware Update: There has been an incompatible interface change between the firmware "
                "version currently running on the device(1.1.85.0) and the version you are about to "
                "install(1.1.86.0).");
        expected.push_back(std::string("Rebooting device '") + c.serial + "' took ");
        expected.push_back(
            "Information: The Firmware has been updated. The new Firmware is active now and the device can "
            "be used again by other applications.\n");
        EXPECT_TRUE(inOrder(first, expected));
        EXPECT_EQ(first.find("holds no hash file"), std::string::npos) << first;
        EXPECT_EQ(first.find("Firmware hash verification did fail"), std::string::npos) << first;

        EXPECT_EQ(readFile(state + "/firmware"), c.archived);
        EXPECT_EQ(readFile(state + "/running.bin"), shell("unzip -p '" + archive + "' " + entry));
        const std::string userSets = readFile(state + "/usersets.txt");
        EXPECT_NE(userSets.find("UserSetDefault\t1\n"), std::string::npos) << userSets;
        EXPECT_NE(userSets.find("kzUserData\tmine\n"), std::string::npos) << userSets;
        // No backup left behind, nor its private folder.
        EXPECT_TRUE(std::filesystem::is_empty(folder + "/temp"));

        // The next run meets the camera at the new version: nothing to do.
        ASSERT_EQ(runUpdate(folder + "/log2.txt"), 0) << readFile(folder + "/log2.txt");
        const std::string second = readFile(folder + "/log2.txt");
        EXPECT_NE(
            second.find(std::string("Firmware update canceled for device ") + c.serial + "(" +
                        (std::string(c.serial) == "RIDGEX01" ? "kzOrbaRIDGE-X-1200C" : "kzOrbaTARN3-1300C") +
                        ") as the current firmware version(" + c.archived +
                        ") is equal to the one provided in the archive(" + c.archived + ").\n"),
            std::string::npos)
            << second;
        EXPECT_EQ(readFile(state + "/firmware"), c.archived);
    }
}

}  // namespace
