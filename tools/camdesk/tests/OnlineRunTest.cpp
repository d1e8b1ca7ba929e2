// The real program's online check from its Help menu (CTRL+E): the Update Info dialog over the loopback
// update server, its download, and the same through the proxy that the system's settings name; the
// unattended online job of a hidden run over the same servers, and its exit code on hostile answers.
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
    // Polls the window search until its output is empty, for at most 30 seconds; false means the
    // window was still shown then. The name is a pattern for xdotool, so callers anchor it with ^
    // and $. It stands between single quotes in the shell command and must contain none itself. A
    // window that has not opened yet also counts as gone, so first wait for something that proves
    // the work has begun or finished.
    const bool gone =
        guitest::waitFor([&] { return shell("xdotool search --onlyvisible --name '" + name + "'").empty(); },
                         std::chrono::seconds(30));
    std::this_thread::sleep_for(300ms);
    return gone;
}

// Both passes run the same steps against the same kind of server; the proxy script and the
// expected form of the request lines are what differ. Each pass has its own folder and server, so
// the request counts start at zero. A failed ASSERT leaves the whole test, so a failure in the
// direct pass skips the proxy pass.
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
        // Written only once the server runs, because the documents carry its address.
        writeUpdateServerDocuments(served, server, server.url("/fw/kzOrbaTARN3_Update.kzu"), false);
        // The weekly check is switched off so that a check at start-up can't add requests to the
        // exact counts below. The unnamed stream is closed at the end of the statement, so the
        // settings are on disk before the program starts.
        std::ofstream(folder + "/home/.camdesk")
            << "[MainFrame/Settings]\nUpdateServerAddress=" << server.base()
            << "\nAutoCheckForOnlineUpdatesWeekly=0\n";
        // In the direct pass the file exists but is empty, so no proxy is named.
        std::ofstream(folder + "/winhttp.txt")
            << (throughProxy ? "detect 127.0.0.1:" + server.port() + "\n" : "");
        // The data directory and the folder in the handler script are built from the same path;
        // the check of the stored archive looks below it too.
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
        // Counts whole request lines in a fresh copy of the server's list. A request through a
        // proxy names the full address, so in the proxy pass a line reads "GET ", the server's
        // base, then the path. A fetch that bypassed the proxy would read "GET /fw/..." and count
        // as 0.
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
        // The request alone doesn't show that the page is drawn; the pause gives the view time
        // before the screenshot.
        std::this_thread::sleep_for(1s);
        screenshotOf(dialog, throughProxy ? "update-info-proxy" : "update-info");
        keys(dialog, "alt+d");
        ASSERT_TRUE(guitest::waitFor([&] { return requested("/fw/kzOrbaTARN3_Update.kzu") == 1; },
                                     std::chrono::seconds(20)));
        // The request is seen before the file is complete, hence a second wait. The whole list
        // below the data folder is compared, so a temporary file left beside the archive would
        // make this fail.
        ASSERT_TRUE(guitest::waitFor(
            [&] {
                return filesBelow(data) ==
                       std::vector<std::string>{"FirmwareUpdates/kzOrbaTARN/kzOrbaTARN3_Update.kzu"};
            },
            std::chrono::seconds(20)));
        ASSERT_TRUE(waitForNoWindow("^Downloading New Firmware Release$"));
        // "&Ok", at the dialog's lower right corner.
        const wxRect rect = windowRect(dialog);
        // The position is measured from the lower right corner, so it follows the dialog's size:
        // in a dialog of 600 by 400 the click lands at 555, 380. It must come after the progress
        // dialog has closed, or the click would be lost.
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
        // A run that doesn't end in time has no exit code, which is not equal to 0 either.
        EXPECT_EQ(run.waitForExit(), 0);
    }
}

// The weekly check of the real program at start-up, and the date it stores, read back from its store.
TEST(OnlineRun, WeeklyCheckAtStartUpStoresTheDate) {
    // Both passes share this folder and server, so requests add up and each pass compares with the
    // count taken before it.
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
        // Each pass writes the store anew, so the date left by one can't influence the other. With
        // 2000-01-01 as the last check, a weekly check is long overdue in both.
        std::ofstream(folder + "/home/.camdesk")
            << "[MainFrame/Settings]\nUpdateServerAddress=" << server.base()
            << "\nAutoCheckForOnlineUpdatesWeekly=1\n[MainFrame/Help]\nLastCheck=2000-01-01\n";
        const auto before = updateInfoRequests();
        ProgramRun run(folder, quit ? std::vector<std::string>{"q"} : std::vector<std::string>{},
                       {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/OnlineUpdate.xml"}});
        // With q the program ends by itself, so no window is awaited and no key is sent.
        if (quit) {
            EXPECT_EQ(run.waitForExit(), 0);
        } else {
            const std::string frame = mainWindowAfterSplash(run);
            ASSERT_FALSE(frame.empty());
            keys(frame, "ctrl+q");
            EXPECT_EQ(run.waitForExit(), 0);
        }
        // With q no check is made and the old date stays; without it there is one request and
        // today's date is stored. The store is read after the exit, when the program can no longer
        // change it.
        EXPECT_EQ(updateInfoRequests() - before, quit ? 0 : 1);
        const std::string store = readFile(folder + "/home/.camdesk");
        EXPECT_NE(store.find("LastCheck=" + (quit ? std::string("2000-01-01") : today)), std::string::npos)
            << store;
    }
}

// A hidden run of the test build with the update list file's online job for S1, and what it left.
struct HiddenRun {
    // -1 when the program didn't end in time, which is none of the codes the tests expect.
    int exitCode;
    std::string log;
    // What the scripted handler recorded of the calls made to it.
    std::string handler;
};

// Writes the inputs, runs the program to its end and collects what it left. The data folder is
// deliberately not cleared: a caller keeps it to test a second run over a stored archive, or
// removes it for a fresh start. The select value becomes the part before "@0" in the handler
// script; an empty winhttp text means no proxy.
HiddenRun runOnlineJob(const std::string& folder, const UpdateServer& server, const std::string& select,
                       const std::string& winhttp = {}) {
    const std::string data = folder + "/data";
    // The serial here has to match the S1 that opens the handler script.
    std::ofstream(folder + "/list.txt") << "kzOrbaTARN3-1300C,serial=S1,firmwarefile=online\n";
    std::ofstream(folder + "/home/.camdesk") << "[MainFrame/Settings]\nUpdateServerAddress=" << server.base()
                                             << "\nAutoCheckForOnlineUpdatesWeekly=0\n";
    std::ofstream(folder + "/winhttp.txt") << winhttp;
    // Without this, a run that writes no log or record would be judged by the files of the run
    // before. On the first run there is nothing to remove, and the failure is ignored.
    std::remove((folder + "/log.txt").c_str());
    std::remove((folder + "/handler.txt").c_str());
    ProgramRun run(folder, {"hidden", "ufwf=" + folder + "/list.txt", "q", "lf=" + folder + "/log.txt"},
                   {{"DEVHUB_SCENARIO", std::string(KZ_SCENARIO_DIR) + "/OnlineUpdate.xml"},
                    {"KZKESTO_ZEVERIV_DATA_DIR", data},
                    {"KZ_HANDLER_FAMILIES", "kzOrbaTARN3"},
                    {"KZ_HANDLER_SCRIPT", "S1 file=1 online=1 select=" + select + "@0 folder=" + data +
                                              "/FirmwareUpdates/kzOrbaTARN/"},
                    {"KZ_HANDLER_RECORD", folder + "/handler.txt"},
                    {"WINHTTP_SCRIPT", folder + "/winhttp.txt"},
                    {"CAMDESK_UPDATE_TIMEOUTS", "5,5,2,100"}},
                   KZ_CAMDESK_SCRIPTED);
    HiddenRun result;
    // Wait first, then read: only after the exit are the log and the record complete.
    result.exitCode = run.waitForExit().value_or(-1);
    result.log = readFile(folder + "/log.txt");
    result.handler = readFile(folder + "/handler.txt");
    return result;
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Compares whole lines, not parts of them. The cast makes the result unsigned, to match expected
// values such as 1u.
size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// A plain character pointer, so one side of a + with a literal must first be made a std::string.
const char* const kArchive = "kzOrbaTARN3_Update.kzu";
const char* const kFamilyFolder = "FirmwareUpdates/kzOrbaTARN/";
// Only the fixed start of the message; the checks search for it and leave the rest open.
const std::string kUnreachable =
    "Connection Error!: An error occurred while trying to contact HOLVENT server:";

// The first run stores the archive in the family's folder and hands its bare name to the handler; the
// second fetches nothing and updates with the archive there. Over our server, Python's own and through
// the proxy the system's detection names, which then gets every fetch as a proxy request.
TEST(OnlineRun, HiddenOnlineJobStoresTheArchiveOnce) {
    using Kind = UpdateServer::Kind;
    for (const Kind kind : {Kind::scripted, Kind::pythonHttpServer, Kind::scriptedProxy}) {
        const bool throughProxy = kind == Kind::scriptedProxy;
        const std::string name = kind == Kind::scripted           ? "hidden-direct"
                                 : kind == Kind::pythonHttpServer ? "hidden-python"
                                                                  : "hidden-proxy";
        SCOPED_TRACE(name);
        const std::string folder = scratchFolder(name);
        const std::string served = folder + "/served";
        handlers_test::makeArchive(served + "/fw/" + kArchive, {{"fw.bin", "Firmware", "TARN3", "2.2.0.0",
                                                                 "kzOrbaTARN3-*", "0.0", "9.9"}});
        UpdateServer server(served, {}, kind);
        ASSERT_TRUE(server.running());
        // The last argument is true only in this test, whose checks below count on a product
        // document, missing.xml, that answers 404.
        writeUpdateServerDocuments(served, server, server.url(std::string("/fw/") + kArchive), true);
        const std::string winhttp = throughProxy ? "detect 127.0.0.1:" + server.port() + "\n" : "";
        const std::string prefix = throughProxy ? "GET " + server.base() : "GET ";
        // Both rounds use the same data folder and server. The archive of round 1 is therefore
        // there in round 2, and its request count must still be 1 after both.
        for (const int round : {1, 2}) {
            SCOPED_TRACE(round);
            const HiddenRun r = runOnlineJob(folder, server, "0", winhttp);
            EXPECT_EQ(r.exitCode, 0) << r.log;
            EXPECT_EQ(filesBelow(folder + "/data"),
                      std::vector<std::string>{std::string(kFamilyFolder) + kArchive});
            EXPECT_EQ(countOf(server.requests(), prefix + "/fw/" + kArchive), 1u);
            // The line break right after the name, and the call right before it, rule out a path
            // or a longer name.
            EXPECT_TRUE(has(r.handler, std::string("setFirmwareFile ") + kArchive + "\n")) << r.handler;
            EXPECT_TRUE(has(r.handler, "updateFirmware S1 unattended 1 keep 1 online 1")) << r.handler;
            // The first family's product document answers 404: one error line, the second family read.
            EXPECT_EQ(r.log.find(kUnreachable), r.log.rfind(kUnreachable)) << r.log;
            // The comparison above also holds when the text is absent, since both searches then
            // return npos. Together the two checks mean exactly once.
            EXPECT_TRUE(has(r.log, kUnreachable)) << r.log;
            // Checks both directions: the download lines must be in the log of round 1 and must
            // not be in that of round 2.
            EXPECT_EQ(
                has(r.log, std::string("Starting download of firmware file ") + kArchive + ".\nDone.\n"),
                round == 1)
                << r.log;
        }
        // The documents are read again in each round even though the archive is kept: one fetch in
        // each of two rounds gives 2. The archive itself was counted above.
        if (throughProxy) {
            const std::vector<std::string> requests = server.requests();
            for (const std::string path :
                 {"/Firmware/UpdateInformation/UpdateInfo.xml", "/Firmware/UpdateInformation/missing.xml",
                  "/Firmware/UpdateInformation/kzOrbaTARN3.xml", "/fw/packageDescription.xml"})
                EXPECT_EQ(countOf(requests, prefix + path), 2u) << path;
            // Searching backwards from position 0 finds the prefix only at the very start of the
            // line. A single direct request, starting "GET /", would fail here.
            for (const std::string& line : requests)
                EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        }
    }
}

// Hostile answers for the archive, seen from outside: the error line in the log file, the exit code (4
// when the archive fails, -42 as its low byte when no release was chosen), nothing stored but a good
// archive, no temporary file.
TEST(OnlineRun, HiddenOnlineJobOnHostileAnswers) {
    // One folder and one server serve all the cases; the documents and the data folder are renewed
    // for each.
    const std::string folder = scratchFolder("hidden-hostile");
    const std::string served = folder + "/served";
    const std::string archive = served + "/fw/" + kArchive;
    handlers_test::makeArchive(archive,
                               {{"fw.bin", "Firmware", "TARN3", "2.2.0.0", "kzOrbaTARN3-*", "0.0", "9.9"}});
    // The returned script is what makes the server give the hostile answers; an empty one means it
    // could not be set up.
    const std::string script = serveHostileArchives(served + "/fw");
    ASSERT_FALSE(script.empty());
    UpdateServer server(served, script);
    ASSERT_TRUE(server.running());
    const std::string noAnswer = "no complete answer from the server.";
    const std::string noName = "its address names no plain archive file name.";
    const std::string invalid = "it is not a valid update archive.";
    // One row for each answer. A row with a shown name and no failure must have a stored name,
    // because the checks build a string from it.
    const struct {
        // The reference &#10; becomes a real line break when the document is read, which is why
        // the shown name in that row contains \n.
        std::string address;  // as the product document gives it (XML attribute text)
        // The part of the address after its last slash, query included: "/fw/x.kzu?y=1" gives
        // "x.kzu?y=1", and "/fw/kzOrbaTARN3_Update/../x.kzu" gives "x.kzu".
        std::string shown;    // the name in the download lines; empty: no download
        std::string failure;  // empty: stored
        const char* select;   // the handler's status for the release choice
        // An exit status keeps only the low byte, so -42 arrives as 256 - 42 = 214.
        int exitCode;
        // Null when nothing may be stored.
        const char* stored;  // below the family folder
    } cases[] = {
        {server.url("/fw/missing_kzOrbaTARN3_Update.kzu"), "missing_kzOrbaTARN3_Update.kzu", noAnswer, "0", 4,
         nullptr},
        {server.url("/fw/302_kzOrbaTARN3_Update.kzu"), "302_kzOrbaTARN3_Update.kzu", noAnswer, "0", 4,
         nullptr},
        {server.url("/fw/short_kzOrbaTARN3_Update.kzu"), "short_kzOrbaTARN3_Update.kzu", noAnswer, "0", 4,
         nullptr},
        {server.url("/fw/huge_kzOrbaTARN3_Update.kzu"), "huge_kzOrbaTARN3_Update.kzu", noAnswer, "0", 4,
         nullptr},
        {server.url("/fw/slow_kzOrbaTARN3_Update.kzu"), "slow_kzOrbaTARN3_Update.kzu", noAnswer, "0", 4,
         nullptr},
        {server.url("/fw/nolength_kzOrbaTARN3_Update.kzu"), "nolength_kzOrbaTARN3_Update.kzu", "", "0", 0,
         "nolength_kzOrbaTARN3_Update.kzu"},
        {server.url("/fw/notzip_kzOrbaTARN3_Update.kzu"), "notzip_kzOrbaTARN3_Update.kzu", invalid, "0", 4,
         nullptr},
        {server.url("/fw/nodesc_kzOrbaTARN3_Update.kzu"), "nodesc_kzOrbaTARN3_Update.kzu", invalid, "0", 4,
         nullptr},
        {server.url("/fw/a\\b_kzOrbaTARN3_Update.kzu"), "a\\b_kzOrbaTARN3_Update.kzu", noName, "0", 4,
         nullptr},
        {server.url("/fw/a&#10;b_kzOrbaTARN3_Update.kzu"), "a\nb_kzOrbaTARN3_Update.kzu", noName, "0", 4,
         nullptr},
        {server.url("/fw/x.kzu?y=1"), "x.kzu?y=1", noName, "0", 4, nullptr},
        {server.url("/fw/kzOrbaTARN3_Update/../x.kzu"), "x.kzu", "", "0", 0, "x.kzu"},
        {"file://" + archive, kArchive, noAnswer, "0", 4, nullptr},
        {server.url(std::string("/fw/") + kArchive), "", "", "3", 214, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // An archive stored by an earlier case must not be found by this one. Removing a folder
        // that doesn't exist is no error.
        std::filesystem::remove_all(folder + "/data");
        writeUpdateServerDocuments(served, server, c.address, false);
        const HiddenRun r = runOnlineJob(folder, server, c.select);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.log;
        const std::string started = "Starting download of firmware file " + c.shown + ".\n";
        // This must be tested first: the row without a download has an empty failure text too and
        // would otherwise be taken for a stored archive.
        if (c.shown.empty()) {
            EXPECT_TRUE(has(r.log, "For device S1 are no firmware updates available from Internet.\n"))
                << r.log;
            EXPECT_FALSE(has(r.log, "Starting download")) << r.log;
        } else if (c.failure.empty()) {
            EXPECT_TRUE(has(r.log, started + "Done.\n")) << r.log;
            EXPECT_TRUE(has(r.handler, std::string("setFirmwareFile ") + c.stored + "\n")) << r.handler;
        } else {
            EXPECT_TRUE(has(r.log, started)) << r.log;
            EXPECT_TRUE(has(r.log, "Download of firmware file " + c.shown + " failed: " + c.failure + "\n"))
                << r.log;
            // After a failed download the handler must not be told to update at all.
            EXPECT_FALSE(has(r.handler, "updateFirmware")) << r.handler;
        }
        const std::vector<std::string> expected =
            c.stored ? std::vector<std::string>{std::string(kFamilyFolder) + c.stored}
                     : std::vector<std::string>{};
        // Compares everything below the data folder, so a partial or temporary file fails the case
        // even where the log and exit code are right.
        EXPECT_EQ(filesBelow(folder + "/data"), expected);
    }
}

}  // namespace
