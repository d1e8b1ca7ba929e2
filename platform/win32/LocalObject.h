#pragma once

// Internal to the stand-in: the wait machinery of objects that live in this process.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/win32/Waitable.h"

namespace win32::detail {

struct ThreadRecord;

// One waiting thread. Lives on the waiter's stack; it is registered with every object it waits on and
// unregistered from all of them before the wait returns, except from the object that handed itself over:
// that one removes the registration itself.
//
// The hand-over never leaves the woken thread blocking on a lock its waker holds. Under the object's lock
// the satisfier claims the waiter (under `lock`) and removes its registration; once the object's lock is
// released it publishes through `state`. A waiter that sees `done` reads index and result without a lock
// and skips the satisfier's object; one that times out unregisters from every object under its lock and,
// when it was claimed meanwhile, still waits for `done`. So a waiter returns only after `done`, and after
// that store the publisher touches nothing of the Waiter but the address of `state` for the futex wake,
// which the kernel only hashes: waking a word of a frame that has returned is harmless. Publishing after
// the object's lock also lets the woken thread end the object's life at once (a waiter may destroy the
// event it waited for), as Win32 allows.
struct Waiter {
    static constexpr uint32_t waiting = 0;
    static constexpr uint32_t sleeping = 1;  // in the futex wait: publishing must wake it
    static constexpr uint32_t done = 2;

    std::mutex lock;       // guards claimed, index, result; taken after an object's lock
    bool claimed = false;  // an object was handed to this waiter
    std::atomic<uint32_t> state{waiting};
    size_t index = 0;
    WaitResult result = WaitResult::timeout;
    ThreadRecord* thread = nullptr;
};

// Waiters claimed under an object's lock, published when this goes out of scope: declare it before the
// lock's guard so that it runs after the unlock.
class HandOver {
public:
    HandOver() = default;
    HandOver(const HandOver&) = delete;
    HandOver& operator=(const HandOver&) = delete;
    ~HandOver();

    void add(Waiter& waiter) {
        if (count_ < inline_.size())
            inline_[count_] = &waiter;
        else
            more_.push_back(&waiter);
        ++count_;
    }

private:
    std::array<Waiter*, 2> inline_{};  // an auto-reset event or a mutex hands over to one waiter
    std::vector<Waiter*> more_;
    size_t count_ = 0;
};

class LocalObject {
public:
    LocalObject() = default;
    LocalObject(const LocalObject&) = delete;
    LocalObject& operator=(const LocalObject&) = delete;
    virtual ~LocalObject() = default;

protected:
    friend WaitAnyResult win32::waitAny(std::span<const Handle>, uint32_t);

    // Under lock_: takes the object for `thread` when it is available. `how` says whether a mutex came
    // abandoned.
    virtual bool tryTake(ThreadRecord& thread, WaitResult& how) = 0;

    // Under lock_: hands the object to registered waiters in arrival order while it stays available. A
    // waiter handed the object is unregistered here and woken by handOver after lock_ is released.
    void satisfyWaiters(HandOver& handOver);

    std::mutex lock_;  // guards the object's state and waiters_

private:
    struct Registration {
        Waiter* waiter;
        size_t index;
    };
    std::vector<Registration> waiters_;
};

// Per-thread record: identity for mutex ownership and the mutexes held, so that a thread that ends while
// holding one abandons it.
struct ThreadRecord {
    ThreadRecord() = default;
    ThreadRecord(const ThreadRecord&) = delete;
    ThreadRecord& operator=(const ThreadRecord&) = delete;
    ~ThreadRecord() { abandonHeld(); }

    void noteAcquired(const std::shared_ptr<Waitable>& mutex);
    void noteReleased(const Waitable* mutex);
    void abandonHeld();

    std::mutex lock;  // guards held; a leaf lock
    std::vector<std::weak_ptr<Waitable>> held;
};

ThreadRecord& currentThreadRecord();

}  // namespace win32::detail
