#include "platform/win32/Waitable.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "platform/win32/Faults.h"
#include "platform/win32/LocalObject.h"

namespace win32 {

namespace {

struct Registry {
    std::mutex lock;
    std::map<uint64_t, Waitable*> objects;  // ordered: numbers grow with creation
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: objects may outlive static destruction
    return *r;
}

std::atomic<uint64_t> nextId{1};

}  // namespace

Waitable::Waitable() : id_(nextId.fetch_add(1, std::memory_order_relaxed)) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.objects.emplace(id_, this);
}

Waitable::~Waitable() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.objects.erase(id_);
}

Handle objectById(uint64_t id) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    auto it = r.objects.find(id);
    // An object whose last handle is gone but whose destructor has not yet unregistered it locks to null.
    return it == r.objects.end() ? nullptr : it->second->weak_from_this().lock();
}

std::string dumpState() {
    std::vector<Handle> live;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        for (const auto& [id, object] : r.objects) {
            if (Handle h = object->weak_from_this().lock())
                live.push_back(std::move(h));
        }
    }
    // Described outside the registry lock: describing takes the object's own lock.
    std::string out;
    for (const Handle& h : live) {
        char line[32];
        std::snprintf(line, sizeof line, "%llu ", static_cast<unsigned long long>(h->id()));
        out += line + h->describe() + "\n";
    }
    return out;
}

namespace {

void futexWake(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sleeps while word holds expected, up to timeout (null: without limit). Returns early on a wake, a
// signal or a changed word; the caller checks the word again.
void futexWait(std::atomic<uint32_t>& word, uint32_t expected, const timespec* timeout) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

using Clock = std::chrono::steady_clock;

// Sleeps until the waiter is published or the deadline (null: none) has passed.
void awaitPublished(detail::Waiter& waiter, const Clock::time_point* deadline) {
    using detail::Waiter;
    for (;;) {
        uint32_t expected = Waiter::waiting;
        if (!waiter.state.compare_exchange_strong(expected, Waiter::sleeping, std::memory_order_acquire) &&
            expected == Waiter::done)
            return;
        if (deadline == nullptr) {
            futexWait(waiter.state, Waiter::sleeping, nullptr);
            continue;
        }
        const Clock::duration left = *deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return;
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(s.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - s).count())};
        futexWait(waiter.state, Waiter::sleeping, &timeout);
    }
}

}  // namespace

namespace detail {

HandOver::~HandOver() {
    for (size_t i = 0; i < count_; ++i) {
        Waiter& waiter = *(i < inline_.size() ? inline_[i] : more_[i - inline_.size()]);
        // Nothing of the Waiter may be read or written after the exchange but the word's address.
        if (waiter.state.exchange(Waiter::done, std::memory_order_acq_rel) == Waiter::sleeping)
            futexWake(waiter.state);
    }
}

void LocalObject::satisfyWaiters(HandOver& handOver) {
    for (auto it = waiters_.begin(); it != waiters_.end();) {
        Waiter& waiter = *it->waiter;
        {
            std::lock_guard guard(waiter.lock);
            if (waiter.claimed) {
                ++it;  // another object was handed over; the waiter unregisters itself from this one
                continue;
            }
            WaitResult how = WaitResult::signalled;
            if (!tryTake(*waiter.thread, how))
                return;
            waiter.claimed = true;
            waiter.index = it->index;
            waiter.result = how;
        }
        it = waiters_.erase(it);
        handOver.add(waiter);
    }
}

ThreadRecord& currentThreadRecord() {
    thread_local ThreadRecord record;
    return record;
}

}  // namespace detail

namespace {

// futex_waitv's record (the system's ABI): the value expected at uaddr and the word's size.
struct FutexWaitv {
    uint64_t val;
    uint64_t uaddr;
    uint32_t flags;
    uint32_t reserved;
};
constexpr uint32_t futex2SizeU32 = 0x02;
constexpr long sysFutexWaitv = 449;
constexpr size_t futexWaitvMax = 128;
constexpr auto sharedPollSlice = std::chrono::milliseconds(1);

// Objects shared with other processes: take the first signalled one, else sleep on all of their words at
// once until one changes (each try is made after reading the words, so a change in between ends the sleep).
WaitAnyResult waitAnyShared(std::span<const Handle> objects, uint32_t ms) {
    std::vector<FutexWaitv> words(objects.size());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms == infinite ? 0 : ms);
    bool vectorWait = objects.size() <= futexWaitvMax;
    for (;;) {
        for (size_t i = 0; i < objects.size(); ++i) {
            uint32_t* word = objects[i]->shared()->futexWord();
            words[i] = {std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire),
                        reinterpret_cast<uintptr_t>(word), futex2SizeU32, 0};
        }
        for (size_t i = 0; i < objects.size(); ++i) {
            const WaitResult r = objects[i]->wait(0);
            if (r == WaitResult::timeout)
                continue;
            // A wake that was meant for another waiter of an object we did not take is passed on.
            for (size_t j = 0; j < objects.size(); ++j) {
                uint32_t* word = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(words[j].uaddr));
                if (j != i && std::atomic_ref<uint32_t>(*word).load(std::memory_order_acquire) != words[j].val)
                    syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
            }
            return {r, i};
        }
        if (ms == 0)
            return {WaitResult::timeout, 0};
        Clock::duration left = deadline - Clock::now();
        if (ms != infinite && left <= Clock::duration::zero())
            return {WaitResult::timeout, 0};
        if (vectorWait) {
            timespec until{};
            clock_gettime(CLOCK_MONOTONIC, &until);
            const int64_t leftNs = ms == infinite ? int64_t{3600} * 1'000'000'000
                                                  : std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const int64_t at = int64_t{until.tv_sec} * 1'000'000'000 + until.tv_nsec + leftNs;
            until = {static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
            if (syscall(sysFutexWaitv, words.data(), static_cast<unsigned>(words.size()), 0, &until, CLOCK_MONOTONIC) <
                    0 &&
                errno == ENOSYS)
                vectorWait = false;  // an older kernel: poll instead
            continue;
        }
        std::this_thread::sleep_for(ms == infinite ? sharedPollSlice : std::min<Clock::duration>(left, sharedPollSlice));
    }
}

}  // namespace

WaitAnyResult waitAny(std::span<const Handle> objects, uint32_t ms) {
    using detail::LocalObject;
    if (!objects.empty() && objects.front() && objects.front()->shared()) {
        for (const Handle& h : objects) {
            if (!h || !h->shared())
                return {WaitResult::failed, 0};
        }
        return waitAnyShared(objects, ms);
    }
    std::vector<LocalObject*> locals;
    locals.reserve(objects.size());
    for (const Handle& h : objects) {
        LocalObject* l = h ? h->local() : nullptr;
        if (l == nullptr)
            return {WaitResult::failed, 0};
        locals.push_back(l);
    }
    if (locals.empty())
        return {WaitResult::failed, 0};

    detail::Waiter waiter;
    waiter.thread = &detail::currentThreadRecord();
    size_t registered = 0;
    for (size_t i = 0; i < locals.size(); ++i) {
        LocalObject& obj = *locals[i];
        std::lock_guard objGuard(obj.lock_);
        std::lock_guard waiterGuard(waiter.lock);
        if (waiter.claimed)
            break;  // an object registered earlier was handed to us meanwhile
        WaitResult how = WaitResult::signalled;
        if (obj.tryTake(*waiter.thread, how)) {
            waiter.claimed = true;
            waiter.state.store(detail::Waiter::done, std::memory_order_relaxed);  // nobody else publishes
            waiter.index = i;
            waiter.result = how;
            break;
        }
        obj.waiters_.push_back({&waiter, i});
        registered = i + 1;
    }

    if (ms != 0 && registered == locals.size()) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(ms);
        awaitPublished(waiter, ms == infinite ? nullptr : &deadline);
    }

    // The object that handed itself over has removed our registration already; a waiter that has not
    // seen the hand-over published unregisters from every object, and an object handed over between the
    // time-out and this point is still ours.
    const bool published = waiter.state.load(std::memory_order_acquire) == detail::Waiter::done;
    for (size_t i = 0; i < registered; ++i) {
        if (published && i == waiter.index)
            continue;
        LocalObject& obj = *locals[i];
        std::lock_guard objGuard(obj.lock_);
        std::erase_if(obj.waiters_, [&](const LocalObject::Registration& r) { return r.waiter == &waiter; });
    }
    {
        std::lock_guard guard(waiter.lock);
        if (!waiter.claimed)
            return {WaitResult::timeout, 0};
    }
    // Claimed but perhaps not yet published: the publisher still writes state, so the frame must live.
    awaitPublished(waiter, nullptr);
    return {waiter.result, waiter.index};
}

}  // namespace win32
