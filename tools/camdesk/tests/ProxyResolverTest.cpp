// The update check's proxy lookup over the WinHTTP stand-in: the roads through browser settings, detection
// and script, the retries and the failures that end silently, and the extended query completing on the
// stand-in's thread while the requesting thread waits.
#include <gtest/gtest.h>

#include "platform/winhttp/WinHttp.h"
#include "tools/camdesk/ProxyResolver.h"

namespace {

using winhttp::Answer;
using winhttp::ProxyResultEntry;
using winhttp::Script;

// Address that each lookup asks a proxy for. No test depends on its content, as the answers come
// from the script.
const std::wstring kSite = L"http://www.holvent.example/";

// Builds a successful answer from host and port pairs. The error code keeps its default; cases
// that need a failure build an Answer with a code instead.
Answer entries(std::initializer_list<std::pair<const wchar_t*, uint16_t>> list) {
    Answer answer;
    for (const auto& [host, port] : list)
        answer.entries.push_back(ProxyResultEntry{true, false, 0, host, port});
    return answer;
}

// Counts the lines that begin with the text; a hit in the middle of a line does not count. It is a
// prefix match, so "WinHttpGetProxyForUrl" alone would also count the lines of
// "WinHttpGetProxyForUrlEx". Tests that must tell the two apart add " flags=" to the name.
size_t countLines(const std::string& dump, const std::string& start) {
    size_t count = 0;
    for (size_t at = dump.find(start); at != std::string::npos; at = dump.find(start, at + 1))
        count += at == 0 || dump[at - 1] == '\n';
    return count;
}

class Proxy : public testing::Test {
protected:
    void SetUp() override { winhttp::reset(); }
    void TearDown() override { winhttp::reset(); }
};

TEST_F(Proxy, Roads) {
    // Has all three settings at once, so a case using it shows which one is tried first and which
    // one follows after a failure.
    winhttp::IEProxyConfig withScript;
    withScript.autoDetect = true;
    withScript.autoConfigUrl = L"http://wpad/proxy.pac";
    withScript.proxy = L"static:8080";
    const struct Case {
        const char* name;
        Script script;
        std::wstring host;
        uint16_t port;
        std::vector<std::string> calls;  // dump lines that must be there, in any order
        // Line beginnings that must not occur in the dump, which proves that a road was not taken.
        std::vector<std::string> absent;
    } cases[] = {
        {"no stored configuration: detection tried",
         [] {
             Script s;
             s.detection = entries({{L"proxy.lan", 3128}});
             return s;
         }(),
         L"proxy.lan",
         3128,
         {"WinHttpOpen agent=camdesk access=0 proxy=none bypass=none flags=0x10000000",
          "WinHttpGetProxyForUrlEx flags=1 detect=3 autologon=0"},
         {"WinHttpGetProxyForUrlEx flags=2"}},
        {"detection fails with 12180, the configured script is evaluated",
         [&] {
             Script s;
             s.ieConfig = withScript;
             s.scripts = {{L"http://wpad/proxy.pac", entries({{L"pac.lan", 8000}})}};
             return s;
         }(),
         L"pac.lan",
         8000,
         {"WinHttpGetProxyForUrlEx flags=1 detect=3 autologon=0",
          "WinHttpGetProxyForUrlEx flags=2 detect=0 script=http://wpad/proxy.pac autologon=0"},
         {}},
        {"the script fails with 12167: the static lists, no entry",
         [&] {
             // 12167 is one of the recoverable codes, so the lookup goes on to the static lists.
             // Although static:8080 is configured, the expected result is still an empty host and
             // port 0.
             Script s;
             s.ieConfig = withScript;
             s.scripts = {{L"http://wpad/proxy.pac", Answer{winhttp::kErrorUnableToDownloadScript, {}}}};
             return s;
         }(),
         L"",
         0,
         {"WinHttpGetProxyForUrlEx flags=2 detect=0 script=http://wpad/proxy.pac autologon=0"},
         {}},
        {"without the extended functions: the classic query, no entry",
         [] {
             // Detection would answer proxy.lan here, but the classic query is expected to leave
             // no entry, so only the dump shows that it was made.
             Script s;
             s.detection = entries({{L"proxy.lan", 3128}});
             s.extendedHidden = true;
             return s;
         }(),
         L"",
         0,
         {"WinHttpGetProxyForUrl flags=1 detect=3 autologon=0"},
         {"WinHttpGetProxyForUrlEx", "WinHttpCreateProxyResolver"}},
        {"a browser configuration that cannot be read otherwise ends it",
         [] {
             // The detection answer is there as a trap: if the lookup went on after error 5, the
             // host would be proxy.lan and not empty.
             Script s;
             s.ieConfigError = 5;
             s.detection = entries({{L"proxy.lan", 3128}});
             return s;
         }(),
         L"",
         0,
         {"WinHttpGetIEProxyConfigForCurrentUser"},
         {"WinHttpGetProxyForUrlEx"}},
        {"an unrecoverable detection failure ends it",
         [] {
             Script s;
             s.detection = Answer{5, {}};
             return s;
         }(),
         L"",
         0,
         {"WinHttpGetProxyForUrlEx flags=1 detect=3 autologon=0"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole test, so each case has to clear the calls of the one
        // before it, or the counts of exactly one would be wrong.
        winhttp::reset();
        winhttp::setScript(c.script);
        {
            // The inner scope destroys the resolver before the dump is taken. Otherwise its
            // handles would still be open and the check for zero open handles would fail.
            const ProxyResolver resolver(L"camdesk", kSite);
            EXPECT_EQ(resolver.proxyHost(0), c.host);
            EXPECT_EQ(resolver.proxyPort(0), c.port);
            // There is at most one entry in these cases. An index past the end gives an empty host
            // and port 0, not an error.
            EXPECT_EQ(resolver.proxyHost(1), L"");
            EXPECT_EQ(resolver.proxyPort(1), 0);
        }
        const std::string dump = winhttp::dumpState();
        for (const std::string& call : c.calls)
            EXPECT_EQ(countLines(dump, call), 1u) << call << "\n" << dump;
        for (const std::string& call : c.absent)
            EXPECT_EQ(countLines(dump, call), 0u) << call << "\n" << dump;
        // Every handle closed once.
        EXPECT_NE(dump.find("open handles: 0\n"), std::string::npos) << dump;
        EXPECT_EQ(dump.find("WinHttpCloseHandle unknown"), std::string::npos) << dump;
    }
}

// The first query runs without automatic logon, and a login failure repeats it with logon. With
// one planned failure the second query succeeds; with two both fail. The dump must show one call
// of each kind in either case, so a third try would be noticed.
TEST_F(Proxy, LoginFailureIsRetriedOnceWithAutomaticLogon) {
    for (const bool extended : {true, false}) {
        SCOPED_TRACE(extended ? "extended" : "classic");
        const std::string call = extended ? "WinHttpGetProxyForUrlEx" : "WinHttpGetProxyForUrl";
        // Once: then success; twice: no third try.
        for (const unsigned failures : {1u, 2u}) {
            winhttp::reset();
            Script s;
            s.detection = entries({{L"proxy.lan", 3128}});
            s.extendedHidden = !extended;
            winhttp::setScript(s);
            winhttp::failCall(call, 1, winhttp::kErrorLoginFailure);
            if (failures == 2)
                winhttp::failCall(call, 2, winhttp::kErrorLoginFailure);
            const ProxyResolver resolver(L"camdesk", kSite);
            const std::string dump = winhttp::dumpState();
            EXPECT_EQ(countLines(dump, call + " flags=1 detect=3 autologon=0"), 1u) << dump;
            EXPECT_EQ(countLines(dump, call + " flags=1 detect=3 autologon=1"), 1u) << dump;
            // Only the extended query hands over an entry. The classic one gives an empty host
            // even when its second try succeeds.
            EXPECT_EQ(resolver.proxyHost(0), extended && failures == 1 ? L"proxy.lan" : L"");
        }
    }
}

TEST_F(Proxy, SecondResolveAndNoInternetHandle) {
    winhttp::setScript(Script{});
    ProxyResolver resolver(L"camdesk", kSite);
    // The constructor has already resolved once, and a resolver can be used for one lookup only,
    // so this call is refused.
    EXPECT_EQ(resolver.resolve(kSite), winhttp::kErrorInvalidOperation);
    // Without a session handle the object must still be usable: its accessors answer as for an
    // empty list.
    winhttp::failCall("WinHttpOpen", 1, 12029);
    const ProxyResolver none(L"camdesk", kSite);
    EXPECT_EQ(none.proxyHost(0), L"");
    EXPECT_EQ(none.proxyPort(0), 0);
}

TEST_F(Proxy, RecoverableErrors) {
    // The unrecoverable codes tested below include the direct neighbours of these, such as 12001
    // and 12003 around 12002, so a check written as a range would fail.
    const std::vector<uint32_t> recoverable = {87, 12002, 12006, 12015, 12017, 12166, 12167, 12178, 12180};
    for (uint32_t code : {0u,     2u,     5u,     6u,     86u,    88u,    997u,   4317u,  12001u, 12003u,
                          12005u, 12007u, 12014u, 12016u, 12018u, 12165u, 12168u, 12177u, 12179u, 12181u})
        EXPECT_FALSE(ProxyResolver::isRecoverableError(code)) << code;
    for (uint32_t code : recoverable)
        EXPECT_TRUE(ProxyResolver::isRecoverableError(code)) << code;
}

// The extended query completes on the stand-in's thread while this one waits; a request error of another
// API is ignored (the stand-in then completes), one of the proxy query is stored.
TEST_F(Proxy, CompletionOnTheServiceThreadManyTimes) {
    // The rounds alternate between no request error, one from another API and one from the proxy
    // query. The port changes from 1000 to 1199, so a result left over from an earlier round would
    // not match. Many rounds give the two threads a chance to meet in different orders.
    for (int round = 0; round < 200; ++round) {
        Script s;
        s.detection = entries({{L"proxy.lan", static_cast<uint16_t>(1000 + round)}});
        if (round % 3 == 1)
            s.requestErrorFirst = winhttp::AsyncResult{3, 12002};
        if (round % 3 == 2)
            s.requestErrorFirst = winhttp::AsyncResult{winhttp::kApiGetProxyForUrl, 12180};
        winhttp::setScript(s);
        const ProxyResolver resolver(L"camdesk", kSite);
        if (round % 3 == 2) {
            // Stored as the detection's error: recoverable, no script, the static lists (none).
            EXPECT_EQ(resolver.proxyHost(0), L"");
        } else {
            EXPECT_EQ(resolver.proxyHost(0), L"proxy.lan");
            EXPECT_EQ(resolver.proxyPort(0), 1000 + round);
        }
    }
    // Each resolver ended with its round, so no handle may be left by now.
    EXPECT_NE(winhttp::dumpState().find("open handles: 0\n"), std::string::npos);
}

}  // namespace
