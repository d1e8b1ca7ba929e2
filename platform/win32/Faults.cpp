/*
 * Lets tests make chosen calls fail, either through countdowns armed in code or through a script
 * in an environment variable. failCall arms a countdown that injectedFailure steps down on each
 * query for that fault.
 */
#include "platform/win32/Faults.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/win32/LastError.h"

namespace win32 {

namespace {

// Sizes the table by the last enumerator, so a fault added after it would index past the end.
constexpr size_t kFaults = static_cast<size_t>(Fault::processorInformation) + 1;

// Calls left until the failure; 0: none armed.
std::atomic<unsigned> countdown[kFaults];

}  // namespace

void failCall(Fault fault, unsigned k) {
    // With k = 1 the next call fails, with 3 the third; 0 disarms.
    countdown[static_cast<size_t>(fault)].store(k);
}

void clearFaults() {
    for (auto& c : countdown)
        c.store(0);
}

bool detail::injectedFailure(Fault fault) {
    std::atomic<unsigned>& c = countdown[static_cast<size_t>(fault)];
    unsigned left = c.load(std::memory_order_relaxed);
    while (left != 0) {
        // A failed exchange reloads left, so concurrent calls each take their own step and just
        // one sees 1.
        if (c.compare_exchange_weak(left, left - 1)) {
            if (left != 1)
                return false;
            setLastError(EIO, "injected failure");
            return true;
        }
    }
    return false;
}

// Entries read function#call=text, separated by semicolons, and the first match wins. Without "="
// the result is an empty string, which still differs from nullopt.
std::optional<std::string> scriptedFault(const char* variable, const std::string& function, int64_t call) {
    const char* faults = secure_getenv(variable);
    if (faults == nullptr)
        return std::nullopt;
    const std::string all = faults;
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = std::min(all.find(';', start), all.size());
        const std::string entry = all.substr(start, end - start);
        const size_t hash = entry.find('#');
        const size_t equals = entry.find('=');
        if (hash != std::string::npos && entry.compare(0, hash, function) == 0 && hash == function.size()) {
            const std::string number =
                entry.substr(hash + 1, equals == std::string::npos ? std::string::npos : equals - hash - 1);
            if (std::strtoll(number.c_str(), nullptr, 10) == call)
                return equals == std::string::npos ? std::string() : entry.substr(equals + 1);
        }
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace win32
