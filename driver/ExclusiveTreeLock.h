#pragma once

#include "platform/featstore/featstore.h"

namespace kz {

// The store's tree lock for writers (re-entrant on one thread), released on every way out. Writers that
// must not interleave with each other take it around their writes.
class ExclusiveTreeLock {
public:
    ExclusiveTreeLock() { FeatLockTree(1); }
    ~ExclusiveTreeLock() { FeatUnlockTree(); }
    ExclusiveTreeLock(const ExclusiveTreeLock&) = delete;
    ExclusiveTreeLock& operator=(const ExclusiveTreeLock&) = delete;
};

}  // namespace kz
