#pragma once

#include <cstdint>
#include <string>

namespace kz {

// The calling thread's last system error (win32::lastError), so it belongs right after the failing call:
// returns its code and, when text is given, replaces *text with its message without CR and LF (empty when
// the system has none). Touches no error state.
uint32_t lastSystemErrorText(std::string* text);

}  // namespace kz
