/*
 * Publishes the user-data strings and extra buffer parts of one request: the constructor looks up
 * the "UserData" handle once, and each property update writes the current strings through it.
 */
#include "virtualdevice/ProcHeadVirtualDevice.h"

#include "foundation/Component.h"
#include "foundation/Property.h"

namespace kz {

namespace {

// Accepts -1 as the list and returns it again, so a missing "Info" list passes through the
// constructor's nested lookup.
int entryOrNone(int list, int position) {
    if (list == -1 || !Component(list).isValidHandle())
        return -1;
    const int first = Component(list).firstChild();
    if (first == -1)
        return -1;
    const int entry = Component(first).listEntry(uint16_t(position));
    return Component(entry).isValidHandle() ? entry : -1;
}

}  // namespace

ProcHeadVirtualDevice::ProcHeadVirtualDevice(int listHandle, CDriver& driver)
    : CProcHead(listHandle, driver) {
    m_userDataHandle = entryOrNone(entryOrNone(listHandle, reInfo), kInfoUserData);
}

void ProcHeadVirtualDevice::UpdateRequestProperties() {
    CProcHead::UpdateRequestProperties();
    Property userData(m_userDataHandle);
    // The count is set even for an empty list, as the write below is then skipped.
    userData.setValueCount(int64_t(m_userData.size()));
    if (!m_userData.empty())
        userData.writeStringVector(m_userData, 0);
}

void ProcHeadVirtualDevice::SetBufferPart(unsigned part, const BufferPartDescription& description) {
    if (part == 0)
        return;
    const int parts = GetBufferPartsList();
    const unsigned count = parts == -1 ? 0u : unsigned(Component(parts).childCount());
    if (part >= count)
        return;
    CProcHead::SetBufferPart(part, description, description.geometryFlag != 0);
}

}  // namespace kz
