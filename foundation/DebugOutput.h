#pragma once

#include <string>

namespace kz {

// Hands the text to the system's debug output. Without a debugger attached (no capture) the text
// goes to standard error when KZ_DEBUG_OUTPUT is "stderr", else nowhere. Thread-safe.
void outputDebugString(const char* text);

// Collects everything sent to the debug output while it lives (innermost capture wins). Thread-safe.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();

    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    std::string text() const;
    void clear();

private:
    friend void outputDebugString(const char* text);
    DebugOutputCapture* outer_;
    std::string text_;  // guarded by the debug output's lock
};

}  // namespace kz
