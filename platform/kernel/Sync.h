#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/hardware/SpinThenLock.h"
#include "platform/kernel/NtStatus.h"

namespace kz::kernel {

enum class ProcessorMode { Kernel, User };

// Interrupt request level, per thread. Code at DISPATCH_LEVEL must not wait; the stand-in stops the process
// with a message where the real kernel would bug-check.
using KIRQL = std::uint8_t;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;
KIRQL currentIrql();
// Raising below the current level, or lowering above it, is a bug check.
KIRQL raiseIrql(KIRQL level);
void lowerIrql(KIRQL level);
[[noreturn]] void bugCheck(const char* message);

// A spin lock. Not recursive; the holder never blocks on user activity. acquire raises to DISPATCH_LEVEL and
// release returns to the level of before; the "at DPC level" forms require DISPATCH_LEVEL and keep it.
class SpinLock {
public:
    void initialize() {}
    void acquire() {
        const KIRQL old = raiseIrql(DISPATCH_LEVEL);
        lockMutex();
        savedIrql_ = old;
    }
    void release() {
        const KIRQL old = savedIrql_;
        mutex_.unlock();
        lowerIrql(old);
    }
    // The explicit forms: the caller keeps the level of before.
    KIRQL acquireReturningIrql() {
        const KIRQL old = raiseIrql(DISPATCH_LEVEL);
        lockMutex();
        return old;
    }
    void releaseToIrql(KIRQL old) {
        mutex_.unlock();
        lowerIrql(old);
    }
    void acquireAtDpcLevel() {
        if (currentIrql() < DISPATCH_LEVEL) bugCheck("spin lock acquired at DPC level below DISPATCH_LEVEL");
        lockMutex();
    }
    void releaseFromDpcLevel() { mutex_.unlock(); }

private:
    void lockMutex() {
        // Spins as a kernel spin lock does: the holders' sections are short.
        sim::spinThenLock([&] { return mutex_.try_lock(); }, [&] { mutex_.lock(); });
    }

    std::mutex mutex_;
    KIRQL savedIrql_ = PASSIVE_LEVEL;  // written by the holder only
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
//
// Waiters are woken after the event's lock is released, and a set at DISPATCH_LEVEL or above wakes them only
// once the setting thread drops below DISPATCH_LEVEL, as the kernel readies threads then: a woken waiter does
// not run into a spin lock that its waker still holds. The state changes at once. Destruction waits for
// wakes still on their way, so a waiter may end the event's life as soon as its wait returns.
class KernelEvent {
public:
    enum class Type { Notification, Synchronization };

    KernelEvent() = default;
    KernelEvent(const KernelEvent&) = delete;
    KernelEvent& operator=(const KernelEvent&) = delete;
    ~KernelEvent();

    void initialize(Type type, bool signalled);
    // Returns the previous state (1 signalled, 0 not).
    std::int32_t set(int priorityIncrement = 0);
    void clear();
    bool signalled() const;

    // timeout100ns: null waits without limit; a negative value is a relative time in 100 ns units.
    // Returns STATUS_SUCCESS, STATUS_TIMEOUT, or (alertable user-mode waits) STATUS_USER_APC / STATUS_ALERTED.
    NTSTATUS wait(ProcessorMode mode, bool alertable, const std::int64_t* timeout100ns);

    // Wakes held back at DISPATCH_LEVEL on this thread; run by lowerIrql.
    static void wakeDeferred();

private:
    void wake(bool all);

    Type type_ = Type::Notification;
    bool signalled_ = false;  // guarded by mutex_
    std::size_t waiters_ = 0;  // guarded by mutex_
    std::atomic<std::size_t> wakesPending_{0};  // counted under mutex_, ended after the notification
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
