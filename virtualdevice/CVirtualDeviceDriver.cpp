/*
 * Sets up and tears down the driver instance of a virtual camera on top of CDriver. The
 * constructor builds the processing chain, the templates, requests and settings, then starts the
 * worker thread and reports the device as present. The remaining overrides add what is particular
 * to this device: its request head, a user data property in the request information, and a tap
 * sorting stage.
 */
#include "virtualdevice/CVirtualDeviceDriver.h"

#include "driver/CreationFlags.h"
#include "driver/DeviceBase.h"
#include "foundation/Exceptions.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/Property.h"
#include "imageprocessing/stages/CTapSortFunc.h"
#include "virtualdevice/CVirtualDeviceFunc.h"
#include "virtualdevice/ProcHeadVirtualDevice.h"

namespace kz {

using namespace kz::flags;

namespace {

constexpr int kStatePresent = 1;
constexpr uint16_t kRequestInfoList = reInfo;
constexpr int kUserDataFlags = 1;
constexpr int kUserDataSwitchFlags = 7;
constexpr int foiTapSort = 19;

// Looks up the entry at a position among the siblings that start with the list's first child. An
// invalid list, an empty one or a missing entry gives FEAT_NO_HANDLE, so callers may pass a handle
// they have not checked.
int entryOrNone(int list, int position) {
    if (list == FEAT_NO_HANDLE || !Component(list).isValidHandle())
        return FEAT_NO_HANDLE;
    const int first = Component(list).firstChild();
    if (first == FEAT_NO_HANDLE)
        return FEAT_NO_HANDLE;
    const int entry = Component(first).listEntry(uint16_t(position));
    return Component(entry).isValidHandle() ? entry : FEAT_NO_HANDLE;
}

}  // namespace

CVirtualDeviceDriver::CVirtualDeviceDriver(DeviceBase& device) : CDriver(device) {
    try {
        CreateImageProcessingChain(std::make_unique<CVirtualDeviceFunc>(*this), 0);
        CreateRecommendedLists();
        CreateDefRequest(GetSettingTemplate(), GetRequestTemplate());
        CreateSettingLists(4, -1);
        CreateBaseSetting();
        UpdateRequestArray();
        LoadSystem(Property(device.GetEntry(dleFamily)).readString());
        StartWorkerThread();
        AutoLoadSettings();
        UpdateAllFuncObjects();
        // Written only after the steps above have succeeded; an exception in one of them skips it.
        Property(GetStateProperty()).writeInt(kStatePresent);
        Property(entryOrNone(GetInfoList(), dieCaptureBufferAlignment)).writeInt(kCaptureBufferAlignment);
        // Registered last, so what LoadSystem and the settings above change in the system list
        // does not reach this handler during construction.
        Component(GetSystemList()).setChangeHandler(Component(GetUpdateSystemSettingsMethod()), 0);
    } catch (const Ekz& e) {
        logWriter().logError("%s: Exception while setting up the driver instance: %s(%d).\n",
                             "kz::CVirtualDeviceDriver::CVirtualDeviceDriver", e.getErrorString().c_str(),
                             e.getErrorCode());
        // The destructor does not run for an object whose constructor throws, so the function
        // objects and the worker thread are ended here, in the destructor's order, before the
        // exception goes on to the creator.
        ShutdownAllFuncObjects();
        StopWorkerThread();
        throw;
    } catch (...) {
        ShutdownAllFuncObjects();
        StopWorkerThread();
        throw;
    }
}

CVirtualDeviceDriver::~CVirtualDeviceDriver() {
    ShutdownAllFuncObjects();
    StopWorkerThread();
}

bool CVirtualDeviceDriver::IsRequestInfoFeatureSupported(int position) const {
    return position == rieFrameID || position == rieGain_dB;
}

std::unique_ptr<CProcHead> CVirtualDeviceDriver::CreateProcHead(int listHandle) {
    return std::make_unique<ProcHeadVirtualDevice>(listHandle, *this);
}

// An Ekz raised here is logged and swallowed: the driver then carries on without the UserData
// property. Other exceptions pass through to the caller.
void CVirtualDeviceDriver::RegisterAdditionalRequestProperties(int requestTemplate,
                                                               RequestInfoSwitches& switches) {
    try {
        const int info = entryOrNone(requestTemplate, kRequestInfoList);
        Property userData(Component(info).createProperty("UserData", FEAT_TYPE_TEXT, kUserDataFlags, 1, "",
                                                         ProcHeadVirtualDevice::kInfoUserData));
        userData.setDocString("A property containing arbitrary user data bound to this request");
        // The switch is stored under the same number the property was created with, which ties the
        // two together. try_emplace leaves a switch already present under that number unchanged.
        switches.try_emplace(uint16_t(ProcHeadVirtualDevice::kInfoUserData),
                             RequestInfoSwitch{"UserData", kUserDataSwitchFlags, 1, nullptr});
    } catch (const Ekz& e) {
        logWriter().logError("%s: Failed to register additional request properties(%s(%d)).\n",
                             "kz::CVirtualDeviceDriver::RegisterAdditionalRequestProperties",
                             e.getErrorString().c_str(), e.getErrorCode());
    }
}

int CVirtualDeviceDriver::CreateDeviceSpecificFuncObjects(std::vector<FuncObjInsertion>& insertions) {
    insertions.push_back({std::make_unique<CTapSortFunc>(*this), foiFlatField, foiTapSort});
    // The count covers the whole vector, including insertions that were in it before this call.
    return int(insertions.size());
}

std::unique_ptr<CDriver> createVirtualDeviceDriver(DeviceBase& device) {
    return std::make_unique<CVirtualDeviceDriver>(device);
}

}  // namespace kz
