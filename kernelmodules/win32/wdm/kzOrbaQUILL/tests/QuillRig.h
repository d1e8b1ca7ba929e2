/*
 * Builds and tears down the whole simulated setup for one test and wraps the driver's requests in
 * short calls. The constructor prepares a simulation root, plugs a camera into the bus, installs
 * the driver, rescans, and then looks up the device's instance and interface path; open() uses
 * that path, and the static helpers work on the file it returns. The bus and the kernel are
 * process-wide singletons, so the destructor has to undo the setup before the next rig is made.
 * Helpers that return std::int32_t give the status left in the Overlapped, while the Win32 error
 * is a separate value.
 */
#pragma once

// A simulated camera on the bus with the driver bound to it, reached through the user-mode device API.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kernelmodules/win32/wdm/kzOrbaQUILL/QuillIoctl.h"
#include "platform/hardware/QuillCamera.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Kernel.h"
#include "platform/win32/DeviceIo.h"
#include "KzTestPaths.h"

namespace quilltest {

namespace kk = kz::kernel;
namespace sim = kz::sim;

// Page-aligned memory for DMA buffers; whole pages, as the device writes whole chunks.
class PageBuffer {
public:
    // Rounds up to a multiple of 4096, which aligned_alloc also expects of the size: 5000 + 4095 =
    // 9095, masked to 8192, while 8192 stays 8192.
    explicit PageBuffer(std::size_t bytes) : size_((bytes + 4095) & ~std::size_t{4095}) {
        data_ = static_cast<std::uint8_t*>(std::aligned_alloc(4096, size_));
        std::memset(data_, 0, size_);
    }
    ~PageBuffer() { std::free(data_); }
    // A copy would free the same memory twice.
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uint64_t address() const { return reinterpret_cast<std::uintptr_t>(data_); }

private:
    std::uint8_t* data_;
    std::size_t size_;
};

// Reads big-endian: bytes 12 34 56 78 (hex) give 0x12345678. The bytes are widened to unsigned
// first, so that a top byte of 0x80 or more is not shifted into the sign of an int.
inline std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return std::uint64_t{be32(p)} << 32 | be32(p + 4); }

// Carries both outcomes of a wait, the Win32 error of the call and the status in the Overlapped,
// along with the record as the driver left it.
struct WaitResult {
    std::uint32_t error = 0;
    std::int32_t status = 0;
    quill::KernelBufferRecord record{};
};

class QuillRig {
public:
    // keepRoot: the simulation root is left for another process of the same test.
    explicit QuillRig(const sim::QuillCameraConfig& config = {}, std::filesystem::path root = {})
        : ownsRoot_(root.empty()) {
        // Process id plus counter gives each rig of a run its own directory, such as
        // kzsim-quill-1234-0 and then kzsim-quill-1234-1. A root passed in is used as it is and is
        // left in place by the destructor.
        if (root.empty()) {
            static int counter = 0;
            root = std::filesystem::temp_directory_path() /
                   ("kzsim-quill-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        }
        root_ = root;
        ::setenv(sim::kSimulationRootVariable, root_.c_str(), 1);
        camera = std::make_shared<sim::QuillCamera>(config);
        sim::PciBus::instance().plugIn(camera);
        kk::DriverPackage package{quill::kServiceName, KZ_QUILL_DRIVER_PATH,
                                  {quill::kHardwareIds[0], quill::kHardwareIds[1]}};
        kernel().installDriver(package);
        kernel().rescan();
        // Finds the node by the camera's first hardware id, passing over nodes marked as removed.
        // If several match, the last one wins; if none does, instanceId stays empty.
        for (const auto& node : kernel().deviceNodes()) {
            if (!node.removed && node.hardwareIds.front() == camera->hardwareIds().front()) instanceId = node.instanceId;
        }
        const auto paths = kernel().interfacePaths(quill::kDeviceInterfaceGuid, instanceId, true);
        // A device that did not start leaves path empty instead of failing here, so that tests can
        // examine the failure themselves.
        if (!paths.empty()) path = paths.front();
    }

    ~QuillRig() {
        // Same order as a real removal: the device leaves the bus, the kernel notices on the
        // rescan, and only then does it shut down. The files go last.
        sim::PciBus::instance().pullOut(camera);
        kernel().rescan();
        kernel().shutdown();
        if (ownsRoot_) {
            // The error_code overload keeps a failed cleanup from throwing out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
        }
    }

    static kk::Kernel& kernel() { return kk::Kernel::instance(); }

    win32::DeviceFile open(bool overlapped = false) const {
        std::uint32_t error = 0;
        win32::DeviceFile file = win32::DeviceFile::open(path, overlapped, &error);
        // Throws instead of returning an invalid file, so a test stops at the open and shows the
        // error code.
        if (!file.valid()) throw std::runtime_error("open failed: " + std::to_string(error));
        return file;
    }

    static std::uint32_t get32(win32::DeviceFile& file, std::uint32_t code, std::uint32_t* error = nullptr,
                               std::uint32_t size = 4, std::uint32_t* returned = nullptr) {
        // Zeroed, so a request that writes nothing yields 0. The size argument may be smaller or
        // larger than 4 to try the driver's length checks, but not above the 8 bytes here.
        std::uint8_t out[8] = {};
        const std::uint32_t e = file.control(code, nullptr, 0, out, size, returned);
        if (error) *error = e;
        std::uint32_t v;
        std::memcpy(&v, out, 4);
        return v;
    }

    static std::uint32_t writeRegister(win32::DeviceFile& file, std::uint32_t offset, std::uint32_t value) {
        std::uint32_t written = 0;
        return file.writeAt(&value, 4, offset, &written);
    }

    static std::uint32_t readRegister(win32::DeviceFile& file, std::uint32_t offset) {
        std::uint32_t value = 0, read = 0;
        // The error is dropped; a read that transfers nothing shows up as 0.
        file.readAt(&value, 4, offset, &read);
        return value;
    }

    static std::int32_t queue(win32::DeviceFile& file, std::uint64_t address, std::uint32_t length,
                              std::uint32_t* error = nullptr) {
        // The record goes in the output buffer argument and the input stays empty; wait(),
        // cancel() and resetDma() pass their data the same way.
        quill::KernelBufferRecord record{};
        record.userAddress = address;
        record.length = length;
        win32::Overlapped overlapped;
        std::uint32_t returned = 0;
        const std::uint32_t e =
            file.control(quill::IOCTL_FPGAUIO_QUEUE_BUFFER, nullptr, 0, &record, sizeof record, &returned, &overlapped);
        if (error) *error = e;
        return overlapped.status();
    }

    static WaitResult wait(win32::DeviceFile& file, std::uint64_t address, std::int32_t timeoutMs = 0) {
        WaitResult result;
        result.record.userAddress = address;
        // Length and result sequence start with recognisable values, so a test can tell whether
        // the driver filled them in.
        result.record.length = 0x0BADCAFE;
        result.record.timeoutMs = timeoutMs;
        result.record.resultSequence = 0xDEADBEEF;
        win32::Overlapped overlapped;
        std::uint32_t returned = 0;
        result.error = file.control(quill::IOCTL_FPGAUIO_WAIT_BUFFER, nullptr, 0, &result.record,
                                    sizeof result.record, &returned, &overlapped);
        result.status = overlapped.status();
        return result;
    }

    static std::int32_t cancel(win32::DeviceFile& file, std::uint64_t address) {
        win32::Overlapped overlapped;
        std::uint32_t returned = 0;
        file.control(quill::IOCTL_FPGAUIO_CANCEL_BUFFER, nullptr, 0, &address, sizeof address, &returned, &overlapped);
        return overlapped.status();
    }

    static std::int32_t resetDma(win32::DeviceFile& file) {
        std::uint32_t zero = 0, returned = 0;
        win32::Overlapped overlapped;
        file.control(quill::IOCTL_FPGAUIO_RESET_DMA, nullptr, 0, &zero, sizeof zero, &returned, &overlapped);
        return overlapped.status();
    }

    static std::int32_t setEvent(win32::DeviceFile& file, std::uint32_t code, std::uint64_t handle,
                                 std::uint32_t length = 8) {
        win32::Overlapped overlapped;
        std::uint32_t returned = 0;
        // Here the handle is the input buffer and there is no output. A length other than 8 tries
        // the size check, but it must not exceed the handle's 8 bytes.
        file.control(code, &handle, length, nullptr, 0, &returned, &overlapped);
        return overlapped.status();
    }

    std::shared_ptr<sim::QuillCamera> camera;
    std::string instanceId;
    std::string path;

private:
    // Decided from the constructor's argument before a default root is filled in.
    bool ownsRoot_;
    std::filesystem::path root_;
};

}  // namespace quilltest
