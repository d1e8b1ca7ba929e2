/*
 * Implements in-process events, mutexes and semaphores on top of waitAny. A wait first asks the
 * object's tryTake for its state and queues the thread when refused. A call that makes an object
 * available changes the state under lock_, then satisfyWaiters runs tryTake on behalf of the
 * queued threads, so a waiter already has its share before it wakes. Mutexes are also listed in
 * their owner's ThreadRecord, which lets an ending thread abandon those it still holds.
 */
#include "platform/win32/Sync.h"

#include <algorithm>
#include <string>

#include "platform/win32/Faults.h"
#include "platform/win32/LocalObject.h"

namespace win32 {

namespace {

using detail::LocalObject;
using detail::ThreadRecord;

class LocalEvent final : public Event, public LocalObject {
public:
    LocalEvent(bool manualReset, bool initialState) : manualReset_(manualReset), signalled_(initialState) {}

    WaitResult wait(uint32_t ms) override {
        const Handle self[] = {shared_from_this()};
        return waitAny(self, ms).result;
    }
    LocalObject* local() override { return this; }

    bool set() override {
        // Declared before the guard and so destroyed after it: waiters are published and woken
        // once lock_ is free, and do not wake only to block on it. The other releasing methods
        // keep the same order.
        detail::HandOver handOver;
        std::lock_guard guard(lock_);
        signalled_ = true;
        satisfyWaiters(handOver);
        return true;
    }
    bool reset() override {
        std::lock_guard guard(lock_);
        signalled_ = false;
        return true;
    }
    std::string describe() override {
        std::lock_guard guard(lock_);
        return std::string("event ") + (manualReset_ ? "manual" : "auto") +
               (signalled_ ? " signalled" : " reset");
    }

private:
    // Called with lock_ held, perhaps by the setting thread for a waiter. An auto-reset event is
    // used up by the first taker, so one set() lets a single waiter through; a manual one stays
    // signalled and lets all queued waiters pass.
    bool tryTake(ThreadRecord&, WaitResult& how) override {
        if (!signalled_)
            return false;
        if (!manualReset_)
            signalled_ = false;
        how = WaitResult::signalled;
        return true;
    }

    const bool manualReset_;
    bool signalled_;  // guarded by lock_
};

class LocalMutex final : public Mutex, public LocalObject {
public:
    WaitResult wait(uint32_t ms) override {
        const Handle self[] = {shared_from_this()};
        return waitAny(self, ms).result;
    }
    LocalObject* local() override { return this; }

    bool release() override {
        ThreadRecord& me = detail::currentThreadRecord();
        detail::HandOver handOver;
        std::lock_guard guard(lock_);
        if (owner_ != &me)
            return false;
        // After two waits by the owner the first release leaves count_ at 1 and the mutex owned;
        // only the second frees it and serves the waiters.
        if (--count_ == 0) {
            owner_ = nullptr;
            me.noteReleased(this);
            satisfyWaiters(handOver);
        }
        return true;
    }

    std::string describe() override {
        std::lock_guard guard(lock_);
        if (owner_ == nullptr)
            return abandoned_ ? "mutex free abandoned" : "mutex free";
        return "mutex owned " + std::to_string(count_);
    }

    // The owner ended while holding the mutex: the next taker learns it through WaitResult::abandoned.
    void abandonBy(const ThreadRecord& owner) {
        detail::HandOver handOver;
        std::lock_guard guard(lock_);
        if (owner_ != &owner)
            return;
        owner_ = nullptr;
        count_ = 0;
        // Set before the waiters are served, so that the first of them receives the abandoned
        // result.
        abandoned_ = true;
        satisfyWaiters(handOver);
    }

private:
    bool tryTake(ThreadRecord& thread, WaitResult& how) override {
        if (owner_ == &thread) {
            ++count_;
            how = WaitResult::signalled;
            return true;
        }
        if (owner_ != nullptr)
            return false;
        owner_ = &thread;
        count_ = 1;
        how = abandoned_ ? WaitResult::abandoned : WaitResult::signalled;
        abandoned_ = false;
        // Goes into the taker's record, which is not the calling thread's when a release hands the
        // mutex over. Recursive takes return earlier, so each ownership is listed once.
        thread.noteAcquired(shared_from_this());
        return true;
    }

    // Guarded by lock_.
    ThreadRecord* owner_ = nullptr;
    uint32_t count_ = 0;
    bool abandoned_ = false;
};

class LocalSemaphore final : public Semaphore, public LocalObject {
public:
    LocalSemaphore(int32_t initialCount, int32_t maximumCount)
        : count_(initialCount), maximum_(maximumCount) {}

    WaitResult wait(uint32_t ms) override {
        const Handle self[] = {shared_from_this()};
        return waitAny(self, ms).result;
    }
    LocalObject* local() override { return this; }

    bool release(int32_t count, int32_t* previous) override {
        detail::HandOver handOver;
        std::lock_guard guard(lock_);
        // Subtracting avoids the overflow that count_ + count could have. With 3 of 5 units
        // present, release(3) is refused because 3 > 2, while release(2) fills it.
        if (count <= 0 || count > maximum_ - count_)
            return false;
        if (previous != nullptr)
            *previous = count_;
        count_ += count;
        satisfyWaiters(handOver);
        return true;
    }

    std::string describe() override {
        std::lock_guard guard(lock_);
        return "semaphore " + std::to_string(count_) + "/" + std::to_string(maximum_);
    }

private:
    bool tryTake(ThreadRecord&, WaitResult& how) override {
        if (count_ == 0)
            return false;
        --count_;
        how = WaitResult::signalled;
        return true;
    }

    int32_t count_;  // guarded by lock_
    const int32_t maximum_;
};

}  // namespace

namespace detail {

void ThreadRecord::noteAcquired(const std::shared_ptr<Waitable>& mutex) {
    std::lock_guard guard(lock);
    held.push_back(mutex);
}

void ThreadRecord::noteReleased(const Waitable* mutex) {
    std::lock_guard guard(lock);
    // Neither pointer ordering before the other means both share one control block; this compares
    // identity without locking the weak pointer.
    auto it = std::find_if(held.begin(), held.end(), [&](const std::weak_ptr<Waitable>& w) {
        return !w.owner_before(mutex->weak_from_this()) && !mutex->weak_from_this().owner_before(w);
    });
    if (it != held.end())
        held.erase(it);
}

void ThreadRecord::abandonHeld() {
    // The list is moved out first because abandonBy takes the mutex's lock_, while tryTake and
    // release take the record's lock with lock_ held; nesting them the other way round could
    // deadlock. Mutexes already destroyed fail to lock and are skipped.
    std::vector<std::weak_ptr<Waitable>> mutexes;
    {
        std::lock_guard guard(lock);
        mutexes.swap(held);
    }
    for (const std::weak_ptr<Waitable>& w : mutexes) {
        if (std::shared_ptr<Waitable> m = w.lock())
            static_cast<LocalMutex&>(*m).abandonBy(*this);
    }
}

}  // namespace detail

std::shared_ptr<Event> createEvent(bool manualReset, bool initialState) {
    if (detail::injectedFailure(Fault::createEvent))
        return nullptr;
    return std::make_shared<LocalEvent>(manualReset, initialState);
}

std::shared_ptr<Mutex> createMutex(bool initialOwner) {
    if (detail::injectedFailure(Fault::createMutex))
        return nullptr;
    auto m = std::make_shared<LocalMutex>();
    // Succeeds at once, since no other thread can know the new mutex yet. It must follow
    // make_shared, as wait uses shared_from_this.
    if (initialOwner)
        m->wait(0);
    return m;
}

std::shared_ptr<Semaphore> createSemaphore(int32_t initialCount, int32_t maximumCount) {
    if (detail::injectedFailure(Fault::createSemaphore))
        return nullptr;
    // Establishes 0 <= count_ <= maximum_, which release and tryTake then preserve.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount)
        return nullptr;
    return std::make_shared<LocalSemaphore>(initialCount, maximumCount);
}

}  // namespace win32
