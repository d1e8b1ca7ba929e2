/*
 * Reads environment variables and expands %NAME% references in a single pass from left to right.
 * Inserted values are not scanned again, so a value that contains percent signs cannot trigger
 * further expansion.
 */
#include "platform/win32/Environment.h"

#include <cstdlib>

namespace win32 {

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr)
        return std::nullopt;
    return std::string(value);
}

std::string expandEnvironmentStrings(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t open = text.find('%', pos);
        if (open == std::string::npos)
            break;
        const size_t close = text.find('%', open + 1);
        if (close == std::string::npos)
            break;
        out.append(text, pos, open - pos);
        const std::string name = text.substr(open + 1, close - open - 1);
        // An empty name counts as unset. In "50%%HOME%" the first % is copied and the second then
        // opens HOME, giving "50%" plus its value.
        std::optional<std::string> value = name.empty() ? std::nullopt : getEnvironmentVariable(name);
        if (value) {
            out += *value;
            pos = close + 1;
        } else {
            // Left as it is; the closing '%' may open the next reference.
            out.append(text, open, close - open);
            pos = close;
        }
    }
    // Copies the rest, including a % without a partner.
    out.append(text, pos, std::string::npos);
    return out;
}

}  // namespace win32
