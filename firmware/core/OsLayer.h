#pragma once

// The thin OS layer the device logic was written against: critical sections, auto-reset events, threads
// with a run flag, sleeps on the machine's clock, the fatal-error stop and the debug print gated by a mask.
// All operations are thread-safe.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Debug mask bits.
namespace fw::dbg {
inline constexpr std::uint32_t kFlow = 0x1;  // errors and flow
inline constexpr std::uint32_t kInfo = 0x2;
inline constexpr std::uint32_t kSensor = 0x100;  // the sensor layer
inline constexpr std::uint32_t kIo = 0x200;      // the digital IO's programming
inline constexpr std::uint32_t kChunkLayout = 0x800;
inline constexpr std::uint32_t kRegisterWrites = 0x1000;
}  // namespace fw::dbg

// Owned by whoever created it; the destroy operations free it and clear the caller's handle.
struct OsThreadRecord;
typedef void (*OsThreadFunction)(void* argument);

KZ_FW_API std::uint32_t g_dbgMask;
KZ_FW_API std::uint32_t g_dbgFlags;

KZ_FW_API void* osCriticalSectionCreate(void);
KZ_FW_API void osCriticalSectionEnter(void* section);
KZ_FW_API void osCriticalSectionLeave(void* section);
KZ_FW_API void osCriticalSectionDestroy(void** section);

KZ_FW_API void* osEventCreate(void);
KZ_FW_API void osEventSet(void* event);
// 0 signalled, 1 time-out, 2 any other end of the wait.
KZ_FW_API std::int32_t osEventWaitFor(void* event, std::int32_t timeoutMs);
KZ_FW_API void osEventDestroy(void** event);

// The run flag is set before the thread starts and cleared by osThreadDestroy; the thread polls it.
KZ_FW_API OsThreadRecord* osThreadCreate(OsThreadFunction function, void* argument, std::uint8_t* runFlag,
                                         const char* name, std::uint32_t stackSize);
KZ_FW_API void osThreadSetPrio(OsThreadRecord* thread, std::int32_t level);
KZ_FW_API void osThreadDestroy(OsThreadRecord** thread);
KZ_FW_API void osThreadEnterCritical(void);
KZ_FW_API void osThreadExitCritical(void);
KZ_FW_API void osThreadRelinquish(void);
KZ_FW_API void osThreadResume(void);
KZ_FW_API void osThreadSuspend(void);

KZ_FW_API void osSleep(std::uint32_t ms);
KZ_FW_API void osFatalError(const char* function, std::uint32_t line) __attribute__((noreturn));

KZ_FW_API void dbgOutput(const char* format, ...) __attribute__((format(printf, 1, 2)));
KZ_FW_API std::uint32_t dbgSetDebugMask(std::uint32_t mask);
KZ_FW_API std::uint32_t dbgSetDebugFlags(std::uint32_t flags);

namespace fw {

// A C++ name inside the library: as a C name it would take the place of the C library's.
int usleep(std::uint32_t microseconds);

// The flag byte a thread polls, read and written by several threads.
inline bool runFlagSet(const std::uint8_t* flag) {
    return __atomic_load_n(flag, __ATOMIC_ACQUIRE) != 0;
}
inline void setRunFlag(std::uint8_t* flag, bool on) {
    __atomic_store_n(flag, on ? 1 : 0, __ATOMIC_RELEASE);
}

// "Error * " and the message: printed whatever the mask.
void dbgError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "Warning * " and the message: printed whatever the mask.
void dbgWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The debug mask, read by every thread.
inline bool dbgEnabled(std::uint32_t bits) {
    return (__atomic_load_n(&g_dbgMask, __ATOMIC_RELAXED) & bits) != 0;
}

}  // namespace fw

// Prints through the debug output when one of the mask bits is set.
#define FW_DBG(bits, ...)           \
    do {                            \
        if (fw::dbgEnabled(bits))   \
            dbgOutput(__VA_ARGS__); \
    } while (0)
