// The stand-in's own rules: handles, the lookup by name in the loaded library and its hide switch.
#include <gtest/gtest.h>

#include "platform/winhttp/WinHttp.h"

namespace {

// The lookup answers from the library as loaded, so the four names must resolve without any
// session being opened first.
TEST(WinHttp, ExtendedFunctionsAreFoundByNameUnlessHidden) {
    winhttp::reset();
    for (const char* name : {"WinHttpCreateProxyResolver", "WinHttpGetProxyForUrlEx", "WinHttpGetProxyResult",
                             "WinHttpFreeProxyResult"})
        EXPECT_NE(winhttp::winHttpLookup(name), nullptr) << name;
    EXPECT_EQ(winhttp::winHttpLookup("NoSuchFunction"), nullptr);
    // The hide switch travels in the script, so a fresh Script with just this flag set also puts
    // the default answers in place.
    winhttp::Script hidden;
    hidden.extendedHidden = true;
    winhttp::setScript(hidden);
    EXPECT_EQ(winhttp::winHttpLookup("WinHttpGetProxyForUrlEx"), nullptr);
    // The script is shared by the whole process; without this reset the functions would stay
    // hidden for the next test.
    winhttp::reset();
}

TEST(WinHttp, HandlesCloseOnceAndDefaultsFindNothing) {
    winhttp::reset();
    winhttp::Handle session = winhttp::WinHttpOpen(L"t", 0, nullptr, nullptr, winhttp::kFlagAsync);
    ASSERT_NE(session, nullptr);
    winhttp::IEProxyConfig config;
    EXPECT_FALSE(winhttp::WinHttpGetIEProxyConfigForCurrentUser(config));
    EXPECT_EQ(winhttp::winHttpLastError(), winhttp::kErrorFileNotFound);
    winhttp::AutoProxyOptions options;
    options.flags = winhttp::kAutoProxyAutoDetect;
    options.autoDetectFlags = winhttp::kAutoDetectDhcp | winhttp::kAutoDetectDnsA;
    winhttp::ProxyInfo info;
    EXPECT_FALSE(winhttp::WinHttpGetProxyForUrl(session, L"http://h/", options, info));
    EXPECT_EQ(winhttp::winHttpLastError(), winhttp::kErrorAutodetectionFailed);
    EXPECT_TRUE(winhttp::WinHttpCloseHandle(session));
    // The second close of the same handle must fail with an invalid-handle error, not succeed
    // quietly.
    EXPECT_FALSE(winhttp::WinHttpCloseHandle(session));
    EXPECT_EQ(winhttp::winHttpLastError(), winhttp::kErrorInvalidHandle);
    // With k = 1 the very next WinHttpOpen fails; the code is handed through unchanged as the last
    // error.
    winhttp::failCall("WinHttpOpen", 1, 12029);
    EXPECT_EQ(winhttp::WinHttpOpen(L"t", 0, nullptr, nullptr, 0), nullptr);
    EXPECT_EQ(winhttp::winHttpLastError(), 12029u);
    // The session was closed and the failed open must not count as a handle, which leaves 0.
    EXPECT_NE(winhttp::dumpState().find("open handles: 0\n"), std::string::npos) << winhttp::dumpState();
    winhttp::reset();
}

}  // namespace
