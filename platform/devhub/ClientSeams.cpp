/*
 * Lets chosen calls of the library's exports fail on demand and counts the calls made. Faults come
 * from an environment variable, read once on first need, or from failCall, which replaces whatever
 * is armed. beforeCall takes the name of an export, updates its count and returns the fault due
 * for that call, if there is one. The faults, the counts and the environment state are shared by
 * all threads and guarded by lock_.
 */
#include "platform/devhub/ClientSeams.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/devhub/DevhubError.h"
#include "platform/devhub/devhubTestSeams.h"

namespace kz::devhub {

namespace {

bool parseInteger(const std::string& text, int64_t low, int64_t high, int64_t& value) {
    // 20 characters are enough for the longest 64-bit value, a minus sign and 19 digits.
    if (text.empty() || text.size() > 20)
        return false;
    char* end = nullptr;
    // strtoll reports overflow only through errno and never clears it, so an older error would
    // otherwise be taken for one of this call.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    value = v;
    return true;
}

// Splits name#k=code[:text]. For example, devhubInit#2=-5:no hub fails the second devhubInit call
// with code -5 and the text "no hub". fault is written only after every part has been accepted.
bool parseEntry(const std::string& entry, InjectedFault& fault) {
    const size_t hash = entry.find('#');
    const size_t equals = entry.find('=', hash == std::string::npos ? 0 : hash);
    if (hash == std::string::npos || equals == std::string::npos || hash == 0)
        return false;
    const std::string name = entry.substr(0, hash);
    for (char c : name) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '*'))
            return false;
    }
    // The star stands only for all exports; it is no pattern inside a name.
    if (name != "*" && name.find('*') != std::string::npos)
        return false;
    // The first colon after the equals sign ends the code, so the text may contain colons itself,
    // but no semicolon, because parseFaults splits there first.
    const size_t colon = entry.find(':', equals);
    int64_t k = 0, code = 0;
    if (!parseInteger(entry.substr(hash + 1, equals - hash - 1), 1, INT64_MAX, k) ||
        !parseInteger(
            entry.substr(equals + 1, colon == std::string::npos ? std::string::npos : colon - equals - 1),
            INT32_MIN, INT32_MAX, code) ||
        code == 0)
        return false;
    fault.exportName = name == "*" ? std::string() : name;
    fault.countdown = k;
    fault.code = static_cast<int32_t>(code);
    fault.text = colon == std::string::npos ? std::string() : entry.substr(colon + 1);
    return true;
}

}  // namespace

bool parseFaults(const std::string& value, std::vector<InjectedFault>& faults, std::string& error) {
    // Collected in a local list, so that one bad entry leaves the caller's faults untouched.
    std::vector<InjectedFault> parsed;
    size_t start = 0;
    while (start <= value.size()) {
        // find gives npos when no semicolon is left, and min turns that into the end of the
        // string; start then moves past size() and the loop ends.
        const size_t end = std::min(value.find(';', start), value.size());
        const std::string entry = value.substr(start, end - start);
        start = end + 1;
        if (entry.empty())
            continue;
        InjectedFault fault;
        if (!parseEntry(entry, fault)) {
            error = formatText("%s: invalid entry '%s' (expected export#k=code[:text])",
                               DEVHUB_FAULTS_VARIABLE, entry.c_str());
            return false;
        }
        parsed.push_back(std::move(fault));
    }
    faults = std::move(parsed);
    return true;
}

std::optional<InjectedFault> fireFault(std::vector<InjectedFault>& faults, const std::string& exportName) {
    std::optional<InjectedFault> fired;
    for (auto it = faults.begin(); it != faults.end();) {
        // The name is tested first, so only matching calls count down. An empty name matches every
        // export.
        if ((it->exportName.empty() || it->exportName == exportName) && --it->countdown == 0) {
            if (!fired)
                fired = std::move(*it);
            // If several faults reach zero on the same call, the first in the list is returned and
            // the others are dropped.
            it = faults.erase(it);
        } else {
            ++it;
        }
    }
    return fired;
}

ClientSeams& ClientSeams::instance() {
    // Never destroyed: exports may run during the exit.
    static ClientSeams& seams = *new ClientSeams;
    return seams;
}

// The caller must hold lock_. The flag is set before anything is read, so a missing or malformed
// variable is not tried again.
void ClientSeams::loadEnvironmentLocked() {
    if (environmentRead_)
        return;
    environmentRead_ = true;
    // secure_getenv: a privileged process takes no faults from its caller.
    const char* value = secure_getenv(DEVHUB_FAULTS_VARIABLE);
    if (!value)
        return;
    std::string error;
    if (!parseFaults(value, faults_, error))
        environmentError_ = error;
}

std::optional<InjectedFault> ClientSeams::beforeCall(const char* exportName) {
    std::lock_guard guard(lock_);
    loadEnvironmentLocked();
    const std::string name = exportName;
    if (name == "devhubInit")
        counting_ = true;
    // The seams' own calls are left out, so that reading the dump twice gives the same size.
    if (counting_ && !name.starts_with("devhubTest"))
        ++counts_[name];
    // Runs even before counting has started, so calls made ahead of devhubInit also count down the
    // faults.
    return fireFault(faults_, name);
}

void ClientSeams::failCall(const char* exportName, int64_t k, int32_t code, const char* text) {
    std::lock_guard guard(lock_);
    // The variable must be read before the list is cleared; otherwise the next beforeCall would
    // load it and replace the fault armed here.
    loadEnvironmentLocked();
    faults_.clear();
    // A k of zero or less only disarms. A null export name becomes the empty name, which matches
    // every export.
    if (k > 0)
        faults_.push_back({exportName ? exportName : "", k, code, text ? text : ""});
}

std::optional<std::string> ClientSeams::environmentError() {
    std::lock_guard guard(lock_);
    // Loads the variable itself, so a bad value can be reported before any export has been called.
    loadEnvironmentLocked();
    return environmentError_;
}

std::string ClientSeams::countLines() {
    std::lock_guard guard(lock_);
    std::string out;
    for (const auto& [name, count] : counts_)
        out += formatText("call %s %llu\n", name.c_str(), static_cast<unsigned long long>(count));
    return out;
}

}  // namespace kz::devhub
