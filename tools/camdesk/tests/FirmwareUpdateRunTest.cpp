// The real program's unattended firmware update of a hidden run: the archive made by zip with hash files
// from sha1sum and Python's zlib, the simulated cameras' state read from the files they keep under the
// simulation root, and a second run that meets each camera as the first left it.
#include <gtest/gtest.h>

#include <algorithm>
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

// A visible window of the program with the title that none of the known ids has.
std::string newWindowNamed(const std::string& name, std::vector<std::string>& known,
                           std::chrono::milliseconds bound = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        std::istringstream ids(shell("xdotool search --onlyvisible --name '" + name + "' 2>/dev/null"));
        for (std::string id; ids >> id;)
            if (std::find(known.begin(), known.end(), id) == known.end()) {
                known.push_back(id);
                return id;
            }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// The interactive road on the RIDGE-X from a local package, its file dialog starting at the data folder's,
// each dialog as the user sees it and answered as the user would, then "Verify Firmware" against the same
// archive.
TEST(FirmwareUpdateRun, InteractiveUpdateAndVerification) {
    const std::string folder = scratchFolder("fwupdate-interactive");
    const std::string family = folder + "/data/FirmwareUpdates/kzOrbaRIDGE";
    std::filesystem::create_directories(family);
    const std::string archive = handlers_test::makeHashedArchive(
        family, "kzOrbaRIDGE-X_Update.kzu", "kzOrbaRIDGE-X*", "1.1.86.0", Hashes::kRight);
    const std::string state = folder + "/sim/devicesim/RIDGEX01";
    std::filesystem::create_directories(state);
    std::ofstream(state + "/usersets.txt") << "UserSetDefault\t1\nkzUserData\tmine\n";
    std::filesystem::create_directories(folder + "/temp");
    const std::string log = folder + "/log.txt";
    ProgramRun run(folder, {"lf=" + log},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/UpdateRun.xml"},
                    {"KZ_SIMULATION_ROOT", folder + "/sim"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"},
                    {"TEMP", folder + "/temp"}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    std::vector<std::string> known{frame};
    click(frame, 150, 84);
    keys(frame, "Home");
    std::this_thread::sleep_for(100ms);
    // Update Firmware, From Specific Local Firmware Package.
    keys(frame, "ctrl+f");

    const auto answer = [&](const std::string& title, const std::string& picture, const std::string& keys_) {
        const std::string window = newWindowNamed(title, known);
        EXPECT_FALSE(window.empty()) << picture;
        if (window.empty())
            return std::string();
        programtest::framedScreenshotOf(window, picture);
        keys(window, keys_);
        EXPECT_TRUE(waitUntilGone(window)) << picture;
        return window;
    };
    answer("^Firmware Update$", "update-close-applications", "Return");
    answer("Please select the update archive", "update-archive-dialog", "Return");
    answer("^Firmware Update$", "update-interface-change", "Tab space");  // Yes; No is the default
    const std::string confirmation = newWindowNamed("^Firmware Update$", known);
    ASSERT_FALSE(confirmation.empty());
    programtest::framedScreenshotOf(confirmation, "update-confirmation");
    // OK, left of Cancel in the bottom right corner: the box has the focus, and the dialog no default.
    const wxRect box = windowRect(confirmation);
    click(confirmation, box.width - 150, box.height - 30);
    ASSERT_TRUE(waitUntilGone(confirmation));
    answer("^Information$", "update-done", "Return");

    // Verify Firmware on the row, refreshed after the update: the box, the archive's file dialog, the result.
    std::this_thread::sleep_for(500ms);
    click(frame, 150, 84);
    keys(frame, "Home");
    std::this_thread::sleep_for(100ms);
    screenshotOf(frame, "updated-row");
    keys(frame, "ctrl+v");
    answer("^Firmware Hash Verification$", "verify-close-applications", "Return");
    answer("Please select the update archive", "verify-archive-dialog", "Return");
    // This camera's driver has no method to compare its firmware with an archive.
    answer("^Information$", "verify-no-driver-method", "Return");

    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
    EXPECT_NE(readFile(log).find("Rebooting device 'RIDGEX01' took "), std::string::npos) << readFile(log);
    EXPECT_EQ(readFile(state + "/firmware"), "1.1.86.0");
    EXPECT_EQ(readFile(state + "/running.bin"), shell("unzip -p '" + archive + "' fw_1.1.86.0.bin"));
    const std::string userSets = readFile(state + "/usersets.txt");
    EXPECT_NE(userSets.find("kzUserData\tmine\n"), std::string::npos) << userSets;
    EXPECT_TRUE(std::filesystem::is_empty(folder + "/temp"));
}

// "Verify Firmware" on cameras whose drivers find the firmware in the archive, find it not, or cannot
// compare: the result as the user sees it.
TEST(FirmwareUpdateRun, VerifyFirmwareResults) {
    const std::string folder = scratchFolder("fwverify");
    const std::string family = folder + "/data/FirmwareUpdates/kzOrbaRIDGE";
    std::filesystem::create_directories(family);
    // The archive holds the image VERIFY01 runs.
    const std::string running = readFile(std::string(KZ_SCENARIO_DIR) + "/images/VERIFY01.bin");
    handlers_test::makeHashedArchive(family, "kzOrbaRIDGE-X_Update.kzu", "kzOrbaRIDGE-X*", "1.1.86.0",
                                     Hashes::kRight, &running);
    ProgramRun run(folder, {},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/Update.xml"},
                    {"KZ_SIMULATION_ROOT", folder + "/sim"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", folder + "/data"}});
    const std::string frame = mainWindowAfterSplash(run);
    ASSERT_FALSE(frame.empty());
    screenshotOf(frame, "rows");
    std::vector<std::string> known{frame};
    // Each verification refreshes the list, which selects its first row again.
    const struct {
        const char* serial;
        int row;
    } cases[] = {{"VERIFY01", 7}, {"VERIFY02", 8}, {"VERIFY03", 9}};
    std::vector<wxImage> results;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.serial);
        // The refresh after the last answer may still run, and take the keys: then the entry is asked again.
        std::string question;
        for (int attempt = 0; attempt < 3 && question.empty(); ++attempt) {
            std::this_thread::sleep_for(500ms);
            click(frame, 150, 84);
            keys(frame, "Home");
            for (int row = 0; row < c.row; ++row)
                keys(frame, "Down");
            std::this_thread::sleep_for(100ms);
            keys(frame, "ctrl+v");
            question = newWindowNamed("^Firmware Hash Verification$", known, 5s);
        }
        ASSERT_FALSE(question.empty());
        programtest::framedScreenshotOf(question, std::string("close-applications-") + c.serial);
        keys(question, "Return");
        ASSERT_TRUE(waitUntilGone(question));
        for (const auto& [title, picture] :
             {std::pair<std::string, std::string>{"Please select the update archive", "archive-dialog-"},
              {"^Information$", "result-"}}) {
            const std::string window = newWindowNamed(title, known);
            ASSERT_FALSE(window.empty()) << picture;
            const wxImage shown = programtest::framedScreenshotOf(window, picture + c.serial);
            if (picture == "result-")
                results.push_back(shown);
            keys(window, "Return");
            ASSERT_TRUE(waitUntilGone(window)) << picture;
        }
    }
    // Three different answers: agreement, disagreement (-2124) and no method (-2127).
    ASSERT_EQ(results.size(), 3u);
    EXPECT_FALSE(guitest::samePicture(results[0], results[1]));
    EXPECT_FALSE(guitest::samePicture(results[1], results[2]));
    keys(frame, "ctrl+q");
    EXPECT_EQ(run.waitForExit(), 0);
}

}  // namespace
