/*
 * Implements the OS layer on the win32 platform wrappers: locks, events, threads, sleeps and debug
 * text. Handles are heap records or objects that the matching destroy call frees before clearing
 * the caller's pointer. A thread's life hangs on the run flag its creator supplies: creation
 * raises it, destruction lowers it and waits for the thread to end. Debug text passes through one
 * fixed buffer, while the mask is tested by the callers' macro rather than by the print functions.
 */
#include "firmware/core/OsLayer.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "firmware/core/EntryGuard.h"
#include "platform/win32/Clock.h"
#include "platform/win32/CriticalSection.h"
#include "platform/win32/DebugOutput.h"
#include "platform/win32/Sync.h"
#include "platform/win32/Thread.h"

// Exported as plain integers but accessed atomically by the functions here. Starting at 0, the
// mask keeps FW_DBG output off until dbgSetDebugMask is called.
std::uint32_t g_dbgMask = 0;
std::uint32_t g_dbgFlags = 0;

namespace {

constexpr std::int64_t kNsPerUs = 1000;
constexpr std::int64_t kNsPerMs = 1000000;
constexpr std::size_t kDebugTextLength = 512;  // 511 characters and the terminator
constexpr const char* kSourceFile = "osutils";

// The record of an event handle: one auto-reset, initially unsignalled, unnamed event.
struct OsEvent {
    std::shared_ptr<win32::Event> event;
};

}  // namespace

// Shared between the creator and the new thread, which receives its address, so it must outlive
// the thread. The run flag belongs to the caller and has to stay valid until osThreadDestroy
// returns.
struct OsThreadRecord {
    std::shared_ptr<win32::Thread> thread;
    std::uint32_t threadId = 0;
    std::uint8_t* runFlag = nullptr;
    std::int32_t highestPriority = 15;
    std::int32_t lowestPriority = -15;
    std::int32_t defaultPriority = 6;
    OsThreadFunction function = nullptr;
    void* argument = nullptr;
};

// Returns null when memory runs out; enter and leave then do nothing.
void* osCriticalSectionCreate(void) { return new (std::nothrow) win32::CriticalSection; }

void osCriticalSectionEnter(void* section) {
    if (section) static_cast<win32::CriticalSection*>(section)->lock();
}

void osCriticalSectionLeave(void* section) {
    if (section) static_cast<win32::CriticalSection*>(section)->unlock();
}

void osCriticalSectionDestroy(void** section) {
    if (!section) return;
    delete static_cast<win32::CriticalSection*>(*section);
    *section = nullptr;
}

void* osEventCreate(void) {
    auto* record = new (std::nothrow) OsEvent;
    if (record)
        record->event = fw::guarded("osEventCreate", std::shared_ptr<win32::Event>{},
                                    [] { return win32::createEvent(false, false); });
    // Handles both a failed allocation and an event that was not created; deleting a null record
    // is harmless.
    if (!record || !record->event) {
        delete record;
        dbgOutput("*** %s (%s: %d) - Could not create event.\n", "osEventCreate", kSourceFile, __LINE__);
        return nullptr;
    }
    return record;
}

void osEventSet(void* event) {
    auto* record = static_cast<OsEvent*>(event);
    if (!record || !record->event) {
        dbgOutput("*** %s (%s: %d) - Invalid event. Could not set.\n", "osEventSet", kSourceFile, __LINE__);
        return;
    }
    record->event->set();
}

std::int32_t osEventWaitFor(void* event, std::int32_t timeoutMs) {
    auto* record = static_cast<OsEvent*>(event);
    if (!record || !record->event) {
        dbgOutput("*** %s (%s: %d) - Invalid event. Could not wait.\n", "osEventWaitFor", kSourceFile, __LINE__);
        return 0;
    }
    // Zero and negative time-outs become a poll that returns at once: -1 does not mean an endless
    // wait.
    const std::uint32_t ms = timeoutMs < 1 ? 0 : static_cast<std::uint32_t>(timeoutMs);
    const win32::WaitResult result = record->event->wait(ms);
    if (result == win32::WaitResult::signalled) return 0;
    if (result == win32::WaitResult::timeout) return 1;
    dbgOutput("*** %s (%s: %d) - arWaitAbandoned (?: %d)\n", "checkReturn", kSourceFile, __LINE__,
              static_cast<int>(result));
    return 2;
}

void osEventDestroy(void** event) {
    if (!event || !*event) {
        dbgOutput("*** %s (%s: %d) - Invalid event pointer. Could not destroy.\n", "osEventDestroy", kSourceFile,
                  __LINE__);
        return;
    }
    auto* record = static_cast<OsEvent*>(*event);
    if (!record->event) {
        dbgOutput("*** %s (%s: %d) - Invalid event. Could not destroy.\n", "osEventDestroy", kSourceFile, __LINE__);
    } else {
        record->event->set();  // releases whoever still waits
    }
    delete record;
    *event = nullptr;
}

namespace {
// Adapts the platform's thread signature to OsThreadFunction. The thread's exit code is 0 whatever
// the function did.
unsigned threadEntry(void* argument) {
    auto* record = static_cast<OsThreadRecord*>(argument);
    record->function(record->argument);
    return 0;
}
}  // namespace

OsThreadRecord* osThreadCreate(OsThreadFunction function, void* argument, std::uint8_t* runFlag, const char* name,
                               std::uint32_t stackSize) {
    // The unique_ptr frees the record on each failure return; only the release() at the end hands
    // it to the caller.
    auto record = std::unique_ptr<OsThreadRecord>(new (std::nothrow) OsThreadRecord);
    if (!record || !function || !runFlag) {
        dbgOutput("*** %s (%s: %d) - Invalid thread structure. Could not create.\n", "osThreadCreate", kSourceFile,
                  __LINE__);
        return nullptr;
    }
    record->runFlag = runFlag;
    record->function = function;
    record->argument = argument;
    // Raised before the start because the thread may run before startThread returns; finding the
    // flag clear, it would take that as a request to stop. Function and argument are filled in
    // beforehand for the same reason.
    fw::setRunFlag(runFlag, true);
    record->thread = fw::guarded("osThreadCreate", std::shared_ptr<win32::Thread>{},
                                 [&] { return win32::startThread(&threadEntry, record.get(), stackSize); });
    if (!record->thread) {
        // Puts the flag back so that nobody polling it believes a thread is running.
        fw::setRunFlag(runFlag, false);
        dbgOutput("*** %s (%s: %d) - Invalid thread structure. Could not create.\n", "osThreadCreate", kSourceFile,
                  __LINE__);
        return nullptr;
    }
    if (name) record->thread->setName(name);
    record->threadId = record->thread->threadId();
    return record.release();
}

void osThreadSetPrio(OsThreadRecord* thread, std::int32_t level) {
    if (!thread || !thread->thread) return;
    // Level 0 is below normal and 2 above; 1 and any other number give normal. The priority fields
    // of the record are not consulted.
    thread->thread->setPriority(level == 0   ? win32::ThreadPriority::belowNormal
                                : level == 2 ? win32::ThreadPriority::aboveNormal
                                             : win32::ThreadPriority::normal);
}

void osThreadDestroy(OsThreadRecord** thread) {
    if (!thread || !*thread) return;
    OsThreadRecord* record = *thread;
    // The order matters: the flag asks the thread to leave, the wait lasts until it has, and only
    // then may the record go. The wait has no limit, so a thread that ignores its flag blocks the
    // caller for good, and a thread must not destroy itself.
    fw::setRunFlag(record->runFlag, false);
    if (record->thread) record->thread->wait(win32::infinite);
    delete record;
    *thread = nullptr;
}

// These five do nothing, so they give no mutual exclusion; shared data needs a critical section.
void osThreadEnterCritical(void) {}
void osThreadExitCritical(void) {}
void osThreadRelinquish(void) {}
void osThreadResume(void) {}
void osThreadSuspend(void) {}

void osSleep(std::uint32_t ms) {
    // The deadline is an absolute counter value in nanoseconds, computed in 64 bits: 8000 ms is
    // 8,000,000,000 ns, more than 32 bits can hold.
    win32::sleepUntil(win32::queryPerformanceCounter() + static_cast<std::int64_t>(ms) * kNsPerMs);
}

int fw::usleep(std::uint32_t microseconds) {
    win32::sleepUntil(win32::queryPerformanceCounter() + static_cast<std::int64_t>(microseconds) * kNsPerUs);
    return 0;
}

void osFatalError(const char* function, std::uint32_t line) {
    std::fprintf(stderr, "FATAL ERROR in function '%s' line %d\n", function ? function : "", static_cast<int>(line));
    // Flushes all open output streams, since _Exit need not do so and the last messages could be
    // lost.
    std::fflush(nullptr);
    // Ends the process at once, as the embedded system stops: no static destructors under running threads.
    std::_Exit(-1);
}

namespace {
// Longer text is cut to fit the buffer and stays terminated. The 0 in the attribute tells the
// compiler that the arguments come as a va_list, so it checks the format string alone.
__attribute__((format(printf, 1, 0))) void vOutput(const char* format, std::va_list arguments) {
    char text[kDebugTextLength];
    std::vsnprintf(text, sizeof text, format, arguments);
    win32::outputDebugString(text);
}
}  // namespace

// Prints regardless of the mask; FW_DBG is the gated way in.
void dbgOutput(const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    vOutput(format, arguments);
    va_end(arguments);
}

void fw::dbgError(const char* format, ...) {
    // The prefix is a separate output call, so it takes no room from the message, but another
    // thread's text can land between the two.
    win32::outputDebugString("Error * ");
    std::va_list arguments;
    va_start(arguments, format);
    vOutput(format, arguments);
    va_end(arguments);
}

void fw::dbgWarning(const char* format, ...) {
    win32::outputDebugString("Warning * ");
    std::va_list arguments;
    va_start(arguments, format);
    vOutput(format, arguments);
    va_end(arguments);
}

// Returns the previous mask, so a caller can change it for a while and restore it. Relaxed order
// makes the swap itself atomic but orders no other data between threads.
std::uint32_t dbgSetDebugMask(std::uint32_t mask) { return __atomic_exchange_n(&g_dbgMask, mask, __ATOMIC_RELAXED); }

std::uint32_t dbgSetDebugFlags(std::uint32_t flags) {
    return __atomic_exchange_n(&g_dbgFlags, flags, __ATOMIC_RELAXED);
}
