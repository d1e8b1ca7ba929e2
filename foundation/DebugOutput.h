#pragma once

#include "platform/win32/DebugOutput.h"

namespace kz {

// Hands the text to the system debug output.
inline void outputDebugString(const char* text) { win32::outputDebugString(text); }

using DebugOutputCapture = win32::DebugOutputCapture;

}  // namespace kz
