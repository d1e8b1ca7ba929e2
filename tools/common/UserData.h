#pragma once
#include "tools/common/Component.h"
#include "tools/common/Enums.h"

namespace kzKESTO::acquire {

// The user-data list of a device, bound when the device object is made. Devices without a "UserData" list
// have user data that is not valid.
class UserData {
public:
    explicit UserData(HOBJ device);

    bool isValid() const { return valid_; }
    HOBJ deviceHandle() const { return deviceHandle_; }
    // Its search base is the "Entries" list once the binding succeeded.
    const ComponentLocator& locator() const { return locator_; }

    EnumPropertyI<TUserDataReconnectBehaviour> reconnectBehaviour;
    EnumPropertyI<int> memoryAvailable_bytes;
    EnumPropertyI<int> memoryConsumed_bytes;

private:
    bool valid_ = false;
    HOBJ deviceHandle_;
    ComponentLocator locator_;
};

}  // namespace kzKESTO::acquire
