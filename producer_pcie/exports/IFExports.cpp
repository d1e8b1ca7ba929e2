// The IF exports and the interface parameter extensions, each in the process frame with the interface
// handle check.
#include <string>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/InterfaceModule.h"
#include "producer_pcie/ProducerExceptions.h"

using namespace kz;

namespace {

// Carries out calls on an interface handle, either on the interface module itself or on a device
// it finds by ID. Each export first resolves the handle through checkInterfaceHandle, then tests
// its other arguments, and reports failure by throwing or by filling the outcome. IFOpenDevice
// goes furthest: it may refresh the device list, opens the device and enters its handle in the
// table of open devices. An unknown device ID is refused as an invalid ID in the IF exports and as
// an invalid parameter in the TLIKZ ones.
[[noreturn]] void refuseDeviceID(const char* sDeviceID, bool asInvalidID) {
    const std::string text = std::string("Invalid sDeviceID parameter(") + sDeviceID + ")";
    if (asInvalidID) {
        throw ETLInvalidID(text);
    }
    throw ETLInvalidParameter(text);
}

// Must run before refuseDeviceID can be reached, because that function builds a std::string from
// the pointer and a null there is undefined behaviour.
void requireDeviceID(const char* sDeviceID) {
    if (sDeviceID == nullptr) {
        throw ETLInvalidParameter("Invalid sDeviceID parameter(NULL)");
    }
}

}  // namespace

extern "C" {

GC_ERROR IFClose(IF_HANDLE hIface) {
    return runExport("IFClose", false, [&](ExportOutcome&) { checkInterfaceHandle(hIface).Close(); });
}

GC_ERROR IFGetInfo(IF_HANDLE hIface, INTERFACE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                   size_t* piSize) {
    return runExport("IFGetInfo", false, [&](ExportOutcome&) {
        checkInterfaceHandle(hIface).GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR IFGetNumDevices(IF_HANDLE hIface, uint32_t* piNumDevices) {
    return runExport("IFGetNumDevices", false, [&](ExportOutcome&) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        // The handle is checked first, so a call with both a bad handle and a null pointer reports
        // the handle.
        if (piNumDevices == nullptr) {
            throw ETLInvalidParameter("Invalid piNumDevices parameter");
        }
        *piNumDevices = iface.accessibleDeviceCount();
    });
}

GC_ERROR IFGetDeviceID(IF_HANDLE hIface, uint32_t iIndex, char* sIDeviceID, size_t* piSize) {
    return runExport("IFGetDeviceID", false, [&](ExportOutcome& outcome) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        // Read once, so the bounds test and the messages work with the same count.
        const uint32_t n = iface.accessibleDeviceCount();
        // Handled apart from the range test because n - 1 would wrap for 0 and the message below
        // would name -1 as the highest index.
        if (n == 0) {
            outcome.code = GC_ERR_INVALID_INDEX;
            outcome.message = formatString(
                "Invalid value for iIndex parameter(%d). No devices have been detected at this interface",
                static_cast<int>(iIndex));
            return;
        }
        // With n = 3 the indices 0 to 2 pass; index 3 is refused with "max.: 2".
        if (iIndex >= n) {
            outcome.code = GC_ERR_INVALID_INDEX;
            outcome.message = formatString("Invalid value for iIndex parameter(%d, max.: %d)",
                                           static_cast<int>(iIndex), static_cast<int>(n - 1));
            return;
        }
        DeviceModule* device = iface.GetAccessibleDevice(iIndex);
        // The index is within the count just read, so a null here means that count and list
        // disagree; it is reported as an internal error, not as the caller's mistake.
        if (device == nullptr) {
            outcome.code = GC_ERR_ERROR;
            outcome.message = formatString("Internal error(Accessible device count: %d, index: %d, pDev: %p)",
                                           static_cast<int>(n), static_cast<int>(iIndex),
                                           static_cast<void*>(device));
            return;
        }
        CopyOutString(device->GetID(), sIDeviceID, piSize);
    });
}

GC_ERROR IFUpdateDeviceList(IF_HANDLE hIface, bool8_t* pbChanged, uint64_t iTimeout) {
    return runExport("IFUpdateDeviceList", false, [&](ExportOutcome&) {
        // The cast keeps the low 32 bits, so a timeout with all 64 bits set arrives with all 32
        // bits set.
        const bool changed = checkInterfaceHandle(hIface).UpdateDeviceList(static_cast<uint32_t>(iTimeout));
        // The pointer is optional: a caller that passes null still gets the update, just not the
        // answer.
        if (pbChanged != nullptr) {
            *pbChanged = changed ? 1 : 0;
        }
    });
}

GC_ERROR IFGetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                         void* pBuffer, size_t* piSize) {
    return runExport("IFGetDeviceInfo", false, [&](ExportOutcome&) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        requireDeviceID(sDeviceID);
        DeviceModule* device = iface.FindDevice(sDeviceID);
        // There is no refresh and second lookup here, unlike in IFOpenDevice: an ID that
        // FindDevice does not know is refused at once.
        if (device == nullptr) {
            refuseDeviceID(sDeviceID, true);
        }
        device->GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

// A device already open gives its handle with GC_ERR_RESOURCE_IN_USE, stored as the last error without a
// text and not logged.
GC_ERROR IFOpenDevice(IF_HANDLE hIface, const char* sDeviceID, DEVICE_ACCESS_FLAGS iOpenFlag, DEV_HANDLE* phDevice) {
    // Carries the already-open case out of the lambda, which ends without an error so that the
    // frame treats the call as a success.
    bool inUse = false;
    const GC_ERROR code = runExport("IFOpenDevice", false, [&](ExportOutcome& outcome) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        requireDeviceID(sDeviceID);
        if (phDevice == nullptr) {
            throw ETLInvalidParameter("Invalid phDevice parameter(NULL)");
        }
        *phDevice = nullptr;
        // The caller's handle is null from here on, so a failure below cannot leave an old value
        // that looks like an open device.
        DeviceModule* device = iface.FindDevice(sDeviceID);
        if (device == nullptr) {
            // One refresh lets a caller open a device that turned up since the last list update.
            // The lookup is then repeated, and a second miss is final.
            iface.UpdateDeviceList(iface.GetDeviceUpdateTimeout());
            device = iface.FindDevice(sDeviceID);
            if (device == nullptr) {
                refuseDeviceID(sDeviceID, true);
            }
        }
        GC_ERROR opened = GC_ERR_SUCCESS;
        try {
            // Open reports in two ways. Of its exceptions, only ETLResourceAlreadyInUse is caught
            // here, since the caller still gets the handle in that case; others pass to the frame.
            // A returned error code is handled below.
            opened = device->Open(iOpenFlag);
        } catch (const ETLResourceAlreadyInUse&) {
            *phDevice = device->handle();
            inUse = true;
            return;
        }
        if (opened != GC_ERR_SUCCESS) {
            // Only the code is passed on; the message stays empty.
            outcome.code = opened;
            return;
        }
        // A handle that is already listed is logged and not added again, which keeps the table
        // free of duplicates. The open itself still counts as a success.
        if (findOpenDevice(device->handle()) != nullptr) {
            producerLog().logError("%s(%d): Device %s is already listed in the table of open devices.\n",
                                   "GenTL::IFOpenDevice", __LINE__, device->GetID().c_str());
        } else {
            addOpenDevice(device->handle());
        }
        *phDevice = device->handle();
    });
    if (code == GC_ERR_SUCCESS && inUse) {
        // Stored after runExport has returned, so this is the last entry written for the call.
        storeThreadLastError(GC_ERR_RESOURCE_IN_USE, "");
        return GC_ERR_RESOURCE_IN_USE;
    }
    return code;
}

GC_ERROR IFGetParentTL(IF_HANDLE hIface, TL_HANDLE* phSystem) {
    return runExport("IFGetParentTL", false, [&](ExportOutcome&) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        // A null phSystem is an error, but an interface without a parent is not: the caller then
        // receives a null handle and success.
        if (phSystem == nullptr) {
            throw ETLInvalidParameter("Invalid phSystem parameter");
        }
        *phSystem = iface.parent() != nullptr ? iface.parent()->handle() : nullptr;
    });
}

GC_ERROR TLIKZ_IFGetDeviceInterfaceInfo(IF_HANDLE hIface, const char* sDeviceID, uint32_t iInterfaceIndex,
                                        uint32_t iInfoCmd, INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runExport("TLIKZ_IFGetDeviceInterfaceInfo", false, [&](ExportOutcome&) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        requireDeviceID(sDeviceID);
        DeviceModule* device = iface.FindDevice(sDeviceID);
        if (device == nullptr) {
            // Passing false selects ETLInvalidParameter, where IFGetDeviceInfo answers
            // ETLInvalidID for the same miss.
            refuseDeviceID(sDeviceID, false);
        }
        device->GetInterfaceParam(iInterfaceIndex, static_cast<int32_t>(iInfoCmd), piType, pBuffer, piSize);
    });
}

GC_ERROR TLIKZ_IFSetInterfaceParam(IF_HANDLE hIface, uint32_t iInfoCmd, INFO_DATATYPE* piType, const void* pBuffer,
                                   size_t iSize) {
    return runExport("TLIKZ_IFSetInterfaceParam", false, [&](ExportOutcome&) {
        // The size comes in by value, so this call cannot report a needed size back to the caller.
        checkInterfaceHandle(hIface).SetInfo(static_cast<int32_t>(iInfoCmd), piType, pBuffer, iSize);
    });
}

// Reaches the device's SetParam under the process lock alone: the device need not be open.
GC_ERROR TLIKZ_IFSetDeviceInfo(IF_HANDLE hIface, const char* sDeviceID, uint32_t iInfoCmd, INFO_DATATYPE*,
                               const void* pBuffer, size_t* piSize) {
    return runExport("TLIKZ_IFSetDeviceInfo", false, [&](ExportOutcome&) {
        InterfaceModule& iface = checkInterfaceHandle(hIface);
        requireDeviceID(sDeviceID);
        // The size is read through this pointer below, so null must be refused before that. The
        // data type argument has no name because it is not used.
        if (piSize == nullptr) {
            throw ETLInvalidParameter("Invalid piSize parameter(NULL)");
        }
        DeviceModule* device = iface.FindDevice(sDeviceID);
        if (device == nullptr) {
            refuseDeviceID(sDeviceID, false);
        }
        device->SetParamChecked(static_cast<int32_t>(iInfoCmd), pBuffer, *piSize);
    });
}

}  // extern "C"
