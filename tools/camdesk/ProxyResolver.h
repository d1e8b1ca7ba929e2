#pragma once
// Which HTTP proxy the user's system would use for an address: the browser settings, automatic detection
// or a proxy configuration script, through the WinHTTP service. Resolves once, in the constructor; every
// failure ends silently with no entry, and the fetch then goes out directly. One resolver serves one fetch
// on one thread; the extended query completes on a thread of the service, which writes the state before it
// signals the event the requesting thread waits on.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/win32/Sync.h"
#include "platform/winhttp/WinHttp.h"

class ProxyResolver {
public:
    ProxyResolver(const std::wstring& agent, const std::wstring& url);
    ProxyResolver(const ProxyResolver&) = delete;
    ProxyResolver& operator=(const ProxyResolver&) = delete;
    ~ProxyResolver();

    std::wstring proxyHost(size_t entry) const;
    uint16_t proxyPort(size_t entry) const;

    static bool isRecoverableError(uint32_t error);

    // 0, or the error of the last resolution (for the tests).
    uint32_t resolve(const std::wstring& url);

private:
    struct State {
        bool resolved = false;
        uint32_t error = 0;
        std::shared_ptr<win32::Event> completion;
        uint32_t accessType = winhttp::kAccessTypeNoProxy;
        std::optional<std::wstring> proxyList, bypassList;
        winhttp::ProxyResult proxyResult;
        bool extendedPresent = false;
        winhttp::CreateProxyResolverFunction createProxyResolver = nullptr;
        winhttp::GetProxyForUrlExFunction getProxyForUrlEx = nullptr;
        winhttp::GetProxyResultFunction getProxyResult = nullptr;
        winhttp::FreeProxyResultFunction freeProxyResult = nullptr;
    };

    void loadWinHttpExtensions();
    uint32_t queryProxy(const std::wstring& url, const std::optional<std::wstring>& scriptUrl,
                        std::optional<std::wstring>& proxyList, std::optional<std::wstring>& bypassList);
    uint32_t queryProxyEx(const std::wstring& url, const winhttp::AutoProxyOptions& options);
    static void onWinHttpStatus(winhttp::Handle handle, uintptr_t context, uint32_t status, const void* info,
                                uint32_t infoLength);
    void release();

    winhttp::Handle internet_ = nullptr;
    std::unique_ptr<State> state_;  // only when the internet handle opened
};
