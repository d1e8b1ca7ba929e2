#pragma once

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

// One line per live waitable object: its number and what it is, in creation order.
std::string dumpState();

namespace detail {
// Called by each operation: true when this call is to fail.
bool injectedFailure(Fault fault);
}  // namespace detail

}  // namespace win32
