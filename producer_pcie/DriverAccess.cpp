/*
 * Opens a device's driver interface by instance ID, sends it control requests and turns Win32
 * errors into small negative results. The open file is shared: each request holds its own
 * reference, so Close can empty the cell and close the handle while requests are still running. A
 * count of living file objects drops when the last reference goes, which is what
 * WaitForClosedHandles waits for.
 */
#include "producer_pcie/DriverAccess.h"

#include <chrono>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/pcibus/PciDevices.h"
#include "producer_pcie/ExportFrame.h"

namespace kz {

namespace {

// Errors as the completion reports them; the two status rows also match their Win32 forms.
constexpr uint32_t errorWaitNoChildren = 128;
constexpr uint32_t errorWaitTimeout = 258;
constexpr uint32_t statusAccessViolation = 0xC0000005;
constexpr uint32_t statusInvalidParameter = 0xC000000D;

}  // namespace

int32_t driverAccessResultOfError(uint32_t error) {
    switch (error) {
        case win32::error::success:
            return 0;
        case win32::error::badCommand:
            return -19;
        case errorWaitNoChildren:
            return -4;
        case errorWaitTimeout:
            return -138;
        case statusAccessViolation:
        case win32::error::noAccess:
            return -14;
        case statusInvalidParameter:
        case win32::error::invalidParameter:
            return -2;
        default:
            // Unlisted errors share -1 with the failures IOCtl finds before it reaches the driver.
            return -1;
    }
}

DriverAccess::~DriverAccess() {
    Close();
}

bool DriverAccess::isOpen() const {
    return file() != nullptr;
}

std::shared_ptr<win32::DeviceFile> DriverAccess::file() const {
    std::lock_guard guard(cellLock_);
    return file_;
}

int32_t DriverAccess::Open(uint32_t, const std::string& instanceId) {
    // With a file already open the call succeeds without looking at the instance ID.
    if (isOpen()) {
        return 0;
    }
    std::string path;
    if (!GetDevicePath(quill::kDeviceInterfaceGuid, instanceId, path, devicePathChars)) {
        producerLog().logError("%s(%d): Failed to find device with ID %s.\n", "kz::DriverAccess::Open",
                               __LINE__, instanceId.c_str());
        return -1;
    }
    uint32_t error = 0;
    win32::DeviceFile file = win32::DeviceFile::open(path, true, &error);
    if (!file.valid()) {
        producerLog().logError("%s(%d): Failed to open device %s. Error %d.\n", "kz::DriverAccess::Open",
                               __LINE__, (path + ".\n").c_str(), static_cast<int>(error));
        return -1;
    }
    {
        // Counted before the shared pointer exists, so that its deleter always has an increment to
        // take back.
        std::lock_guard counted(liveFiles_->lock);
        ++liveFiles_->count;
    }
    // The deleter keeps its own copy of liveFiles_ because a request's reference may be the last
    // one and go after Close.
    std::shared_ptr<win32::DeviceFile> opened(
        new win32::DeviceFile(std::move(file)), [live = liveFiles_](win32::DeviceFile* gone) {
            delete gone;
            std::lock_guard counted(live->lock);
            --live->count;
            live->gone.notify_all();
        });
    std::lock_guard guard(cellLock_);
    // Two threads can both pass the check at the top; the later one keeps the stored file. Its own
    // is deleted on return, after the guard, since it was declared earlier.
    if (!file_) {
        file_ = std::move(opened);
    }
    return 0;
}

int32_t DriverAccess::IOCtl(uint32_t code, void* buffer, uint32_t size) {
    const std::shared_ptr<win32::DeviceFile> file = this->file();
    if (!file || !file->valid()) {
        producerLog().logError("%s(%d): Handle is not valid.\n", "kz::DriverAccess::IOCtl", __LINE__);
        return -1;
    }
    if (size == 0) {
        producerLog().logError("%s(%d): inSize (%d) is not valid.\n", "kz::DriverAccess::IOCtl", __LINE__,
                               static_cast<int>(size));
        return -1;
    }
    win32::Overlapped overlapped(win32::createEvent(true, false));
    uint32_t returned = 0;
    uint32_t error = file->control(code, nullptr, 0, buffer, size, &returned, &overlapped);
    // Pending is not a failure: the call blocks until the request completes, because the
    // overlapped structure lives on this stack frame and the buffer belongs to the caller.
    if (error == win32::error::ioPending) {
        error = win32::DeviceFile::overlappedResult(overlapped, &returned, true);
    }
    return driverAccessResultOfError(error);
}

void DriverAccess::Close() {
    std::shared_ptr<win32::DeviceFile> file;
    {
        std::lock_guard guard(cellLock_);
        // Once moved out, new requests find no file, and a second Close does nothing.
        file = std::move(file_);
    }
    if (file) {
        // Closed explicitly, since references held by running requests would otherwise keep the
        // handle open.
        file->closeHandle();
    }
}

bool DriverAccess::WaitForClosedHandles(unsigned timeoutMs) {
    // A file still in the cell is allowed to remain. After Close with two requests running, the
    // limit is 0 and the wait lasts until both let go; false means the time ran out first.
    const size_t open = isOpen() ? 1 : 0;
    std::unique_lock counted(liveFiles_->lock);
    return liveFiles_->gone.wait_for(counted, std::chrono::milliseconds(timeoutMs),
                                     [&] { return liveFiles_->count <= open; });
}

bool GetDevicePath(const kernel::Guid& interfaceClass, const std::string& deviceInstanceId, std::string& path,
                   size_t pathChars) {
    const std::vector<std::string> paths =
        pcibus::deviceInterfacePaths(interfaceClass, deviceInstanceId, true);
    if (deviceInstanceId.empty() || paths.empty()) {
        producerLog().logError("%s(%d): No active device interfaces found. Is the driver loaded?\n",
                               "kz::GetDevicePath", __LINE__);
        return false;
    }
    // Leaves room for a terminator: with pathChars 10, a path of 9 characters fits and one of 10
    // is refused.
    if (paths.front().size() >= pathChars) {
        producerLog().logError("%s(%d): StringCchCopy failed with HRESULT 0x%x.\n", "kz::GetDevicePath",
                               __LINE__, 0x8007007Au);
        return false;
    }
    // The first interface found is used; on failure the caller's path stays unchanged.
    path = paths.front();
    return true;
}

}  // namespace kz
