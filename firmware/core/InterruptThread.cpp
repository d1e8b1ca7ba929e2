#include "firmware/core/InterruptThread.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

#include "firmware/core/FpgaAccess.h"
#include "firmware/core/EntryGuard.h"
#include "firmware/core/OsLayer.h"
#include "platform/win32/DeviceIo.h"
#include "platform/win32/NamedObject.h"

namespace {

constexpr std::int32_t kSlots = 4;  // slot 0 unused
constexpr std::int32_t kFirstInterrupt = 1, kLastInterrupt = 3;
constexpr std::uint32_t kWaitMs = 100;
constexpr std::uint32_t kStackSize = 640;
constexpr std::int32_t kPriorityAboveNormal = 2;

struct EventKind {
    const char* name;  // followed by the device index
    std::uint32_t code;
};
constexpr std::array<EventKind, 3> kEvents{{{"IOEvent", quill::IOCTL_FPGAUIO_SET_IO_EVENT},
                                            {"STATISTICEvent", quill::IOCTL_FPGAUIO_SET_STATISTIC_EVENT},
                                            {"SCEvent", quill::IOCTL_FPGAUIO_SET_SC_EVENT}}};

// One interrupt thread with what it uses; everything outlives the thread. Started and ended under
// serviceLock, joined without it (a callback may call back into the service).
struct Service {
    CallbackManager* callbacks = nullptr;
    OsThreadRecord* thread = nullptr;
    void* wake = nullptr;  // ends the thread's pauses early
    std::uint8_t run = 0;
    // The camera the events are named after, taken when the thread starts: a create that fails after
    // starting it resets the instance's index while the thread may still be naming its events.
    std::uint32_t deviceIndex = 0;
    std::atomic<bool> paused{true};  // while starting; the first registration clears it
    std::mutex eventsLock;
    std::array<win32::Handle, 3> events;  // guarded by eventsLock; set once by the thread

    ~Service() {
        osThreadDestroy(&thread);
        cbmDeleteCallbackMgr(callbacks);
        if (wake) osEventDestroy(&wake);
    }
};

std::mutex serviceLock;
std::unique_ptr<Service> service;  // guarded by serviceLock

bool registerEvent(const win32::Handle& event, std::uint32_t code) {
    const std::uint64_t handle = event->id();
    const std::uint32_t error = fw::deviceControlIn(code, &handle, sizeof handle);
    if (error != 0) {
        dbgOutput("%s(): Ioctl failed with code 0x%x.\n", "RegisterSomeEvent", error);
        return false;
    }
    return true;
}

bool createAndRegisterEvents(Service& self) {
    std::array<win32::Handle, 3> created;
    bool ok = true;
    for (std::size_t i = 0; i < kEvents.size() && ok; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", kEvents[i].name, static_cast<int>(self.deviceIndex));
        created[i] = win32::createNamedEvent(name, true, false);
        if (!created[i]) {
            dbgOutput("%s(): CreateEvent error = %d\n", "CreateSomeEvent", static_cast<int>(win32::error::genFailure));
            ok = false;
        } else {
            ok = registerEvent(created[i], kEvents[i].code);
        }
    }
    if (!ok) {
        dbgOutput("%s(): Cannot create or register an event.\n", "InterruptThread");
        return false;
    }
    std::lock_guard guard(self.eventsLock);
    self.events = created;
    return true;
}

void runInterruptThread(Service& self);

void interruptThread(void* argument) {
    fw::guardedVoid("InterruptThread", [&] { runInterruptThread(*static_cast<Service*>(argument)); });
}

void runInterruptThread(Service& self) {
    if (!createAndRegisterEvents(self)) return;
    std::array<win32::Handle, 3> waitOn;
    {
        std::lock_guard guard(self.eventsLock);
        waitOn = self.events;
    }
    while (fw::runFlagSet(&self.run)) {
        if (self.paused.load(std::memory_order_acquire)) {
            // Signalled events stay set while paused; waiting on them would spin.
            osEventWaitFor(self.wake, static_cast<std::int32_t>(kWaitMs));
            continue;
        }
        const win32::WaitAnyResult r = win32::waitAny(waitOn, kWaitMs);
        // Paused meanwhile: the events stay set until the pause ends.
        if (r.result != win32::WaitResult::signalled || self.paused.load(std::memory_order_acquire)) continue;
        for (std::size_t i = r.index; i < waitOn.size(); ++i) {
            if (waitOn[i]->wait(0) != win32::WaitResult::signalled) continue;
            // Reset before the call: an interrupt that arrives during the callback sets the event again.
            static_cast<win32::Event&>(*waitOn[i]).reset();
            cbmCallAtIndex(self.callbacks, static_cast<std::int32_t>(i) + 1, 0);
        }
    }
    FW_DBG(fw::dbg::kInfo, "Exiting %s() loop.\n", "InterruptThread");
}

std::int32_t registerCallback(std::int32_t interrupt, void* context, CbmFunction function);

void printUnknownInterrupt(std::int32_t interrupt) {
    std::fprintf(stderr, "===== TRYING TO REGISTER AN UNKNOWN INTERRUPT NUMBER: %d \n", static_cast<int>(interrupt));
    std::fprintf(stderr, "=================================================================\n");
}

}  // namespace

std::int32_t osRegisterIRQCallBack(std::int32_t interrupt, void* context, CbmFunction function, std::uint32_t,
                                   std::uint32_t, std::uint32_t) {
    if (interrupt < kFirstInterrupt || interrupt > kLastInterrupt) {
        printUnknownInterrupt(interrupt);
        osFatalError("osRegisterIRQCallBack", __LINE__);
    }
    return fw::guarded("osRegisterIRQCallBack", -1, [&] { return registerCallback(interrupt, context, function); });
}

namespace {
std::int32_t registerCallback(std::int32_t interrupt, void* context, CbmFunction function) {
    std::lock_guard guard(serviceLock);
    if (!service) {
        auto started = std::make_unique<Service>();
        started->callbacks = cbmCreateCallbackMgr(kSlots);
        started->wake = osEventCreate();
        started->deviceIndex = g_devIndex;
        started->thread = osThreadCreate(&interruptThread, started.get(), &started->run, "99:Interrupt Thread",
                                         kStackSize);
        if (!started->thread) return -1;
        osThreadSetPrio(started->thread, kPriorityAboveNormal);
        service = std::move(started);
    }
    fw::cbmSetAtIndex(service->callbacks, interrupt, function, context);  // the slot is this interrupt's
    service->paused.store(false, std::memory_order_release);
    return 0;
}
}  // namespace

void InterruptThreadPause(void) {
    std::lock_guard guard(serviceLock);
    if (service) service->paused.store(true, std::memory_order_release);
}

void InterruptThreadUnpause(void) {
    std::lock_guard guard(serviceLock);
    if (!service) return;
    service->paused.store(false, std::memory_order_release);
    osEventSet(service->wake);
}

void InterruptThreadDelete(void) {
    std::unique_ptr<Service> ending;
    {
        std::lock_guard guard(serviceLock);
        ending = std::move(service);
    }
    if (!ending) return;
    fw::setRunFlag(&ending->run, false);
    osEventSet(ending->wake);
}  // joined and torn down here

void ReRegisterInterruptEvents(void) {
    std::lock_guard guard(serviceLock);
    if (!service) return;
    std::lock_guard eventsGuard(service->eventsLock);
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
        if (service->events[i]) registerEvent(service->events[i], kEvents[i].code);
    }
}
