#pragma once

#include <functional>

// Test seam of the static library (never exported): a hook that a port write calls after it has left the
// module guard and before it takes the process lock again, so that a test can hold it there.
namespace kz {

struct PortAccessHooks {
    std::function<void()> beforeAfterWriteLockHook;
    void beforeAfterWriteLock() {
        if (beforeAfterWriteLockHook) {
            beforeAfterWriteLockHook();
        }
    }
};

PortAccessHooks& portAccessHooks();

}  // namespace kz
