#pragma once
// The tools' entry to the device manager library: one session from construction to destruction, and one
// Device object per device the library reported.
//
// The vector only grows: a device that disappears keeps its object (its "State" tells), and the object at
// index i stays the same for the manager's life, so callers may hold Device pointers across refreshes.
// Not thread-safe; a thread that needs the library for one operation makes a DeviceManager of its own.
#include <memory>
#include <string>
#include <vector>

#include "platform/devhub/devhub.h"
#include "tools/common/Device.h"

namespace kzKESTO::acquire {

// Search modes: the device manager's TDeviceSearchMode (dmdsmSerial, dmdsmFamily, dmdsmProduct).
using ::TDeviceSearchMode;

class DeviceManager {
public:
    DeviceManager();
    DeviceManager(const DeviceManager&) = delete;
    DeviceManager& operator=(const DeviceManager&) = delete;
    virtual ~DeviceManager();

    void updateDeviceList() const;
    // Adds the devices the library reported since the last change of its list; true when some were added.
    bool refreshDeviceVector();
    unsigned int deviceCount();
    // Raises std::out_of_range for an index at or beyond the count.
    Device* getDevice(unsigned int index);
    Device* operator[](unsigned int index) { return getDevice(index); }
    // The held object of the device the library finds; none when it finds none.
    Device* findDevice(TDeviceSearchMode mode, const std::string& text, unsigned int index = 0,
                       char wildcard = '*');
    uint32_t deviceListChangedCounter() const;
    HOBJ deviceListHandle() const { return deviceListHandle_; }

private:
    HOBJ deviceListHandle_ = INVALID_ID;
    std::vector<std::unique_ptr<Device>> devices_;
    uint32_t lastChangedCounter_ = 0;
};

}  // namespace kzKESTO::acquire
