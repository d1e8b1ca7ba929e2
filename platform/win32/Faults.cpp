#include "platform/win32/Faults.h"

#include <atomic>
#include <cerrno>

#include "platform/win32/LastError.h"

namespace win32 {

namespace {

constexpr size_t kFaults = static_cast<size_t>(Fault::processorInformation) + 1;

// Calls left until the failure; 0: none armed.
std::atomic<unsigned> countdown[kFaults];

}  // namespace

void failCall(Fault fault, unsigned k) {
    countdown[static_cast<size_t>(fault)].store(k);
}

void clearFaults() {
    for (auto& c : countdown)
        c.store(0);
}

bool detail::injectedFailure(Fault fault) {
    std::atomic<unsigned>& c = countdown[static_cast<size_t>(fault)];
    unsigned left = c.load(std::memory_order_relaxed);
    while (left != 0) {
        if (c.compare_exchange_weak(left, left - 1)) {
            if (left != 1)
                return false;
            setLastError(EIO, "injected failure");
            return true;
        }
    }
    return false;
}

}  // namespace win32
