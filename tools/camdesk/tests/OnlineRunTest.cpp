// The real program's online check from its Help menu (CTRL+E): the Update Info dialog over the loopback
// update server, its download, and the same through the proxy that the system's settings name.
#include <gtest/gtest.h>

#include <fstream>

#include <wx/datetime.h>

#include "ArchiveMaker.h"
#include "GuiTestSupport.h"
#include "ProgramRun.h"
#include "UpdateServer.h"

namespace {

using namespace camdesk_test;

// Until no window of that name is shown, and a moment after: an application-modal progress dialog takes
// the input while it is up.
bool waitForNoWindow(const std::string& name) {
    const bool gone =
        guitest::waitFor([&] { return shell("xdotool search --onlyvisible --name '" + name + "'").empty(); },
                         std::chrono::seconds(30));
    std::this_thread::sleep_for(300ms);
    return gone;
}

TEST(OnlineRun, CheckForUpdatesNowDirectAndThroughTheProxy) {
    for (const bool throughProxy : {false, true}) {
        SCOPED_TRACE(throughProxy ? "proxy" : "direct");
        const std::string folder = scratchFolder(throughProxy ? "online-proxy" : "online-direct");
        const std::string served = folder + "/served";
        const std::string data = folder + "/data";
        handlers_test::makeArchive(
            served + "/fw/kzOrbaTARN3_Update.kzu",
            {{"fw.bin", "Firmware", "TARN3", "2.2.0.0", "kzOrbaTARN3-*", "0.0", "9.9"}});
        UpdateServer server(served, {}, UpdateServer::Kind::scriptedProxy);
        ASSERT_TRUE(server.running());
        writeUpdateServerDocuments(served, server, server.url("/fw/kzOrbaTARN3_Update.kzu"), false);
        std::ofstream(folder + "/home/.camdesk")
            << "[MainFrame/Settings]\nUpdateServerAddress=" << server.base()
            << "\nAutoCheckForOnlineUpdatesWeekly=0\n";
        std::ofstream(folder + "/winhttp.txt")
            << (throughProxy ? "detect 127.0.0.1:" + server.port() + "\n" : "");
        ProgramRun run(folder, {},
                       {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/OnlineUpdate.xml"},
                        {"KZKESTO_ZEVERIV_DATA_DIR", data},
                        {"KZ_HANDLER_FAMILIES", "kzOrbaTARN3"},
                        {"KZ_HANDLER_SCRIPT", "S1 file=1 local=1 archive=4 select=0@0 folder=" + data +
                                                  "/FirmwareUpdates/kzOrbaTARN/"},
                        {"WINHTTP_SCRIPT", folder + "/winhttp.txt"},
                        {"CAMDESK_UPDATE_TIMEOUTS", "5,50,60,100"}},
                       KZ_CAMDESK_SCRIPTED);
        const std::string frame = mainWindowAfterSplash(run);
        ASSERT_FALSE(frame.empty());
        keys(frame, "ctrl+e");
        const std::string dialog = visibleWindowNamed("^Update Info$");
        ASSERT_FALSE(dialog.empty());
        const std::string prefix = throughProxy ? "GET " + server.base() : "GET ";
        const auto requested = [&](const std::string& path) {
            const std::vector<std::string> lines = server.requests();
            return std::count(lines.begin(), lines.end(), prefix + path);
        };
        // The release notes come from the server into the view, which fetches on its own, directly.
        ASSERT_TRUE(guitest::waitFor(
            [&] {
                const std::vector<std::string> lines = server.requests();
                return std::count(lines.begin(), lines.end(), "GET /notes.html") == 1;
            },
            std::chrono::seconds(20)));
        std::this_thread::sleep_for(1s);
        screenshotOf(dialog, throughProxy ? "update-info-proxy" : "update-info");
        keys(dialog, "alt+d");
        ASSERT_TRUE(guitest::waitFor([&] { return requested("/fw/kzOrbaTARN3_Update.kzu") == 1; },
                                     std::chrono::seconds(20)));
        ASSERT_TRUE(guitest::waitFor(
            [&] {
                return filesBelow(data) ==
                       std::vector<std::string>{"FirmwareUpdates/kzOrbaTARN/kzOrbaTARN3_Update.kzu"};
            },
            std::chrono::seconds(20)));
        ASSERT_TRUE(waitForNoWindow("^Downloading New Firmware Release$"));
        // "&Ok", at the dialog's lower right corner.
        const wxRect rect = windowRect(dialog);
        click(dialog, rect.width - 45, rect.height - 20);
        ASSERT_TRUE(waitUntilGone(dialog));
        // Every fetch of the check went the same way.
        for (const std::string path :
             {"/Firmware/UpdateInformation/UpdateInfo.xml", "/Firmware/UpdateInformation/kzOrbaTARN3.xml",
              "/fw/packageDescription.xml"})
            EXPECT_EQ(requested(path), 1) << path;
        // The device list's rescan after the check.
        ASSERT_TRUE(waitForNoWindow("^Scanning For Drivers, Interfaces and Devices$"));
        keys(frame, "ctrl+q");
        EXPECT_EQ(run.waitForExit(), 0);
    }
}

// The weekly check of the real program at start-up, and the date it stores, read back from its store.
TEST(OnlineRun, WeeklyCheckAtStartUpStoresTheDate) {
    const std::string folder = scratchFolder("online-weekly");
    const std::string served = folder + "/served";
    UpdateServer server(served, {});
    ASSERT_TRUE(server.running());
    writeUpdateServerDocuments(served, server, server.url("/fw/kzOrbaTARN3_Update.kzu"), false);
    const std::string today = wxDateTime::Today().Format("%Y-%m-%d").utf8_string();
    const auto updateInfoRequests = [&] {
        const std::vector<std::string> lines = server.requests();
        return std::count(lines.begin(), lines.end(), "GET /Firmware/UpdateInformation/UpdateInfo.xml");
    };
    for (const bool quit : {true, false}) {
        SCOPED_TRACE(quit ? "with q" : "without q");
        std::ofstream(folder + "/home/.camdesk")
            << "[MainFrame/Settings]\nUpdateServerAddress=" << server.base()
            << "\nAutoCheckForOnlineUpdatesWeekly=1\n[MainFrame/Help]\nLastCheck=2000-01-01\n";
        const auto before = updateInfoRequests();
        ProgramRun run(folder, quit ? std::vector<std::string>{"q"} : std::vector<std::string>{},
                       {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/OnlineUpdate.xml"}});
        if (quit) {
            EXPECT_EQ(run.waitForExit(), 0);
        } else {
            const std::string frame = mainWindowAfterSplash(run);
            ASSERT_FALSE(frame.empty());
            keys(frame, "ctrl+q");
            EXPECT_EQ(run.waitForExit(), 0);
        }
        EXPECT_EQ(updateInfoRequests() - before, quit ? 0 : 1);
        const std::string store = readFile(folder + "/home/.camdesk");
        EXPECT_NE(store.find("LastCheck=" + (quit ? std::string("2000-01-01") : today)), std::string::npos)
            << store;
    }
}

}  // namespace
