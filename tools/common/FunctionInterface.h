#pragma once
// The acquisition side of an opened device: its setting, request and request-control lists, its image
// requests, the request count and buffer alignment, and the layout of its current request.
//
// Copies share one data block (devices, lists and requests stay bound while any copy lives); the last copy
// destroys the requests. Not thread-safe: make and destroy copies on one thread; a worker uses only its copy.
#include <memory>
#include <string>
#include <vector>

#include "tools/common/Component.h"
#include "tools/common/Device.h"
#include "tools/common/Request.h"

namespace kzKESTO::acquire {

class RequestCreator {
public:
    virtual ~RequestCreator() = default;
    // A new request object for the device's request `number`; the caller owns it.
    virtual Request* createRequest(Device* device, int32_t number) = 0;
};

struct FunctionInterfaceData {
    FunctionInterfaceData(Device* device, RequestCreator* creator)
        : device(device), requestCreator(creator) {}
    FunctionInterfaceData(const FunctionInterfaceData&) = delete;
    FunctionInterfaceData& operator=(const FunctionInterfaceData&) = delete;
    ~FunctionInterfaceData();

    ComponentList requestList;
    ComponentList requestControlList;
    std::vector<std::unique_ptr<Request>> requests;  // element k has request number k
    std::unique_ptr<Request> currentRequestLayout;   // none without "CurrentRequestLayout"
    std::vector<std::string> createdSettings;        // deleted, newest first, with the block
    Device* device;                                  // not owned
    RequestCreator* requestCreator;                  // not owned; none: plain requests
    EnumPropertyI<int> requestCount;
    EnumPropertyI<int> captureBufferAlignment;
    ComponentList settingList;
};

class FunctionInterface {
public:
    // Opens the device when needed and binds everything.
    explicit FunctionInterface(Device* device, RequestCreator* requestCreator = nullptr);
    virtual ~FunctionInterface() = default;

    // Makes the requests match the device's request list: destroys those beyond it, appends new ones.
    void updateRequests();

    unsigned int requestCount() const { return static_cast<unsigned int>(data_->requests.size()); }
    Request* getRequest(unsigned int number) const { return data_->requests.at(number).get(); }
    Request* currentRequestLayout() const { return data_->currentRequestLayout.get(); }
    const FunctionInterfaceData& interfaceData() const { return *data_; }
    // Interface objects sharing the block, this one included.
    long referenceCount() const { return data_.use_count(); }
    HOBJ hDrv() const;

private:
    std::unique_ptr<Request> createRequest(int32_t number) const;
    std::shared_ptr<FunctionInterfaceData> data_;
};

}  // namespace kzKESTO::acquire
