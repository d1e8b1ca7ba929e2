#pragma once

#include <cstdint>

#include "foundation/CriticalSection.h"
#include "foundation/SyncObj.h"

namespace kz {

// Readers/writer guard of one producer module. Thread-safe. Not re-entrant and without time-out: a thread
// that asks again while it holds the guard (shared behind a waiting writer, or exclusive) blocks for good,
// so callers never nest it. Writers are preferred: a new reader waits as soon as a writer waits; a leaving
// last holder admits one waiting writer before any reader; a leaving writer with no writer waiting admits
// every waiting reader at once. A handed-over thread finds its count already applied when it wakes.
class CSingleWriteMultipleReadAccess {
public:
    CSingleWriteMultipleReadAccess();
    CSingleWriteMultipleReadAccess(const CSingleWriteMultipleReadAccess&) = delete;
    CSingleWriteMultipleReadAccess& operator=(const CSingleWriteMultipleReadAccess&) = delete;
    virtual ~CSingleWriteMultipleReadAccess();

    void lockShared();
    void lockExclusive();
    // Leaves (reader or writer) and hands the guard over; on a free guard it changes nothing.
    void unlock();

    // Test seam: the three counts as they are now.
    struct Counts {
        int32_t waitingReaders;
        int32_t waitingWriters;
        int32_t active;  // > 0 readers inside, -1 the writer inside, 0 free
        bool operator==(const Counts&) const = default;
    };
    Counts countsForTest();

private:
    CCriticalSection countLock_;  // guards the three counts; never held while blocking or releasing
    CSemaphore readers_;
    CSemaphore writers_;
    int32_t waitingReaders_ = 0;
    int32_t waitingWriters_ = 0;
    int32_t active_ = 0;
};

// Shared entry for the length of a scope.
class CSharedAccessGuard {
public:
    explicit CSharedAccessGuard(CSingleWriteMultipleReadAccess& access) : access_(access) { access_.lockShared(); }
    CSharedAccessGuard(const CSharedAccessGuard&) = delete;
    CSharedAccessGuard& operator=(const CSharedAccessGuard&) = delete;
    ~CSharedAccessGuard() { access_.unlock(); }

private:
    CSingleWriteMultipleReadAccess& access_;
};

// Exclusive entry for the length of a scope.
class CExclusiveAccessGuard {
public:
    explicit CExclusiveAccessGuard(CSingleWriteMultipleReadAccess& access) : access_(access) {
        access_.lockExclusive();
    }
    CExclusiveAccessGuard(const CExclusiveAccessGuard&) = delete;
    CExclusiveAccessGuard& operator=(const CExclusiveAccessGuard&) = delete;
    ~CExclusiveAccessGuard() { access_.unlock(); }

private:
    CSingleWriteMultipleReadAccess& access_;
};

}  // namespace kz
