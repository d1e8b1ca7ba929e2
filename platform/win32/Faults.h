#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Test seams of the stand-in: make one call of an operation fail, and list the objects that are alive.
namespace win32 {

enum class Fault {
    createEvent,
    createMutex,
    createSemaphore,
    startThread,
    loadLibrary,
    processorInformation
};

// The k-th next call of the operation (1: the very next one) fails once, as the OS call would.
void failCall(Fault fault, unsigned k = 1);
void clearFaults();

// The fault scripts of the stand-in libraries: the environment variable holds entries "function#k[=value]"
// separated by ';'. The value (empty when the entry has none) of the entry for the given call (1 first) of
// the function; none when no entry names it.
std::optional<std::string> scriptedFault(const char* variable, const std::string& function, int64_t call);

// One line per live waitable object: its number and what it is, in creation order.
std::string dumpState();

namespace detail {
// Called by each operation: true when this call is to fail.
bool injectedFailure(Fault fault);
}  // namespace detail

}  // namespace win32
