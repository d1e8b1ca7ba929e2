/*
 * Counts readers and writers under countLock_ and parks blocked threads on two semaphores. The
 * thread that leaves last updates the counts for those it admits and then wakes them.
 */
#include "producer_pcie/SingleWriteMultipleReadAccess.h"

namespace kz {

namespace {

constexpr int32_t kSemaphoreMaximum = 0x7FFFFFFF;

}  // namespace

CSingleWriteMultipleReadAccess::CSingleWriteMultipleReadAccess()
    : readers_(0, kSemaphoreMaximum), writers_(0, kSemaphoreMaximum) {}

CSingleWriteMultipleReadAccess::~CSingleWriteMultipleReadAccess() = default;

void CSingleWriteMultipleReadAccess::lockShared() {
    countLock_.lock();
    if (waitingWriters_ == 0 && active_ >= 0) {
        ++active_;
        countLock_.unlock();
        return;
    }
    ++waitingReaders_;
    countLock_.unlock();
    // The semaphore keeps a release that arrives before this wait begins, so unlocking countLock_
    // first loses no wake-up.
    readers_.wait(waitInfinite);
}

void CSingleWriteMultipleReadAccess::lockExclusive() {
    countLock_.lock();
    if (active_ == 0) {
        active_ = -1;
        countLock_.unlock();
        return;
    }
    ++waitingWriters_;
    countLock_.unlock();
    writers_.wait(waitInfinite);
}

void CSingleWriteMultipleReadAccess::unlock() {
    countLock_.lock();
    if (active_ > 0)
        --active_;
    else if (active_ < 0)
        ++active_;
    CSemaphore* wake = nullptr;
    int32_t count = 0;
    if (active_ == 0) {
        // active_ is set on behalf of the woken threads while countLock_ is held, so no newcomer
        // can slip in between. With no writer and three readers waiting, active_ becomes 3 and
        // readers_ is released by 3.
        if (waitingWriters_ > 0) {
            --waitingWriters_;
            active_ = -1;
            wake = &writers_;
            count = 1;
        } else if (waitingReaders_ > 0) {
            active_ = waitingReaders_;
            count = waitingReaders_;
            waitingReaders_ = 0;
            wake = &readers_;
        }
    }
    countLock_.unlock();
    if (wake != nullptr)
        wake->release(count);
}

CSingleWriteMultipleReadAccess::Counts CSingleWriteMultipleReadAccess::countsForTest() {
    CLockGuard<CCriticalSection> hold(countLock_);
    return {waitingReaders_, waitingWriters_, active_};
}

}  // namespace kz
