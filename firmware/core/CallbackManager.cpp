/*
 * Keeps a fixed number of callback slots and calls them in slot order. Registration changes a slot
 * under the lock, while the calling functions copy a slot under the lock and call it after
 * release, so a callback may itself register or unregister without deadlock. The price is that a
 * callback already copied can still run after it has been unregistered, so its context has to stay
 * valid until running passes end.
 */
#include "firmware/core/CallbackManager.h"

#include <memory>
#include <mutex>
#include <new>

struct CallbackManager {
    // The trailing () zeroes both arrays; a null function is what marks a slot as empty.
    explicit CallbackManager(std::int32_t n) : count(n), contexts(new void*[n]()), functions(new CbmFunction[n]()) {}

    std::int32_t count;
    std::mutex lock;                           // guards contexts and functions
    std::unique_ptr<void*[]> contexts;         // guarded by lock
    std::unique_ptr<CbmFunction[]> functions;  // guarded by lock; null = empty slot

    struct Slot {
        CbmFunction function;
        void* context;
    };
    Slot read(std::int32_t i) {
        std::lock_guard guard(lock);
        return {functions[i], contexts[i]};
    }
};

CallbackManager* cbmCreateCallbackMgr(std::int32_t slots) {
    if (slots < 0) return nullptr;
    return new (std::nothrow) CallbackManager(slots);
}

// Takes no lock, so no other thread may still be using the manager.
void cbmDeleteCallbackMgr(CallbackManager* manager) { delete manager; }

// A function already registered only gets its context replaced. The scan therefore goes on past
// the first empty slot: with slots {empty, f}, registering f updates slot 1 and leaves slot 0
// empty.
std::int32_t cbmRegisterCallback(CallbackManager* manager, CbmFunction function, void* context) {
    if (!manager || !function) return -1;
    std::lock_guard guard(manager->lock);
    std::int32_t empty = -1;
    for (std::int32_t i = 0; i < manager->count; ++i) {
        if (manager->functions[i] == function) {
            manager->contexts[i] = context;
            return 0;
        }
        if (!manager->functions[i] && empty < 0) empty = i;
    }
    if (empty < 0) return -1;
    manager->functions[empty] = function;
    manager->contexts[empty] = context;
    return 0;
}

std::int32_t cbmRegisterCallbackAtIndex(CallbackManager* manager, CbmFunction function, std::int32_t slot,
                                        void* context) {
    if (!manager || slot < 0 || slot >= manager->count) return -1;
    std::lock_guard guard(manager->lock);
    // An occupied slot accepts only its own function again, so a null function cannot clear it
    // here; cbmSetAtIndex can.
    if (manager->functions[slot] && manager->functions[slot] != function) return -1;
    manager->functions[slot] = function;
    manager->contexts[slot] = context;
    return 0;
}

// Clears the first match only; a function placed in two slots by index needs two calls.
std::int32_t cbmUnregisterCallback(CallbackManager* manager, CbmFunction function) {
    if (!manager || !function) return -1;
    std::lock_guard guard(manager->lock);
    for (std::int32_t i = 0; i < manager->count; ++i) {
        if (manager->functions[i] == function) {
            manager->functions[i] = nullptr;  // the context stays, as a later registration may reuse it
            return 0;
        }
    }
    return -1;
}

void cbmCall(CallbackManager* manager, std::int32_t argument) {
    if (!manager) return;
    for (std::int32_t i = 0; i < manager->count; ++i) {
        const auto slot = manager->read(i);
        if (slot.function) slot.function(slot.context, argument);
    }
}

void cbmCallAtIndex(CallbackManager* manager, std::int32_t slot, std::int32_t argument) {
    if (!manager || slot < 0 || slot >= manager->count) return;
    const auto s = manager->read(slot);
    if (s.function) s.function(s.context, argument);
}

// A slot's non-null context must be a CbmTimeoutContext, as it is cast unchecked. With a period of
// 100 and steps of 50 the sum goes 50, 100, 150: the comparison is strict, so the third step
// calls, and the excess 50 is dropped.
void cbmCallOnTimeout(CallbackManager* manager, std::int32_t elapsedMs) {
    if (!manager) return;
    for (std::int32_t i = 0; i < manager->count; ++i) {
        CbmFunction due = nullptr;
        void* context = nullptr;
        {
            std::lock_guard guard(manager->lock);
            auto* timeout = static_cast<CbmTimeoutContext*>(manager->contexts[i]);
            // Unregistering leaves the context behind, so the function is tested too; an empty
            // slot gathers no time.
            if (!manager->functions[i] || !timeout) continue;
            timeout->accumulatedMs += static_cast<std::uint32_t>(elapsedMs);
            if (timeout->accumulatedMs > timeout->periodMs) {
                timeout->accumulatedMs = 0;
                due = manager->functions[i];
                context = timeout;
            }
        }
        if (due) due(context, 0);
    }
}

bool fw::cbmSetAtIndex(CallbackManager* manager, std::int32_t slot, CbmFunction function, void* context) {
    if (!manager || slot < 0 || slot >= manager->count) return false;
    std::lock_guard guard(manager->lock);
    manager->functions[slot] = function;
    manager->contexts[slot] = context;
    return true;
}

void fw::cbmVisit(CallbackManager* manager, void (*visit)(void* state, CbmFunction function, void* context),
                  void* state) {
    if (!manager || !visit) return;
    for (std::int32_t i = 0; i < manager->count; ++i) {
        const auto slot = manager->read(i);
        if (slot.function) visit(state, slot.function, slot.context);
    }
}
