// The Dev exports and the device parameter extensions. DevClose and DevGetParentIF run in the process
// frame; the others in the device frame: the device is found under the process lock, its device lock is
// taken before the process lock is left, and the work runs under the device lock alone.
#include <string>

#include "foundation/StringHelpers.h"
#include "platform/gentl/GenTLApi.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/DataStreamModule.h"
#include "producer_pcie/DeviceModule.h"
#include "producer_pcie/DevicePort.h"
#include "producer_pcie/ExportFrame.h"
#include "producer_pcie/GenTLExtensions.h"
#include "producer_pcie/HandleChecks.h"
#include "producer_pcie/ProducerExceptions.h"
#include "producer_pcie/SystemModule.h"

using namespace kz;

namespace {

// The handle is turned back into a TransportLayerBasePort pointer first and only then into the
// device. A void pointer must return to the type it was made from; a direct cast to DeviceModule
// would give a wrong address if the base part does not lie at the start of the object.
DeviceModule& deviceOf(void* handle) {
    return static_cast<DeviceModule&>(*static_cast<TransportLayerBasePort*>(handle));
}

// The producer-wide legacy mode, read under the process lock for work that runs without it.
bool currentLegacyMode() {
    // Without a current system module the answer is false, so callers need no test of their own.
    const SystemModule* system = currentSystemModule();
    return system != nullptr && system->legacyMode();
}

// keepProcessLock: the work runs under the process lock as well (it may close and bind the device again).
template <class Work>
GC_ERROR runDeviceExport(const char* exportName, DEV_HANDLE hDevice, Work&& work,
                         bool keepProcessLock = false) {
    const std::string name = qualifiedExportName(exportName);
    ExportOutcome outcome;
    // Locked and unlocked by hand, not with a guard, because the lock is given up part way through
    // and the point where that happens depends on keepProcessLock.
    processLock().lock();
    void* found = findOpenDevice(hDevice);
    if (found == nullptr) {
        processLock().unlock();
        // The refusal is written straight into the outcome, since the try block is not entered on
        // this path and nothing here would catch a throw.
        outcome.code = GC_ERR_INVALID_HANDLE;
        outcome.message = "Invalid device handle(Operation is only permitted for an open device)";
    } else {
        DeviceModule& device = deviceOf(found);
        // Read now, while the process lock is held in both variants; the work gets the value as an
        // argument and need not ask again.
        const bool legacy = currentLegacyMode();
        // The order is process lock first, device lock second. Taking the device lock before the
        // other is released leaves no gap in which another holder of the process lock could close
        // the device just found. If the device is busy, this call waits here with the process lock
        // still held.
        device.deviceLock().lock();
        if (!keepProcessLock) {
            processLock().unlock();
        }
        try {
            work(device, legacy, outcome);
        } catch (...) {
            // Nothing may leave the try block as an exception, because the two unlocks below are
            // plain statements and would be skipped.
            outcomeOfCurrentException(outcome);
        }
        device.deviceLock().unlock();
        if (keepProcessLock) {
            processLock().unlock();
        }
    }
    if (outcome.code == GC_ERR_SUCCESS) {
        return GC_ERR_SUCCESS;
    }
    // Failures are finished under the process lock again. The device lock has been left by now, so
    // this never asks for the process lock while holding a device lock. Successful calls return
    // above without this second locking.
    CLockGuard<CCriticalSection> lock(processLock());
    return finishExport(name, outcome);
}

}  // namespace

extern "C" {

GC_ERROR DevClose(DEV_HANDLE hDevice) {
    return runExport("DevClose", false, [&](ExportOutcome& outcome) {
        DeviceModule& device = deviceOf(checkDeviceHandle(hDevice));
        // A handle can pass the check above and still belong to a device that is not open; it is
        // refused before the list of open devices is touched.
        if (!device.IsOpen()) {
            throw ETLModuleNotInitialised(
                formatString("Device '%s' is currently not initialised", device.GetID().c_str()));
        }
        // The device leaves the list before it is closed, so a failing Close reports GC_ERR_IO but
        // does not put the device back on the list.
        DeviceModule::RemoveDeviceFromListOfOpenDevices(producerLog(), device);
        if (!device.Close()) {
            outcome.code = GC_ERR_IO;
            outcome.message = formatString("Failed to close device %s.", device.GetID().c_str());
        }
    });
}

GC_ERROR DevGetParentIF(DEV_HANDLE hDevice, IF_HANDLE* phIface) {
    return runExport("DevGetParentIF", false, [&](ExportOutcome&) {
        DeviceModule& device = deviceOf(checkDeviceHandle(hDevice));
        // The handle is checked before the pointer, so a call with both wrong reports the handle.
        // A device without a parent succeeds and yields a null interface handle.
        if (phIface == nullptr) {
            throw ETLInvalidParameter("Invalid phIface parameter");
        }
        *phIface = device.parent() != nullptr ? device.parent()->handle() : nullptr;
    });
}

GC_ERROR DevGetPort(DEV_HANDLE hDevice, PORT_HANDLE* phRemoteDevice) {
    return runDeviceExport("DevGetPort", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        // The throw is caught in runDeviceExport and becomes the outcome. A device without a
        // remote port is not an error: the call succeeds and hands out a null port handle.
        if (phRemoteDevice == nullptr) {
            throw ETLInvalidParameter("Invalid hPort parameter(NULL)");
        }
        *phRemoteDevice = device.remotePort() != nullptr ? device.remotePort()->handle() : nullptr;
    });
}

GC_ERROR DevGetNumDataStreams(DEV_HANDLE hDevice, uint32_t* piNumDataStreams) {
    return runDeviceExport("DevGetNumDataStreams", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        if (piNumDataStreams == nullptr) {
            throw ETLInvalidParameter("Invalid piNumChannel parameter(NULL)");
        }
        *piNumDataStreams = device.GetNumDataStreams();
    });
}

GC_ERROR DevGetDataStreamID(DEV_HANDLE hDevice, uint32_t iIndex, char* sDataStreamID, size_t* piSize) {
    return runDeviceExport("DevGetDataStreamID", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        // Index and pointers are passed on as they came; this export tests none of them itself.
        CopyOutString(device.GetDataStreamID(iIndex), sDataStreamID, piSize);
    });
}

GC_ERROR DevOpenDataStream(DEV_HANDLE hDevice, const char* sDataStreamID, DS_HANDLE* phDataStream) {
    return runDeviceExport("DevOpenDataStream", hDevice, [&](DeviceModule& device, bool legacy, ExportOutcome&) {
        if (phDataStream == nullptr) {
            throw ETLInvalidParameter("invalid phDataStream parameter(NULL)");
        }
        // Both pointers are tested before the stream is opened, so a refused call leaves no open
        // stream whose handle the caller never received.
        if (sDataStreamID == nullptr) {
            throw ETLInvalidParameter("invalid psDataStreamID parameter(NULL)");
        }
        const uint32_t index = device.StreamIndexFromID(sDataStreamID);
        DataStreamModule* module = device.OpenDataStream(index);
        // The legacy setting reaches the stream before its handle is handed out.
        module->setOutputQueueLegacyKill(legacy);
        *phDataStream = module->handle();
    });
}

GC_ERROR DevGetInfo(DEV_HANDLE hDevice, DEVICE_INFO_CMD iInfoCmd, INFO_DATATYPE* piType, void* pBuffer,
                    size_t* piSize) {
    return runDeviceExport("DevGetInfo", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        device.GetInfo(iInfoCmd, piType, pBuffer, piSize);
    });
}

GC_ERROR TLIKZ_DevSetParam(DEV_HANDLE hDevice, uint32_t iInfoCmd, const void* pBuffer, size_t iSize) {
    // The last argument is true for the firmware update command alone, which then runs with both
    // locks held from start to end. Other commands give up the process lock before SetParamChecked
    // is called.
    return runDeviceExport(
        "TLIKZ_DevSetParam", hDevice,
        [&](DeviceModule& device, bool, ExportOutcome&) {
            device.SetParamChecked(static_cast<int32_t>(iInfoCmd), pBuffer, iSize);
        },
        iInfoCmd == DEVICE_INFO_DO_FIRMWARE_UPDATE_ORBAQUILL);
}

GC_ERROR TLIKZ_DevGetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, uint32_t iInfoCmd,
                                    INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    return runDeviceExport("TLIKZ_DevGetInterfaceParam", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        device.GetInterfaceParam(iInterfaceIndex, static_cast<int32_t>(iInfoCmd), piType, pBuffer, piSize);
    });
}

GC_ERROR TLIKZ_DevSetInterfaceParam(DEV_HANDLE hDevice, uint32_t iInterfaceIndex, uint32_t iInfoCmd,
                                    const void* pBuffer, size_t iSize) {
    return runDeviceExport("TLIKZ_DevSetInterfaceParam", hDevice, [&](DeviceModule& device, bool, ExportOutcome&) {
        device.SetInterfaceParamChecked(iInterfaceIndex, static_cast<int32_t>(iInfoCmd), pBuffer, iSize);
    });
}

}  // extern "C"
