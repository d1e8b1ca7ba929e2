/*
 * Builds error text in two passes: one measures the length, the other prints into a string of that
 * size.
 */
#include "platform/devhub/DevhubError.h"

#include <cstdarg>
#include <cstdio>

namespace kz::devhub {

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The measuring pass uses up its argument list, so args stays untouched for printing.
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
    if (needed > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    return text;
}

}  // namespace kz::devhub
