/*
 * Owns the library session and keeps a Device object for entries of the device list. The lookups
 * first call refreshDeviceVector, which compares the list's change counter and appends wrappers
 * for new entries. Wrappers sit behind unique_ptr and stay until the destructor, so a Device
 * pointer handed out survives growth of the vector but not the manager.
 */
#include "tools/common/DeviceManager.h"

#include <stdexcept>

#include "platform/devhub/devhub.h"
#include "tools/common/Exceptions.h"

namespace kzKESTO::acquire {

DeviceManager::DeviceManager() {
    // A failed init leaves no session, so there is nothing to close.
    if (const int32_t rc = devhubInit(&deviceListHandle_))
        throwForErrorCode("kzKESTO::acquire::DeviceManager::DeviceManager", __LINE__, rc, INVALID_ID);
}

DeviceManager::~DeviceManager() {
    devices_.clear();
    devhubClose();
}

// Leaves devices_ untouched; the next lookup picks up new entries through the change counter.
void DeviceManager::updateDeviceList() const {
    if (const int32_t rc = devhubUpdateDeviceList(0, 0))
        throwForErrorCode("kzKESTO::acquire::DeviceManager::updateDeviceList", __LINE__, rc, INVALID_ID);
}

uint32_t DeviceManager::deviceListChangedCounter() const {
    return ComponentAccess(deviceListHandle_).changedCounter();
}

bool DeviceManager::refreshDeviceVector() {
    const uint32_t counter = deviceListChangedCounter();
    if (counter == lastChangedCounter_)
        return false;
    lastChangedCounter_ = counter;
    // A failed count adds nothing; the vector grows at the next change of the list.
    uint32_t count = 0;
    if (devhubDeviceCount(&count) != 0)
        count = 0;
    if (count <= devices_.size())
        return false;
    // With 2 wrappers and a count of 4, indices 2 and 3 are asked for; "*" matches any serial.
    for (uint32_t i = static_cast<uint32_t>(devices_.size()); i < count; ++i) {
        HOBJ h = INVALID_ID;
        devhubFindDevice(&h, dmdsmSerial, "*", static_cast<int32_t>(i), '*');
        if (h != INVALID_ID)
            devices_.push_back(std::make_unique<Device>(h));
    }
    return true;
}

unsigned int DeviceManager::deviceCount() {
    refreshDeviceVector();
    return static_cast<unsigned int>(devices_.size());
}

Device* DeviceManager::getDevice(unsigned int index) {
    refreshDeviceVector();
    // An index past the end raises std::out_of_range.
    return devices_.at(index).get();
}

Device* DeviceManager::findDevice(TDeviceSearchMode mode, const std::string& text, unsigned int index,
                                  char wildcard) {
    refreshDeviceVector();
    HOBJ h = INVALID_ID;
    if (devhubFindDevice(&h, mode, text.c_str(), static_cast<int32_t>(index), wildcard) != 0)
        return nullptr;
    // Maps the library's handle back to the wrapper owned here.
    for (const auto& device : devices_)
        if (device->hDev() == h)
            return device.get();
    return nullptr;
}

}  // namespace kzKESTO::acquire
