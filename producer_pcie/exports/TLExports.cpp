// The TL exports.
#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

using namespace kz;

extern "C" {

// Gives C callers one system module at a time, with each function body run as a lambda inside
// runExport. A lambda reports failure by throwing an ETL exception or, in TLGetInterfaceID, by
// filling in the outcome and returning. TLOpen creates the module and raises the shared open flag,
// and it alone passes false as the second argument. The other exports first turn the handle back
// into the module through checkTLHandle, and TLClose then deletes it. Interfaces are reached from
// that module by index or by ID.
GC_ERROR TLOpen(TL_HANDLE* phSystem) {
    return runExport("TLOpen", false, [&](ExportOutcome&) {
        if (phSystem == nullptr) {
            throw ETLInvalidParameter("Invalid transport layer handle");
        }
        if (systemOpen()) {
            throw ETLResourceAlreadyInUse(qualifiedExportName("TLOpen") + " should only be called once");
        }
        // The flag is raised last, so a throw during creation leaves both the flag and the
        // caller's handle as they were.
        SystemModule* system = CreateSystemModule(CreateInterfaceEnumerators());
        *phSystem = system->handle();
        setSystemOpen(true);
    });
}

GC_ERROR TLClose(TL_HANDLE hSystem) {
    return runExport("TLClose", true, [&](ExportOutcome&) {
        // A handle that fails the check throws here, so the module is not deleted on behalf of a
        // wrong caller.
        checkTLHandle(hSystem);
        deleteSystemModule();
    });
}

GC_ERROR TLGetInfo(TL_HANDLE hSystem, TL_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    return runExport("TLGetInfo", true, [&](ExportOutcome&) {
        checkTLHandle(hSystem).GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLGetNumInterfaces(TL_HANDLE hSystem, uint32_t* piNumIfaces) {
    return runExport("TLGetNumInterfaces", true, [&](ExportOutcome&) {
        SystemModule& system = checkTLHandle(hSystem);
        if (piNumIfaces == nullptr) {
            throw ETLInvalidParameter("piNumIfaces is invalid(NULL)");
        }
        *piNumIfaces = static_cast<uint32_t>(system.interfaceCount());
    });
}

GC_ERROR TLGetInterfaceID(TL_HANDLE hSystem, uint32_t iIndex, char* sID, size_t* piSize) {
    return runExport("TLGetInterfaceID", true, [&](ExportOutcome& outcome) {
        SystemModule& system = checkTLHandle(hSystem);
        const size_t count = system.interfaceCount();
        // An empty list needs its own text because the one below prints count - 1, which would
        // wrap around for an unsigned zero.
        if (count == 0) {
            outcome.code = GC_ERR_INVALID_INDEX;
            outcome.message =
                formatString("Invalid value for iIndex parameter(%d). No interfaces have been detected",
                             static_cast<int>(iIndex));
            return;
        }
        // With two interfaces, index 2 is refused and the text gives 1 as the maximum.
        if (iIndex >= count) {
            outcome.code = GC_ERR_INVALID_INDEX;
            outcome.message = formatString("Invalid value for iIndex parameter(%d, max.: %d)",
                                           static_cast<int>(iIndex), static_cast<int>(count - 1));
            return;
        }
        // This export has no type parameter, so a local takes the type that GetInfo reports.
        INFO_DATATYPE type = 0;
        system.interfaceAt(iIndex)->GetInfo(INTERFACE_INFO_ID, &type, sID, piSize);
    });
}

GC_ERROR TLGetInterfaceInfo(TL_HANDLE hSystem, const char* sIfaceID, INTERFACE_INFO_CMD iInfoCmd,
                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runExport("TLGetInterfaceInfo", true, [&](ExportOutcome&) {
        SystemModule& system = checkTLHandle(hSystem);
        if (sIfaceID == nullptr) {
            throw ETLInvalidParameter("The interface ID pointer is invalid");
        }
        InterfaceModule* module = system.findInterface(sIfaceID);
        if (module == nullptr) {
            throw ETLInvalidID(formatString("The interface with the ID %s could not be found", sIfaceID));
        }
        module->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLOpenInterface(TL_HANDLE hSystem, const char* sIfaceID, IF_HANDLE* phIface) {
    return runExport("TLOpenInterface", true, [&](ExportOutcome&) {
        SystemModule& system = checkTLHandle(hSystem);
        if (phIface == nullptr) {
            throw ETLInvalidParameter("Invalid interface handle parameter");
        }
        *phIface = nullptr;
        // The caller's handle is already null here, so a missing or unknown name cannot leave an
        // old value in it.
        if (sIfaceID == nullptr) {
            throw ETLInvalidParameter("Invalid interface name parameter");
        }
        InterfaceModule* module = system.findInterface(sIfaceID);
        if (module == nullptr) {
            // The list is refreshed only after a miss, then searched once more, so a caller can
            // open an interface without updating the list first.
            system.UpdateInterfaceList();
            module = system.findInterface(sIfaceID);
        }
        if (module == nullptr) {
            std::string message = formatString("%s is not a recognized interface name.", sIfaceID);
            if (system.interfaceCount() == 0) {
                message += " No interfaces have been detected.";
            } else {
                message += " Valid interface names: ";
                for (size_t i = 0; i < system.interfaceCount(); ++i) {
                    message += (i != 0 ? ", " : "") + system.interfaceAt(i)->GetID();
                }
            }
            throw ETLInvalidID(message);
        }
        // An interface that is already open still hands out its handle before the throw, so the
        // caller gets both the error and a usable value.
        if (module->openCount() != 0) {
            *phIface = module->handle();
            throw ETLResourceAlreadyInUse(qualifiedExportName("TLOpenInterface") +
                                          " should only be called once");
        }
        // Opening comes before the handle is written, so a throw from Open leaves the caller with
        // null.
        module->Open();
        *phIface = module->handle();
    });
}

GC_ERROR TLUpdateInterfaceList(TL_HANDLE hSystem, bool8_t* pbChanged, uint64_t) {
    return runExport("TLUpdateInterfaceList", true, [&](ExportOutcome&) {
        const bool changed = checkTLHandle(hSystem).UpdateInterfaceList();
        // The changed flag is optional: with a null pointer the list is still updated and only the
        // answer is dropped.
        if (pbChanged != nullptr) {
            *pbChanged = changed ? 1 : 0;
        }
    });
}

}  // extern "C"
