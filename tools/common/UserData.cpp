/*
 * Binds a device's user-data members if the device has such a list, and otherwise leaves the
 * object invalid with its members unbound.
 */
#include "tools/common/UserData.h"

namespace kzKESTO::acquire {

UserData::UserData(HOBJ device) : deviceHandle_(device), locator_(device) {
    const HOBJ list = locator_.findComponent("UserData");
    if (list == INVALID_ID)
        return;
    if ((Component(list).type() & ctList) == 0)
        return;
    locator_.bindSearchBase(device, "UserData");
    locator_.bindComponent(reconnectBehaviour, "ReconnectBehaviour");
    locator_.bindComponent(memoryAvailable_bytes, "MemoryAvailable_bytes");
    locator_.bindComponent(memoryConsumed_bytes, "MemoryConsumed_bytes");
    // Moved only after the three members are bound, since their names are looked up in UserData
    // itself.
    locator_.bindSearchBase(device, "UserData/Entries");
    valid_ = true;
}

}  // namespace kzKESTO::acquire
