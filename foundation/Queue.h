#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <span>
#include <utility>

#include "foundation/CriticalSection.h"
#include "foundation/SyncObj.h"

namespace kz {

template <class T>
class CQueueEvent;

// Bounded, closable first-in first-out queue of items held by value. Thread-safe: lock_ guards items_,
// closed_, wakeRequested_ and the two options; notify_ is atomic because disableNotification clears it
// without the lock. The lock is never held during a wait. Producers never block: a full or closed queue
// fails at once.
template <class T>
class CQueue {
public:
    static constexpr int pushOk = 0;
    static constexpr int pushFull = -1;
    static constexpr int pushClosed = -2;
    static constexpr int popItem = 1;
    static constexpr int popWoken = 0;  // woken by wakeWaiters while the queue was still empty
    static constexpr int popTimeout = 2;
    static constexpr int popRefused = 3;  // popIf: the caller refused the front item, which stays queued
    static constexpr uint64_t unlimited = std::numeric_limits<uint64_t>::max();

    explicit CQueue(uint64_t limit = unlimited, CQueueEvent<T>* notifyEvent = nullptr)
        : limit_(limit), event_(true, false), notifyEvent_(notifyEvent) {}
    CQueue(const CQueue&) = delete;
    CQueue& operator=(const CQueue&) = delete;

    // pushFull when the queue holds its limit (tested before closed), pushClosed after close; the item
    // then stays with the caller.
    int push(const T& item) {
        {
            CLockGuard guard(lock_);
            if (items_.size() >= limit_)
                return pushFull;
            if (closed_)
                return pushClosed;
            items_.push_back(item);
            // The notify event stays set under the lock: set later, it could land in the waiter's next
            // round after the item is gone and end that wait early with nothing to pop.
            if (notify_.load(std::memory_order_acquire)) {
                notifyEvent_->signalledQueue_.store(this, std::memory_order_release);
                notifyEvent_->set();
            }
        }
        // Set after the lock, so that the woken popper does not block on it at once. A popper resets the
        // event only under the lock and while the queue is empty, so one that saw this item's absence
        // waits and is woken here; a set that comes late (the item taken meanwhile) is a spurious wake,
        // which pop survives by looking again.
        event_.set();
        return pushOk;
    }

    // Takes the front item into out (dropped when out is null). A wake-up requested before the call is
    // dropped (unless the queue keeps stale wakes); one that arrives while waiting ends the wait with
    // popWoken. Each pass waits the full ms.
    int pop(unsigned ms, T* out) {
        return popIf(ms, out, [](const T&) { return true; });
    }

    // As pop, but the front item is taken only when accept(item) is true; else it stays at the front and
    // the result is popRefused. accept runs under the queue's lock.
    template <class Accept>
    int popIf(unsigned ms, T* out, Accept&& accept) {
        int previousWait = 0;
        for (;;) {
            {
                CLockGuard guard(lock_);
                if (!items_.empty()) {
                    if (!accept(static_cast<const T&>(items_.front())))
                        return popRefused;
                    if (out != nullptr && out != &items_.front())
                        *out = std::move(items_.front());
                    items_.pop_front();
                    return popItem;
                }
                // Reset only while empty and under the lock that push sets it under: an item appended
                // between this reset and the wait below still ends the wait.
                event_.reset();
                if (closed_ && wakeWhenClosed_)
                    return popWoken;
                if (wakeRequested_) {
                    wakeRequested_ = false;
                    if (!discardStaleWake_ || previousWait == CSyncObj::waitSignalled)
                        return popWoken;
                }
            }
            const int r = event_.wait(ms);
            if (r != CSyncObj::waitSignalled)
                return r;
            previousWait = r;
        }
    }

    // The stale-wake rule: true (the default) drops a wake-up requested before a pop started waiting,
    // false lets it end the next pop that finds the queue empty.
    void setDiscardStaleWake(bool discard) {
        CLockGuard guard(lock_);
        discardStaleWake_ = discard;
    }

    // The closed-queue option: a pop on a closed, empty queue ends with popWoken, and close sets the event
    // so that a waiting pop ends too.
    void setWakeWhenClosed(bool wake) {
        CLockGuard guard(lock_);
        wakeWhenClosed_ = wake;
    }

    uint64_t count() {
        CLockGuard guard(lock_);
        return items_.size();
    }

    void wakeWaiters() {
        CLockGuard guard(lock_);
        wakeRequested_ = true;
        event_.set();
    }

    // Items already queued can still be popped; every later push fails with pushClosed. No reopening.
    void close() {
        CLockGuard guard(lock_);
        closed_ = true;
        if (wakeWhenClosed_)
            event_.set();
    }

    // Arms the notify event; a queue that already holds items marks it pending at once.
    void enableNotification() {
        if (notifyEvent_ == nullptr) {
            notify_.exchange(false);
            return;
        }
        CLockGuard guard(lock_);
        notify_.exchange(true);
        if (!items_.empty()) {
            notifyEvent_->signalledQueue_.store(this, std::memory_order_release);
            notifyEvent_->pending_.store(true, std::memory_order_release);
        }
    }

    void disableNotification() { notify_.exchange(false); }

private:
    std::deque<T> items_;
    CCriticalSection lock_;
    const uint64_t limit_;
    CEvent event_;  // manual reset: set on every push and wake-up, reset by a consumer that finds it empty
    CQueueEvent<T>* const notifyEvent_;  // not owned
    std::atomic<bool> notify_{false};
    bool closed_ = false;
    bool wakeRequested_ = false;
    bool discardStaleWake_ = true;
    bool wakeWhenClosed_ = false;
};

// One event that several queues signal, so that one thread waits on all of them. The queues write
// signalledQueue_ and pending_ under their own locks (different locks), and the single waiting thread reads
// them: hence atomics with release on write and acquire on read.
template <class T>
class CQueueEvent : public CEvent {
public:
    CQueueEvent() : CEvent(true, false) {}

    CQueue<T>* signalledQueue() const { return signalledQueue_.load(std::memory_order_acquire); }
    bool pending() const { return pending_.load(std::memory_order_acquire); }

    // Waits up to ms for an item on any of the queues (each constructed with this event) and pops it from
    // the queue that signalled. When several hold items at arming, the one armed last wins; the others
    // keep theirs for the next call. Returns the result of that pop (CQueue::popItem with the item), or
    // CSyncObj::waitTimeout; from, when given, receives the signalled queue (null when none).
    int waitForQueues(std::span<CQueue<T>* const> queues, unsigned ms, T* out, CQueue<T>** from = nullptr) {
        pending_.store(false, std::memory_order_relaxed);
        reset();
        for (CQueue<T>* q : queues)
            q->enableNotification();
        const int outcome = pending() ? CSyncObj::waitSignalled : wait(ms);
        CQueue<T>* signalled = signalledQueue();
        for (CQueue<T>* q : queues)
            q->disableNotification();
        if (from != nullptr)
            *from = outcome == CSyncObj::waitSignalled ? signalled : nullptr;
        if (outcome != CSyncObj::waitSignalled)
            return outcome;
        return signalled != nullptr ? signalled->pop(0, out) : CSyncObj::waitTimeout;
    }

private:
    friend class CQueue<T>;
    std::atomic<CQueue<T>*> signalledQueue_{nullptr};
    std::atomic<bool> pending_{false};
};

}  // namespace kz
