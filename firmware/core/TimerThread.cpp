/*
 * Runs one background thread that calls the registered callbacks periodically. The thread, its
 * callback list and its run flag live in a single Timer object, which the global pointer owns and
 * the lock guards. Until the thread has been created, and again after deletion, adding or removing
 * a callback returns -1.
 */
#include "firmware/core/TimerThread.h"

#include <memory>
#include <mutex>

#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"

namespace {

constexpr std::int32_t kSlots = 10;
constexpr std::uint32_t kPeriodMs = 50;
constexpr std::uint32_t kStackSize = 640;

// One timer thread with what it uses; the thread's run flag and callbacks outlive it.
struct Timer {
    CallbackManager* callbacks = nullptr;
    void* event = nullptr;
    OsThreadRecord* thread = nullptr;
    std::uint8_t run = 0;

    ~Timer() {
        if (event) osEventDestroy(&event);
        // The thread must have ended before the callback list it walks is deleted in the next
        // step.
        osThreadDestroy(&thread);  // joined without any lock held: a callback may call back into the timer
        cbmDeleteCallbackMgr(callbacks);
    }
};

std::mutex lock;
std::unique_ptr<Timer> timer;  // guarded by lock

void timerThread(void* argument) {
    auto* self = static_cast<Timer*>(argument);
    while (fw::runFlagSet(&self->run)) {
        cbmCall(self->callbacks, 0);
        // The pause comes after the callbacks, so their running time lengthens the period.
        osSleep(kPeriodMs);
    }
}

void createTimer();

}  // namespace

void TT_CreateTimerThread(void) {
    fw::guardedVoid("TT_CreateTimerThread", [] { createTimer(); });
}

namespace {
void createTimer() {
    std::lock_guard guard(lock);
    if (timer) return;
    auto created = std::make_unique<Timer>();
    created->callbacks = cbmCreateCallbackMgr(kSlots);
    created->event = osEventCreate();
    created->thread = osThreadCreate(&timerThread, created.get(), &created->run, "24:Timer Thread", kStackSize);
    // Published only once the thread exists; otherwise the object is released here and a later
    // call can try again. Moving the pointer leaves the object's address, which the thread holds,
    // unchanged.
    if (created->thread) timer = std::move(created);
}
}  // namespace

std::int32_t TimerThreadAddCallback(void* context, CbmFunction function) {
    std::lock_guard guard(lock);
    return timer ? cbmRegisterCallback(timer->callbacks, function, context) : -1;
}

std::int32_t TimerThreadRemoveCallback(CbmFunction function) {
    std::lock_guard guard(lock);
    return timer ? cbmUnregisterCallback(timer->callbacks, function) : -1;
}

std::int32_t TimerThreadIsRunning(void) {
    std::lock_guard guard(lock);
    return timer ? 1 : 0;
}

void TimerThreadSignalEvent(void) {
    std::lock_guard guard(lock);
    if (timer && timer->event) osEventSet(timer->event);
}

void TimerThreadDelete(void) {
    // Declared outside the block so that the destructor, which waits for the thread, runs after
    // the lock is released. A callback that takes the lock meanwhile finds no timer and gets -1.
    std::unique_ptr<Timer> ending;
    {
        std::lock_guard guard(lock);
        ending = std::move(timer);
    }
}
