/*
 * Requests, queues, files, interrupts and register mappings of the driver framework are carried
 * out here against simulated PCI hardware. A request enters through Queue::present, which waits
 * for admission, lists the request as in the driver and calls the driver's callback; completing it
 * copies buffered output back, reports the result and takes it off the queue, which may admit the
 * next one. A file's clean-up closes a gate that present passes through, so that no request slips
 * in behind it. A device owns its queues, interrupts and child objects, and driver callbacks run
 * with the queue's lock released.
 */
#include "platform/kernel/Framework.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/hardware/PciFunction.h"
#include "platform/hardware/SimulationRoot.h"
#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"

namespace kz::kernel {

// ---- drivers ----
NTSTATUS driverCreate(DriverObject* object, const char*, const DriverConfig& config, Driver** out) {
    // The loader's owner record must be there first, since it keeps the driver; a second
    // successful call would replace the driver and leave earlier pointers to it dangling.
    if (!object || !object->owner || !config.deviceAdd) return STATUS_INVALID_PARAMETER;
    object->owner->driver = std::make_unique<Driver>(config, object->owner);
    if (out) *out = object->owner->driver.get();
    return STATUS_SUCCESS;
}

// ---- register mappings ----
class IoMapping {
public:
    // Shared ownership keeps the simulated function alive for as long as a mapping refers to it.
    std::shared_ptr<sim::PciFunction> function;
    std::uint64_t offset;  // within the function's register window
    std::uint64_t length;
};

IoMapping* mapIoSpace(std::uint64_t physicalAddress, std::uint64_t length, CacheType) {
    if (faultHit(FaultPoint::MapIoSpace, nullptr) || length == 0) return nullptr;
    auto function = sim::PciBus::instance().functionAtAddress(physicalAddress, length);
    if (!function) return nullptr;
    // The offset is taken from the start of the register window: address 0xF0001000 in a window at
    // 0xF0000000 gives 0x1000, to which each register access adds its own offset.
    return new IoMapping{function, physicalAddress - function->registerWindowAddress(), length};  // unmapIoSpace
}

namespace {
IoMapping* mapIoSpaceEx(std::uint64_t physicalAddress, std::uint64_t length, std::uint32_t) {
    return mapIoSpace(physicalAddress, length, CacheType::NonCached);
}
}  // namespace

// Null tells the driver that the extended routine does not exist on this system, so it has to fall
// back to mapIoSpace.
MapIoSpaceExRoutine systemMapIoSpaceEx() { return kernelOptions().extendedMapping ? &mapIoSpaceEx : nullptr; }

void unmapIoSpace(IoMapping* mapping) { delete mapping; }

std::uint32_t readRegister32(IoMapping* m, std::uint64_t offset) {
    return static_cast<std::uint32_t>(m->function->readRegister(m->offset + offset, sim::AccessWidth::Bits32));
}
std::uint64_t readRegister64(IoMapping* m, std::uint64_t offset) {
    return m->function->readRegister(m->offset + offset, sim::AccessWidth::Bits64);
}
void writeRegister32(IoMapping* m, std::uint64_t offset, std::uint32_t value) {
    m->function->writeRegister(m->offset + offset, value, sim::AccessWidth::Bits32);
}

// ---- devices ----
Device::~Device() {
    // Children first: interrupts and queues refer to the device, DMA objects to the enabler.
    interrupts_.clear();
    // Queues go before the lock is taken; the children then go newest first, so a common buffer or
    // transaction is destroyed before the enabler it was made from.
    queues_.clear();
    std::lock_guard lock(childrenMutex_);
    while (!children_.empty()) children_.pop_back();
}

NTSTATUS Device::createWithContext(DeviceInit* init, std::unique_ptr<ContextBase> context, Device** out) {
    // One init makes one device: created_ marks it as used, and a second attempt is refused.
    if (!init || !init->node_ || init->created_) return STATUS_INVALID_PARAMETER;
    std::unique_ptr<Device> device(new Device());
    device->node_ = init->node_;
    device->driver_ = init->driver_;
    device->ioType_ = init->ioType_;
    device->pnp_ = init->pnp_;
    device->files_ = init->files_;
    device->context_ = std::move(context);
    init->created_ = device.get();
    // The plain pointer is handed out before the move, because attachDevice takes over the
    // ownership.
    if (out) *out = device.get();
    attachDevice(init->node_, std::move(device));
    return STATUS_SUCCESS;
}

NTSTATUS Device::createDeviceInterface(const Guid& interfaceClass, const char* referenceString) {
    NTSTATUS status = STATUS_SUCCESS;
    if (faultHit(FaultPoint::DeviceInterfaceCreate, &status)) return status;
    std::string path = "//?/" + node_->instanceId;
    // The first four characters are the prefix and keep their form; after them an instance such as
    // PCI\A\3 becomes PCI#A#3, so its backslashes do not split the path.
    std::replace(path.begin() + 4, path.end(), '\\', '#');
    path += "#" + toString(interfaceClass);
    if (referenceString && *referenceString) path += std::string("/") + referenceString;
    node_->interfaces.push_back(InterfaceRecord{interfaceClass, path, false});
    return STATUS_SUCCESS;
}

NTSTATUS Device::queryProperty(DeviceProperty property, void* buffer, std::uint32_t length,
                               std::uint32_t* resultLength) {
    std::uint32_t value = 0;
    switch (property) {
        case DeviceProperty::BusNumber: value = node_->hardware->busNumber(); break;
        case DeviceProperty::Address:
            // The device number fills the high 16 bits and the function number the low ones:
            // device 3, function 1 gives 0x00030001.
            value = node_->hardware->deviceNumber() << 16 | node_->hardware->functionNumber();
            break;
    }
    // The size is reported before the buffer is checked, so a caller can pass a null buffer to
    // learn how much is needed.
    if (resultLength) *resultLength = sizeof value;
    if (!buffer || length < sizeof value) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(buffer, &value, sizeof value);
    return STATUS_SUCCESS;
}

namespace {
std::uint32_t busGetData(void* context, std::uint32_t dataType, void* buffer, std::uint32_t offset,
                         std::uint32_t length) {
    auto* node = static_cast<DeviceNode*>(context);
    if (dataType != PCI_WHICHSPACE_CONFIG || offset >= sim::PciFunction::kConfigSpaceSize) return 0;
    // A read across the end of configuration space is shortened: 8 bytes asked for 4 bytes before
    // the end return 4. An offset at or past the end returns 0, which also keeps this subtraction
    // from wrapping.
    const std::uint32_t n = std::min<std::uint32_t>(length, sim::PciFunction::kConfigSpaceSize - offset);
    node->hardware->readConfig(offset, buffer, n);
    return n;
}
void busInterfaceNoop(void*) {}
}  // namespace

NTSTATUS Device::queryInterface(const Guid& type, std::uint16_t size, std::uint16_t version, void* interface) {
    NTSTATUS status = STATUS_NOT_SUPPORTED;
    if (faultHit(FaultPoint::QueryBusInterface, &status)) return status;
    if (!(type == kBusInterfaceStandardGuid) || !interface || size < sizeof(BusInterfaceStandard) ||
        version != 1) {
        return STATUS_NOT_SUPPORTED;
    }
    auto* bus = static_cast<BusInterfaceStandard*>(interface);
    bus->size = sizeof(BusInterfaceStandard);
    bus->version = 1;
    // The context is a plain node pointer and the reference routines do nothing, so holding the
    // interface does not keep the node alive.
    bus->context = node_;
    bus->interfaceReference = &busInterfaceNoop;
    bus->interfaceDereference = &busInterfaceNoop;
    bus->getBusData = &busGetData;
    return STATUS_SUCCESS;
}

NTSTATUS Device::openPersistentState(const char* name, std::size_t size, void** block) {
    if (!name || !*name || size == 0 || !block) return STATUS_INVALID_PARAMETER;
    try {
        auto state = std::make_shared<sim::PersistentBlock>("kernel/" + node_->instanceId + "/" + name, size);
        *block = state->data();
        std::lock_guard lock(childrenMutex_);
        // The device keeps the block, so the pointer given to the driver is good until the device
        // is destroyed.
        children_.push_back(std::move(state));
        return STATUS_SUCCESS;
    } catch (const std::exception&) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
}

NTSTATUS Device::configureRequestDispatching(Queue* queue, RequestType type) {
    if (!queue || queue->device() != this) return STATUS_INVALID_PARAMETER;
    dispatch_[static_cast<int>(type)] = queue;
    return STATUS_SUCCESS;
}

Queue* Device::queueFor(RequestType type) const {
    // An explicit assignment wins over the default queue; with neither, the caller gets null and
    // must handle it.
    if (Queue* q = dispatch_[static_cast<int>(type)]) return q;
    for (const auto& q : queues_) {
        if (q->config().defaultQueue) return q.get();
    }
    return nullptr;
}

// ---- queues ----
NTSTATUS Queue::create(Device* device, const QueueConfig& config, ExecutionLevel, Queue** out) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::QueueCreate, &status)) return status;
    // Two default queues would make queueFor depend on creation order, so a second one is refused.
    if (config.defaultQueue) {
        for (const auto& q : device->queues_) {
            if (q->config().defaultQueue) return STATUS_INVALID_DEVICE_STATE;
        }
    }
    device->queues_.push_back(std::make_unique<Queue>(device, config));
    if (out) *out = device->queues_.back().get();
    return STATUS_SUCCESS;
}

// Runs the driver's callback in the caller's thread and may block before that. The request must
// arrive with no queue set, because queue_ is what later tells admission from refusal.
void Queue::present(const std::shared_ptr<Request>& request) {
    FileObject* file = request->file_;
    {
        std::unique_lock lock(mutex_);
        const auto admitted = [&] {
            // Purging and file clean-up come first, so that a waiter leaves even while the queue
            // is powered down or a sequential queue is busy; it is then refused below.
            if (purged_ || (file && file->cleaningUp())) return true;
            if (poweredDown_ && powerManagedQueue()) return false;
            return config_.dispatch == DispatchType::Parallel || presented_.empty();
        };
        if (!admitted()) {
            // Counted under the lock, so requestCompleted can skip the notification when nobody
            // waits.
            ++admissionWaiters_;
            changed_.wait(lock, admitted);
            --admissionWaiters_;
        }
        // The file's gate is entered before the request is listed and left after it, so once
        // beginCleanup returns, each request that got through the gate has already been put on its
        // queue's list.
        if (!purged_ && (!file || file->enterDriver())) {
            presented_.push_back(request);
            request->queue_ = this;
        }
    }
    if (!request->queue_) {
        // Completed outside the queue's lock; queue_ is still null, so completion does not go back
        // to the queue.
        request->complete(STATUS_CANCELLED);
        return;
    }
    if (file) file->enteredDriver();
    Request* r = request.get();
    switch (r->kind()) {
        case Request::Kind::Read:
            if (config_.ioRead) return config_.ioRead(this, r, r->length());
            break;
        case Request::Kind::Write:
            if (config_.ioWrite) return config_.ioWrite(this, r, r->length());
            break;
        case Request::Kind::DeviceControl:
            if (config_.ioDeviceControl) {
                return config_.ioDeviceControl(this, r, r->outputLength_, r->inputLength_, r->ioControlCode());
            }
            break;
        case Request::Kind::Create: break;
    }
    // Reached when the driver has no callback for this kind; completing here also takes the
    // request off the list, so a sequential queue does not stall.
    r->complete(STATUS_INVALID_DEVICE_REQUEST);
}

void Queue::requestCompleted(Request* request) {
    bool waiting;
    {
        std::lock_guard lock(mutex_);
        // Removing the entry is what lets a sequential queue admit the next request, since
        // admission there requires an empty list.
        presented_.erase(std::remove_if(presented_.begin(), presented_.end(),
                                        [&](const std::shared_ptr<Request>& r) { return r.get() == request; }),
                         presented_.end());
        waiting = admissionWaiters_ != 0;
    }
    if (waiting) changed_.notify_all();
}

void Queue::purgeNoWait() {
    std::vector<std::shared_ptr<Request>> inDriver;
    {
        std::lock_guard lock(mutex_);
        purged_ = true;
        // The copy lets ioStop run without the lock, which a driver that completes the request
        // from the callback needs, as requestCompleted takes it again. It also keeps the requests
        // alive meanwhile.
        inDriver = presented_;
    }
    changed_.notify_all();
    if (!config_.ioStop) return;
    for (const auto& r : inDriver) config_.ioStop(this, r.get(), kStopActionPurge);
}

void Queue::powerDown() {
    if (!powerManagedQueue()) return;
    std::vector<std::shared_ptr<Request>> inDriver;
    {
        std::lock_guard lock(mutex_);
        // Waiters need no notification, as this only makes admission stricter; they stay blocked
        // until powerUp, a purge or their file's clean-up.
        poweredDown_ = true;
        inDriver = presented_;
    }
    if (!config_.ioStop) return;
    for (const auto& r : inDriver) config_.ioStop(this, r.get(), kStopActionSuspend);
}

void Queue::wake() {
    {
        // The empty lock matters when a condition changed outside it, such as a file's clean-up
        // flag: a waiter that has just tested the old value is asleep by the time the lock is
        // free, so the notification cannot be missed.
        std::lock_guard lock(mutex_);
    }
    changed_.notify_all();
}

// ---- file objects ----
bool FileObject::enterDriver() {
    std::lock_guard lock(gateMutex_);
    // Flag and count are handled under one lock, so a request is either refused or counted before
    // beginCleanup looks at the count.
    if (cleaningUp_.load()) return false;
    ++entering_;
    return true;
}

void FileObject::enteredDriver() {
    bool cleaning;
    {
        std::lock_guard lock(gateMutex_);
        --entering_;
        cleaning = cleaningUp_.load();
    }
    // Only a clean-up waits for the gate (it sets the flag under the lock before it waits).
    if (cleaning) gateChanged_.notify_all();
}

void FileObject::beginCleanup() {
    std::unique_lock lock(gateMutex_);
    cleaningUp_.store(true);
    // Waits for requests between the gate and their listing, not for the driver to finish them.
    // Requests blocked in Queue::present see the flag only when their queue is notified, as
    // Queue::wake does.
    gateChanged_.wait(lock, [&] { return entering_ == 0; });
}

void Queue::powerUp() {
    {
        std::lock_guard lock(mutex_);
        poweredDown_ = false;
    }
    changed_.notify_all();
}

// ---- requests ----
NTSTATUS Memory::copyFromBuffer(std::size_t destinationOffset, const void* source, std::size_t length) {
    // Comparing with the space left avoids adding offset and length, a sum that could wrap for a
    // huge length and pass the test.
    if (destinationOffset > size_ || length > size_ - destinationOffset) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(static_cast<std::uint8_t*>(buffer_) + destinationOffset, source, length);
    return STATUS_SUCCESS;
}

NTSTATUS Memory::copyToBuffer(std::size_t sourceOffset, void* destination, std::size_t length) const {
    if (sourceOffset > size_ || length > size_ - sourceOffset) return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(destination, static_cast<const std::uint8_t*>(buffer_) + sourceOffset, length);
    return STATUS_SUCCESS;
}

void Request::complete(NTSTATUS status) { completeWithInformation(status, information_); }

void Request::completeWithInformation(NTSTATUS status, std::uint64_t information) {
    auto self = shared_from_this();  // the completion may drop the last other reference
    {
        std::lock_guard lock(mutex_);
        // The flag is tested and set under the lock, so of two racing completions one goes through
        // and the other aborts the process.
        if (completed_) {
            std::fprintf(stderr, "kernel: request %p completed twice (0x%08x)\n", static_cast<void*>(this),
                         static_cast<unsigned>(status));
            std::abort();
        }
        completed_ = true;
        status_ = status;
        information_ = information;
    }
    // Buffered data go back to the caller's buffer.
    if (kind_ == Kind::Read && userOutput_) {
        // The copy is capped at the caller's length: a driver reporting 4096 bytes for a 512-byte
        // read moves 512. It comes before onComplete_, so the data are in place when completion is
        // reported.
        std::memcpy(userOutput_, systemBuffer_.data(), std::min<std::size_t>(information, length_));
    } else if (kind_ == Kind::DeviceControl && outputIsSystemBuffer_ && userOutput_) {
        std::memcpy(userOutput_, systemBuffer_.data(), std::min<std::size_t>(information, outputLength_));
    }
    if (onComplete_) onComplete_(status, information);
    // A request refused by Queue::present has no queue and was not listed anywhere.
    if (queue_) queue_->requestCompleted(this);
    if (kind_ == Kind::Create) done_.notify_all();  // only a file's opening waits for its request here
    if (fileHold_ && kind_ == Kind::DeviceControl) {
        if (const unsigned lateMs = fileReleaseDelayMs(code_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(lateMs));
        }
    }
    fileHold_.reset();
}

void Request::stopAcknowledge(bool) { acknowledged_ = true; }

NTSTATUS Request::retrieveInputBuffer(std::size_t minimumLength, void** buffer, std::size_t* length) {
    std::size_t size = 0;
    if (kind_ == Kind::DeviceControl) {
        size = inputLength_;
    } else if (kind_ == Kind::Write) {
        size = length_;
    } else {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    // An empty buffer is refused even when the minimum is 0, so success means at least one byte.
    if (size == 0 || size < minimumLength) return STATUS_BUFFER_TOO_SMALL;
    if (buffer) *buffer = systemBuffer_.data();
    if (length) *length = size;
    return STATUS_SUCCESS;
}

NTSTATUS Request::retrieveOutputBuffer(std::size_t minimumLength, void** buffer, std::size_t* length) {
    void* data = nullptr;
    std::size_t size = 0;
    if (kind_ == Kind::DeviceControl) {
        // With a system buffer the output is copied back at completion; otherwise the driver
        // writes straight into the caller's memory and completion copies nothing.
        data = outputIsSystemBuffer_ ? systemBuffer_.data() : userOutput_;
        size = data ? outputLength_ : 0;
    } else if (kind_ == Kind::Read) {
        data = systemBuffer_.data();
        size = length_;
    } else {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (size == 0 || size < minimumLength) return STATUS_BUFFER_TOO_SMALL;
    if (buffer) *buffer = data;
    if (length) *length = size;
    return STATUS_SUCCESS;
}

NTSTATUS Request::retrieveInputMemory(Memory** memory) {
    void* data = nullptr;
    std::size_t size = 0;
    // A minimum of 0 still refuses an empty buffer. The Memory object is built inside the request,
    // so its pointer lasts no longer than the request, and another call builds it anew.
    const NTSTATUS status = retrieveInputBuffer(0, &data, &size);
    if (!ntSuccess(status)) return status;
    *memory = &inputMemory_.emplace(data, size);
    return STATUS_SUCCESS;
}

NTSTATUS Request::retrieveOutputMemory(Memory** memory) {
    void* data = nullptr;
    std::size_t size = 0;
    const NTSTATUS status = retrieveOutputBuffer(0, &data, &size);
    if (!ntSuccess(status)) return status;
    *memory = &outputMemory_.emplace(data, size);
    return STATUS_SUCCESS;
}

// ---- interrupts ----
NTSTATUS Interrupt::create(Device* device, const InterruptConfig& config, Interrupt** out) {
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (faultHit(FaultPoint::InterruptCreate, &status)) return status;
    if (!config.isr || !config.translated) return STATUS_INVALID_PARAMETER;
    auto interrupt = std::make_unique<Interrupt>(device, config);
    // The descriptor is copied, so the caller's translated resource need not outlive this call.
    interrupt->descriptor_ = *config.translated;
    if (out) *out = interrupt.get();
    // Only a fully set up interrupt joins the list, under the node's interrupt lock, so a thread
    // holding that lock does not find one without its descriptor.
    std::lock_guard lock(device->node()->interruptLock);
    device->interrupts_.push_back(std::move(interrupt));
    return STATUS_SUCCESS;
}

bool Interrupt::queueDpcForIsr() {
    // The exchange merges repeated requests: while the flag is still set, a second call queues
    // nothing and returns false, so the DPC must handle the work of several interrupts at once.
    if (!config_.dpc || dpcQueued_.exchange(true)) return false;
    queueDpc(this);
    return true;
}

}  // namespace kz::kernel
