#pragma once

// Kernel debug print. The text goes to the sink the user-mode layer installs (its debug output, which tests
// capture); without one to standard error when KZ_DEBUG_OUTPUT is "stderr".

namespace kz::kernel {

void debugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));

using DebugPrintSink = void (*)(const char* text);
void setDebugPrintSink(DebugPrintSink sink);

}  // namespace kz::kernel
