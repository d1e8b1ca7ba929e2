#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/kernel/Guid.h"
#include "platform/kernel/NtStatus.h"
#include "platform/kernel/Sync.h"

// The driver framework subset: drivers, devices with a typed context, queues, requests, file objects,
// interrupts with DPCs, resources and register mappings. Objects are created by the framework and owned by their
// parent (a device owns its queues, interrupts and DMA objects); drivers hold plain pointers to them.

namespace kz::kernel {

class Driver;
class Device;
class DeviceInit;
class Queue;
class Request;
class FileObject;
class Interrupt;
struct DeviceNode;

// ---- drivers ----
struct DriverObject;  // handed to a driver's entry point
using DeviceAddCallback = NTSTATUS (*)(Driver* driver, DeviceInit* init);
using DriverCleanupCallback = void (*)(Driver* driver);
struct DriverConfig {
    DeviceAddCallback deviceAdd = nullptr;
    DriverCleanupCallback cleanup = nullptr;
};
NTSTATUS driverCreate(DriverObject* object, const char* registryPath, const DriverConfig& config, Driver** out);
// The symbol every driver module exports.
using DriverEntryFunction = NTSTATUS (*)(DriverObject* object, const char* registryPath);
inline constexpr const char* kDriverEntrySymbol = "DriverEntry";

// ---- resources ----
struct ResourceDescriptor {
    enum class Type { Memory, Interrupt };
    Type type = Type::Memory;
    std::uint64_t start = 0;   // memory: physical address
    std::uint64_t length = 0;  // memory: bytes
    bool messageSignalled = false;
    unsigned messageNumber = 0;  // interrupt: message (0 for a line interrupt)
};
class ResourceList {
public:
    std::size_t count() const { return descriptors_.size(); }
    const ResourceDescriptor* descriptor(std::size_t index) const {
        return index < descriptors_.size() ? &descriptors_[index] : nullptr;
    }
    std::vector<ResourceDescriptor> descriptors_;
};

// A mapped register range; reads and writes reach the device.
class IoMapping;
std::uint32_t readRegister32(IoMapping* mapping, std::uint64_t offset);
std::uint64_t readRegister64(IoMapping* mapping, std::uint64_t offset);
void writeRegister32(IoMapping* mapping, std::uint64_t offset, std::uint32_t value);
enum class CacheType { NonCached };
// Classic mapping; null when nothing answers at that address.
IoMapping* mapIoSpace(std::uint64_t physicalAddress, std::uint64_t length, CacheType cache);
// The extended mapping routine, null when this system has none (KernelOptions::extendedMapping).
using MapIoSpaceExRoutine = IoMapping* (*)(std::uint64_t physicalAddress, std::uint64_t length,
                                            std::uint32_t protect);
MapIoSpaceExRoutine systemMapIoSpaceEx();
inline constexpr std::uint32_t PAGE_READWRITE_NOCACHE = 0x204;
void unmapIoSpace(IoMapping* mapping);

// ---- devices ----
enum class IoType { Buffered, Direct };
enum class PowerState { D0, D1, D2, D3, D3Final };
struct PnpPowerCallbacks {
    NTSTATUS (*prepareHardware)(Device*, const ResourceList* raw, const ResourceList* translated) = nullptr;
    NTSTATUS (*releaseHardware)(Device*, const ResourceList* translated) = nullptr;
    NTSTATUS (*d0Entry)(Device*, PowerState previous) = nullptr;
    NTSTATUS (*d0Exit)(Device*, PowerState target) = nullptr;
    void (*surpriseRemoval)(Device*) = nullptr;
    void (*selfManagedIoCleanup)(Device*) = nullptr;
    NTSTATUS (*selfManagedIoSuspend)(Device*) = nullptr;
};
struct FileObjectCallbacks {
    void (*create)(Device*, Request*, FileObject*) = nullptr;
    void (*close)(FileObject*) = nullptr;
    void (*cleanup)(FileObject*) = nullptr;
    bool autoForwardCleanupClose = true;
};

class DeviceInit {
public:
    void setIoType(IoType type) { ioType_ = type; }
    void setPnpPowerCallbacks(const PnpPowerCallbacks& callbacks) { pnp_ = callbacks; }
    void setFileObjectCallbacks(const FileObjectCallbacks& callbacks) { files_ = callbacks; }

    // Framework internals.
    DeviceNode* node_ = nullptr;
    Driver* driver_ = nullptr;
    IoType ioType_ = IoType::Buffered;
    PnpPowerCallbacks pnp_;
    FileObjectCallbacks files_;
    Device* created_ = nullptr;
};

enum class DeviceProperty { BusNumber, Address };
// The standard bus interface of the PCI bus driver.
struct BusInterfaceStandard {
    std::uint16_t size = 0;
    std::uint16_t version = 0;
    void* context = nullptr;
    void (*interfaceReference)(void* context) = nullptr;
    void (*interfaceDereference)(void* context) = nullptr;
    std::uint32_t (*getBusData)(void* context, std::uint32_t dataType, void* buffer, std::uint32_t offset,
                                std::uint32_t length) = nullptr;
};
inline constexpr std::uint32_t PCI_WHICHSPACE_CONFIG = 0;
enum class RequestType { Read, Write, DeviceControl };

class Device {
public:
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Creates the device with a value-initialised context of type T.
    template <class T>
    static NTSTATUS create(DeviceInit* init, Device** out) {
        return createWithContext(init, std::make_unique<Context<T>>(), out);
    }
    // The context of type T, or null when the device carries another type.
    template <class T>
    T* context() {
        auto* typed = dynamic_cast<Context<T>*>(context_.get());
        return typed ? &typed->value : nullptr;
    }

    NTSTATUS createDeviceInterface(const Guid& interfaceClass, const char* referenceString);
    void setAlignmentRequirement(std::uint32_t mask) { alignmentMask_ = mask; }
    std::uint32_t alignmentRequirement() const { return alignmentMask_; }
    NTSTATUS queryProperty(DeviceProperty property, void* buffer, std::uint32_t length,
                           std::uint32_t* resultLength);
    // A query-interface request sent to the top of the device's stack, answered by the bus driver.
    NTSTATUS queryInterface(const Guid& type, std::uint16_t size, std::uint16_t version, void* interface);
    NTSTATUS configureRequestDispatching(Queue* queue, RequestType type);
    Driver* driver() const { return driver_; }
    // A zero-initialised block of device state that outlives this process (it lives under the simulation
    // root, per device instance and name), as state kept by the one kernel of a machine would. Released
    // with the device; other processes see its contents at once.
    NTSTATUS openPersistentState(const char* name, std::size_t size, void** block);

    // Framework internals.
    struct ContextBase {
        virtual ~ContextBase() = default;
    };
    template <class T>
    struct Context final : ContextBase {
        T value{};
    };
    DeviceNode* node() const { return node_; }
    const PnpPowerCallbacks& pnp() const { return pnp_; }
    const FileObjectCallbacks& files() const { return files_; }
    Queue* queueFor(RequestType type) const;
    std::vector<std::unique_ptr<Interrupt>> interrupts_;
    std::vector<std::unique_ptr<Queue>> queues_;
    std::vector<std::shared_ptr<void>> children_;  // DMA objects, released with the device
    std::mutex childrenMutex_;

private:
    Device() = default;
    static NTSTATUS createWithContext(DeviceInit* init, std::unique_ptr<ContextBase> context, Device** out);
    DeviceNode* node_ = nullptr;
    Driver* driver_ = nullptr;
    IoType ioType_ = IoType::Buffered;
    PnpPowerCallbacks pnp_;
    FileObjectCallbacks files_;
    std::unique_ptr<ContextBase> context_;
    std::uint32_t alignmentMask_ = 0;
    Queue* dispatch_[3] = {nullptr, nullptr, nullptr};
};

// ---- queues ----
enum class DispatchType { Sequential, Parallel };
enum class PowerManaged { Default, Yes, No };
enum class ExecutionLevel { Inherit, Passive };
inline constexpr std::uint32_t kStopActionSuspend = 0x1;
inline constexpr std::uint32_t kStopActionPurge = 0x2;
inline constexpr std::uint32_t kStopRequestCancelable = 0x10000000;
struct QueueConfig {
    DispatchType dispatch = DispatchType::Sequential;
    bool defaultQueue = false;
    PowerManaged powerManaged = PowerManaged::Default;
    void (*ioRead)(Queue*, Request*, std::size_t length) = nullptr;
    void (*ioWrite)(Queue*, Request*, std::size_t length) = nullptr;
    void (*ioDeviceControl)(Queue*, Request*, std::size_t outputLength, std::size_t inputLength,
                            std::uint32_t ioControlCode) = nullptr;
    void (*ioStop)(Queue*, Request*, std::uint32_t actionFlags) = nullptr;
};

class Queue {
public:
    static NTSTATUS create(Device* device, const QueueConfig& config, ExecutionLevel level, Queue** out);
    Device* device() const { return device_; }
    // Cancels requests not yet presented and refuses new ones; presented requests get the stop callback with
    // the purge action. Does not wait.
    void purgeNoWait();

    // Framework internals.
    explicit Queue(Device* device, const QueueConfig& config) : device_(device), config_(config) {}
    const QueueConfig& config() const { return config_; }
    // Waits for admission (a sequential queue presents one request at a time; a power-managed queue holds
    // requests while the device is not in D0), then presents in the caller's thread.
    void present(const std::shared_ptr<Request>& request);
    void requestCompleted(Request* request);
    void powerDown();  // stop callbacks with the suspend action; hold new requests
    void powerUp();
    void wake();  // lets requests waiting for admission look again (their file may be cleaned up)
    bool powerManagedQueue() const { return config_.powerManaged != PowerManaged::No; }

private:
    Device* device_;
    QueueConfig config_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool purged_ = false;     // guarded by mutex_
    bool poweredDown_ = false;
    unsigned admissionWaiters_ = 0;  // guarded by mutex_: a completion wakes them only when there are any
    std::vector<std::shared_ptr<Request>> presented_;  // in the driver, not completed: the queue keeps them
};

// ---- requests ----
class Memory {
public:
    Memory(void* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
    void* buffer() const { return buffer_; }
    std::size_t size() const { return size_; }
    NTSTATUS copyFromBuffer(std::size_t destinationOffset, const void* source, std::size_t length);
    NTSTATUS copyToBuffer(std::size_t sourceOffset, void* destination, std::size_t length) const;

private:
    void* buffer_;
    std::size_t size_;
};

// One count of a file object's requests in flight: the owner stays alive while it is held, and `release`
// runs once when it is let go (reset, or destroyed). Move-only; made without an allocation of its own, as
// every register access of a user-mode caller makes one.
class FileHold {
public:
    using Release = void (*)(void* owner);
    FileHold() = default;
    FileHold(std::shared_ptr<void> owner, Release release) : owner_(std::move(owner)), release_(release) {}
    FileHold(FileHold&& other) noexcept : owner_(std::move(other.owner_)), release_(other.release_) {}
    FileHold& operator=(FileHold&& other) noexcept {
        if (this != &other) {
            reset();
            owner_ = std::move(other.owner_);
            release_ = other.release_;
        }
        return *this;
    }
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;
    ~FileHold() { reset(); }

    explicit operator bool() const { return owner_ != nullptr; }
    void reset() {
        if (!owner_) return;
        const std::shared_ptr<void> owner = std::move(owner_);  // alive until its release returned
        release_(owner.get());
    }

private:
    std::shared_ptr<void> owner_;
    Release release_ = nullptr;
};

class Request : public std::enable_shared_from_this<Request> {
public:
    enum class Kind { Create, Read, Write, DeviceControl };
    void complete(NTSTATUS status);
    void completeWithInformation(NTSTATUS status, std::uint64_t information);
    void setInformation(std::uint64_t information) { information_ = information; }
    NTSTATUS retrieveInputBuffer(std::size_t minimumLength, void** buffer, std::size_t* length);
    NTSTATUS retrieveOutputBuffer(std::size_t minimumLength, void** buffer, std::size_t* length);
    NTSTATUS retrieveInputMemory(Memory** memory);
    NTSTATUS retrieveOutputMemory(Memory** memory);
    std::int64_t byteOffset() const { return offset_; }
    std::size_t length() const { return length_; }
    std::uint32_t ioControlCode() const { return code_; }
    ProcessorMode requestorMode() const { return ProcessorMode::User; }
    FileObject* fileObject() const { return file_; }
    Kind kind() const { return kind_; }
    bool isCancelable() const { return false; }
    NTSTATUS unmarkCancelable() { return STATUS_SUCCESS; }
    void stopAcknowledge(bool requeue);

    // Framework internals: filled by the I/O manager.
    Kind kind_ = Kind::Create;
    FileObject* file_ = nullptr;
    Queue* queue_ = nullptr;
    std::int64_t offset_ = 0;
    std::size_t length_ = 0;
    std::uint32_t code_ = 0;
    std::vector<std::uint8_t> systemBuffer_;
    std::size_t inputLength_ = 0;
    void* userOutput_ = nullptr;
    std::size_t outputLength_ = 0;
    bool outputIsSystemBuffer_ = false;
    std::optional<Memory> inputMemory_, outputMemory_;  // made per request: kept in it, not allocated
    std::uint64_t information_ = 0;
    std::mutex mutex_;
    std::condition_variable done_;
    bool completed_ = false;  // guarded by mutex_
    NTSTATUS status_ = STATUS_PENDING;
    bool acknowledged_ = false;
    std::function<void(NTSTATUS, std::uint64_t)> onComplete_;
    FileHold fileHold_;  // keeps the file object until the request completed (let go last)
};

class FileObject {
public:
    Device* device() const { return device_; }
    Device* device_ = nullptr;
    std::uint32_t processId_ = 0;

    // Framework internals. A request enters its driver only while the file is not being cleaned up, and the
    // clean-up waits for the requests already on their way in, so that none reaches the driver after it.
    bool enterDriver();
    void enteredDriver();
    void beginCleanup();  // refuses further entries; returns once none is on its way in
    bool cleaningUp() const { return cleaningUp_.load(); }

private:
    std::mutex gateMutex_;
    std::condition_variable gateChanged_;
    std::atomic<bool> cleaningUp_{false};  // set under gateMutex_
    unsigned entering_ = 0;                // guarded by gateMutex_
};

// ---- interrupts ----
struct InterruptConfig {
    bool (*isr)(Interrupt*, std::uint32_t messageId) = nullptr;
    void (*dpc)(Interrupt*, Device* associated) = nullptr;
    NTSTATUS (*enable)(Interrupt*, Device*) = nullptr;
    NTSTATUS (*disable)(Interrupt*, Device*) = nullptr;
    bool automaticSerialization = false;
    const ResourceDescriptor* raw = nullptr;
    const ResourceDescriptor* translated = nullptr;
};

class Interrupt {
public:
    static NTSTATUS create(Device* device, const InterruptConfig& config, Interrupt** out);
    // Queues the DPC once; false when it is queued already.
    bool queueDpcForIsr();
    Device* device() const { return device_; }

    // Framework internals.
    Interrupt(Device* device, const InterruptConfig& config) : device_(device), config_(config) {}
    const InterruptConfig& config() const { return config_; }
    ResourceDescriptor descriptor_;
    std::atomic<bool> dpcQueued_{false};

private:
    Device* device_;
    InterruptConfig config_;
};

}  // namespace kz::kernel
