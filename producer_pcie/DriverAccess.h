#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kernel/Guid.h"
#include "platform/win32/DeviceIo.h"

// The producer's handle of one camera's kernel driver device: found through the driver's device interface,
// opened for overlapped I/O, used for output-style device controls. Failures are logged on the producer's
// log writer and returned as codes; nothing is thrown. Each request waits on its own completion, so
// requests of several threads may share one object. A short lock guards the handle's cell and each request
// holds a use of it, so that Close may run while another thread waits in a request: the driver's clean-up
// runs at once, and the handle goes when that request has returned. Until then the driver's file stays
// open, which vetoes a disable of the device; WaitForClosedHandles waits for that.
namespace kz {

class DriverAccess {
public:
    static constexpr unsigned devicePathChars = 260;

    DriverAccess() = default;
    DriverAccess(const DriverAccess&) = delete;
    DriverAccess& operator=(const DriverAccess&) = delete;
    virtual ~DriverAccess();

    // 0 when open (also when open already), -1 when the device's interface is not found or does not open.
    // The device number is not used to find the device.
    int32_t Open(uint32_t deviceNumber, const std::string& instanceId);
    // Sends code with buffer as the output (for direct-input codes: the driver's input), waits for the
    // completion; 0 or a negative code.
    int32_t IOCtl(uint32_t code, void* buffer, uint32_t size);
    void Close();
    bool isOpen() const;
    // Waits up to timeoutMs until the requests still in flight on closed handles have returned, so that no
    // file of those handles is left; false when one still is.
    bool WaitForClosedHandles(unsigned timeoutMs);

private:
    // The files of this object's handles that exist: the open one, and closed ones still used by a request.
    // Shared with each file's deleter, which may run in a request's thread.
    struct LiveFiles {
        std::mutex lock;
        std::condition_variable gone;
        size_t count = 0;  // guarded by lock
    };

    std::shared_ptr<win32::DeviceFile> file() const;

    mutable std::mutex cellLock_;
    std::shared_ptr<win32::DeviceFile> file_;  // guarded by cellLock_
    const std::shared_ptr<LiveFiles> liveFiles_ = std::make_shared<LiveFiles>();
};

// The first present interface path of the class for the device instance, within pathChars characters
// (terminator included); false, logged, when there is none or it does not fit.
bool GetDevicePath(const kernel::Guid& interfaceClass, const std::string& deviceInstanceId, std::string& path,
                   size_t pathChars);

// The result of a failed request by its Win32 error.
int32_t driverAccessResultOfError(uint32_t error);

}  // namespace kz
