#include "platform/win32/ErrorText.h"

#include <cstring>

namespace win32 {

std::string errorText(int code) {
    char buffer[256];
    // GNU strerror_r: returns either buffer or a static text.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    std::string result = text != nullptr ? text : "";
    if (result.rfind("Unknown error", 0) == 0)
        return {};
    std::erase_if(result, [](char c) { return c == '\r' || c == '\n'; });
    return result;
}

}  // namespace win32
