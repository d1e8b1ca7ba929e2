/*
 * Turns text into 8-byte slots and slots back into text. checkFormat rebuilds a printf format so
 * that its length modifier matches the argument formatValue passes, so formatValue must get that
 * rebuilt string, made for the same value type, and not the raw format. The spellings from
 * defaultFormat are raw too and need the same step first. No state is kept between calls.
 */
#include "platform/featstore/ValueText.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "platform/featstore/featstore.h"

namespace featstore {

// On failure `out` keeps its old value. The strto functions skip leading white space, so " 12"
// parses, while "12 " fails because `end` stops at the trailing blank.
bool parseNumber(const char* text, int32_t type, Slot& out) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    if (type == FEAT_TYPE_DOUBLE) {
        double v = std::strtod(text, &end);
        // ERANGE is also set for numbers too small for a double; those are kept as the tiny or
        // zero result, and only overflow to infinity fails.
        if (errno == ERANGE && std::isinf(v)) {
            return false;
        }
        if (*end != '\0') {
            return false;
        }
        out = slotFromDouble(v);
        return true;
    }
    if (type == FEAT_TYPE_PTR) {
        unsigned long long v = std::strtoull(text, &end, 0);
        if (errno != 0 || *end != '\0') {
            return false;
        }
        out = static_cast<Slot>(v);
        return true;
    }
    long long v = std::strtoll(text, &end, 0);
    if (errno != 0 || *end != '\0') {
        return false;
    }
    if (type == FEAT_TYPE_INT) {
        // 32-bit properties also take the unsigned spelling of a bit pattern (0x80000001).
        if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<uint32_t>::max()) {
            return false;
        }
        // The detour through uint32_t keeps the low 32 bits: 0x80000001 becomes -2147483647, and
        // 4294967295 becomes -1.
        out = slotFromInt(static_cast<int32_t>(static_cast<uint32_t>(v)));
        return true;
    }
    if (type == FEAT_TYPE_INT64) {
        out = slotFromInt64(v);
        return true;
    }
    return false;
}

namespace {

// strchr also finds the terminating zero, so callers must rule out '\0' before they ask either
// helper.
bool isIntegerConversion(char c) { return std::strchr("diouxXc", c) != nullptr; }
bool isDoubleConversion(char c) { return std::strchr("fFeEgGaA", c) != nullptr; }

}  // namespace

// Copies the format piece by piece and swaps only the length modifier: "%5.2hd" for an int
// property becomes "%5.2lld". `normalised` is written only on success and may be null when just
// the verdict is wanted.
bool checkFormat(const char* format, int32_t type, std::string* normalised) {
    if (format == nullptr) {
        return false;
    }
    std::string result;
    int conversions = 0;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') {
            result += *p;
            continue;
        }
        if (p[1] == '%') {
            result += "%%";
            ++p;
            continue;
        }
        if (++conversions > 1) {
            return false;
        }
        result += '%';
        ++p;
        // Without the test for '\0', strchr would match the terminator and the loop would run past
        // the end of the format.
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) {
            result += *p++;
        }
        // Widths and precisions come from the format only; '*' would read an argument we do not pass.
        for (int digits = 0; *p >= '0' && *p <= '9'; ++digits) {
            // Three digits pass and a fourth fails, so "%999d" is the widest field and padding
            // stays below 1000 characters.
            if (digits >= 3) {
                return false;
            }
            result += *p++;
        }
        if (*p == '.') {
            result += *p++;
            for (int digits = 0; *p >= '0' && *p <= '9'; ++digits) {
                if (digits >= 3) {
                    return false;
                }
                result += *p++;
            }
        }
        // Length modifiers are skipped, not copied: "%hd", "%ld" and "%I64d" all end up as "%lld".
        while (*p != '\0' && std::strchr("hlLqjztI", *p) != nullptr) {
            // "%I64d" spells a 64-bit length modifier.
            if (*p == 'I' && p[1] == '6' && p[2] == '4') {
                p += 2;
            }
            ++p;
        }
        char c = *p;
        // The format ended inside a conversion, as in "50%". Leaving here also stops the outer
        // loop from stepping over the terminator.
        if (c == '\0') {
            return false;
        }
        switch (type) {
            case FEAT_TYPE_INT:
            case FEAT_TYPE_INT64:
                if (!isIntegerConversion(c)) {
                    return false;
                }
                // A 'c' conversion takes an int, so it gets no "ll".
                if (c != 'c') {
                    result += "ll";
                }
                break;
            case FEAT_TYPE_DOUBLE:
                if (!isDoubleConversion(c)) {
                    return false;
                }
                break;
            case FEAT_TYPE_PTR:
                if (c != 'p') {
                    return false;
                }
                break;
            case FEAT_TYPE_TEXT:
                if (c != 's') {
                    return false;
                }
                break;
            default:
                return false;
        }
        result += c;
    }
    if (normalised != nullptr) {
        *normalised = std::move(result);
    }
    return true;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// snprintf returns the full length even when the buffer is too small, so a second run is needed
// only for long results.
std::string formatValue(const std::string& normalised, int32_t type, Slot value, const std::string& text) {
    // Only formats that checkFormat built for this type reach snprintf.
    char small[256];
    auto run = [&](char* buffer, size_t size) -> int {
        switch (type) {
            case FEAT_TYPE_INT:
                if (normalised.find("%c") != std::string::npos) {
                    return std::snprintf(buffer, size, normalised.c_str(), static_cast<int>(slotInt(value)));
                }
                return std::snprintf(buffer, size, normalised.c_str(), static_cast<long long>(slotInt(value)));
            case FEAT_TYPE_INT64:
                if (normalised.find("%c") != std::string::npos) {
                    return std::snprintf(buffer, size, normalised.c_str(), static_cast<int>(slotInt64(value)));
                }
                return std::snprintf(buffer, size, normalised.c_str(), static_cast<long long>(slotInt64(value)));
            case FEAT_TYPE_DOUBLE:
                return std::snprintf(buffer, size, normalised.c_str(), slotDouble(value));
            case FEAT_TYPE_PTR:
                return std::snprintf(buffer, size, normalised.c_str(), slotPtr(value));
            default:
                // Text stops at its first zero byte, since only c_str() is passed.
                return std::snprintf(buffer, size, normalised.c_str(), text.c_str());
        }
    };
    int n = run(small, sizeof small);
    if (n < 0) {
        return std::string();
    }
    // 255 characters still fit beside the terminator; 256 go to the heap buffer.
    if (static_cast<size_t>(n) < sizeof small) {
        return std::string(small, static_cast<size_t>(n));
    }
    // The extra byte is room for snprintf's terminator; the resize below drops it from the text.
    std::string big(static_cast<size_t>(n) + 1, '\0');
    run(big.data(), big.size());
    big.resize(static_cast<size_t>(n));
    return big;
}
#pragma GCC diagnostic pop

// "%d" must not reach formatValue as it stands: integers are passed as long long, and only
// checkFormat adds the "ll".
const char* defaultFormat(int32_t type) {
    switch (type) {
        case FEAT_TYPE_INT:
        case FEAT_TYPE_INT64:
            return "%d";
        case FEAT_TYPE_DOUBLE:
            return "%f";
        case FEAT_TYPE_PTR:
            return "%p";
        default:
            return "%s";
    }
}

}  // namespace featstore
