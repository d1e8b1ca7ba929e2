// The update check's fetch thread against the loopback update server: documents, archives and hostile
// answers, each fetched on its own thread and joined, as the check does.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <wx/init.h>
#include <wx/socket.h>
#include <wx/url.h>

#include "ArchiveMaker.h"
#include "UpdateServer.h"
#include "platform/winhttp/WinHttp.h"
#include "tools/camdesk/ContactUpdateServerThread.h"
#include "tools/common/tests/ProgramRun.h"

namespace {

namespace fs = std::filesystem;
using camdesk_test::filesBelow;
using camdesk_test::UpdateServer;

// Each test gets a fresh scratch folder with two sides: served_ is what the update server hands
// out, data_ is where the fetch stores archives. Tests judge a fetch by its outcome, its result
// text, the files below data_ and the requests the server logged.
class UpdateFetch : public testing::Test {
protected:
    void SetUp() override {
        base_ = programtest::scratchFolder("camdesk", "updatefetch");
        served_ = base_ + "/served";
        data_ = base_ + "/data";
        fs::create_directories(served_ + "/fw");
        fs::create_directories(data_);
        // Points the data folder at data_ before a fetch thread starts; the last argument replaces
        // the value an earlier test left behind.
        setenv("KZKESTO_ZEVERIV_DATA_DIR", data_.c_str(), 1);
        std::ofstream(served_ + "/UpdateInfo.xml") << "<UpdateInfo/>\n";
        // The two bytes after "notes" are one UTF-8 letter. Documents compares them after the
        // round trip through wxString, so a wrong decoding of the body shows.
        std::ofstream(served_ + "/notes.html") << "<html>notes \xc3\xa4</html>";
        std::ofstream(served_ + "/fw/notzip_kzOrbaTARN3_Update.kzu") << "this is no zip";
        handlers_test::makeArchive(
            served_ + "/fw/kzOrbaTARN3_Update.kzu",
            {{"fw.bin", "Firmware", "TARN3", "2.2.0.0", "kzOrbaTARN3-*", "0.0", "9.9"}});
        ASSERT_TRUE(
            camdesk_test::makeZipWithoutDescription(served_ + "/fw", "nodesc_kzOrbaTARN3_Update.kzu"));
        fs::copy_file(served_ + "/fw/kzOrbaTARN3_Update.kzu", served_ + "/x.kzu");
        // These copies are all good archives. When one of them is not stored, the cause is the way
        // the server answered and not the content.
        for (const char* name : {"short", "huge", "slow", "302", "nolength"})
            fs::copy_file(served_ + "/fw/kzOrbaTARN3_Update.kzu",
                          served_ + "/fw/" + name + "_kzOrbaTARN3_Update.kzu");
        std::ofstream(served_ + "/short.xml") << "<UpdateInfo/>\n";
        std::ofstream(served_ + "/nolength.xml") << "<UpdateInfo/>\n";
        std::ofstream(served_ + "/slow.xml") << std::string(4096, ' ') << "<UpdateInfo/>\n";
        std::ofstream(served_ + "/moved.xml") << "<UpdateInfo><Include url=\"x\"/></UpdateInfo>\n";
        // wxWidgets wants its sockets initialised on the main thread before another thread uses
        // them, and the fetch runs on its own thread. TearDown gives this up again.
        wxSocketBase::Initialize();
    }
    void TearDown() override { wxSocketBase::Shutdown(); }

    // Fetches on the thread and joins it.
    UpdateFetchOutcome fetch(const std::string& url, wxString& result, int timeoutSeconds = 2) {
        // The thread object lives on the stack and writes into the caller's result. Both are sound
        // only because Wait joins the thread before the outcome is read and the object goes out of
        // scope.
        ContactUpdateServerThread thread(wxString::FromUTF8(url), result, timeoutSeconds);
        EXPECT_EQ(thread.Create(), wxTHREAD_NO_ERROR);
        EXPECT_EQ(thread.Run(), wxTHREAD_NO_ERROR);
        thread.Wait();
        return thread.outcome();
    }

    // As a member it is made before SetUp and destroyed after TearDown, so the sockets are
    // initialised and shut down while wxWidgets itself is up.
    wxInitializer toolkit_;
    std::string base_, served_, data_;
};

// One "PATH ANSWER" line for each path that gets a special answer. Paths must match the files
// SetUp creates under served_, and a path not listed here, such as /UpdateInfo.xml, gets the
// ordinary answer.
const std::string kScript =
    "/short.xml short\n/nolength.xml nolength\n/slow.xml slow\n/moved.xml 302\n/huge.xml huge\n"
    "/fw/short_kzOrbaTARN3_Update.kzu short\n/fw/huge_kzOrbaTARN3_Update.kzu huge\n"
    "/fw/slow_kzOrbaTARN3_Update.kzu slow\n/fw/302_kzOrbaTARN3_Update.kzu 302\n"
    "/fw/nolength_kzOrbaTARN3_Update.kzu nolength\n";

// A missing length is accepted, but a short body, a redirect or a slow answer counts as no answer,
// and then the result stays empty rather than holding the part that did arrive.
TEST_F(UpdateFetch, Documents) {
    UpdateServer server(served_, kScript);
    ASSERT_TRUE(server.running());
    const struct {
        const char* path;
        UpdateFetchOutcome outcome;
        std::string result;
    } cases[] = {
        {"/UpdateInfo.xml", UpdateFetchOutcome::document, "<UpdateInfo/>\n"},
        {"/notes.html", UpdateFetchOutcome::document, "<html>notes \xc3\xa4</html>"},
        {"/missing.xml", UpdateFetchOutcome::noAnswer, ""},
        {"/moved.xml", UpdateFetchOutcome::noAnswer, ""},
        {"/short.xml", UpdateFetchOutcome::noAnswer, ""},
        {"/nolength.xml", UpdateFetchOutcome::document, "<UpdateInfo/>\n"},
        {"/huge.xml", UpdateFetchOutcome::noAnswer, ""},
        {"/slow.xml", UpdateFetchOutcome::noAnswer, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        wxString result;
        // One second instead of the default two keeps the wait for the slow answer brief.
        EXPECT_EQ(fetch(server.url(c.path), result, 1), c.outcome);
        EXPECT_EQ(result.utf8_string(), c.result);
    }
    // Eight cases, eight requests: neither a failed answer nor the redirect leads to a second
    // request here.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

// Other schemes are refused with an error text in the result. The last address names an archive
// that does exist on disk, so the check of data_ below would show it if it were copied.
TEST_F(UpdateFetch, OnlyHttpAddresses) {
    for (const std::string& url :
         std::vector<std::string>{"file:///etc/hostname", "ftp://127.0.0.1/x.xml", "https://127.0.0.1/x.xml",
                                  "file://" + served_ + "/fw/kzOrbaTARN3_Update.kzu"}) {
        SCOPED_TRACE(url);
        wxString result;
        EXPECT_EQ(fetch(url, result), UpdateFetchOutcome::none);
        EXPECT_EQ(result, wxString::Format("wxURL Error: %d\n", static_cast<int>(wxURL_NOPROTO)));
    }
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{});
    // A line break or blank would end or split the request line.
    for (const char* url : {"http://127.0.0.1:1/a\r\nX-Injected: 1", "http://127.0.0.1:1/a b.xml"}) {
        SCOPED_TRACE(url);
        wxString result;
        // Outcome none shows that the address was refused before connecting. Had it been tried,
        // port 1 would have given noAnswer, as in ServerDown.
        EXPECT_EQ(fetch(url, result), UpdateFetchOutcome::none);
        EXPECT_EQ(result, wxString::Format("wxURL Error: %d\n", static_cast<int>(wxURL_SNTXERR)));
    }
}

TEST_F(UpdateFetch, Archives) {
    UpdateServer server(served_, kScript);
    ASSERT_TRUE(server.running());
    // The folder comes from the family marker inside the file name, which leaves out the 3:
    // kzOrbaTARN3_Update.kzu goes to kzOrbaTARN.
    const std::string folder = "FirmwareUpdates/kzOrbaTARN/";
    const struct {
        const char* path;
        UpdateFetchOutcome outcome;
        const char* stored;  // below the data folder; none: nothing there afterwards
    } cases[] = {
        {"/fw/kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::archiveStored, "kzOrbaTARN3_Update.kzu"},
        {"/fw/notzip_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::notAnArchive, nullptr},
        {"/fw/nodesc_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::notAnArchive, nullptr},
        {"/fw/missing_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::noAnswer, nullptr},
        {"/fw/302_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::noAnswer, nullptr},
        {"/fw/short_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::noAnswer, nullptr},
        {"/fw/huge_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::noAnswer, nullptr},
        {"/fw/slow_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::noAnswer, nullptr},
        {"/fw/nolength_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::archiveStored,
         "nolength_kzOrbaTARN3_Update.kzu"},
        {"/fw/a\\b_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::badName, nullptr},
        {"/fw/a\nb_kzOrbaTARN3_Update.kzu", UpdateFetchOutcome::badName, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Emptied for each case, so that the listing shows this fetch alone and an archive from an
        // earlier case cannot be taken for one already present.
        fs::remove_all(data_);
        fs::create_directories(data_);
        wxString result;
        EXPECT_EQ(fetch(server.url(c.path), result, 1), c.outcome);
        const std::vector<std::string> expected =
            c.stored ? std::vector<std::string>{folder + c.stored} : std::vector<std::string>{};
        // For the failing cases the list must be empty: a broken-off download or a file that turns
        // out to be no update archive leaves nothing behind, not even the folder's files under
        // another name.
        EXPECT_EQ(filesBelow(data_), expected);
        // The result is the full path of the stored archive, and empty for every other outcome in
        // this table.
        EXPECT_EQ(result.utf8_string(), c.stored ? data_ + "/" + folder + c.stored : "");
    }
}

// The steps build on each other: the first fetch stores x.kzu, the test then overwrites it with
// "kept", and the second fetch must leave that text alone. Unlike in Archives, data_ is not
// emptied in between.
TEST_F(UpdateFetch, ArchiveNamesAndPresentFiles) {
    UpdateServer server(served_, kScript);
    ASSERT_TRUE(server.running());
    wxString result;
    // A path that climbs stores the archive by its own name in its folder: without a family marker, the base.
    EXPECT_EQ(fetch(server.url("/fw/../x.kzu"), result), UpdateFetchOutcome::archiveStored);
    EXPECT_EQ(filesBelow(data_), std::vector<std::string>{"x.kzu"});
    // The same name again: nothing fetched, the file stays.
    std::ofstream(data_ + "/x.kzu") << "kept";
    // The count is taken after the first fetch; both later fetches must leave it as it is, since
    // they are settled by the name alone.
    const size_t before = server.requests().size();
    result.clear();
    EXPECT_EQ(fetch(server.url("/fw/../x.kzu"), result), UpdateFetchOutcome::archivePresent);
    EXPECT_EQ(result.utf8_string(), data_ + "/x.kzu");
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_EQ(camdesk_test::readFile(data_ + "/x.kzu"), "kept");
    // A name the check refuses fetches nothing.
    result.clear();
    EXPECT_EQ(fetch(server.url("/fw/a\\b.kzu"), result), UpdateFetchOutcome::badName);
    EXPECT_EQ(server.requests().size(), before);
}

// A plain file in the folder's place makes its creation fail even for a user whom permissions
// would not stop.
TEST_F(UpdateFetch, FolderThatCannotBeCreated) {
    UpdateServer server(served_, kScript);
    ASSERT_TRUE(server.running());
    std::ofstream(data_ + "/FirmwareUpdates") << "a file where the folder would be";
    wxString result;
    EXPECT_EQ(fetch(server.url("/fw/kzOrbaTARN3_Update.kzu"), result), UpdateFetchOutcome::folderFailed);
    EXPECT_EQ(result, "Temporary directory could not be created!\n");
    // The folder is made before the server is asked, so a failure there costs no request.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateFetch, ServerDown) {
    wxString result;
    EXPECT_EQ(fetch("http://127.0.0.1:1/UpdateInfo.xml", result), UpdateFetchOutcome::noAnswer);
    EXPECT_TRUE(result.empty());
}

// Runs the same fetches against a second, independent HTTP server, so that the client does not
// come to depend on habits of the scripted one. The script stays empty because this kind does not
// read it.
TEST_F(UpdateFetch, PythonHttpServer) {
    UpdateServer server(served_, {}, UpdateServer::Kind::pythonHttpServer);
    ASSERT_TRUE(server.running());
    wxString result;
    EXPECT_EQ(fetch(server.url("/UpdateInfo.xml"), result), UpdateFetchOutcome::document);
    EXPECT_EQ(result, "<UpdateInfo/>\n");
    result.clear();
    EXPECT_EQ(fetch(server.url("/fw/kzOrbaTARN3_Update.kzu"), result), UpdateFetchOutcome::archiveStored);
    EXPECT_EQ(filesBelow(data_),
              std::vector<std::string>{"FirmwareUpdates/kzOrbaTARN/kzOrbaTARN3_Update.kzu"});
}

// With a proxy entry from the system's settings the fetch goes through it, asking for the whole address;
// with the defaults it goes direct.
TEST_F(UpdateFetch, ThroughTheProxyTheSystemNames) {
    UpdateServer server(served_, {}, UpdateServer::Kind::scriptedProxy);
    ASSERT_TRUE(server.running());
    winhttp::Script script;
    script.detection.error = 0;
    // The proxy entry names the test server itself, which was started in its proxy role, so its
    // request log shows what the fetch sent to the proxy.
    script.detection.entries = {
        {true, false, 0, L"127.0.0.1", static_cast<uint16_t>(std::stoi(server.port()))}};
    // The script stays in force until reset below. Only EXPECT checks stand between the two,
    // because a failing ASSERT would leave the test with the proxy still set.
    winhttp::setScript(script);
    wxString result;
    EXPECT_EQ(fetch(server.url("/UpdateInfo.xml"), result), UpdateFetchOutcome::document);
    EXPECT_EQ(result, "<UpdateInfo/>\n");
    EXPECT_EQ(fetch(server.url("/fw/kzOrbaTARN3_Update.kzu"), result), UpdateFetchOutcome::archiveStored);
    // A request through a proxy carries the whole address, while a direct one carries just the
    // path, as the last check of this test shows.
    EXPECT_EQ(server.requests(),
              (std::vector<std::string>{"GET " + server.url("/UpdateInfo.xml"),
                                        "GET " + server.url("/fw/kzOrbaTARN3_Update.kzu")}));
    // The lookup asks for the maker's web site, through detection.
    EXPECT_NE(winhttp::dumpState().find("WinHttpGetProxyForUrlEx flags=1 detect=3 autologon=0"),
              std::string::npos);
    // From here on the defaults hold again, and the same server is asked directly.
    winhttp::reset();
    result.clear();
    EXPECT_EQ(fetch(server.url("/UpdateInfo.xml"), result), UpdateFetchOutcome::document);
    EXPECT_EQ(server.requests().back(), "GET /UpdateInfo.xml");
}

}  // namespace
