#include "platform/win32/Waitable.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>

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

namespace detail {

void LocalObject::satisfyWaiters() {
    for (const Registration& r : waiters_) {
        std::lock_guard guard(r.waiter->lock);
        if (r.waiter->done)
            continue;
        WaitResult how = WaitResult::signalled;
        if (!tryTake(*r.waiter->thread, how))
            return;
        r.waiter->done = true;
        r.waiter->index = r.index;
        r.waiter->result = how;
        r.waiter->wake.notify_one();
    }
}

ThreadRecord& currentThreadRecord() {
    thread_local ThreadRecord record;
    return record;
}

}  // namespace detail

WaitAnyResult waitAny(std::span<const Handle> objects, uint32_t ms) {
    using detail::LocalObject;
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
        if (waiter.done)
            break;  // an object registered earlier was handed to us meanwhile
        WaitResult how = WaitResult::signalled;
        if (obj.tryTake(*waiter.thread, how)) {
            waiter.done = true;
            waiter.index = i;
            waiter.result = how;
            break;
        }
        obj.waiters_.push_back({&waiter, i});
        registered = i + 1;
    }

    if (ms != 0 && registered == locals.size()) {
        std::unique_lock guard(waiter.lock);
        if (ms == infinite) {
            waiter.wake.wait(guard, [&] { return waiter.done; });
        } else {
            waiter.wake.wait_for(guard, std::chrono::milliseconds(ms), [&] { return waiter.done; });
        }
    }

    // Unregister before deciding: an object may be handed over between the time-out and this point, and
    // then it is ours.
    for (size_t i = 0; i < registered; ++i) {
        LocalObject& obj = *locals[i];
        std::lock_guard objGuard(obj.lock_);
        std::erase_if(obj.waiters_, [&](const LocalObject::Registration& r) { return r.waiter == &waiter; });
    }
    std::lock_guard guard(waiter.lock);
    if (!waiter.done)
        return {WaitResult::timeout, 0};
    return {waiter.result, waiter.index};
}

}  // namespace win32
