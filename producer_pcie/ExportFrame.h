#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/CriticalSection.h"
#include "foundation/LogMsgWriter.h"
#include "platform/gentl/GenTLApi.h"

// The frame that every GenTL export runs in, and the process-wide state it guards. Thread-safe: the
// state below is guarded by the process lock, except the per-thread last error, which needs none.
namespace kz {

class SystemModule;

// The code and message that an export ends with. A code set without an exception keeps the message
// that the export prepared (possibly empty).
struct ExportOutcome {
    GC_ERROR code = GC_ERR_SUCCESS;
    std::string message;
};

// The process lock: recursive, taken first by every export (before any module's guard).
CCriticalSection& processLock();
// The producer's log writer "streamgate.PCIe", made on first use.
LogMsgWriter& producerLog();

// Library state; read and written under the process lock.
bool libraryInitialised();
void setLibraryInitialised(bool initialised);
bool systemOpen();
void setSystemOpen(bool open);

// "GenTL::" and the export's name.
std::string qualifiedExportName(const char* exportName);

// The outcome of the exception in flight; called inside a catch clause. An exception of neither the
// family nor the standard library becomes GC_ERR_ERROR "Unknown exception".
void outcomeOfCurrentException(ExportOutcome& outcome);

// Steps 7 and 8 without the unlock: stores a failure (unless GC_ERR_NOT_INITIALIZED) as the thread's last
// error and logs it; returns the code.
GC_ERROR finishExport(const std::string& qualifiedName, const ExportOutcome& outcome);

// The thread's last error.
GC_ERROR threadLastErrorCode();
std::string threadLastErrorText();
void storeThreadLastError(GC_ERROR code, const std::string& text);
// Size of the text field: at most one less character is kept.
constexpr size_t lastErrorTextSize = 8192;

// Refusals of the frame's own checks.
void requireInitialised(const std::string& qualifiedName);
void requireSystemOpen(const std::string& qualifiedName);

// The whole frame under the process lock: work(outcome) may throw or set outcome.code itself.
// withSystemCheck adds the "'TLOpen' must be called" check of the TL exports.
template <class Work>
GC_ERROR runExport(const char* exportName, bool withSystemCheck, Work&& work) {
    const std::string name = qualifiedExportName(exportName);
    CLockGuard<CCriticalSection> lock(processLock());
    ExportOutcome outcome;
    try {
        requireInitialised(name);
        if (withSystemCheck) {
            requireSystemOpen(name);
        }
        work(outcome);
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    return finishExport(name, outcome);
}

}  // namespace kz
