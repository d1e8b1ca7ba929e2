/*
 * Keeps the state that the exports share and turns exceptions into GenTL codes. An export's work
 * ends in an ExportOutcome, filled by the work itself or by outcomeOfCurrentException, and
 * finishExport passes that on to the thread's last error and the log. The library and system flags
 * have no lock of their own, so callers must hold the process lock.
 */
#include "producer_pcie/ExportFrame.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

struct ThreadLastError {
    GC_ERROR code = GC_ERR_SUCCESS;
    char text[lastErrorTextSize] = {};
};

ThreadLastError& threadLastError() {
    // One instance per thread, so a failure in one thread does not overwrite the text another is
    // about to read.
    thread_local ThreadLastError lastError;
    return lastError;
}

struct LibraryState {
    bool initialised = false;
    bool systemOpen = false;
};

LibraryState& libraryState() {
    static LibraryState state;
    return state;
}

}  // namespace

CCriticalSection& processLock() {
    static CCriticalSection lock;
    return lock;
}

LogMsgWriter& producerLog() {
    static LogMsgWriter writer("streamgate.PCIe", "kzDebugFlags.kzd");
    return writer;
}

bool libraryInitialised() {
    return libraryState().initialised;
}
void setLibraryInitialised(bool initialised) {
    libraryState().initialised = initialised;
}
bool systemOpen() {
    return libraryState().systemOpen;
}
void setSystemOpen(bool open) {
    libraryState().systemOpen = open;
}

std::string qualifiedExportName(const char* exportName) {
    return std::string("GenTL::") + exportName;
}

void outcomeOfCurrentException(ExportOutcome& outcome) {
    try {
        // Rethrows the exception being handled so that the clauses below can sort it by type; with
        // none in flight this would terminate the process.
        throw;
    } catch (const ETransportLayer& e) {
        outcome.code = e.getErrorCode();
        outcome.message = e.getErrorString();
    } catch (const Ekz& e) {
        outcome.code = GC_ERR_ERROR;
        outcome.message = e.getErrorString();
    } catch (const std::exception& e) {
        outcome.code = GC_ERR_INVALID_PARAMETER;
        outcome.message = e.what();
    } catch (...) {
        outcome.code = GC_ERR_ERROR;
        outcome.message = "Unknown exception";
    }
}

GC_ERROR finishExport(const std::string& qualifiedName, const ExportOutcome& outcome) {
    if (outcome.code != GC_ERR_SUCCESS) {
        // This code leaves the thread's earlier error in place, yet it is still logged and
        // returned.
        if (outcome.code != GC_ERR_NOT_INITIALIZED) {
            storeThreadLastError(outcome.code, outcome.message);
        }
        if (!outcome.message.empty()) {
            producerLog().logError("%s: %s.\n", qualifiedName.c_str(), outcome.message.c_str());
        }
    }
    return outcome.code;
}

GC_ERROR threadLastErrorCode() {
    return threadLastError().code;
}

std::string threadLastErrorText() {
    return threadLastError().text;
}

void storeThreadLastError(GC_ERROR code, const std::string& text) {
    ThreadLastError& lastError = threadLastError();
    lastError.code = code;
    // A text of 9000 characters keeps its first 8191, which leaves the last byte for the
    // terminator.
    const size_t n = std::min(text.size(), lastErrorTextSize - 1);
    std::memcpy(lastError.text, text.data(), n);
    lastError.text[n] = '\0';
}

void requireInitialised(const std::string& qualifiedName) {
    if (!libraryInitialised()) {
        throw ETLModuleNotInitialised("'GCInitLib' must be called before calling '" + qualifiedName + "'");
    }
}

void requireSystemOpen(const std::string& qualifiedName) {
    if (!systemOpen()) {
        throw ETLModuleNotInitialised("'TLOpen' must be called before calling '" + qualifiedName + "'");
    }
}

}  // namespace kz
