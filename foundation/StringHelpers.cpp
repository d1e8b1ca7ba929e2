/*
 * Formats, splits, parses and compares byte strings without keeping state between calls. Both
 * public formatters go through one routine that tries a stack buffer first and allocates by the
 * measured length only for longer text. The case-insensitive functions all rest on one three-way
 * comparison, so ordering and suffix tests agree on which characters are equal.
 */
#include "foundation/StringHelpers.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kz {

namespace {

constexpr size_t kFirstBufferSize = 256;
constexpr char kInvalidFileNameChars[] = "<>:\"/\\|?*";

std::string vformatString(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

std::string vformatString(const char* format, va_list args) {
    char first[kFirstBufferSize];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy. Each return path has
    // to end that copy.
    va_copy(again, args);
    const int needed = std::vsnprintf(first, sizeof first, format, args);
    // A negative result is a formatting error and yields an empty string.
    if (needed < 0) {
        va_end(again);
        return {};
    }
    // needed excludes the terminating zero: 255 characters still fit the buffer, 256 take the
    // second pass.
    if (static_cast<size_t>(needed) < sizeof first) {
        va_end(again);
        return std::string(first, static_cast<size_t>(needed));
    }
    std::string text(static_cast<size_t>(needed), '\0');
    // The extra byte lets vsnprintf put its zero on the string's own terminator; with the plain
    // size the last character would be cut off.
    std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

// The cast matters: toupper is undefined for negative values, which bytes above 127 have where
// char is signed.
int upper(char c) {
    return std::toupper(static_cast<unsigned char>(c));
}

}  // namespace

std::string formatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformatString(format, args);
    va_end(args);
    return text;
}

int assignFormatted(std::string& target, const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The text is complete before target changes, so an argument may point into target.
    target = vformatString(format, args);
    va_end(args);
    return static_cast<int>(target.size());
}

uint64_t splitString(const std::string& text, const std::string& separators,
                     std::vector<std::string>& tokens) {
    tokens.clear();
    size_t pos = text.find_first_not_of(separators);
    while (pos != std::string::npos) {
        // Each round starts on a non-separator, so no token is empty: ",a,,b" split at "," gives
        // "a" and "b".
        const size_t end = text.find_first_of(separators, pos);
        tokens.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        pos = end == std::string::npos ? end : text.find_first_not_of(separators, end);
    }
    return tokens.size();
}

void stringToInt(const std::string& text, int32_t& value, bool hexadecimal) {
    value = 0;
    size_t start = 0;
    bool hex = hexadecimal;
    bool negate = false;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        hex = true;
        start = 2;
    } else if (text.size() >= 2 && text[0] == '-') {
        negate = true;
        start = 1;
    }
    size_t end = text.find_first_not_of("0123456789abcdefABCDEF", start);
    if (end == std::string::npos)
        end = text.size();
    const uint32_t base = hex ? 16 : 10;
    uint32_t sum = 0;
    uint32_t weight = 1;
    // Adds digits from the right with a growing weight: "0x1F" gives 15 * 1 + 1 * 16 = 31. In
    // decimal, "12a34" stops at the letter and gives 34.
    for (size_t i = end; i > start; --i) {
        const char c = text[i - 1];
        uint32_t digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<uint32_t>(c - '0');
        else if (hex)
            digit = static_cast<uint32_t>(10 + (upper(c) - 'A'));
        else
            break;
        sum += digit * weight;
        weight *= base;
    }
    // Negating as unsigned keeps the wrap-around defined: "-5" becomes 0xFFFFFFFB, which is -5 as
    // int32_t.
    value = static_cast<int32_t>(negate ? 0u - sum : sum);
}

int replaceInvalidFileNameChars(std::string& name, char replacement) {
    int count = 0;
    for (char& c : name) {
        // strchr also finds the terminator of the list, so without the first test a zero byte in
        // the name would be replaced.
        if (c != '\0' && std::strchr(kInvalidFileNameChars, c) != nullptr) {
            c = replacement;
            ++count;
        }
    }
    return count;
}

int compareNoCase(const std::string& a, const std::string& b) {
    const size_t n = a.size() < b.size() ? a.size() : b.size();
    for (size_t i = 0; i < n; ++i) {
        const int ca = upper(a[i]), cb = upper(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool lessNoCase(const std::string& a, const std::string& b) {
    return compareNoCase(a, b) == -1;
}

bool endsWithNoCase(const std::string& text, const std::string& suffix) {
    // The length test comes first, or the subtraction would wrap. An empty suffix matches every
    // text.
    return text.size() >= suffix.size() &&
           compareNoCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

}  // namespace kz
