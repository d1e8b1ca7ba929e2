#pragma once

// Internal to the stand-in: the wait machinery of objects that live in this process.

#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/win32/Waitable.h"

namespace win32::detail {

struct ThreadRecord;

// One waiting thread. Lives on the waiter's stack; it is registered with every object it waits on and
// unregistered from all of them before the wait returns.
struct Waiter {
    std::mutex lock;  // guards done, index, result; taken after an object's lock
    std::condition_variable wake;
    bool done = false;
    size_t index = 0;
    WaitResult result = WaitResult::timeout;
    ThreadRecord* thread = nullptr;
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

    // Under lock_: hands the object to registered waiters in arrival order while it stays available.
    void satisfyWaiters();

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
