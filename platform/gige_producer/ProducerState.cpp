/*
 * Passes a call through one gate: call() takes the lock, tries the injected faults, then the
 * initialised flag, and only then runs the body. A failure reaches the caller twice, as the
 * returned code and as the thread's LastError; success leaves an older LastError standing. The
 * faults are parsed once, when the first instance() call builds the state, so later changes to the
 * variable have no effect on it.
 */
#include "platform/gige_producer/ProducerState.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "platform/gentl/GenTLApi.h"
#include "platform/gige_producer/GigEProducer.h"

namespace gige {

LastError& lastError() {
    thread_local LastError error;
    return error;
}

ProducerState& ProducerState::instance() {
    // Goes with the module: a consumer unloads it, and loads a fresh one, at will.
    static ProducerState state;
    return state;
}

ProducerState::ProducerState() {
    // secure_getenv: a privileged process takes no faults from its caller.
    if (const char* value = secure_getenv(GIGE_PRODUCER_FAULTS_VARIABLE)) {
        std::string error;
        if (!kz::devhub::parseFaults(value, faults_, error)) {
            // The parser names the device manager's variable; this one is ours.
            const size_t colon = error.find(": ");
            // The parser's prefix is cut at the first ": ", which stays in the text as the
            // separator after our name.
            faultsError_ = std::string(GIGE_PRODUCER_FAULTS_VARIABLE) +
                           (colon == std::string::npos ? ": " + error : error.substr(colon));
        }
    }
}

void ProducerState::log(const std::string& line) {
    const std::filesystem::path path = callLogPath();
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // One write per line, appended: lines of several processes never interleave.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
    ::close(fd);
}

int32_t ProducerState::call(const char* exportName, const std::string& arguments, bool requireInit,
                            const std::function<void()>& body) {
    // Not recursive: a body that enters call() again on the same thread would deadlock.
    std::lock_guard guard(lock_);
    int32_t code = GC_ERR_SUCCESS;
    // Tried before the initialised check, so a fault can fire even before GCInitLib.
    if (std::optional<kz::devhub::InjectedFault> fault = kz::devhub::fireFault(faults_, exportName)) {
        code = fault->code;
        lastError() = {code, fault->text};
    } else if (requireInit && !initialised) {
        code = GC_ERR_NOT_INITIALIZED;
        lastError() = {code, "The producer is not initialised (GCInitLib)"};
    } else {
        try {
            body();
        } catch (const ProducerError& e) {
            code = e.code();
            lastError() = {code, e.text()};
        } catch (const std::exception& e) {
            code = GC_ERR_ERROR;
            lastError() = {code, e.what()};
        } catch (...) {
            code = GC_ERR_ERROR;
            lastError() = {code, "Unknown failure"};
        }
    }
    // Still under the lock, so lines follow the order of this process's calls. A log that cannot
    // be opened does not change the result.
    log(std::string(exportName) + "(" + arguments + ") = " + std::to_string(code));
    return code;
}

std::string quoted(const char* text) {
    return text ? "\"" + std::string(text) + "\"" : std::string("null");
}

std::string pointer(const void* p) {
    if (!p)
        return "null";
    char text[32];
    std::snprintf(text, sizeof text, "%p", p);
    return text;
}

}  // namespace gige
