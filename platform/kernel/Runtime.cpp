// Pool, fault injection, object references, GUID text and synchronisation primitives.

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/hardware/PerformanceCounter.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/Guid.h"
#include "platform/kernel/ObjectReference.h"
#include "platform/kernel/Pool.h"
#include "platform/kernel/Sync.h"

namespace kz::kernel {

// ---- interrupt request level ----
namespace {
// The level belongs to the thread, so raising it here holds off no other thread; shared data still
// needs its own lock.
thread_local KIRQL threadIrql = PASSIVE_LEVEL;

// Events set on this thread at DISPATCH_LEVEL or above whose waiters are not woken yet, with whether all of
// them are. A thread that ends with some (it never lowered its level) wakes them as it goes.
struct DeferredWakes {
    std::vector<std::pair<KernelEvent*, bool>> events;
    // The body runs before `events` is destroyed, so wakeDeferred can still take the list.
    ~DeferredWakes() { KernelEvent::wakeDeferred(); }
};
thread_local DeferredWakes deferredWakes;
}  // namespace

KIRQL currentIrql() { return threadIrql; }

// Raising to the current level is allowed. The result is the level to hand back to lowerIrql,
// which keeps nested raises balanced.
KIRQL raiseIrql(KIRQL level) {
    const KIRQL old = threadIrql;
    if (level < old) bugCheck("IRQL raised below the current level");
    threadIrql = level;
    return old;
}

void lowerIrql(KIRQL level) {
    if (level > threadIrql) bugCheck("IRQL lowered above the current level");
    threadIrql = level;
    // The new level is already stored here, so the held-back wakes go out below DISPATCH_LEVEL.
    // Lowering from a higher level to DISPATCH_LEVEL itself keeps them held.
    if (level < DISPATCH_LEVEL && !deferredWakes.events.empty()) KernelEvent::wakeDeferred();
}

void bugCheck(const char* message) {
    std::fprintf(stderr, "kernel: bug check: %s\n", message);
    std::abort();
}

// ---- faults ----
namespace {
// A one-shot countdown: with `remaining` 3, two hits pass, the third delivers `status` and leaves
// 0, which disarms the slot.
struct FaultSlot {
    unsigned remaining = 0;  // 0: no fault armed
    NTSTATUS status = STATUS_SUCCESS;
};
std::mutex faultMutex;
std::array<FaultSlot, static_cast<std::size_t>(FaultPoint::Count)> faults;  // guarded by faultMutex
// Slots of `faults` armed; written under faultMutex. The points sit on per-packet paths: with nothing armed
// they cost one load instead of a lock.
std::atomic<std::size_t> armedFaults{0};

// Needs faultMutex held. It recounts all slots because injectFault may overwrite one that is
// already armed, or store 0 and so disarm it, and a running count would drift.
void countArmed() {
    std::size_t n = 0;
    for (const FaultSlot& f : faults)
        n += f.remaining != 0;
    armedFaults.store(n, std::memory_order_release);
}
}  // namespace

void injectFault(FaultPoint point, unsigned nth, NTSTATUS status) {
    std::lock_guard lock(faultMutex);
    faults[static_cast<std::size_t>(point)] = FaultSlot{nth, status};
    countArmed();
}

namespace {
constexpr std::size_t kUserRequestKinds = 3;
std::array<FaultSlot, kUserRequestKinds> userFaults;  // guarded by faultMutex
bool recordingUserRequests = false;                   // guarded by faultMutex
std::vector<UserRequestRecord> userRequests;          // guarded by faultMutex
// Whether a user-request fault is armed or requests are recorded; written under faultMutex. Every register
// access of a user-mode caller passes here: with nothing to do it costs one load instead of a shared lock.
std::atomic<bool> userRequestsWatched{false};

// Needs faultMutex held, and must follow a change to the recording flag or to the armed slots;
// otherwise userRequestFaultHit would go on returning early at its first check.
void watchUserRequests() {
    bool watched = recordingUserRequests;
    for (const FaultSlot& f : userFaults)
        watched |= f.remaining != 0;
    userRequestsWatched.store(watched, std::memory_order_release);
}
}  // namespace

// The delayed code and its delay: read by every completion, so atomics rather than the lock.
std::atomic<std::uint32_t> lateReleaseCode{0};
std::atomic<unsigned> lateReleaseMs{0};

// Recording of user requests is not stopped and the recorded list is kept, so the watched flag
// stays true if a recording is running.
void clearFaults() {
    std::lock_guard lock(faultMutex);
    faults.fill(FaultSlot{});
    countArmed();
    userFaults.fill(FaultSlot{});
    watchUserRequests();
    lateReleaseMs.store(0);
}

void delayFileReleaseAfter(std::uint32_t code, unsigned ms) {
    lateReleaseMs.store(0);
    lateReleaseCode.store(code);
    lateReleaseMs.store(ms);
}

// A delay of 0 means none is set, so the initial code 0 matches nothing until a delay is stored.
unsigned fileReleaseDelayMs(std::uint32_t code) {
    const unsigned ms = lateReleaseMs.load(std::memory_order_relaxed);
    return ms != 0 && lateReleaseCode.load(std::memory_order_relaxed) == code ? ms : 0;
}

void injectUserRequestFault(UserRequestKind kind, unsigned nth, NTSTATUS status) {
    std::lock_guard lock(faultMutex);
    userFaults[static_cast<std::size_t>(kind)] = FaultSlot{nth, status};
    watchUserRequests();
}

bool userRequestFaultHit(const UserRequestRecord& request, NTSTATUS* status) {
    if (!userRequestsWatched.load(std::memory_order_acquire)) return false;
    std::lock_guard lock(faultMutex);
    // Recorded before the countdown, so a request that is about to be failed appears in the list
    // too.
    if (recordingUserRequests) userRequests.push_back(request);
    FaultSlot& slot = userFaults[static_cast<std::size_t>(request.kind)];
    // The first test keeps an idle slot from wrapping below 0. Armed with 2, the first request
    // takes it to 1 and passes; the second takes it to 0 and fails.
    if (slot.remaining == 0 || --slot.remaining != 0) return false;
    watchUserRequests();
    if (status) *status = slot.status;
    return true;
}

void startRecordingUserRequests() {
    std::lock_guard lock(faultMutex);
    userRequests.clear();
    recordingUserRequests = true;
    watchUserRequests();
}

// The list stays readable through recordedUserRequests until the next start clears it.
void stopRecordingUserRequests() {
    std::lock_guard lock(faultMutex);
    recordingUserRequests = false;
    watchUserRequests();
}

std::vector<UserRequestRecord> recordedUserRequests() {
    std::lock_guard lock(faultMutex);
    return userRequests;
}

// Counts one pass through `point` and returns true on the pass the fault was armed for. `status`
// may be null, and is left untouched when nothing fires.
bool faultHit(FaultPoint point, NTSTATUS* status) {
    if (armedFaults.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(faultMutex);
    FaultSlot& slot = faults[static_cast<std::size_t>(point)];
    // The check before the lock is only a hint: another point may be the armed one, or another
    // thread may have used up the last fault in between.
    if (slot.remaining == 0) return false;
    if (--slot.remaining != 0) return false;
    countArmed();
    if (status) *status = slot.status;
    return true;
}

// ---- pool ----
namespace {
std::mutex poolMutex;
std::unordered_map<void*, std::uint32_t> poolBlocks;  // block -> tag; guarded by poolMutex
}  // namespace

void* allocatePool(PoolType, std::size_t size, std::uint32_t tag, bool) {
    if (faultHit(FaultPoint::PoolAllocation, nullptr)) return nullptr;
    // A request for 0 bytes gets 1, since calloc may return null for an empty size and callers
    // would take that for a failed allocation.
    void* block = std::calloc(1, size ? size : 1);
    if (!block) return nullptr;
    std::lock_guard lock(poolMutex);
    poolBlocks.emplace(block, tag);
    return block;
}

// Null is ignored. A block that allocatePool did not hand out, or one passed with a different tag,
// aborts the process.
void freePool(void* block, std::uint32_t tag) {
    if (!block) return;
    {
        std::lock_guard lock(poolMutex);
        auto it = poolBlocks.find(block);
        if (it == poolBlocks.end() || it->second != tag) {
            std::fprintf(stderr, "kernel: pool block %p freed with a wrong tag or twice\n", block);
            std::abort();
        }
        poolBlocks.erase(it);
    }
    // Freed only after its entry is gone. The other way round, another thread could be given the
    // same address while the old entry stood, and its emplace would insert nothing.
    std::free(block);
}

std::size_t outstandingPool(std::uint32_t tag) {
    std::lock_guard lock(poolMutex);
    std::size_t n = 0;
    for (const auto& [block, t] : poolBlocks) n += (t == tag);
    return n;
}

// ---- object references ----
class ReferencedObject {
public:
    ResolvedObject object;
};

namespace {
std::mutex resolverMutex;
UserHandleResolver resolver;  // guarded by resolverMutex
std::atomic<std::size_t> referenceCount{0};
}  // namespace

void setUserHandleResolver(UserHandleResolver r) {
    std::lock_guard lock(resolverMutex);
    resolver = std::move(r);
}

NTSTATUS referenceObjectByHandle(std::uint64_t handle, std::uint32_t desiredAccess, ObjectKind kind,
                                 ProcessorMode mode, ReferencedObject** object) {
    *object = nullptr;
    NTSTATUS status = STATUS_INVALID_HANDLE;
    if (faultHit(FaultPoint::ObjectReference, &status)) return status;
    ResolvedObject resolved;
    {
        // The resolver runs with this lock held, so it must not call setUserHandleResolver or
        // referenceObjectByHandle itself: the mutex is not recursive.
        std::lock_guard lock(resolverMutex);
        status = resolver ? resolver(handle, resolved) : STATUS_INVALID_HANDLE;
    }
    if (!ntSuccess(status)) return status;
    if (resolved.kind != kind || !resolved.target) return STATUS_OBJECT_TYPE_MISMATCH;
    // All requested bits must be granted: asking for 0x00100002 with only SYNCHRONIZE (0x00100000)
    // granted is denied. Kernel-mode callers skip the check.
    if (mode == ProcessorMode::User && (resolved.grantedAccess & desiredAccess) != desiredAccess) {
        return STATUS_ACCESS_DENIED;
    }
    auto* ref = new ReferencedObject{std::move(resolved)};  // released by dereferenceObject
    referenceCount.fetch_add(1);
    *object = ref;
    return STATUS_SUCCESS;
}

void dereferenceObject(ReferencedObject* object) {
    if (!object) return;
    referenceCount.fetch_sub(1);
    // Drops this reference's share of the target, which is destroyed if no one else holds one.
    delete object;
}

std::int32_t setEvent(ReferencedObject* object, int) {
    if (object && object->object.target) object->object.target->signal();
    return 0;
}

std::size_t referencedObjectCount() { return referenceCount.load(); }

// ---- GUID ----
std::string toString(const Guid& g) {
    // The text takes 38 characters (32 hex digits, 4 dashes, 2 braces) plus the terminator.
    char text[40];
    std::snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g.data1, g.data2,
                  g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                  g.data4[7]);
    return text;
}

// ---- alerts ----
namespace {
// Lives on the stack of a thread inside KernelEvent::wait and points at that event's mutex and
// condition variable. The flags are guarded by that mutex.
struct AlertState {
    std::mutex* mutex = nullptr;
    std::condition_variable* changed = nullptr;
    bool userApc = false;
    bool alerted = false;
};
std::mutex alertMutex;
std::map<pthread_t, AlertState*> alertableWaiters;  // guarded by alertMutex

// Returns false when the thread is in no alertable wait, and nothing is remembered for a later
// one. alertMutex stays held to the end so the waiter can't unregister and drop its AlertState
// meanwhile.
bool wake(pthread_t thread, bool apc) {
    std::lock_guard lock(alertMutex);
    auto it = alertableWaiters.find(thread);
    if (it == alertableWaiters.end()) return false;
    AlertState* state = it->second;
    std::lock_guard eventLock(*state->mutex);
    (apc ? state->userApc : state->alerted) = true;
    state->changed->notify_all();
    return true;
}
}  // namespace

bool queueUserApc(pthread_t thread) { return wake(thread, true); }
bool alertThread(pthread_t thread) { return wake(thread, false); }

// ---- events ----
void KernelEvent::initialize(Type type, bool signalled) {
    std::lock_guard lock(mutex_);
    type_ = type;
    signalled_ = signalled;
}

KernelEvent::~KernelEvent() {
    // A wake of this thread's own that is still held back goes with the event; others' are awaited.
    auto& held = deferredWakes.events;
    for (auto it = held.begin(); it != held.end();) {
        if (it->first == this) {
            it = held.erase(it);
            // Gives back the count taken in set. Otherwise the loop below would wait forever for a
            // wake that only this thread could deliver.
            wakesPending_.fetch_sub(1, std::memory_order_release);
        } else {
            ++it;
        }
    }
    while (wakesPending_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

std::int32_t KernelEvent::set(int) {
    bool previous = false, all = false;
    {
        std::lock_guard lock(mutex_);
        previous = signalled_;
        signalled_ = true;
        // With nobody waiting there is no one to wake; a later wait finds signalled_ set and
        // returns at once.
        if (waiters_ == 0) return previous ? 1 : 0;
        all = type_ == Type::Notification;
        // Counted while the mutex is held: a waiter may see the signal and destroy the event
        // before the wake is sent, and the destructor then waits for this count to reach 0.
        wakesPending_.fetch_add(1, std::memory_order_relaxed);
    }
    if (currentIrql() >= DISPATCH_LEVEL) {
        deferredWakes.events.emplace_back(this, all);
    } else {
        wake(all);
    }
    return previous ? 1 : 0;
}

void KernelEvent::wake(bool all) {
    if (all) {
        changed_.notify_all();
    } else {
        changed_.notify_one();
    }
    // Nothing of the event is touched after this.
    wakesPending_.fetch_sub(1, std::memory_order_release);
}

void KernelEvent::wakeDeferred() {
    // A woken waiter may set events itself; take the list first.
    std::vector<std::pair<KernelEvent*, bool>> events;
    events.swap(deferredWakes.events);
    for (const auto& [event, all] : events) event->wake(all);
}

void KernelEvent::clear() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool KernelEvent::signalled() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

namespace {
std::atomic<std::size_t> eventWaiters{0};
}  // namespace

std::size_t kernelEventWaiters() { return eventWaiters.load(); }

NTSTATUS KernelEvent::wait(ProcessorMode mode, bool alertable, const std::int64_t* timeout100ns) {
    // A null time-out waits without limit and so is refused here too; a time-out of 0 only polls
    // and is allowed.
    if (currentIrql() >= DISPATCH_LEVEL && (!timeout100ns || *timeout100ns != 0)) {
        bugCheck("wait with a non-zero time-out at DISPATCH_LEVEL");
    }
    const bool takesAlerts = alertable && mode == ProcessorMode::User;
    AlertState alert{&mutex_, &changed_};
    const pthread_t self = pthread_self();
    // Registered before mutex_ is taken, because wake locks alertMutex first and the event's mutex
    // second. An alert arriving in between is not lost, as `ready` checks the flags before
    // sleeping.
    if (takesAlerts) {
        std::lock_guard lock(alertMutex);
        alertableWaiters[self] = &alert;
    }
    NTSTATUS result = STATUS_SUCCESS;
    {
        std::unique_lock lock(mutex_);
        ++waiters_;
        eventWaiters.fetch_add(1);
        auto ready = [&] { return signalled_ || alert.userApc || alert.alerted; };
        bool woke = true;
        if (!timeout100ns) {
            changed_.wait(lock, ready);
        } else {
            // Negative values are relative, in units of 100 ns: -10000 becomes 10000 ticks, or 1
            // ms. Other values become 0, which tests the state once without sleeping.
            const std::int64_t ticks = *timeout100ns < 0 ? -*timeout100ns : 0;
            woke = changed_.wait_for(lock, std::chrono::nanoseconds(ticks * 100), ready);
        }
        // A signal wins over an APC or alert that arrived together with it. A synchronization
        // event is reset under the same lock, so one signal satisfies one waiter.
        if (signalled_) {
            if (type_ == Type::Synchronization) signalled_ = false;
            result = STATUS_SUCCESS;
        } else if (alert.userApc) {
            result = STATUS_USER_APC;
        } else if (alert.alerted) {
            result = STATUS_ALERTED;
        } else {
            result = woke ? STATUS_SUCCESS : STATUS_TIMEOUT;
        }
        eventWaiters.fetch_sub(1);
        --waiters_;
    }
    // Done after mutex_ is released, to keep the lock order of wake, and before `alert` goes out
    // of scope, since the map holds its address.
    if (takesAlerts) {
        std::lock_guard lock(alertMutex);
        alertableWaiters.erase(self);
    }
    return result;
}

std::int64_t queryPerformanceCounter(std::int64_t* frequency) {
    if (frequency) *frequency = sim::PerformanceCounter::kFrequency;
    return sim::machineCounter().now();
}

}  // namespace kz::kernel
