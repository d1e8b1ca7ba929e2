/*
 * Reads the thread's last error and strips the line breaks from a copy of its text, leaving the
 * stored error unchanged.
 */
#include "producer_pcie/SystemErrorText.h"

#include "platform/win32/LastError.h"

namespace kz {

uint32_t lastSystemErrorText(std::string* text) {
    const win32::LastError& last = win32::lastError();
    const uint32_t code = static_cast<uint32_t>(last.code);
    if (text == nullptr)
        return code;
    *text = last.text;
    std::erase_if(*text, [](char c) { return c == '\r' || c == '\n'; });
    return code;
}

}  // namespace kz
