#pragma once
// The test seams of the client exports: call counts and faults injected into the calls.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kz::devhub {

struct InjectedFault {
    std::string exportName;  // empty: any export
    int64_t countdown = 0;   // the k-th next matching call fires
    int32_t code = 0;
    std::string text;
};

// Parses the faults variable's value: entries "export#k=code[:text]" separated by ';', "*" for any export,
// k from 1, code a non-zero 32-bit integer. On failure returns false and names the bad entry in error.
bool parseFaults(const std::string& value, std::vector<InjectedFault>& faults, std::string& error);
// Counts a call of the export on every armed fault that matches it; the first that reaches its call fires,
// once: it is taken out of the list and returned.
std::optional<InjectedFault> fireFault(std::vector<InjectedFault>& faults, const std::string& exportName);

// Thread-safe: `lock_` guards every member.
class ClientSeams {
public:
    static ClientSeams& instance();

    // Counts the call (from the first devhubInit on) and answers the fault that fires for it, if any.
    std::optional<InjectedFault> beforeCall(const char* exportName);
    // Arms one fault in place of every armed one; k 0 disarms all.
    void failCall(const char* exportName, int64_t k, int32_t code, const char* text);
    // The text naming the bad entry of a malformed faults variable.
    std::optional<std::string> environmentError();
    // "call <export> <count>" lines, in name order.
    std::string countLines();

private:
    ClientSeams() = default;
    void loadEnvironmentLocked();

    std::mutex lock_;
    bool environmentRead_ = false;
    std::optional<std::string> environmentError_;
    bool counting_ = false;
    std::map<std::string, uint64_t> counts_;
    std::vector<InjectedFault> faults_;
};

}  // namespace kz::devhub
