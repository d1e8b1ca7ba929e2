#pragma once

// Shared by the kernel stand-in's own sources only.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/hardware/PciFunction.h"
#include "platform/kernel/Framework.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/Wdm.h"

namespace kz::kernel {

struct LoadedDriver;

class Driver {
public:
    explicit Driver(const DriverConfig& config, LoadedDriver* owner) : config_(config), owner_(owner) {}
    const DriverConfig& config() const { return config_; }
    LoadedDriver* owner() const { return owner_; }

private:
    DriverConfig config_;
    LoadedDriver* owner_;
};

struct DriverObject {
    LoadedDriver* owner = nullptr;
    DriverDispatch majorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
    DriverUnload unload = nullptr;
};

struct LoadedDriver {
    DriverPackage package;
    void* module = nullptr;
    std::unique_ptr<Driver> driver;  // framework drivers
    DriverObject object;             // stays at this address while loaded
    bool started = false;            // a driver without hardware ids, started by name
};

struct Mdl {
    std::uint8_t* virtualAddress;
    std::uint32_t length;
    std::uint8_t* pageStart;
    std::size_t pageBytes;
    bool locked = false;
    std::uint64_t busAddress = 0;
    Mdl* next = nullptr;  // the chain of an I/O request
    bool mapped = false;  // locked, or built over non-paged memory
};

// Opens "\\.\NAME" through the link "\DosDevices\NAME". STATUS_OBJECT_NAME_NOT_FOUND without one.
NTSTATUS openLinkedDevice(const std::string& name, std::uint32_t processId, std::unique_ptr<FileHandle>& out);
// The network layer's part of a driver start: registered filters attach to the plugged adapters.
void ndisDriverStarted(DriverObject* driver);
// The network layer's control device of a driver (both interface versions): the device, its link and its
// dispatch table; the handle goes to ndisDeregisterDeviceEx.
NTSTATUS registerNetworkControlDevice(DriverObject* driver, const char* deviceName, const char* symbolicName,
                                      const DriverDispatch* majorFunctions, std::uint32_t extensionSize,
                                      DeviceObject** device, void** deviceHandle);
// Device objects of this driver that are not gone yet.
std::size_t driverDevices(const DriverObject* driver);

struct InterfaceRecord {
    Guid interfaceClass;
    std::string path;
    bool enabled = false;
};

struct DeviceNode final : sim::InterruptSink {
    enum class State { Unbound, Started, Sleeping, SurpriseRemoved, Failed, Disabled };

    std::shared_ptr<sim::PciFunction> hardware;
    std::string instanceId;
    std::vector<std::string> hardwareIds;
    LoadedDriver* driver = nullptr;
    std::unique_ptr<Device> device;
    ResourceList raw, translated;
    State state = State::Unbound;
    NTSTATUS problem = STATUS_SUCCESS;
    bool goneFromBus = false;
    std::vector<InterfaceRecord> interfaces;
    std::atomic<std::size_t> openFiles{0};
    std::mutex interruptLock;  // held while service routines run

    void signal(unsigned message) override;
};

// Framework internals reached from the objects' own sources.
void queueDpc(Interrupt* interrupt);
void flushDpcs(Device* device);
void attachDevice(DeviceNode* node, std::unique_ptr<Device> device);
const KernelOptions& kernelOptions();
void countInterrupt(bool claimed);

}  // namespace kz::kernel
