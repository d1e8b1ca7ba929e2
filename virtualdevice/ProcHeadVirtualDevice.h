#pragma once

#include "driver/CProcHead.h"

#include <string>
#include <vector>

namespace kz {

// One request of a virtual camera: the request with its "UserData" request property (position 10 of its
// "Info" list), which carries the strings the camera attaches to each image.
//
// Threads: as the request; SetUserData and SetBufferPart run on the completion thread before the request
// moves on, UpdateRequestProperties on the worker thread after it came back.
class ProcHeadVirtualDevice : public CProcHead {
public:
    static constexpr int kInfoUserData = 10;

    // Binds "UserData"; -1 when the driver registered none. A store error raises.
    ProcHeadVirtualDevice(int listHandle, CDriver& driver);

    // The base publication, then every user-data string as one value of "UserData".
    void UpdateRequestProperties() override;
    void SetUserData(std::vector<std::string> userData) { m_userData = std::move(userData); }
    const std::vector<std::string>& GetUserData() const { return m_userData; }
    // Publishes buffer part 1 or 2 (the device's second and third parts); part 0 and parts at or above
    // the request's part count change nothing.
    void SetBufferPart(unsigned part, const BufferPartDescription& description);
    int GetUserDataHandle() const { return m_userDataHandle; }

private:
    std::vector<std::string> m_userData;
    int m_userDataHandle = -1;
};

}  // namespace kz
