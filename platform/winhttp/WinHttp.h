#pragma once
// Stand-in of the WinHTTP service for the proxy lookup: session and resolver handles, the current user's
// browser proxy configuration, automatic detection, the classic per-address query and the extended,
// asynchronous one, which completes on a thread of the stand-in. Answers come from a script (no proxy
// script runs, nothing touches the network); by default nothing is configured and detection finds nothing.
// Every call sets the calling thread's last error when it fails. Thread-safe.
//
// The four extended functions are exported by name, to be found in the loaded library with
// winHttpLookup, as the service's callers find them at run time.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace winhttp {

using Handle = void*;

// Codes of the service.
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorIoPending = 997;
constexpr uint32_t kErrorInvalidOperation = 4317;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorTimeout = 12002;
constexpr uint32_t kErrorUnrecognizedScheme = 12006;
constexpr uint32_t kErrorLoginFailure = 12015;
constexpr uint32_t kErrorOperationCancelled = 12017;
constexpr uint32_t kErrorBadAutoProxyScript = 12166;
constexpr uint32_t kErrorUnableToDownloadScript = 12167;
constexpr uint32_t kErrorAutoProxyServiceError = 12178;
constexpr uint32_t kErrorAutodetectionFailed = 12180;

constexpr uint32_t kAccessTypeDefault = 0;
constexpr uint32_t kAccessTypeNoProxy = 1;
constexpr uint32_t kAccessTypeNamedProxy = 3;
constexpr uint32_t kFlagAsync = 0x10000000;

constexpr uint32_t kAutoProxyAutoDetect = 1;
constexpr uint32_t kAutoProxyConfigUrl = 2;
constexpr uint32_t kAutoDetectDhcp = 1;
constexpr uint32_t kAutoDetectDnsA = 2;

constexpr uint32_t kCallbackRequestError = 0x200000;
constexpr uint32_t kCallbackGetProxyForUrlComplete = 0x1000000;
constexpr uintptr_t kApiGetProxyForUrl = 6;

struct IEProxyConfig {
    bool autoDetect = false;
    std::optional<std::wstring> autoConfigUrl, proxy, proxyBypass;
};

struct AutoProxyOptions {
    uint32_t flags = 0;
    uint32_t autoDetectFlags = 0;
    std::wstring autoConfigUrl;
    bool autoLogonIfChallenged = false;
};

struct ProxyInfo {
    uint32_t accessType = kAccessTypeDefault;
    std::optional<std::wstring> proxy, proxyBypass;
};

struct ProxyResultEntry {
    bool proxy = false;
    bool bypass = false;
    int scheme = 0;
    std::wstring proxyHost;
    uint16_t port = 0;
};

struct ProxyResult {
    std::vector<ProxyResultEntry> entries;
};

// What a request error notification carries.
struct AsyncResult {
    uintptr_t api = 0;
    uint32_t error = 0;
};

using StatusCallback = void (*)(Handle handle, uintptr_t context, uint32_t status, const void* info,
                                uint32_t infoLength);
// WinHttpSetStatusCallback's answer when it fails.
inline const StatusCallback kInvalidStatusCallback = reinterpret_cast<StatusCallback>(~uintptr_t{0});

uint32_t winHttpLastError();

Handle WinHttpOpen(const wchar_t* agent, uint32_t accessType, const wchar_t* proxy, const wchar_t* bypass,
                   uint32_t flags);
bool WinHttpCloseHandle(Handle handle);
bool WinHttpGetIEProxyConfigForCurrentUser(IEProxyConfig& config);
bool WinHttpGetProxyForUrl(Handle session, const wchar_t* url, const AutoProxyOptions& options,
                           ProxyInfo& info);
StatusCallback WinHttpSetStatusCallback(Handle handle, StatusCallback callback, uint32_t notifications);

// The extended functions' shapes, as winHttpLookup hands them out.
using CreateProxyResolverFunction = uint32_t (*)(Handle session, Handle* resolver);
using GetProxyForUrlExFunction = uint32_t (*)(Handle resolver, const wchar_t* url,
                                              const AutoProxyOptions& options, uintptr_t context);
using GetProxyResultFunction = uint32_t (*)(Handle resolver, ProxyResult& result);
using FreeProxyResultFunction = void (*)(ProxyResult& result);

// A function of the loaded stand-in by name, or none: looked up in the library as it is already loaded,
// never loading anything. The four extended functions answer none while they are hidden.
void* winHttpLookup(const char* name);

// Test seams.
struct Answer {
    uint32_t error = 0;  // 0: the entries
    std::vector<ProxyResultEntry> entries;
};
struct Script {
    std::optional<IEProxyConfig> ieConfig;  // none: error 2
    uint32_t ieConfigError = kErrorFileNotFound;
    Answer detection{kErrorAutodetectionFailed, {}};
    std::vector<std::pair<std::wstring, Answer>> scripts;  // by script address; a missing one: 12167
    bool extendedHidden = false;
    // Instead of completing, the extended query first reports a request error of this API number.
    std::optional<AsyncResult> requestErrorFirst;
};
void setScript(const Script& script);
// The named call ("WinHttpOpen", "WinHttpGetProxyForUrl", "WinHttpGetProxyForUrlEx", ...) fails with the
// code at its k-th next call, once.
void failCall(const std::string& call, unsigned k, uint32_t code);
void reset();
// The calls so far with their options, and the open handle count.
std::string dumpState();
// Reads a script from the file that WINHTTP_SCRIPT names (secure_getenv), once per process: lines
// "detect HOST:PORT ...", "detect error=N", "ieconfig autodetect=0|1 [script=URL] [proxy=TEXT]",
// "script URL HOST:PORT ..." or "script URL error=N", "hide-extended".
void loadScriptFromEnvironment();

}  // namespace winhttp
