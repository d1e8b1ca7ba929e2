// GCInitLib, GCCloseLib, GCGetInfo, GCGetLastError.
#include <memory>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DescriptionTable.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/LiveObjects.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

using namespace kz;

extern "C" {

// Opens and closes the library, answers producer-wide queries and hands out the calling thread's
// stored error. The initialised flag ties the calls together: GCInitLib sets it, GCCloseLib clears
// it after tearing down the shared state, and GCGetLastError refuses to answer without it. Queries
// and settings go to the open system module or, when there is none, to a temporary one. GCInitLib
// and GCGetLastError take the process lock and collect the outcome themselves instead of going
// through runExport.
GC_ERROR GCInitLib(void) {
    const std::string name = qualifiedExportName("GCInitLib");
    CLockGuard<CCriticalSection> lock(processLock());
    ExportOutcome outcome;
    try {
        // GCCloseLib clears the flag, so a new init after a close is accepted; only a second init
        // within one cycle fails.
        if (libraryInitialised()) {
            throw ETLResourceAlreadyInUse(name + " should only be called once");
        }
        setLibraryInitialised(true);
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    return finishExport(name, outcome);
}

GC_ERROR GCCloseLib(void) {
    return runExport("GCCloseLib", false, [](ExportOutcome&) {
        // The flag is cleared after these teardown steps, so a throw in one of them leaves the
        // library marked as initialised.
        deleteSystemModule();
        storeThreadLastError(GC_ERR_SUCCESS, "No error");
        deleteDescriptionTable();
        clearRecordedProducerFlags();
        setLibraryInitialised(false);
        reportLiveObjects(producerName);
    });
}

GC_ERROR GCGetInfo(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runExport("GCGetInfo", false, [&](ExportOutcome&) {
        if (SystemModule* system = currentSystemModule()) {
            system->GetInfo(iInfoCmd, piType, pBuffer, piSize);
            return;
        }
        // A temporary module answers and goes again; the system stays closed.
        auto temporary = std::make_unique<SystemModule>(CreateInterfaceEnumerators());
        temporary->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR GCGetLastError(GC_ERROR* piErrorCode, char* sErrText, size_t* piSize) {
    const std::string name = qualifiedExportName("GCGetLastError");
    CLockGuard<CCriticalSection> lock(processLock());
    ExportOutcome outcome;
    try {
        requireInitialised(name);
        // A null sErrText is not refused here; it goes on to CopyOutString.
        if (piErrorCode == nullptr || piSize == nullptr) {
            throw ETLInvalidParameter("Invalid pointers ('piErrorCode' and 'piSize' must not be 0)");
        }
        *piErrorCode = threadLastErrorCode();
        // The code is already written at this point, so the caller has it even if copying the text
        // throws.
        CopyOutString(threadLastErrorText(), sErrText, piSize);
    } catch (...) {
        outcomeOfCurrentException(outcome);
    }
    // Its own failures are returned and logged, never stored.
    if (outcome.code != GC_ERR_SUCCESS && !outcome.message.empty()) {
        producerLog().logError("%s: %s.\n", name.c_str(), outcome.message.c_str());
    }
    return outcome.code;
}

GC_ERROR TLIKZ_GCSetParam(TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer, size_t* piSize) {
    return runExport("TLIKZ_GCSetParam", false, [&](ExportOutcome&) {
        if (SystemModule* system = currentSystemModule()) {
            system->SetParam(iInfoCmd, piType, pBuffer, piSize);
        } else {
            // This module dies at the end of the branch, so what outlives the call is the flag
            // recorded below.
            auto temporary = std::make_unique<SystemModule>(CreateInterfaceEnumerators());
            temporary->SetParam(iInfoCmd, piType, pBuffer, piSize);
        }
        // Validated by SetParam above: the value holds for every later system module of this cycle.
        recordProducerFlag(iInfoCmd, *static_cast<const uint8_t*>(pBuffer) != 0);
    });
}

}  // extern "C"
