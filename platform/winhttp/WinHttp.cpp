/*
 * Plays the proxy lookup part of WinHTTP from a script, with all shared data in one State under
 * one lock. The API functions lock it, record the call through enter, which may answer an injected
 * failure, then check the handle and answer from the script. An extended query goes from creating
 * a resolver and setting its callback to WinHttpGetProxyForUrlEx, whose worker thread stores the
 * result and calls back without the lock; WinHttpGetProxyResult then copies it out. Closing the
 * session joins its workers and frees its resolvers. The functions in the namespace report
 * failures through a last error, the extern "C" ones by returning the code.
 */
#include "platform/winhttp/WinHttp.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace winhttp {

namespace {

enum class Kind { session, resolver };

// One type serves both kinds of handle. A session owns its resolvers, and a resolver points back
// without owning. A closed resolver stays in memory until its session goes, because a worker may
// still hold its pointer.
struct HandleObject {
    explicit HandleObject(Kind kind) : kind(kind) {}
    Kind kind;
    HandleObject* session = nullptr;  // of a resolver
    StatusCallback callback = nullptr;
    uint32_t notifications = 0;
    std::optional<ProxyResult> result;
    std::vector<std::thread> workers;                      // of a session: its resolvers' completions
    std::vector<std::unique_ptr<HandleObject>> resolvers;  // of a session: freed with it
};

// The lock guards all members and also the fields of the handle objects in open. It is not
// recursive, so it must not be held while a callback runs.
struct State {
    std::mutex lock;
    Script script;
    std::set<HandleObject*> open;
    std::vector<std::string> calls;
    struct Fault {
        std::string call;
        unsigned remaining;
        uint32_t code;
    };
    std::vector<Fault> faults;
};

State& state() {
    static State* const s = new State;  // lives to the end: workers of a leaked session may still run
    return *s;
}

// Kept per thread and written only by fail. Success does not clear it, so it means something only
// right after a failed call.
thread_local uint32_t lastError = 0;

// For the call log: a character outside ASCII becomes one question mark.
std::string narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Turns each byte into one character without decoding UTF-8, so it suits ASCII text only.
std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Under the lock: records the call and answers its injected failure, 0 for none.
uint32_t enter(State& s, const std::string& call, const std::string& details) {
    // Recorded before the faults are looked at, so a call that is made to fail shows in the log
    // too.
    s.calls.push_back(details.empty() ? call : call + " " + details);
    uint32_t code = 0;
    for (auto fault = s.faults.begin(); fault != s.faults.end();) {
        // The name is compared first, so only faults of this call count down. They count together:
        // faults with 1 and 2 remaining fail the next call and the one after it. A fault that
        // fires is erased and does not repeat.
        if (fault->call == call && --fault->remaining == 0 && code == 0) {
            code = fault->code;
            fault = s.faults.erase(fault);
        } else {
            ++fault;
        }
    }
    return code;
}

std::string describe(const AutoProxyOptions& options) {
    std::ostringstream text;
    text << "flags=" << options.flags << " detect=" << options.autoDetectFlags;
    if (!options.autoConfigUrl.empty())
        text << " script=" << narrow(options.autoConfigUrl);
    text << " autologon=" << (options.autoLogonIfChallenged ? 1 : 0);
    return text.str();
}

// Under the lock: what the options find.
Answer answerFor(const State& s, const AutoProxyOptions& options) {
    // A script URL takes precedence: with both flags set, detection is not consulted even if the
    // URL is unknown. Among equal URLs the first one listed wins.
    if (options.flags & kAutoProxyConfigUrl) {
        for (const auto& [url, answer] : s.script.scripts)
            if (url == options.autoConfigUrl)
                return answer;
        return {kErrorUnableToDownloadScript, {}};
    }
    // Asking for detection without naming a detection method counts as a bad parameter.
    if ((options.flags & kAutoProxyAutoDetect) && options.autoDetectFlags != 0)
        return s.script.detection;
    return {kErrorInvalidParameter, {}};
}

// Needs the lock. The set is searched by pointer value before the object is read, so a null or
// closed handle is not dereferenced.
bool isOpen(State& s, Handle handle, Kind kind) {
    auto* object = static_cast<HandleObject*>(handle);
    return s.open.count(object) != 0 && object->kind == kind;
}

// Returns the code, but callers use the comma operator: "return fail(code), nullptr" sets the
// error and then returns null.
uint32_t fail(uint32_t code) {
    lastError = code;
    return code;
}

// The completion of one extended query, on the stand-in's thread.
void complete(HandleObject* resolver, uintptr_t context, Answer answer, std::optional<AsyncResult> first) {
    State& s = state();
    StatusCallback callback = nullptr;
    uint32_t notifications = 0;
    {
        // The result is stored before any callback, so the callback can fetch it. The block ends
        // the lock first, because WinHttpGetProxyResult called from the callback takes it again. A
        // failed answer leaves an earlier result in place.
        std::lock_guard<std::mutex> guard(s.lock);
        callback = resolver->callback;
        notifications = resolver->notifications;
        if (answer.error == 0)
            resolver->result = ProxyResult{answer.entries};
    }
    // No callback was set, or the resolver was closed before the copy above was made.
    if (!callback)
        return;
    // A scripted error that goes out ahead of the real outcome. If it names the proxy query
    // itself, nothing follows; with another api value the normal completion still comes. The data
    // lives on this thread's stack, so the callback may use it only until it returns.
    if (first && (notifications & kCallbackRequestError)) {
        callback(resolver, context, kCallbackRequestError, &*first, sizeof *first);
        if (first->api == kApiGetProxyForUrl)
            return;  // the query has ended
    }
    if (answer.error != 0) {
        const AsyncResult failed{kApiGetProxyForUrl, answer.error};
        if (notifications & kCallbackRequestError)
            callback(resolver, context, kCallbackRequestError, &failed, sizeof failed);
        return;
    }
    if (notifications & kCallbackGetProxyForUrlComplete)
        callback(resolver, context, kCallbackGetProxyForUrlComplete, nullptr, 0);
}

void addEntries(Answer& answer, std::istringstream& words) {
    for (std::string word; words >> word;) {
        if (word.rfind("error=", 0) == 0) {
            // Text that is not a number gives 0, which stands for success.
            answer.error = static_cast<uint32_t>(std::strtoul(word.c_str() + 6, nullptr, 10));
            continue;
        }
        // Splits at the last colon: "proxy:8080" gives host "proxy" and port 8080. Without a
        // colon, substr takes the whole word as the host and the port is 0.
        const size_t colon = word.rfind(':');
        ProxyResultEntry entry;
        entry.proxy = true;
        entry.proxyHost = widen(word.substr(0, colon));
        entry.port = colon == std::string::npos
                         ? 0
                         : static_cast<uint16_t>(std::strtoul(word.c_str() + colon + 1, nullptr, 10));
        answer.entries.push_back(entry);
    }
}

}  // namespace

uint32_t winHttpLastError() {
    return lastError;
}

Handle WinHttpOpen(const wchar_t* agent, uint32_t accessType, const wchar_t* proxy, const wchar_t* bypass,
                   uint32_t flags) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::ostringstream details;
    // hex comes last because it sticks to the stream; the access type before it is printed in
    // decimal.
    details << "agent=" << narrow(agent ? agent : L"") << " access=" << accessType
            << " proxy=" << (proxy ? narrow(proxy) : "none")
            << " bypass=" << (bypass ? narrow(bypass) : "none") << " flags=0x" << std::hex << flags;
    if (const uint32_t code = enter(s, "WinHttpOpen", details.str()))
        return fail(code), nullptr;
    // From here only the raw pointer in open and the caller's handle refer to the session;
    // WinHttpCloseHandle takes ownership back.
    auto* session = new HandleObject(Kind::session);
    s.open.insert(session);
    return session;
}

bool WinHttpCloseHandle(Handle handle) {
    State& s = state();
    std::unique_ptr<HandleObject> session;
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        auto* object = static_cast<HandleObject*>(handle);
        // An injected failure returns before anything is erased, so the handle stays open and can
        // be closed again.
        if (const uint32_t code = enter(s, "WinHttpCloseHandle", s.open.count(object) ? "" : "unknown"))
            return fail(code), false;
        if (!s.open.erase(object))
            return fail(kErrorInvalidHandle), false;
        if (object->kind == Kind::resolver) {
            object->callback = nullptr;  // its memory goes with its session, after the session's workers
            return true;
        }
        session.reset(object);
        // Moved out so that the joins happen after the lock is released: a worker needs the lock
        // to finish, and joining under it would deadlock. For the same reason a session must not
        // be closed from one of its own callbacks, where the worker would join itself.
        workers = std::move(object->workers);
    }
    // A resolver the caller left open goes with its session.
    for (std::thread& worker : workers)
        worker.join();
    // Erasing a resolver that was closed earlier does nothing. The session and its resolvers are
    // freed on return, when no joined worker can use them any more.
    std::lock_guard<std::mutex> guard(s.lock);
    for (const auto& resolver : session->resolvers)
        s.open.erase(resolver.get());
    return true;
}

bool WinHttpGetIEProxyConfigForCurrentUser(IEProxyConfig& config) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const uint32_t code = enter(s, "WinHttpGetIEProxyConfigForCurrentUser", ""))
        return fail(code), false;
    // Without a scripted configuration the call fails with the scripted error and leaves config
    // untouched.
    if (!s.script.ieConfig)
        return fail(s.script.ieConfigError), false;
    config = *s.script.ieConfig;
    return true;
}

bool WinHttpGetProxyForUrl(Handle session, const wchar_t* url, const AutoProxyOptions& options,
                           ProxyInfo& info) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const uint32_t code = enter(s, "WinHttpGetProxyForUrl", describe(options)))
        return fail(code), false;
    if (!isOpen(s, session, Kind::session) || !url)
        return fail(kErrorInvalidHandle), false;
    // The same rules as for an extended query, but answered at once on the caller's thread.
    const Answer answer = answerFor(s, options);
    if (answer.error != 0)
        return fail(answer.error), false;
    // Entries a:80 and b:8080 become "a:80;b:8080".
    std::wstring list;
    for (const ProxyResultEntry& entry : answer.entries)
        list += (list.empty() ? L"" : L";") + entry.proxyHost + L":" + std::to_wstring(entry.port);
    // A successful answer without entries means a direct connection, so no proxy string is set.
    info.accessType = answer.entries.empty() ? kAccessTypeNoProxy : kAccessTypeNamedProxy;
    info.proxy = answer.entries.empty() ? std::nullopt : std::optional<std::wstring>(list);
    info.proxyBypass.reset();
    return true;
}

// Failure has its own return value because null is a valid previous callback. A resolver does not
// inherit the callback of its session, and complete looks only at the resolver's.
StatusCallback WinHttpSetStatusCallback(Handle handle, StatusCallback callback, uint32_t notifications) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::ostringstream details;
    details << "notifications=0x" << std::hex << notifications;
    if (const uint32_t code = enter(s, "WinHttpSetStatusCallback", details.str()))
        return fail(code), kInvalidStatusCallback;
    auto* object = static_cast<HandleObject*>(handle);
    if (!s.open.count(object))
        return fail(kErrorInvalidHandle), kInvalidStatusCallback;
    const StatusCallback previous = object->callback;
    object->callback = callback;
    object->notifications = notifications;
    return previous;
}

void* winHttpLookup(const char* name) {
    {
        State& s = state();
        std::lock_guard<std::mutex> guard(s.lock);
        // Hides every name, so a caller finds none of the extended functions.
        if (s.script.extendedHidden)
            return nullptr;
    }
    // Finds the module that contains this very function, whether that is a shared library or the
    // program.
    Dl_info self;
    if (!dladdr(reinterpret_cast<void*>(&winHttpLookup), &self) || !self.dli_fname)
        return nullptr;
    // RTLD_NOLOAD only takes a reference to the module already loaded. Dropping it after dlsym
    // leaves the address valid, since the module is still running this code. The lookup sees
    // exported symbols only, hence the default visibility and C linkage of the functions below.
    void* library = dlopen(self.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return nullptr;
    void* function = dlsym(library, name);
    dlclose(library);
    return function;
}

void setScript(const Script& script) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Replaces the whole script but keeps calls, faults and handles. Queries already started carry
    // a copy of their answer and are not affected.
    s.script = script;
}

// k counts from 1 and from now on: with k = 2 the next such call passes and the one after it fails
// with code.
void failCall(const std::string& call, unsigned k, uint32_t code) {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    s.faults.push_back({call, k, code});
}

void reset() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    // Open handles are left alone, so a handle leaked before the reset still shows in dumpState.
    s.script = Script{};
    s.calls.clear();
    s.faults.clear();
}

std::string dumpState() {
    State& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    std::string text;
    for (const std::string& call : s.calls)
        text += call + "\n";
    // The number covers sessions and resolvers together.
    return text + "open handles: " + std::to_string(s.open.size()) + "\n";
}

void loadScriptFromEnvironment() {
    static std::once_flag once;
    // Runs once per process, so a later call does not bring the script back after reset.
    std::call_once(once, [] {
        const char* path = secure_getenv("WINHTTP_SCRIPT");
        if (!path)
            return;
        // A file that cannot be opened yields no lines, and the empty script still replaces the
        // current one.
        std::ifstream file(path);
        Script script;
        // One setting per line, such as "detect proxy:8080" or "ieconfig autodetect=1". Words are
        // split at white space, so a value cannot contain any. Lines with an unknown key are
        // skipped.
        for (std::string line; std::getline(file, line);) {
            std::istringstream words(line);
            std::string key;
            words >> key;
            if (key == "detect") {
                // A later detect line replaces an earlier one, while script lines add up.
                script.detection = {};
                addEntries(script.detection, words);
            } else if (key == "script") {
                std::string url;
                words >> url;
                Answer answer;
                addEntries(answer, words);
                script.scripts.emplace_back(widen(url), answer);
            } else if (key == "ieconfig") {
                IEProxyConfig config;
                for (std::string word; words >> word;) {
                    if (word.rfind("autodetect=", 0) == 0)
                        config.autoDetect = word.substr(11) == "1";
                    else if (word.rfind("script=", 0) == 0)
                        config.autoConfigUrl = widen(word.substr(7));
                    else if (word.rfind("proxy=", 0) == 0)
                        config.proxy = widen(word.substr(6));
                }
                script.ieConfig = config;
            } else if (key == "hide-extended") {
                script.extendedHidden = true;
            }
        }
        setScript(script);
    });
}

}  // namespace winhttp

using winhttp::Handle;

extern "C" {

__attribute__((visibility("default"))) uint32_t WinHttpCreateProxyResolver(Handle session, Handle* resolver) {
    winhttp::State& s = winhttp::state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const uint32_t code = winhttp::enter(s, "WinHttpCreateProxyResolver", ""))
        return code;
    if (!winhttp::isOpen(s, session, winhttp::Kind::session) || !resolver)
        return winhttp::kErrorInvalidHandle;
    auto* owner = static_cast<winhttp::HandleObject*>(session);
    // Held by pointer, so the handle given to the caller stays valid when the vector grows.
    owner->resolvers.push_back(std::make_unique<winhttp::HandleObject>(winhttp::Kind::resolver));
    winhttp::HandleObject* object = owner->resolvers.back().get();
    object->session = owner;
    s.open.insert(object);
    *resolver = object;
    return 0;
}

__attribute__((visibility("default"))) uint32_t WinHttpGetProxyForUrlEx(
    Handle resolver, const wchar_t* url, const winhttp::AutoProxyOptions& options, uintptr_t context) {
    winhttp::State& s = winhttp::state();
    std::lock_guard<std::mutex> guard(s.lock);
    winhttp::Answer answer;
    // An injected failure is not returned here but travels to the callback as the outcome of the
    // query. A bad handle or null URL is still refused directly.
    if (const uint32_t code = winhttp::enter(s, "WinHttpGetProxyForUrlEx", winhttp::describe(options)))
        answer.error = code;
    if (!winhttp::isOpen(s, resolver, winhttp::Kind::resolver) || !url)
        return winhttp::kErrorInvalidHandle;
    auto* object = static_cast<winhttp::HandleObject*>(resolver);
    if (answer.error == 0)
        answer = winhttp::answerFor(s, options);
    // The worker gets copies of the answer and the scripted error. Its first step is to take the
    // lock held here, so no callback runs before this function is on its way out. The thread stays
    // in the list until the session is closed.
    object->session->workers.emplace_back(winhttp::complete, object, context, answer,
                                          s.script.requestErrorFirst);
    // Pending is the normal answer; the outcome comes through the callback.
    return winhttp::kErrorIoPending;
}

__attribute__((visibility("default"))) uint32_t WinHttpGetProxyResult(Handle resolver,
                                                                      winhttp::ProxyResult& result) {
    winhttp::State& s = winhttp::state();
    std::lock_guard<std::mutex> guard(s.lock);
    if (const uint32_t code = winhttp::enter(s, "WinHttpGetProxyResult", ""))
        return code;
    auto* object = static_cast<winhttp::HandleObject*>(resolver);
    if (!winhttp::isOpen(s, resolver, winhttp::Kind::resolver))
        return winhttp::kErrorInvalidHandle;
    // Nothing is stored until a query has succeeded.
    if (!object->result)
        return winhttp::kErrorInvalidOperation;
    // A copy, so the result can be fetched again.
    result = *object->result;
    return 0;
}

__attribute__((visibility("default"))) void WinHttpFreeProxyResult(winhttp::ProxyResult& result) {
    winhttp::State& s = winhttp::state();
    std::lock_guard<std::mutex> guard(s.lock);
    // There is no way to report a failure here, so the code is dropped, though the call is logged
    // and its faults count down.
    winhttp::enter(s, "WinHttpFreeProxyResult", "");
    // Empties the caller's copy; the one kept in the resolver stays.
    result.entries.clear();
}

}  // extern "C"
