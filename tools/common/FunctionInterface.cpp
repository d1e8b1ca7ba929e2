/*
 * Binds a device's lists and requests into one shared data block and cleans up when the block
 * goes. Construction first gets the driver open, then finds the lists, and creates the requests
 * only after that, because updateRequests walks the request list.
 */
#include "tools/common/FunctionInterface.h"

#include "platform/devhub/devhub.h"

namespace kzKESTO::acquire {

namespace {

// Storage flags and scope with which settings made through an interface are deleted again.
constexpr int32_t kCreatedSettingStorage = 0x4000;
constexpr int32_t kCreatedSettingScope = 1;

}  // namespace

FunctionInterfaceData::~FunctionInterfaceData() {
    requests.clear();
    currentRequestLayout.reset();
    // Settings are deleted last in, first out. An entry is dropped even when its deletion fails,
    // so the loop ends.
    while (!createdSettings.empty()) {
        // Nobody to tell about a failure here.
        devhubDeleteList(createdSettings.back().c_str(), kCreatedSettingStorage, kCreatedSettingScope);
        createdSettings.pop_back();
    }
}

FunctionInterface::FunctionInterface(Device* device, RequestCreator* requestCreator) {
    HOBJ driver = INVALID_ID;
    if (devhubGetDriverHandle(device->hDev(), &driver) != DEVHUB_OK || driver == INVALID_ID)
        device->open();
    data_ = std::make_shared<FunctionInterfaceData>(device, requestCreator);
    data_->settingList = ComponentList(DeviceComponentLocator(device, dmltSetting).searchBase());
    data_->requestList = ComponentList(DeviceComponentLocator(device, dmltRequest).searchBase());
    data_->requestControlList = ComponentList(DeviceComponentLocator(device, dmltRequestCtrl).searchBase());
    DeviceComponentLocator(device, dmltSystemSettings).bindComponent(data_->requestCount, "RequestCount");
    const DeviceComponentLocator info(device, dmltInfo);
    info.bindComponent(data_->captureBufferAlignment, "CaptureBufferAlignment");
    updateRequests();
    // The layout object is a request made with number -1, which keeps it apart from the requests
    // in the vector, numbered from 0.
    if (isValidHandle(info.findComponent("CurrentRequestLayout")))
        data_->currentRequestLayout = createRequest(-1);
}

std::unique_ptr<Request> FunctionInterface::createRequest(int32_t number) const {
    if (data_->requestCreator)
        return std::unique_ptr<Request>(data_->requestCreator->createRequest(data_->device, number));
    return std::make_unique<Request>(data_->device, number);
}

void FunctionInterface::updateRequests() {
    auto& requests = data_->requests;
    const size_t n = data_->requestList.size();
    const size_t k = requests.size();
    if (n < k) {
        requests.resize(n);
        return;
    }
    if (n == k)
        return;
    // With 3 objects and 5 list entries, 3 entries are skipped and the other two become requests 3
    // and 4. The existing objects are not touched, so pointers to them stay valid.
    Component entry = data_->requestList.firstChild();
    for (size_t skipped = 0; skipped < k && entry.isValid(); ++skipped)
        ++entry;
    for (; entry.isValid(); ++entry)
        requests.push_back(createRequest(static_cast<int32_t>(requests.size())));
}

HOBJ FunctionInterface::hDrv() const {
    if (data_->device->hDrv() != INVALID_ID)
        return data_->device->hDrv();
    // Reached when this Device object holds no driver handle itself; a failing query is not
    // reported to the caller.
    HOBJ driver = INVALID_ID;
    devhubGetDriverHandle(data_->device->hDev(), &driver);
    return driver;
}

}  // namespace kzKESTO::acquire
