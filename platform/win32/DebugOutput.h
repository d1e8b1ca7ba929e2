#pragma once

#include <string>

// The system debug output (what a debugger shows). Without a capture the text goes to standard error
// when KZ_DEBUG_OUTPUT is "stderr", else nowhere. Thread-safe.
namespace win32 {

void outputDebugString(const char* text);

// Collects everything sent to the debug output while it lives (the innermost capture wins).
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

}  // namespace win32
