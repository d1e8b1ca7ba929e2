#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/kernel/NtStatus.h"

namespace kz::kernel {

enum class ProcessorMode { Kernel, User };

// A spin lock. Not recursive; the holder never blocks on user activity.
class SpinLock {
public:
    void initialize() {}
    void acquire() { mutex_.lock(); }
    void release() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class SpinLockGuard {
public:
    explicit SpinLockGuard(SpinLock& lock) : lock_(lock) { lock_.acquire(); }
    ~SpinLockGuard() { lock_.release(); }
    SpinLockGuard(const SpinLockGuard&) = delete;
    SpinLockGuard& operator=(const SpinLockGuard&) = delete;

private:
    SpinLock& lock_;
};

// A mutex for passive-level code that may block while holding it.
class FastMutex {
public:
    void acquire() { mutex_.lock(); }
    void release() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// A kernel event: notification events stay signalled until cleared; synchronization events release one
// waiter and reset. Thread-safe.
class KernelEvent {
public:
    enum class Type { Notification, Synchronization };

    void initialize(Type type, bool signalled);
    // Returns the previous state (1 signalled, 0 not).
    std::int32_t set(int priorityIncrement = 0);
    void clear();
    bool signalled() const;

    // timeout100ns: null waits without limit; a negative value is a relative time in 100 ns units.
    // Returns STATUS_SUCCESS, STATUS_TIMEOUT, or (alertable user-mode waits) STATUS_USER_APC / STATUS_ALERTED.
    NTSTATUS wait(ProcessorMode mode, bool alertable, const std::int64_t* timeout100ns);

private:
    Type type_ = Type::Notification;
    bool signalled_ = false;  // guarded by mutex_
    mutable std::mutex mutex_;
    std::condition_variable changed_;
};

// Threads blocked in KernelEvent::wait right now (tests wait for a waiter to be in place).
std::size_t kernelEventWaiters();

// Wakes an alertable user-mode wait of that thread (as a user APC or an alert would); false when the thread is
// not waiting alertably right now.
bool queueUserApc(pthread_t thread);
bool alertThread(pthread_t thread);

// The performance counter of the machine.
std::int64_t queryPerformanceCounter(std::int64_t* frequency);

}  // namespace kz::kernel
