#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/Guid.h"
#include "platform/kernel/NtStatus.h"

// The kernel stand-in: one instance per process. It loads driver modules, runs plug and play and power over
// the simulated PCI bus, keeps device interfaces and carries user-mode I/O to the drivers' queues.

namespace kz::kernel {

// What an installation package tells the kernel about a driver.
struct DriverPackage {
    std::string serviceName;
    std::filesystem::path modulePath;
    std::vector<std::string> hardwareIds;  // matched against a device's ids (case-insensitive, exact)
};

struct KernelOptions {
    std::size_t dmaFragmentLength = 0x4000000;       // what the DMA adapter can map at once
    std::size_t scatterGatherElementLength = 0x10000;  // longest contiguous bus run of one element
    bool extendedMapping = true;                      // the extended register mapping routine exists
};

struct DeviceNodeInfo {
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    std::string service;         // bound driver, empty without one
    bool started = false;
    bool disabled = false;
    bool removed = false;        // gone from the bus
    NTSTATUS problem = STATUS_SUCCESS;  // why it did not start
    std::size_t openFiles = 0;
};

struct KernelStats {
    std::uint64_t interrupts = 0;
    std::uint64_t unclaimedInterrupts = 0;
    std::uint64_t dpcs = 0;
};

// Completion of a user-mode request: status and information (bytes transferred).
using IoCompletion = std::function<void(NTSTATUS status, std::uint64_t information)>;

// An open file object on a device, as a user-mode handle holds it. Closing runs the driver's clean-up and
// close callbacks.
class FileHandle {
public:
    virtual ~FileHandle() = default;
    // Each returns the final status, calling `done` before returning, or STATUS_PENDING and calls `done`
    // later from the thread that completes the request.
    virtual NTSTATUS read(void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done) = 0;
    virtual NTSTATUS write(const void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done) = 0;
    virtual NTSTATUS deviceControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                   std::uint32_t outputLength, IoCompletion done) = 0;
    // A read or device control that can be cancelled by its tag (non-zero, chosen by the caller).
    virtual NTSTATUS readTagged(void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done,
                                std::uint64_t tag) {
        (void)tag;
        return read(buffer, length, offset, std::move(done));
    }
    virtual NTSTATUS deviceControlTagged(std::uint32_t code, const void* input, std::uint32_t inputLength,
                                         void* output, std::uint32_t outputLength, IoCompletion done,
                                         std::uint64_t tag) {
        (void)tag;
        return deviceControl(code, input, inputLength, output, outputLength, std::move(done));
    }
    // Cancels the outstanding requests with this tag (0: every one), or only those the calling thread issued.
    virtual void cancel(std::uint64_t tag, bool callingThreadOnly) {
        (void)tag;
        (void)callingThreadOnly;
    }
    // Waits until no request of this handle is outstanding.
    virtual void waitForRequests() {}
    // Runs clean-up; close follows once no request of the handle is outstanding.
    virtual void close() = 0;
};

class Kernel {
public:
    static Kernel& instance();
    virtual ~Kernel() = default;

    virtual KernelOptions& options() = 0;
    virtual void installDriver(const DriverPackage& package) = 0;
    // Starts devices that appeared on the bus and surprise-removes those that left it.
    virtual void rescan() = 0;
    // STATUS_INVALID_DEVICE_STATE while files are open on the device (the removal is vetoed).
    virtual NTSTATUS disableDevice(const std::string& instanceId) = 0;
    virtual NTSTATUS enableDevice(const std::string& instanceId) = 0;
    // System sleep: every started device goes to D3; wake brings them back to D0.
    virtual void sleep() = 0;
    virtual void wake() = 0;
    // Removes every device and unloads every driver (the end of a test).
    virtual void shutdown() = 0;

    virtual std::vector<DeviceNodeInfo> deviceNodes() const = 0;
    // Interface paths of a class; instanceId empty = any device. presentOnly: only enabled interfaces.
    virtual std::vector<std::string> interfacePaths(const Guid& interfaceClass, const std::string& instanceId,
                                                    bool presentOnly) const = 0;
    virtual KernelStats stats() const = 0;

    // Opens an interface path. STATUS_OBJECT_NAME_NOT_FOUND when no present interface has that path.
    // "\\.\NAME" opens the device that the link "\DosDevices\NAME" names.
    virtual NTSTATUS openFile(const std::string& path, std::unique_ptr<FileHandle>& out) = 0;
    // As openFile, with the file object recorded as opened by another process.
    virtual NTSTATUS openFileAs(const std::string& path, std::uint32_t processId,
                                std::unique_ptr<FileHandle>& out) = 0;

    // Drivers whose package names no hardware ids (network drivers): loaded and unloaded by service name.
    // start: STATUS_OBJECT_NAME_NOT_FOUND for an unknown service, else the entry point's status.
    virtual NTSTATUS startDriver(const std::string& serviceName) = 0;
    virtual void stopDriver(const std::string& serviceName) = 0;
};

}  // namespace kz::kernel
