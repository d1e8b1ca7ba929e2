/*
 * Asks WinHTTP for the proxy of one address. The constructor opens an asynchronous session, looks
 * up the extended proxy functions and resolves, trying automatic detection, then a configuration
 * script, then the fixed settings. Where the extended functions exist, a query ends in a callback
 * that fills the shared State and signals the waiting thread; otherwise one blocking call does the
 * work. The accessors read the entries the extended query left in State.
 */
#include "tools/camdesk/ProxyResolver.h"

#include "platform/win32/LastError.h"
#include "platform/win32/Waitable.h"

namespace {
// These errors mean that one source gave no answer, so resolve goes on to the next. Any other
// error ends the resolution and is returned.
constexpr uint32_t kRecoverable[] = {
    winhttp::kErrorInvalidParameter,       winhttp::kErrorTimeout,
    winhttp::kErrorUnrecognizedScheme,     winhttp::kErrorLoginFailure,
    winhttp::kErrorOperationCancelled,     winhttp::kErrorBadAutoProxyScript,
    winhttp::kErrorUnableToDownloadScript, winhttp::kErrorAutoProxyServiceError,
    winhttp::kErrorAutodetectionFailed,
};
}  // namespace

ProxyResolver::ProxyResolver(const std::wstring& agent, const std::wstring& url) {
    internet_ = winhttp::WinHttpOpen(agent.c_str(), winhttp::kAccessTypeDefault, nullptr, nullptr,
                                     winhttp::kFlagAsync);
    if (!internet_)
        return;
    // The order counts: loading the functions writes into the state, and resolving chooses its
    // query by what was loaded.
    state_ = std::make_unique<State>();
    loadWinHttpExtensions();
    resolve(url);
}

ProxyResolver::~ProxyResolver() {
    // The proxy result is given back while the session is still open and the function pointers in
    // the state still exist.
    release();
    if (internet_)
        winhttp::WinHttpCloseHandle(internet_);
}

bool ProxyResolver::isRecoverableError(uint32_t error) {
    for (const uint32_t code : kRecoverable)
        if (code == error)
            return true;
    return false;
}

std::wstring ProxyResolver::proxyHost(size_t entry) const {
    // No state and an entry past the end both give an empty host, and port 0 below. With two
    // entries, 0 and 1 answer and 2 does not.
    if (!state_ || entry >= state_->proxyResult.entries.size())
        return std::wstring();
    return state_->proxyResult.entries[entry].proxyHost;
}

uint16_t ProxyResolver::proxyPort(size_t entry) const {
    if (!state_ || entry >= state_->proxyResult.entries.size())
        return 0;
    return state_->proxyResult.entries[entry].port;
}

void ProxyResolver::loadWinHttpExtensions() {
    State& s = *state_;
    s.createProxyResolver = reinterpret_cast<winhttp::CreateProxyResolverFunction>(
        winhttp::winHttpLookup("WinHttpCreateProxyResolver"));
    s.getProxyForUrlEx = reinterpret_cast<winhttp::GetProxyForUrlExFunction>(
        winhttp::winHttpLookup("WinHttpGetProxyForUrlEx"));
    s.getProxyResult =
        reinterpret_cast<winhttp::GetProxyResultFunction>(winhttp::winHttpLookup("WinHttpGetProxyResult"));
    s.freeProxyResult =
        reinterpret_cast<winhttp::FreeProxyResultFunction>(winhttp::winHttpLookup("WinHttpFreeProxyResult"));
    // The extended query needs all four functions; if one is missing, queryProxy takes the plain
    // call.
    s.extendedPresent = s.createProxyResolver && s.getProxyForUrlEx && s.getProxyResult && s.freeProxyResult;
}

// Succeeds once: a later call returns kErrorInvalidOperation. A failed call leaves the flag unset,
// so it may be repeated.
uint32_t ProxyResolver::resolve(const std::wstring& url) {
    if (!state_)
        return winhttp::kErrorInvalidHandle;
    State& s = *state_;
    if (s.resolved)
        return winhttp::kErrorInvalidOperation;
    winhttp::IEProxyConfig config;
    if (!winhttp::WinHttpGetIEProxyConfigForCurrentUser(config)) {
        const uint32_t error = winhttp::winHttpLastError();
        if (error != winhttp::kErrorFileNotFound)
            return error;
        config.autoDetect = true;  // nothing stored: as if detection were on
    }
    std::optional<std::wstring> proxyList, bypassList;
    bool found = false;
    if (config.autoDetect) {
        const uint32_t error = queryProxy(url, std::nullopt, proxyList, bypassList);
        if (error == 0)
            found = true;
        else if (!isRecoverableError(error))
            return error;
    }
    // The script is tried only when detection was off or failed with a recoverable error.
    if (!found && config.autoConfigUrl) {
        const uint32_t error = queryProxy(url, config.autoConfigUrl, proxyList, bypassList);
        if (error == 0)
            found = true;
        else if (!isRecoverableError(error))
            return error;
    }
    // Neither source answered, so the fixed settings apply. They may be unset as well, which
    // leaves access without a proxy.
    if (!found) {
        proxyList = config.proxy;
        bypassList = config.proxyBypass;
    }
    s.accessType = proxyList ? winhttp::kAccessTypeNamedProxy : winhttp::kAccessTypeNoProxy;
    s.proxyList = std::move(proxyList);
    s.bypassList = std::move(bypassList);
    s.resolved = true;
    return 0;
}

uint32_t ProxyResolver::queryProxy(const std::wstring& url, const std::optional<std::wstring>& scriptUrl,
                                   std::optional<std::wstring>& proxyList,
                                   std::optional<std::wstring>& bypassList) {
    State& s = *state_;
    winhttp::AutoProxyOptions options;
    if (scriptUrl) {
        options.flags = winhttp::kAutoProxyConfigUrl;
        options.autoConfigUrl = *scriptUrl;
    } else {
        options.flags = winhttp::kAutoProxyAutoDetect;
        options.autoDetectFlags = winhttp::kAutoDetectDhcp | winhttp::kAutoDetectDnsA;
    }
    uint32_t error = 0;
    if (s.extendedPresent) {
        // The event has to exist before the query starts, because the callback can signal it
        // before the waiting begins.
        s.completion = win32::createEvent(false, false);
        if (!s.completion)
            return static_cast<uint32_t>(win32::lastError().code);
        error = queryProxyEx(url, options);
        // The first try goes without automatic logon. Only a login failure allows it, for a single
        // second try, and that try's error is the one returned.
        if (error == winhttp::kErrorLoginFailure) {
            options.autoLogonIfChallenged = true;
            error = queryProxyEx(url, options);
        }
        return error;
    }
    winhttp::ProxyInfo info;
    // This call fills info before it returns, so it needs neither event nor callback.
    bool done = winhttp::WinHttpGetProxyForUrl(internet_, url.c_str(), options, info);
    error = done ? 0 : winhttp::winHttpLastError();
    if (error == winhttp::kErrorLoginFailure) {
        options.autoLogonIfChallenged = true;
        done = winhttp::WinHttpGetProxyForUrl(internet_, url.c_str(), options, info);
        error = done ? 0 : winhttp::winHttpLastError();
    }
    if (error != 0)
        return error;
    // Reached only on success, so a failed query leaves the caller's lists untouched.
    proxyList = std::move(info.proxy);
    bypassList = std::move(info.proxyBypass);
    return 0;
}

uint32_t ProxyResolver::queryProxyEx(const std::wstring& url, const winhttp::AutoProxyOptions& options) {
    State& s = *state_;
    winhttp::Handle resolver = nullptr;
    if (const uint32_t error = s.createProxyResolver(internet_, &resolver); error != 0)
        return error;
    if (winhttp::WinHttpSetStatusCallback(
            resolver, &ProxyResolver::onWinHttpStatus,
            winhttp::kCallbackGetProxyForUrlComplete | winhttp::kCallbackRequestError) ==
        winhttp::kInvalidStatusCallback) {
        const uint32_t error = winhttp::winHttpLastError();
        winhttp::WinHttpCloseHandle(resolver);
        return error;
    }
    // Cleared before the start, since the callback may write its error before the call below
    // returns. The state's address travels as the context, so the state must outlive the query.
    s.error = 0;
    const uint32_t answer =
        s.getProxyForUrlEx(resolver, url.c_str(), options, reinterpret_cast<uintptr_t>(&s));
    // Only a pending answer hands the handle to the callback. With any other answer it is closed
    // here.
    if (answer != winhttp::kErrorIoPending) {
        winhttp::WinHttpCloseHandle(resolver);
        return answer;
    }
    // The callback owns the handle now; the service always completes or reports an error.
    if (s.completion->wait(win32::infinite) != win32::WaitResult::signalled)
        return static_cast<uint32_t>(win32::lastError().code);
    return s.error;
}

// Called by WinHTTP with the State address as context. It stores the outcome, closes the resolver
// and wakes queryProxyEx.
void ProxyResolver::onWinHttpStatus(winhttp::Handle handle, uintptr_t context, uint32_t status,
                                    const void* info, uint32_t) {
    if (context == 0 ||
        (status != winhttp::kCallbackGetProxyForUrlComplete && status != winhttp::kCallbackRequestError))
        return;
    State& s = *reinterpret_cast<State*>(context);
    if (status == winhttp::kCallbackRequestError) {
        const auto* result = static_cast<const winhttp::AsyncResult*>(info);
        // An error report for another operation does not end this query, so the event stays unset.
        if (!result || result->api != winhttp::kApiGetProxyForUrl)
            return;
        s.error = result->error;
    } else {
        // The result is read through the handle, so this must come before the handle is closed.
        s.error = s.getProxyResult(handle, s.proxyResult);
    }
    winhttp::WinHttpCloseHandle(handle);
    // Signalling comes last: once awake, the waiting thread reads the error and may go on to
    // destroy the state.
    s.completion->set();
}

void ProxyResolver::release() {
    if (!state_)
        return;
    state_->completion.reset();
    state_->proxyList.reset();
    state_->bypassList.reset();
    // The pointer is null when the lookup did not find the function.
    if (state_->freeProxyResult)
        state_->freeProxyResult(state_->proxyResult);
}
