// The online update check in the test's own process, against the loopback update server: the documents,
// the selection per product, the download into the family's folder and the online road of the firmware
// commands, with the scripted handler standing in for the TARN3 handler.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <wx/config.h>

#include "ArchiveMaker.h"
#include "GuiTestSupport.h"
#include "KzTestPaths.h"
#include "ScriptedHandler.h"
#include "UpdateServer.h"
#include "platform/winhttp/WinHttp.h"
#include "tools/camdesk/DeviceConfigureFrame.h"
#include "tools/camdesk/MyApp.h"
#include "tools/camdesk/UpdatesInformationDlg.h"
#include "tools/common/MessageDialogs.h"
#include "tools/common/tests/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using camdesk_test::filesBelow;
using camdesk_test::handlerCalls;
using camdesk_test::HandlerScript;
using camdesk_test::handlerScripts;
using camdesk_test::UpdateServer;

// Rows are passed by number to updateFirmwareFromOnlinePackage, so these two must follow the order
// in which the scenario's devices appear in the list: S1 first, then S2.
constexpr long kRowS1 = 0;  // the scenario's TARN3 camera
constexpr long kRowS2 = 1;  // a device of the scripted family, which no online family test passes
// The name does double duty: it is the file served below /fw, and it is also expected unchanged in
// the log lines, in the handler's calls and as the name of the stored file.
const char* const kArchive = "kzOrbaTARN3_Update.kzu";
// Relative to the data folder and closed with a slash, so that kFolder + kArchive equals an entry
// of filesBelow(data_).
const char* const kFolder = "FirmwareUpdates/kzOrbaTARN/";
// Compared literally, with both closing line ends. It is the error box's caption, a colon and a
// blank, the box's message and one more line end.
const wxString kUnreachable =
    "Connection Error!: An error occurred while trying to contact HOLVENT server:\n"
    "Server not reachable!\n\n";

// Whole lines are compared, so a request has to match from the method to the end of its path. An
// address with anything appended counts as a different line.
size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

class OnlineUpdate : public testing::Test {
protected:
    // Runs once, ahead of the first frame. RTLD_NODELETE keeps the library mapped after its last
    // dlclose, so blocks reachable only from its globals stay reachable.
    static void SetUpTestSuite() {
        // phantomcam's globals hold heap blocks that the leak checker reports once the last close unloads it.
        static void* const kept = dlopen((std::string(KZ_PLUGIN_DIR) + "/phantomcam.so").c_str(),
                                         RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        (void)kept;
        // The last argument 1 overwrites a value inherited from the caller's environment, so the
        // plugins and the scenario come from the test build.
        setenv("DEVHUB_PLUGIN_PATH", KZ_PLUGIN_DIR, 1);
        setenv("DEVHUB_SCENARIO", KZ_SCENARIO, 1);
        camdesk_test::enterScriptedHandler({"kzOrbaTARN3"});
    }
    // Builds a fresh pair of sibling folders for every test. Because data_ lies outside served_,
    // whatever is found below data_ got there through the code under test and not through the
    // server's own files.
    void SetUp() override {
        base_ = programtest::scratchFolder("camdesk", "online");
        served_ = base_ + "/served";
        data_ = base_ + "/data";
        // Streams do not create folders, so these must exist before makeArchive and serve() write
        // into them.
        fs::create_directories(served_ + "/Firmware/UpdateInformation");
        fs::create_directories(served_ + "/fw");
        fs::create_directories(data_);
        setenv("KZKESTO_ZEVERIV_DATA_DIR", data_.c_str(), 1);
        handlers_test::makeArchive(served_ + "/fw/" + kArchive, {{"fw.bin", "Firmware", "TARN3", "2.2.0.0",
                                                                  "kzOrbaTARN3-*", "0.0", "9.9"}});
        HandlerScript script;
        script.packageFileUpdate = true;
        script.onlineUpdate = true;
        script.downloadFolder = data_ + "/" + kFolder;
        script.selectStatus = DeviceHandler::kDone;
        // Assigning the whole map drops scripts left by an earlier test. S2 gets none here, which
        // is what makes it the device without online updates until scriptTwoCandidates gives it
        // one.
        handlerScripts() = {{"S1", script}};
        handlerCalls().clear();
    }
    // Runs even after a failed ASSERT. Tests that destroy the frame themselves must set frame_ to
    // nullptr, otherwise it would be destroyed a second time here. The exit code is a global, so
    // it is put back to 0 for the next test.
    void TearDown() override {
        removeDialogScript();
        if (frame_)
            guitest::destroyAndWait(frame_);
        frame_ = nullptr;
        applicationExitCode = 0;
    }

    // The update information with a family whose document is missing first (unless ridge is set, which
    // serves it), then the TARN3 family's.
    void serve(const UpdateServer& server, const std::string& archiveAddress, bool ridge = false) {
        // Writing missing.xml is what turns the first family's 404 into a good answer; the index
        // that names it is written either way. The RIDGE archive, description and notes must agree
        // on file name and version.
        if (ridge) {
            handlers_test::makeArchive(
                served_ + "/fw/kzOrbaRIDGE-X_Update.kzu",
                {{"ridge.bin", "Firmware", "RIDGE", "1.5.0.0", "kzTest-*", "0.0", "9.9"}});
            // The stream is a temporary, so the file is flushed and closed at the end of the
            // statement, before a request can ask for it.
            std::ofstream(served_ + "/fw/ridge.xml")
                << "<PackageDescription Version=\"1.0\"><File Name=\"ridge.bin\" Type=\"Firmware\" "
                   "Description=\"RIDGE\" Version=\"1.5.0.0\"><SuitableProductKey Name=\"kzTest-*\" "
                   "RevisionMin=\"0.0\" RevisionMax=\"9.9\"/></File></PackageDescription>\n";
            std::ofstream(served_ + "/notes-ridge.html") << "<html><body>RIDGE notes</body></html>";
            std::ofstream(served_ + "/Firmware/UpdateInformation/missing.xml")
                << "<Product><Update timestamp=\"2026-10-01\"><UpdateFile url=\""
                << server.url("/fw/kzOrbaRIDGE-X_Update.kzu") << "\"/><ReleaseNotes url=\""
                << server.url("/notes-ridge.html") << "\"/><PackageDescription url=\""
                << server.url("/fw/ridge.xml") << "\"/></Update></Product>\n";
        }
        // May be called again on a running server: the documents are rewritten with the new
        // archive address, which is how one server goes through many addresses.
        camdesk_test::writeUpdateServerDocuments(served_, server, archiveAddress, true);
    }

    // The weekly check stays off unless a test switches it on.
    DeviceConfigureFrame& make(const std::vector<std::wstring>& more = {}, const std::string& address = {},
                               bool weeklyCheck = false) {
        // The configuration is the channel by which the address reaches the frame, so it has to be
        // written before the constructor runs. The entry is deleted right afterwards, which means
        // the frame must have taken the address over by then.
        wxConfigBase::Get()->Write(kSettingUpdateServerAddress, wxString::FromUTF8(address));
        // Written on each call, so a test that switched the weekly check on leaves nothing behind
        // for the next frame.
        wxConfigBase::Get()->Write(kSettingAutoCheckWeekly, weeklyCheck);
        std::vector<std::wstring> arguments{L"camdesk"};
        // All strings must be in place before the loop below takes their addresses. Growing the
        // vector later could move them and leave argv pointing at freed text.
        arguments.insert(arguments.end(), more.begin(), more.end());
        std::vector<wchar_t*> argv;
        for (std::wstring& argument : arguments)
            argv.push_back(argument.data());
        // argv and its strings are locals of this method, so the pointers are good for the
        // duration of the constructor and no longer.
        frame_ = new DeviceConfigureFrame(mainFrameTitle(), wxDefaultPosition, wxDefaultSize,
                                          static_cast<int>(argv.size()), argv.data());
        wxConfigBase::Get()->DeleteEntry(kSettingUpdateServerAddress);
        return *frame_;
    }
    wxString log() const { return frame_->logCtrl->GetValue(); }
    // Looks at the last occurrence and steps one character into it. If the piece is absent, rfind
    // gives npos, which becomes -1 and then position 0, so the colour of the log's start is
    // returned. Callers therefore also check that the text is there.
    wxColour logColourAt(const wxString& piece) const {
        wxTextAttr attr;
        frame_->logCtrl->GetStyle(static_cast<long>(log().rfind(piece)) + 1, attr);
        return attr.GetTextColour();
    }
    // rfind with start position 0 can match at the very beginning and nowhere else, which makes it
    // a prefix test. "updateFirmware" thus matches a call with whatever arguments follow.
    bool called(const std::string& prefix) const {
        return std::any_of(handlerCalls().begin(), handlerCalls().end(),
                           [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
    }

    // A plain pointer to the current frame. It is taken down through destroyAndWait rather than
    // delete, and make() overwrites it, so a previous frame must be gone before the next make().
    DeviceConfigureFrame* frame_ = nullptr;
    std::string base_, served_, data_;
};

TEST_F(OnlineUpdate, OnlineRoadStoresTheArchiveAndHandsOverItsName) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    DeviceConfigureFrame& frame = make({}, server.base());
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), 0);
    // Comparing the complete list also rules out stray files beside the archive.
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{std::string(kFolder) + kArchive});
    const wxString text = log();
    // The first family's document answers 404: one red line, and the second family is still read.
    EXPECT_EQ(text.Find(kUnreachable), text.rfind(kUnreachable)) << text;
    // Find and rfind also agree when the text is missing altogether, so this line is the one that
    // demands its presence.
    EXPECT_TRUE(text.Contains(kUnreachable)) << text;
    EXPECT_EQ(logColourAt(kUnreachable), wxColour(255, 0, 0));
    EXPECT_TRUE(text.Contains("\nChecking firmware update information from HOLVENT website...\n")) << text;
    EXPECT_TRUE(
        text.Contains("\nStarting firmware update using the latest firmware version available online for "
                      "device S1(kzOrbaTARN3-1300C).\n"
                      "Starting download of firmware file kzOrbaTARN3_Update.kzu.\nDone.\n"))
        << text;
    // The missing document supplies no file, so the TARN3 file is the single one to select from.
    EXPECT_TRUE(called("selectFirmwareFile S1 of 1"));
    EXPECT_TRUE(called(std::string("setFirmwareFile ") + kArchive));
    EXPECT_TRUE(called("updateFirmware S1 unattended 0 keep 1 online 1"));
    EXPECT_EQ(countOf(server.requests(), std::string("GET /fw/") + kArchive), 1u);
    EXPECT_EQ(countOf(server.requests(), "GET /Firmware/UpdateInformation/missing.xml"), 1u);
    EXPECT_TRUE(frame.onlineInfoFetched);

    // Once there, the archive is not fetched again and the update uses it.
    handlerCalls().clear();
    // With the recorded calls cleared, the first update cannot satisfy the checks below. The
    // server's requests go on accumulating, so a count still at 1 means that no second fetch took
    // place.
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), 0);
    EXPECT_EQ(countOf(server.requests(), std::string("GET /fw/") + kArchive), 1u);
    EXPECT_TRUE(called(std::string("setFirmwareFile ") + kArchive));
    EXPECT_TRUE(called("updateFirmware S1 unattended 0 keep 1 online 1"));
}

// With a proxy that the system's detection names, every fetch of the road goes to it as a proxy request;
// the road ends as it does without one.
TEST_F(OnlineUpdate, OnlineRoadThroughTheProxy) {
    // One server object plays both parts: the addresses in the documents point to it, and the
    // scripted detection names it as the proxy.
    UpdateServer server(served_, {}, UpdateServer::Kind::scriptedProxy);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    winhttp::Script script;
    // Error 0 makes the detection succeed, and its entry gives the loopback address with the
    // server's own port, which is known only once the server is running.
    script.detection.error = 0;
    script.detection.entries = {
        {true, false, 0, L"127.0.0.1", static_cast<uint16_t>(std::stoi(server.port()))}};
    winhttp::setScript(script);
    DeviceConfigureFrame& frame = make({}, server.base());
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), 0);
    // The script is process-wide, so it is taken back before the checks. No ASSERT may be placed
    // between setScript and this line, because its early return would leave the proxy set for
    // later tests.
    winhttp::reset();
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{std::string(kFolder) + kArchive});
    EXPECT_TRUE(called("updateFirmware S1 unattended 0 keep 1 online 1"));
    // A proxy request carries the complete address in its request line, hence "GET " +
    // server.url(path) below instead of the bare path used in the direct tests.
    const std::vector<std::string> requests = server.requests();
    for (const std::string path :
         {"/Firmware/UpdateInformation/UpdateInfo.xml", "/Firmware/UpdateInformation/missing.xml",
          "/Firmware/UpdateInformation/kzOrbaTARN3.xml", "/fw/packageDescription.xml",
          "/fw/kzOrbaTARN3_Update.kzu"})
        EXPECT_EQ(countOf(requests, "GET " + server.url(path)), 1u) << path;
    // Together with one hit for each of the five addresses above, a total of 5 excludes repeated
    // and additional requests.
    EXPECT_EQ(requests.size(), 5u);
}

// Repeats the road against a different server implementation and judges it by its outcome: the
// stored file and the call to the handler. Request lines are not compared here.
TEST_F(OnlineUpdate, PythonHttpServerServesTheSameRoad) {
    UpdateServer server(served_, {}, UpdateServer::Kind::pythonHttpServer);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    DeviceConfigureFrame& frame = make({}, server.base());
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), 0);
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{std::string(kFolder) + kArchive});
    EXPECT_TRUE(called("updateFirmware S1 unattended 0 keep 1 online 1"));
}

TEST_F(OnlineUpdate, HostileArchiveAnswers) {
    // The answers must be prepared before the server starts, since its constructor takes the
    // script. An empty return means they could not be set up.
    const std::string script = camdesk_test::serveHostileArchives(served_ + "/fw");
    ASSERT_FALSE(script.empty());
    UpdateServer server(served_, script);
    ASSERT_TRUE(server.running());
    const std::string noAnswer = "no complete answer from the server.";
    const std::string noName = "its address names no plain archive file name.";
    const std::string invalid = "it is not a valid update archive.";
    // The fields go together: an empty failure comes with status 0 and a stored name, a filled one
    // with status 4 and a null stored. The success branch below appends stored to a string, so a
    // null there would be undefined behaviour.
    const struct {
        std::string address;  // as the product document gives it (XML attribute text)
        std::string shown;    // the name in the download lines
        std::string failure;  // empty: stored
        int status;
        const char* stored;  // below the family folder
    } cases[] = {
        {server.url("/fw/missing_kzOrbaTARN3_Update.kzu"), "missing_kzOrbaTARN3_Update.kzu", noAnswer, 4,
         nullptr},
        {server.url("/fw/302_kzOrbaTARN3_Update.kzu"), "302_kzOrbaTARN3_Update.kzu", noAnswer, 4, nullptr},
        {server.url("/fw/short_kzOrbaTARN3_Update.kzu"), "short_kzOrbaTARN3_Update.kzu", noAnswer, 4,
         nullptr},
        {server.url("/fw/huge_kzOrbaTARN3_Update.kzu"), "huge_kzOrbaTARN3_Update.kzu", noAnswer, 4, nullptr},
        {server.url("/fw/slow_kzOrbaTARN3_Update.kzu"), "slow_kzOrbaTARN3_Update.kzu", noAnswer, 4, nullptr},
        {server.url("/fw/nolength_kzOrbaTARN3_Update.kzu"), "nolength_kzOrbaTARN3_Update.kzu", "", 0,
         "nolength_kzOrbaTARN3_Update.kzu"},
        {server.url("/fw/notzip_kzOrbaTARN3_Update.kzu"), "notzip_kzOrbaTARN3_Update.kzu", invalid, 4,
         nullptr},
        {server.url("/fw/nodesc_kzOrbaTARN3_Update.kzu"), "nodesc_kzOrbaTARN3_Update.kzu", invalid, 4,
         nullptr},
        {server.url("/fw/a\\b_kzOrbaTARN3_Update.kzu"), "a\\b_kzOrbaTARN3_Update.kzu", noName, 4, nullptr},
        {server.url("/fw/a&#10;b_kzOrbaTARN3_Update.kzu"), "a\nb_kzOrbaTARN3_Update.kzu", noName, 4, nullptr},
        {server.url("/fw/x.kzu?y=1"), "x.kzu?y=1", noName, 4, nullptr},
        {server.url("/fw/kzOrbaTARN3_Update/../x.kzu"), "x.kzu", "", 0, "x.kzu"},
        {"file://" + served_ + "/fw/" + kArchive, kArchive, noAnswer, 4, nullptr},
    };
    // The name is what follows the last slash of the address. "kzOrbaTARN3_Update/../x.kzu" is
    // stored as x.kzu, while "x.kzu?y=1" keeps its query and is refused. "&#10;" is decoded by the
    // XML reader, so the name shown contains a real line end. The file address has a plain name
    // and an existing file behind it, yet counts as unanswered.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        // An archive that is already there is not fetched again, and the list of files is compared
        // as a whole, so every case needs an empty data folder.
        fs::remove_all(data_);
        fs::create_directories(data_);
        handlerCalls().clear();
        serve(server, c.address);
        DeviceConfigureFrame& frame = make({}, server.base());
        EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), c.status);
        const wxString text = log();
        // The start line is expected for refused names too, so it says nothing about whether a
        // request was sent. The outcome is told by the line after it.
        const wxString started = wxString::FromUTF8("Starting download of firmware file " + c.shown + ".\n");
        EXPECT_TRUE(text.Contains(started)) << text;
        if (c.failure.empty()) {
            EXPECT_TRUE(text.Contains(started + "Done.\n")) << text;
            EXPECT_TRUE(called(std::string("setFirmwareFile ") + c.stored));
        } else {
            const wxString line =
                wxString::FromUTF8("Download of firmware file " + c.shown + " failed: " + c.failure + "\n");
            EXPECT_TRUE(text.Contains(line)) << text;
            EXPECT_EQ(logColourAt(line), wxColour(255, 0, 0));
            EXPECT_FALSE(text.Contains(started + "Done.\n")) << text;
            // A failed download has to stop the road before the handler is asked to update. The
            // prefix alone is enough, as no device may be updated in this case.
            EXPECT_FALSE(called("updateFirmware"));
        }
        // Nothing outside the family's folder, and no temporary file left in it.
        const std::vector<std::string> expected =
            c.stored ? std::vector<std::string>{std::string(kFolder) + c.stored} : std::vector<std::string>{};
        const std::vector<std::string> files = filesBelow(data_);
        EXPECT_EQ(files, expected);
        // make() replaces frame_ without destroying the old frame, so each round has to take its
        // own down.
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
    }
}

// Sets two ways of getting nothing side by side. For S1 the documents are read but the handler
// finds nothing suitable, which gives -42. S2 is turned away before any request and gives 0.
TEST_F(OnlineUpdate, NoSelectionForTheProduct) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    // Changes one field of the script from SetUp, so the device still takes part in the online
    // check and fails only at the selection.
    handlerScripts()["S1"].selectStatus = DeviceHandler::kUnsuitableInput;
    DeviceConfigureFrame& frame = make({}, server.base());
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS1), -42);
    EXPECT_TRUE(log().Contains("For device S1 are no firmware updates available from Internet.\n"));
    EXPECT_EQ(countOf(server.requests(), std::string("GET /fw/") + kArchive), 0u);
    // A device no online family test passes: the text and 0, nothing asked of the server.
    const size_t before = server.requests().size();
    // The total number of requests is compared, not just those for the archive, so a renewed
    // reading of the documents would show up as well.
    EXPECT_EQ(frame.updateFirmwareFromOnlinePackage(kRowS2), 0);
    EXPECT_TRUE(log().Contains("Device S2 doesn't support firmware updates from Internet.\n"));
    EXPECT_EQ(server.requests().size(), before);
}

// Selections are made once per product and run: the first device decides, a later check with a newer
// release replaces nothing; a product document without a package description adds no file.
TEST_F(OnlineUpdate, SelectionsStayAndEmptyDescriptionsAddNothing) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    DeviceConfigureFrame& frame = make({}, server.base());
    ASSERT_TRUE(frame.checkForOnlineUpdates(true));
    // count() has to come first: operator[] in the lines below would insert an empty selection and
    // hide that none was made.
    ASSERT_EQ(frame.onlineSelection.count("kzOrbaTARN3-1300C"), 1u);
    EXPECT_EQ(frame.onlineSelection["kzOrbaTARN3-1300C"].version, (VersionNumber{2, 2, 0, 0}));
    EXPECT_TRUE(frame.onlineSelection["kzOrbaTARN3-1300C"].isOnline);
    EXPECT_EQ(frame.onlineSelection["kzOrbaTARN3-1300C"].onlineInfo.timestamp, "2026-11-30");
    // A newer release on the server: read, but the product keeps its selection.
    std::ofstream(served_ + "/fw/packageDescription.xml")
        << "<PackageDescription Version=\"1.0\"><File Name=\"fw.bin\" Type=\"Firmware\" "
           "Description=\"TARN3\" "
           "Version=\"2.3.0.0\"><SuitableProductKey Name=\"kzOrbaTARN3-*\" RevisionMin=\"0.0\" "
           "RevisionMax=\"9.9\"/></File></PackageDescription>\n";
    ASSERT_TRUE(frame.checkForOnlineUpdates(true));
    EXPECT_EQ(frame.onlineSelection["kzOrbaTARN3-1300C"].version, (VersionNumber{2, 2, 0, 0}));
    // Every check works through the records of the earlier ones again.
    EXPECT_EQ(frame.onlineUpdateInformation.size(), 2u);
    // Two records yield two files. If the file from the first check were kept while both records
    // are read again, there would be 1 + 2 = 3.
    EXPECT_EQ(frame.onlineFirmwareEntries.size(), 2u);

    // Without a package description address: the reader's error line, no file from that product.
    std::ofstream(served_ + "/Firmware/UpdateInformation/kzOrbaTARN3.xml")
        << "<Product><Update timestamp=\"t\"><UpdateFile url=\"" << server.url("/fw/x.kzu")
        << "\"/></Update></Product>\n";
    // The old frame holds the records and the selection made so far, so the changed document needs
    // a new frame to be seen on its own.
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    DeviceConfigureFrame& second = make({}, server.base());
    // Marks the end of what the start-up wrote, so the comparison below covers the check's lines
    // alone.
    const long start = second.logCtrl->GetLastPosition();
    ASSERT_TRUE(second.checkForOnlineUpdates(true));
    EXPECT_TRUE(second.onlineFirmwareEntries.empty());
    EXPECT_TRUE(second.onlineSelection.empty());
    wxString lines = second.logCtrl->GetRange(start, second.logCtrl->GetLastPosition());
    // Replace both counts and removes. The known lines are cut out one after another until the
    // parser's line must be all that remains, which makes the comparison independent of how the
    // lines were interleaved.
    EXPECT_NE(lines.Replace(kUnreachable, ""), 0u) << lines;  // the missing first family
    // The check ends with a rescan, whose progress lines the log's pending lines may come between.
    EXPECT_EQ(lines.Replace("Updating device list...\n", ""), 1u) << lines;
    EXPECT_EQ(lines.Replace("Done.\n", ""), 1u) << lines;
    EXPECT_EQ(lines, "Package description file parser error(fSuccess: 0, XML error: 2(syntax error)).\n\n");
}

// Without an address the check fails with the same red text as an unreachable server. It must be
// the last thing in the log, and onlineInfoFetched must stay false.
TEST_F(OnlineUpdate, NoServerAddressTouchesNoNetwork) {
    DeviceConfigureFrame& frame = make();
    EXPECT_FALSE(frame.checkForOnlineUpdates(true));
    EXPECT_TRUE(log().EndsWith(kUnreachable)) << log();
    EXPECT_EQ(logColourAt(kUnreachable), wxColour(255, 0, 0));
    EXPECT_FALSE(frame.onlineInfoFetched);
}

TEST_F(OnlineUpdate, CheckForUpdatesNowBoxes) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    // The device already runs what the server offers: no candidate, the box that says so.
    handlerScripts()["S1"].selectStatus = DeviceHandler::kCanceled;
    DeviceConfigureFrame& frame = make({}, server.base());
    // One entry per expected box, in the order of appearance, each with the answer to give and the
    // path for its picture.
    setDialogScript({{wxID_OK, guitest::screenshotPath("missing-product-document")},
                     {wxID_OK, guitest::screenshotPath("no-new-firmware")}});
    frame.ProcessCommand(miCheckForUpdatesNow);
    // ASSERT, because the lines below index into the list and would read past its end if a box
    // were missing.
    ASSERT_EQ(shownDialogs().size(), 2u);  // the product document's error box, then the result
    EXPECT_EQ(shownDialogs()[0].caption, "Connection Error!");
    EXPECT_EQ(shownDialogs()[1].caption, "No new firmware available");
    EXPECT_EQ(shownDialogs()[1].message,
              "The latest firmware package is already available on this system. It can be used to update the "
              "corresponding devices using the 'Action'->'UpdateFirmware' menu.");
    EXPECT_EQ(shownDialogs()[1].style, wxOK | wxICON_INFORMATION);
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;

    // The server down: the error box alone.
    DeviceConfigureFrame& down = make({}, "http://127.0.0.1:1");
    // Setting a new script also starts the list of shown boxes afresh, so the count below is 1 and
    // not 3.
    setDialogScript({{wxID_OK, guitest::screenshotPath("server-down")}});
    down.ProcessCommand(miCheckForUpdatesNow);
    ASSERT_EQ(shownDialogs().size(), 1u);
    EXPECT_EQ(shownDialogs()[0].caption, "Connection Error!");
    EXPECT_EQ(shownDialogs()[0].message,
              "An error occurred while trying to contact HOLVENT server:\nServer not reachable!\n");
    EXPECT_EQ(shownDialogs()[0].style, wxOK | wxICON_ERROR);
}

// The check runs while the frame is being constructed, so each case writes the last date first,
// then makes the frame and looks at the requests at once. Six days are too few, seven are enough,
// and the arguments q and quit suppress even an overdue check.
TEST_F(OnlineUpdate, WeeklyCheckAtStartUp) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive));
    const wxDateTime today = wxDateTime::Today();
    const wxString todayText = today.Format("%Y-%m-%d");
    const struct {
        wxString lastCheck;
        std::vector<std::wstring> arguments;
        bool runs;
    } cases[] = {
        {"2000-01-01", {}, true},
        {(today - wxDateSpan::Days(6)).Format("%Y-%m-%d"), {}, false},
        {(today - wxDateSpan::Days(7)).Format("%Y-%m-%d"), {}, true},
        {"2000-01-01", {L"q"}, false},
        {"2000-01-01", {L"quit"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastCheck.utf8_string() + (c.arguments.empty() ? "" : " with quit"));
        wxConfigBase::Get()->Write(kSettingLastCheck, c.lastCheck);
        // The request list grows over all cases, so the difference to this count is what belongs
        // to the current one.
        const size_t before = countOf(server.requests(), "GET /Firmware/UpdateInformation/UpdateInfo.xml");
        make(c.arguments, server.base(), true);
        EXPECT_EQ(countOf(server.requests(), "GET /Firmware/UpdateInformation/UpdateInfo.xml") - before,
                  c.runs ? 1u : 0u);
        guitest::destroyAndWait(frame_);
        frame_ = nullptr;
        // The date is stored only after a check that got through.
        EXPECT_EQ(wxConfigBase::Get()->Read(kSettingLastCheck), c.runs ? todayText : c.lastCheck);
    }
    // A check that does not get through leaves the date.
    wxConfigBase::Get()->Write(kSettingLastCheck, "2000-01-01");
    // The port differs from the running server's, so the contact fails and the old date must
    // survive, leaving the check due at the next start.
    make({}, "http://127.0.0.1:1", true);
    EXPECT_TRUE(log().Contains(kUnreachable));
    guitest::destroyAndWait(frame_);
    frame_ = nullptr;
    EXPECT_EQ(wxConfigBase::Get()->Read(kSettingLastCheck), "2000-01-01");
    // The configuration outlives the test, so the entry is removed to keep later frames from
    // finding this date.
    wxConfigBase::Get()->DeleteEntry(kSettingLastCheck);
}

// Scripts for a check whose refresh makes both devices candidates: the entries are the RIDGE family's file
// (first include), then the TARN3 one.
void scriptTwoCandidates(const std::string& tarnFolder) {
    HandlerScript script;
    script.packageFileUpdate = true;
    script.localPackageUpdate = true;
    script.archiveStatus = DeviceHandler::kNotFound;
    script.selectStatus = DeviceHandler::kDone;
    script.downloadFolder = tarnFolder;
    // The index refers to the order of the files read: 1 is the TARN3 file for S1, 0 the RIDGE
    // file for S2. Each assignment to the map copies the script, so changing the index afterwards
    // leaves S1's copy alone.
    script.selectIndex = 1;
    handlerScripts()["S1"] = script;
    script.selectIndex = 0;
    handlerScripts()["S2"] = script;
}

// Moves the real pointer, so the coordinates are those of the screen and the window must already
// be visible. The click arrives through the event loop later, which is why callers wait for its
// effect instead of checking at once.
void clickAt(const wxPoint& at) {
    programtest::shell("xdotool mousemove " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1");
}

TEST_F(OnlineUpdate, UpdateInfoDialogRowsClicksAndDownload) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    // With the RIDGE family served, the first include delivers a file too, and both devices can
    // become candidates.
    serve(server, server.url(std::string("/fw/") + kArchive), true);
    scriptTwoCandidates(data_ + "/" + kFolder);
    DeviceConfigureFrame& frame = make({}, server.base());
    ASSERT_TRUE(frame.checkForOnlineUpdates(false));
    ASSERT_EQ(frame.updateCandidates.size(), 2u);

    // Opened with Show rather than ShowModal, so that the test goes on running and can click into
    // the dialog.
    auto* dialog = new UpdatesInformationDlg(&frame, "Update Info", frame.updateCandidates, true);
    dialog->Show();
    ASSERT_TRUE(guitest::waitFor([&] { return dialog->IsShownOnScreen(); }));
    CheckedListCtrl& list = *dialog->list();
    std::vector<wxString> headers;
    for (int column = 0; column < list.GetColumnCount(); ++column) {
        wxListItem item;
        // GetColumn fills in just what the mask asks for; without it the text would come back
        // empty.
        item.SetMask(wxLIST_MASK_TEXT);
        list.GetColumn(column, item);
        headers.push_back(item.GetText());
    }
    EXPECT_EQ(headers, (std::vector<wxString>{"Download", "Type", "Serial", "Local Version", "Latest Version",
                                              "Date Released"}));
    ASSERT_EQ(list.GetItemCount(), 2);
    EXPECT_EQ(list.GetItemText(0, 1), "kzOrbaTARN3-1300C");
    EXPECT_EQ(list.GetItemText(0, 2), "S1");
    EXPECT_EQ(list.GetItemText(0, 3), "2.1.0.300");
    EXPECT_EQ(list.GetItemText(0, 4), "2.2.0.0");
    EXPECT_EQ(list.GetItemText(0, 5), "2026-11-30");
    EXPECT_EQ(list.GetItemText(1, 2), "S2");
    EXPECT_TRUE(list.isChecked(0));
    EXPECT_TRUE(list.isChecked(1));
    // Starting at -1 includes row 0 in the search, so the result is the first selected row. The
    // dialog is expected to select it on its own.
    EXPECT_EQ(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
    // The selected row's notes are loaded by the web view in its own time, so the request is
    // waited for and then the end of loading.
    ASSERT_TRUE(guitest::waitFor([&] { return countOf(server.requests(), "GET /notes.html") == 1; },
                                 std::chrono::seconds(20)));
    ASSERT_TRUE(guitest::waitFor([&] { return !dialog->view()->IsBusy(); }, std::chrono::seconds(20)));
    // A condition that never holds turns waitFor into a fixed wait, here half a second for the
    // page to settle before the picture. Its false result is ignored deliberately.
    guitest::waitFor([] { return false; }, std::chrono::milliseconds(500));
    guitest::screenshot(*dialog, "row-0-with-notes");

    // The rectangle is relative to the list, so the clicks add the list's screen position. An x of
    // 10 hits the icon in column 0. The widths of columns 0 and 1 plus 10 land in column 2, the
    // serial.
    wxRect row;
    ASSERT_TRUE(list.GetItemRect(1, row));
    // The icon: unticked, the selection stays on row 0.
    clickAt(list.GetScreenPosition() + row.GetPosition() + wxPoint(10, row.height / 2));
    ASSERT_TRUE(guitest::waitFor([&] { return !list.isChecked(1); }));
    // Nothing is expected to happen, so there is nothing to wait for. The pause gives a wrong
    // change of selection time to show before the check.
    guitest::waitFor([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), 0);
    // The text: selected, the tick unchanged, its notes in the view.
    clickAt(list.GetScreenPosition() + row.GetPosition() +
            wxPoint(list.GetColumnWidth(0) + list.GetColumnWidth(1) + 10, row.height / 2));
    ASSERT_TRUE(
        guitest::waitFor([&] { return list.GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) == 1; }));
    EXPECT_FALSE(list.isChecked(1));
    ASSERT_TRUE(guitest::waitFor([&] { return countOf(server.requests(), "GET /notes-ridge.html") == 1; },
                                 std::chrono::seconds(20)));
    ASSERT_TRUE(guitest::waitFor([&] { return !dialog->view()->IsBusy(); }, std::chrono::seconds(20)));
    guitest::waitFor([] { return false; }, std::chrono::milliseconds(500));
    guitest::screenshot(*dialog, "row-1-unticked-and-selected");

    // Only the ticked row's archive is fetched.
    ASSERT_NE(dialog->downloadButton(), nullptr);
    // The event is handed straight to the button's handler and processed before the call returns,
    // so the requests and files can be checked without waiting.
    wxCommandEvent press(wxEVT_BUTTON, idDownloadSelected);
    dialog->downloadButton()->GetEventHandler()->ProcessEvent(press);
    EXPECT_EQ(countOf(server.requests(), std::string("GET /fw/") + kArchive), 1u);
    EXPECT_EQ(countOf(server.requests(), "GET /fw/kzOrbaRIDGE-X_Update.kzu"), 0u);
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{std::string(kFolder) + kArchive});
    // The dialog is a child of the frame and has to go before TearDown destroys its parent.
    guitest::destroyAndWait(dialog);
}

TEST_F(OnlineUpdate, CheckForUpdatesNowShowsTheDialogAndTakesItsCheckBox) {
    UpdateServer server(served_);
    ASSERT_TRUE(server.running());
    serve(server, server.url(std::string("/fw/") + kArchive), true);
    scriptTwoCandidates(data_ + "/" + kFolder);
    DeviceConfigureFrame& frame = make({}, server.base());
    // Starts unticked, so the tick found at the end can only have come from the dialog's check
    // box.
    frame.autoCheckWeeklyItem->Check(false);
    bool seen = false;
    wxString title;
    // The command blocks in the modal dialog, so the work on it must be queued beforehand and run
    // by the dialog's own event loop. The captured locals are still alive then, because
    // ProcessCommand has not returned.
    frame.CallAfter([&] {
        for (wxWindow* window : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<UpdatesInformationDlg*>(window)) {
                seen = true;
                title = dialog->GetTitle();
                guitest::screenshot(*dialog, "update-info");
                // The box is found by its window name; "check" is the name wxWidgets gives a check
                // box by default.
                auto* check = dynamic_cast<wxCheckBox*>(dialog->FindWindow("check"));
                if (check)
                    check->SetValue(true);
                // Ends the modal loop so that ProcessCommand can return. Cancel is used on purpose
                // of the check below: the tick is taken over even then.
                dialog->EndModal(wxID_CANCEL);
            }
    });
    frame.ProcessCommand(miCheckForUpdatesNow);
    // Needed because the lambda does nothing if the dialog is not open when it runs.
    EXPECT_TRUE(seen);
    EXPECT_EQ(title, "Update Info");
    EXPECT_TRUE(frame.autoCheckWeeklyItem->IsChecked());
}

TEST_F(OnlineUpdate, UpdateInfoDialogWithoutCandidates) {
    DeviceConfigureFrame& frame = make();
    // Declared before the dialog and alive until after its destruction, so the dialog may refer to
    // it at any time.
    const std::vector<OnlineUpdateCandidate> none;
    auto* dialog = new UpdatesInformationDlg(&frame, "Update Info", none, false);
    dialog->Show();
    ASSERT_TRUE(guitest::waitFor([&] { return dialog->IsShownOnScreen(); }));
    EXPECT_NE(dialog->FindWindowByLabel("The latest firmware version is already installed on your system:"),
              nullptr);
    // Checked through the accessor and by label, so a button that exists without being reported
    // would be noticed too.
    EXPECT_EQ(dialog->downloadButton(), nullptr);
    EXPECT_EQ(dialog->FindWindowByLabel("&Download Selected"), nullptr);
    EXPECT_EQ(dialog->list()->GetItemCount(), 0);
    EXPECT_EQ(dialog->list()->GetSelectedItemCount(), 0);
    // Either form counts as no page loaded, since web view backends differ in what they report for
    // an empty view.
    EXPECT_TRUE(dialog->view()->GetCurrentURL().empty() || dialog->view()->GetCurrentURL() == "about:blank");
    EXPECT_FALSE(dialog->weeklyCheck());
    guitest::screenshot(*dialog, "no-candidates");
    guitest::destroyAndWait(dialog);
}

// The scheme decides, without regard to case: HTTPS in capitals loads, while script, file and ftp
// addresses and an empty one do not. The address is streamed into the message because all rows
// share one line.
TEST(ReleaseNotes, OnlyWebAddressesLoad) {
    for (const auto& [url, loads] : std::vector<std::pair<wxString, bool>>{{"http://h/n.html", true},
                                                                           {"HTTPS://h/n.html", true},
                                                                           {"javascript:alert(1)", false},
                                                                           {"file:///etc/passwd", false},
                                                                           {"", false},
                                                                           {"ftp://h/n.html", false}})
        EXPECT_EQ(isReleaseNotesAddress(url), loads) << url;
}

}  // namespace
