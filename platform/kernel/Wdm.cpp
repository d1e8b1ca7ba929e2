// Device objects, symbolic links, I/O request packets and the file objects of handles opened through a link.

#include "platform/kernel/Wdm.h"

#include <pthread.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kernel/Fault.h"
#include "platform/kernel/KernelInternal.h"

namespace kz::kernel {

// Runs a user-mode style file interface on top of driver dispatch routines. Opening a name
// resolves link to device, counts an open file on the device record and sends a create packet;
// reads and control codes then become packets that go through dispatch to the driver and end in
// ioCompleteRequest, which copies the answer back, runs the callback and takes the packet off its
// file. Closing sends cleanup first, and the close packet follows once no request is outstanding.
// Device records live until they are deleted and their last file has closed, with registryMutex
// guarding devices, links and those counts.
void setMajorFunction(DriverObject* driver, std::uint8_t major, DriverDispatch routine) {
    if (driver && major <= IRP_MJ_MAXIMUM_FUNCTION) driver->majorFunction[major] = routine;
}

void setDriverUnload(DriverObject* driver, DriverUnload routine) {
    if (driver) driver->unload = routine;
}

namespace {
std::mutex builtInMutex;
std::map<std::string, std::unique_ptr<DriverObject>> builtInDrivers;  // guarded by builtInMutex
}  // namespace

// Registers the driver object under its name before entry runs, so a second call with the same
// name collides even while the first entry is still working. The lock is not held across entry.
// When entry fails, the object is destroyed again, so entry must not leave pointers to it behind.
NTSTATUS ioCreateDriver(const char* name, NTSTATUS (*entry)(DriverObject*, const char*)) {
    if (!name || !entry) return STATUS_INVALID_PARAMETER;
    auto driver = std::make_unique<DriverObject>();
    DriverObject* object = driver.get();
    {
        std::lock_guard lock(builtInMutex);
        if (builtInDrivers.count(name)) return STATUS_OBJECT_NAME_COLLISION;
        builtInDrivers[name] = std::move(driver);
    }
    const std::string registryPath = std::string("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\") + name;
    const NTSTATUS status = entry(object, registryPath.c_str());
    if (!ntSuccess(status)) {
        std::lock_guard lock(builtInMutex);
        builtInDrivers.erase(name);
    }
    return status;
}

// Takes the driver out of the table first and runs its unload routine without builtInMutex held,
// so the name is free again by the time unload runs. An unknown or null name does nothing.
void ioDeleteDriver(const char* name) {
    std::unique_ptr<DriverObject> driver;
    {
        std::lock_guard lock(builtInMutex);
        auto it = builtInDrivers.find(name ? name : "");
        if (it == builtInDrivers.end()) return;
        driver = std::move(it->second);
        builtInDrivers.erase(it);
    }
    if (driver->unload) driver->unload(driver.get());
    // Device objects still open keep the driver object: it is released with the program.
    if (driverDevices(driver.get()) != 0) (void)driver.release();
}

namespace {

// Lower-cases a name byte by byte, which makes device and link lookups case-insensitive; null
// becomes the empty string. The cast to unsigned char is needed because tolower is undefined for
// negative char values.
std::string folded(const char* text) {
    std::string out(text ? text : "");
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// DeviceObject first, so that the driver's pointer is the record's.
struct DeviceRecord {
    DeviceObject object;
    std::string name;  // folded
    std::vector<std::uint8_t> extension;
    std::size_t openFiles = 0;  // guarded by registryMutex
    bool deleted = false;       // guarded by registryMutex
};

std::mutex registryMutex;
// A list, since drivers and open files keep plain pointers to the records: adding or removing one
// device must not move the others.
std::list<DeviceRecord> devices;             // guarded by registryMutex
// The target is kept as a name and looked up at each open, so a link may be made before its device
// exists and may outlast it.
std::map<std::string, std::string> links;    // folded link -> folded device name; guarded by registryMutex
std::atomic<std::size_t> irpCount{0};

// Valid only for pointers that ioCreateDevice handed out, because it relies on the object being
// the first member of a DeviceRecord.
DeviceRecord* recordOf(DeviceObject* device) { return reinterpret_cast<DeviceRecord*>(device); }

// Frees a deleted device whose last file closed (registryMutex held).
void releaseIfGone(DeviceRecord* record) {
    if (!record->deleted || record->openFiles != 0) return;
    devices.remove_if([&](const DeviceRecord& r) { return &r == record; });
}

// ---- the cancel spin lock ----
std::mutex cancelMutex;

// ---- deferred work: close requests that follow the last completion of a cleaned-up file ----
class IoWorker {
public:
    IoWorker() : thread_([this] { run(); }) {}
    ~IoWorker() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_all();
    }
    // Waits for the queue to empty and for the running item to end; the queue alone is not enough,
    // as an item leaves it before it runs. Must not be called from posted work, which would wait
    // for itself.
    void flush() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stop_ || !queue_.empty(); });
            // Reached with an empty queue only when stop_ is set, so work posted before the
            // destructor still runs before the thread ends.
            if (queue_.empty()) return;
            auto work = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            // Work runs unlocked, so it may post more work without deadlocking on mutex_.
            lock.unlock();
            work();
            lock.lock();
            busy_ = false;
            idle_.notify_all();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_, idle_;
    std::deque<std::function<void()>> queue_;  // guarded by mutex_
    bool busy_ = false;
    bool stop_ = false;
    // Declared last, so the lock, the queue and the flags exist before run() starts to use them.
    std::thread thread_;
};

IoWorker& worker() {
    static IoWorker instance;
    return instance;
}

struct FileState;

// The I/O manager's side of a packet.
struct IrpRecord final : Irp {
    std::shared_ptr<FileState> file;
    IoCompletion done;
    std::vector<std::uint8_t> buffer;  // the system buffer, of exactly the size it needs
    // The caller's memory has to stay valid until the request completes, as the copy is made then
    // and not when the call returns.
    void* userOutput = nullptr;        // where a buffered answer is copied back
    std::uint32_t userOutputLength = 0;
    // Chosen by the caller to pick out requests in cancel; 0 means untagged.
    std::uint64_t tag = 0;
    pthread_t thread{};
    std::mutex mutex;
    bool completed = false;  // guarded by mutex
};

// One open file. Its flags are set in the order closing, cleanedUp, closeSent: closing stops new
// requests, cleanedUp permits the close packet, and closeSent makes sure that only one is sent.
struct FileState : std::enable_shared_from_this<FileState> {
    IoFileObject object;
    DeviceRecord* device = nullptr;
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<std::shared_ptr<IrpRecord>> outstanding;  // guarded by mutex
    bool closing = false;                                 // guarded by mutex; no new request is taken
    bool cleanedUp = false;                               // guarded by mutex
    bool closeSent = false;                               // guarded by mutex

    // Runs the close request and lets the device go (PASSIVE_LEVEL).
    void sendClose();
    // Called when the last outstanding request of a cleaned-up file completed.
    void closeWhenIdle();
};

NTSTATUS dispatch(const std::shared_ptr<IrpRecord>& irp);

// Stands in for a missing dispatch routine. It completes the packet itself, because dispatch
// demands that a packet is either completed or pending when its routine returns.
NTSTATUS invalidRequest(DeviceObject*, Irp* irp) {
    irp->ioStatus.status = STATUS_INVALID_DEVICE_REQUEST;
    irp->ioStatus.information = 0;
    ioCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// Unlocks and frees the packet's MDL chain.
void releaseMdls(Irp* irp) {
    for (Mdl* mdl = irp->mdlAddress; mdl;) {
        // The successor is read first, since freeMdl ends the life of the current entry.
        Mdl* next = mdl->next;
        unlockPages(mdl);
        freeMdl(mdl);
        mdl = next;
    }
    irp->mdlAddress = nullptr;
}

// Counts the packet as live. Each one must end in ioCompleteRequest or in finishRefused, which
// take the count down again.
std::shared_ptr<IrpRecord> newIrp(const std::shared_ptr<FileState>& file, std::uint8_t major) {
    auto irp = std::make_shared<IrpRecord>();
    irp->majorFunction = major;
    irp->file = file;
    irp->fileObject = &file->object;
    irp->thread = pthread_self();
    initializeListHead(&irp->listEntry);
    irpCount.fetch_add(1);
    return irp;
}

// Sends a packet that only the file's own life needs (create, cleanup, close) and waits for it.
NTSTATUS sendAndWait(const std::shared_ptr<FileState>& file, std::uint8_t major) {
    auto irp = newIrp(file, major);
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    bool finished = false;
    NTSTATUS result = STATUS_PENDING;
    irp->done = [&](NTSTATUS status, std::uint64_t) {
        // The notification is made under the lock on purpose: these variables are on the waiter's
        // stack, and a waiter that could return before notify_all would destroy the condition
        // variable in use.
        std::lock_guard lock(doneMutex);
        finished = true;
        result = status;
        doneChanged.notify_all();
    };
    {
        std::lock_guard lock(file->mutex);
        file->outstanding.push_back(irp);
    }
    dispatch(irp);
    std::unique_lock lock(doneMutex);
    doneChanged.wait(lock, [&] { return finished; });
    return result;
}

void FileState::sendClose() {
    // The open count drops only after the close packet is done, so the device record outlives the
    // driver's close routine. closeSent must already be set, or the completion of this very packet
    // would empty the list and start another close.
    sendAndWait(shared_from_this(), IRP_MJ_CLOSE);
    std::lock_guard lock(registryMutex);
    --device->openFiles;
    releaseIfGone(device);
}

void FileState::closeWhenIdle() {
    auto self = shared_from_this();
    // Waiting is allowed only at PASSIVE_LEVEL. A completion from a DPC or under a spin lock
    // passes the close to the worker, and self keeps the file alive until it has run.
    if (currentIrql() == PASSIVE_LEVEL) {
        sendClose();
    } else {
        worker().post([self] { self->sendClose(); });
    }
}

// Calls the driver and holds it to the rule for its return value: STATUS_PENDING requires a packet
// marked pending, any other status requires one already completed. The caller's shared pointer
// keeps the packet valid for these checks even if the driver completed it inside the routine.
NTSTATUS dispatch(const std::shared_ptr<IrpRecord>& irp) {
    DeviceObject* device = &irp->file->device->object;
    DriverDispatch routine = device->majorFunction[irp->majorFunction];
    // A driver without a create routine therefore cannot be opened: its create packet fails with
    // STATUS_INVALID_DEVICE_REQUEST.
    if (!routine) routine = &invalidRequest;
    const NTSTATUS status = routine(device, irp.get());
    if (status == STATUS_PENDING) {
        if (!irp->pendingReturned) bugCheck("STATUS_PENDING returned without marking the request pending");
    } else {
        // The lock makes the check see a completion that was made on another thread.
        std::lock_guard lock(irp->mutex);
        if (!irp->completed) bugCheck("a dispatch routine returned without completing or pending its request");
    }
    return status;
}

// The handle given to the opener. Its methods return a status at once and report later completion
// through the callback; destroying it closes the file, which blocks until the driver has finished
// the cleanup packet.
class LinkedFileHandle final : public FileHandle {
public:
    explicit LinkedFileHandle(std::shared_ptr<FileState> file) : file_(std::move(file)) {}
    ~LinkedFileHandle() override { close(); }

    NTSTATUS read(void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done) override {
        return readTagged(buffer, length, offset, std::move(done), 0);
    }
    // Refused before a packet is made, so the callback is not called.
    NTSTATUS write(const void*, std::uint32_t, std::uint64_t, IoCompletion) override {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    NTSTATUS deviceControl(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                           std::uint32_t outputLength, IoCompletion done) override {
        return deviceControlTagged(code, input, inputLength, output, outputLength, std::move(done), 0);
    }

    // Builds a read packet in the form the device asked for. With DO_DIRECT_IO the caller's pages
    // are locked and described by an MDL; otherwise the driver fills a zeroed system buffer that
    // is copied out at completion.
    NTSTATUS readTagged(void* buffer, std::uint32_t length, std::uint64_t offset, IoCompletion done,
                        std::uint64_t tag) override {
        // An early way out only. The check that decides is the one on closing in submit, made
        // under the file's lock.
        if (closed_) return STATUS_INVALID_HANDLE;
        if (!buffer && length) return STATUS_INVALID_PARAMETER;
        auto irp = newIrp(file_, IRP_MJ_READ);
        irp->readLength = length;
        irp->byteOffset = offset;
        irp->tag = tag;
        irp->done = std::move(done);
        if (file_->device->object.flags & DO_DIRECT_IO) {
            if (length) {
                Mdl* mdl = allocateMdl(buffer, length);
                if (!mdl) return finishRefused(irp, STATUS_INSUFFICIENT_RESOURCES);
                // Write access, although the request is a read: the device stores into the
                // caller's memory.
                const NTSTATUS probed = probeAndLockPages(mdl, ProcessorMode::User, LockOperation::IoWriteAccess);
                if (!ntSuccess(probed)) {
                    freeMdl(mdl);
                    return finishRefused(irp, probed);
                }
                irp->mdlAddress = mdl;
            }
        } else {
            irp->buffer.assign(length, 0);
            irp->systemBuffer = length ? irp->buffer.data() : nullptr;
            irp->userOutput = buffer;
            irp->userOutputLength = length;
        }
        return submit(irp);
    }

    NTSTATUS deviceControlTagged(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                 std::uint32_t outputLength, IoCompletion done, std::uint64_t tag) override {
        if (closed_) return STATUS_INVALID_HANDLE;
        if ((!input && inputLength) || (!output && outputLength)) return STATUS_INVALID_PARAMETER;
        auto irp = newIrp(file_, IRP_MJ_DEVICE_CONTROL);
        irp->ioControlCode = code;
        irp->inputBufferLength = inputLength;
        irp->outputBufferLength = outputLength;
        irp->tag = tag;
        irp->done = std::move(done);
        // Every control code of our drivers is buffered: one system buffer of the larger length.
        irp->buffer.assign(std::max(inputLength, outputLength), 0);
        // With 8 bytes in and 64 out, the buffer has 64 bytes: the input in the first 8, zeros
        // after it. The driver writes its answer over the input, so it must read what it needs
        // first.
        if (inputLength) std::memcpy(irp->buffer.data(), input, inputLength);
        irp->systemBuffer = irp->buffer.empty() ? nullptr : irp->buffer.data();
        irp->userOutput = output;
        irp->userOutputLength = outputLength;
        return submit(irp);
    }

    void cancel(std::uint64_t tag, bool callingThreadOnly) override {
        // Shared pointers are collected under the lock and cancelled after it is released. A
        // cancel routine usually completes its packet, and ioCompleteRequest takes the same file
        // lock; the pointers keep packets valid that complete in between.
        std::vector<std::shared_ptr<IrpRecord>> victims;
        {
            std::lock_guard lock(file_->mutex);
            for (const auto& irp : file_->outstanding) {
                // Tag 0 selects requests of any tag.
                if (tag && irp->tag != tag) continue;
                if (callingThreadOnly && !pthread_equal(irp->thread, pthread_self())) continue;
                victims.push_back(irp);
            }
        }
        for (const auto& irp : victims) cancelIrp(irp.get());
    }

    // A packet leaves the list after its callback has returned, so once this wait ends the
    // callbacks of those requests are over too.
    void waitForRequests() override {
        std::unique_lock lock(file_->mutex);
        file_->idle.wait(lock, [&] { return file_->outstanding.empty(); });
    }

    // May run beside requests of other threads: those in flight complete as the driver's clean-up decides.
    void close() override {
        {
            std::lock_guard lock(file_->mutex);
            // The first caller does the work; a later close, such as the destructor's, returns at
            // once.
            if (file_->closing) return;
            file_->closing = true;
        }
        closed_ = true;
        sendAndWait(file_, IRP_MJ_CLEANUP);
        bool idle;
        {
            std::lock_guard lock(file_->mutex);
            file_->cleanedUp = true;
            // Decided under the same lock that ioCompleteRequest uses to empty the list. Either
            // this thread finds it empty, or the completion of the last packet finds cleanedUp
            // set; whichever comes first claims closeSent and sends the close.
            idle = file_->outstanding.empty() && !file_->closeSent;
            if (idle) file_->closeSent = true;
        }
        if (idle) file_->sendClose();
    }

private:
    // Ends a packet that the driver has not seen. The callback is dropped, so the returned status
    // is the caller's only answer.
    static NTSTATUS finishRefused(const std::shared_ptr<IrpRecord>& irp, NTSTATUS status) {
        irpCount.fetch_sub(1);
        irp->done = nullptr;
        return status;
    }

    // Checks closing and adds the packet in one step under the lock, so a request is either
    // refused or visible to close before cleanup goes out.
    NTSTATUS submit(const std::shared_ptr<IrpRecord>& irp) {
        bool refused = false;
        {
            std::lock_guard lock(file_->mutex);
            refused = file_->closing;
            if (!refused) file_->outstanding.push_back(irp);
        }
        if (refused) {
            // Closed on another thread since the request was checked: it never reaches the driver.
            releaseMdls(irp.get());
            return finishRefused(irp, STATUS_INVALID_HANDLE);
        }
        const NTSTATUS status = dispatch(irp);
        std::lock_guard lock(irp->mutex);
        // A pending request may be completed on another thread before the dispatch routine has
        // returned. The caller then gets the final status, for example STATUS_SUCCESS, instead of
        // STATUS_PENDING.
        return irp->completed ? irp->ioStatus.status : status;
    }

    static void cancelIrp(Irp* irp) {
        const KIRQL old = ioAcquireCancelSpinLock();
        irp->cancel.store(true);
        // Taking the routine out by exchange lets just one side have it: a driver that clears it
        // first leaves null here, and the request is then only marked cancelled.
        DriverCancel routine = irp->cancelRoutine.exchange(nullptr);
        if (!routine) {
            ioReleaseCancelSpinLock(old);
            return;
        }
        // The routine is entered with the cancel spin lock held at DISPATCH_LEVEL and has to
        // release it, passing this saved level to ioReleaseCancelSpinLock.
        irp->cancelIrql = old;
        routine(irp->fileObject->deviceObject, irp);
    }

    std::shared_ptr<FileState> file_;
    std::atomic<bool> closed_{false};
};

}  // namespace

// Creates a zero-filled device record. Unnamed devices do not collide with each other, and a
// deleted device that still has open files no longer blocks its name.
NTSTATUS ioCreateDevice(DriverObject* driver, std::uint32_t extensionSize, const char* name,
                        std::uint32_t deviceType, std::uint32_t, bool, DeviceObject** out) {
    if (!driver || !out) return STATUS_INVALID_PARAMETER;
    *out = nullptr;
    std::lock_guard lock(registryMutex);
    const std::string key = folded(name);
    if (!key.empty()) {
        for (const auto& r : devices) {
            if (!r.deleted && r.name == key) return STATUS_OBJECT_NAME_COLLISION;
        }
    }
    DeviceRecord& record = devices.emplace_back();
    record.name = key;
    record.extension.assign(std::max<std::uint32_t>(extensionSize, 1), 0);
    record.object.driverObject = driver;
    // Null for size 0, although the vector then still holds one byte.
    record.object.deviceExtension = extensionSize ? record.extension.data() : nullptr;
    record.object.deviceType = deviceType;
    record.object.flags = DO_DEVICE_INITIALIZING;
    // The dispatch table is copied, and dispatch reads the copy: routines that a driver sets after
    // this call do not reach this device.
    std::copy(std::begin(driver->majorFunction), std::end(driver->majorFunction), record.object.majorFunction);
    *out = &record.object;
    return STATUS_SUCCESS;
}

// Only marks the device while files are open; the last close frees it. New opens stop finding it
// at once.
void ioDeleteDevice(DeviceObject* device) {
    if (!device) return;
    std::lock_guard lock(registryMutex);
    DeviceRecord* record = recordOf(device);
    record->deleted = true;
    releaseIfGone(record);
}

NTSTATUS ioCreateSymbolicLink(const char* link, const char* deviceName) {
    std::lock_guard lock(registryMutex);
    const std::string key = folded(link);
    if (links.count(key)) return STATUS_OBJECT_NAME_COLLISION;
    links[key] = folded(deviceName);
    return STATUS_SUCCESS;
}

NTSTATUS ioDeleteSymbolicLink(const char* link) {
    std::lock_guard lock(registryMutex);
    return links.erase(folded(link)) ? STATUS_SUCCESS : STATUS_OBJECT_NAME_NOT_FOUND;
}

std::size_t liveDeviceObjects() {
    std::lock_guard lock(registryMutex);
    return devices.size();
}

// Counts deleted devices with open files as well, which is what ioDeleteDriver relies on to decide
// whether the driver object must stay.
std::size_t driverDevices(const DriverObject* driver) {
    std::lock_guard lock(registryMutex);
    return static_cast<std::size_t>(std::count_if(
        devices.begin(), devices.end(), [&](const DeviceRecord& r) { return r.object.driverObject == driver; }));
}

NTSTATUS openLinkedDevice(const std::string& name, std::uint32_t processId, std::unique_ptr<FileHandle>& out) {
    auto file = std::make_shared<FileState>();
    {
        std::lock_guard lock(registryMutex);
        auto link = links.find(folded(("\\DosDevices\\" + name).c_str()));
        if (link == links.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        auto device = std::find_if(devices.begin(), devices.end(),
                                   [&](const DeviceRecord& r) { return !r.deleted && r.name == link->second; });
        if (device == devices.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
        // Counted under the same lock as the lookup, so the device cannot be freed between being
        // found and being used by the create packet.
        ++device->openFiles;
        file->device = &*device;
    }
    file->object.deviceObject = &file->device->object;
    file->object.processId = processId;
    const NTSTATUS status = sendAndWait(file, IRP_MJ_CREATE);
    if (!ntSuccess(status)) {
        std::lock_guard lock(registryMutex);
        // A failed create gets no cleanup or close packet, so the count is undone here. This may
        // free a device that was deleted meanwhile.
        --file->device->openFiles;
        releaseIfGone(file->device);
        return status;
    }
    out = std::make_unique<LinkedFileHandle>(std::move(file));
    return STATUS_SUCCESS;
}

void ioMarkIrpPending(Irp* irp) { irp->pendingReturned = true; }

// Returns the routine that was set before. A driver that clears it and gets null back for a
// routine it had set knows that cancelIrp has taken it and will call it.
DriverCancel ioSetCancelRoutine(Irp* irp, DriverCancel routine) { return irp->cancelRoutine.exchange(routine); }

KIRQL ioAcquireCancelSpinLock() {
    const KIRQL old = raiseIrql(DISPATCH_LEVEL);
    cancelMutex.lock();
    return old;
}

void ioReleaseCancelSpinLock(KIRQL irql) {
    // Unlocked before the level drops, because lowerIrql runs the wakes held back until then and a
    // woken thread may want this lock.
    cancelMutex.unlock();
    lowerIrql(irql);
}

// Finishes a packet in a fixed order: answer copied, pages released, packet marked completed,
// callback run, packet taken off the file, and close sent if it was the last one.
void ioCompleteRequest(Irp* packet, std::int8_t) {
    auto* irp = static_cast<IrpRecord*>(packet);
    IoCompletion done;
    {
        std::lock_guard lock(irp->mutex);
        if (irp->completed) bugCheck("an I/O request completed twice");
        // A driver has to clear its cancel routine before it completes, or a later cancel could
        // call the routine on a finished packet.
        if (irp->cancelRoutine.load()) bugCheck("an I/O request completed with its cancel routine set");
        const NTSTATUS status = irp->ioStatus.status;
        if (status == STATUS_PENDING) bugCheck("an I/O request completed with STATUS_PENDING");
        // Only buffered requests have userOutput; direct reads are already in the caller's pages.
        // For a 4096-byte read with information 1500, just 1500 bytes are copied and the rest of
        // the caller's memory stays untouched.
        if (irp->userOutput && !ntError(status)) {
            if (irp->ioStatus.information > irp->userOutputLength) {
                bugCheck("an I/O request completed with more information than its output buffer holds");
            }
            std::memcpy(irp->userOutput, irp->buffer.data(), static_cast<std::size_t>(irp->ioStatus.information));
        }
        releaseMdls(irp);
        irp->completed = true;
        // Moved out under the lock but called after it is released, so the callback does not run
        // with the packet's mutex held.
        done = std::move(irp->done);
    }
    if (done) done(irp->ioStatus.status, irp->ioStatus.information);
    std::shared_ptr<FileState> file = irp->file;
    std::shared_ptr<IrpRecord> keep;  // the packet lives until this call returns
    bool closeNow = false;
    {
        std::lock_guard lock(file->mutex);
        auto it = std::find_if(file->outstanding.begin(), file->outstanding.end(),
                               [&](const auto& p) { return p.get() == irp; });
        if (it != file->outstanding.end()) {
            keep = std::move(*it);
            file->outstanding.erase(it);
        }
        if (file->outstanding.empty()) {
            file->idle.notify_all();
            // With one read in flight at close, cleanup ends and sets cleanedUp while the list
            // still holds the read. When the read completes, the list is empty and the close is
            // sent from here.
            if (file->cleanedUp && !file->closeSent) closeNow = file->closeSent = true;
        }
    }
    irpCount.fetch_sub(1);
    if (closeNow) file->closeWhenIdle();
}

void flushIoWork() { worker().flush(); }

std::size_t liveIrps() { return irpCount.load(); }

// Without a packet the caller owns the MDL and frees it with ioFreeMdl. With one, a secondary MDL
// goes to the end of the chain and any other becomes its head; completion then unlocks and frees
// the chain.
Mdl* ioAllocateMdl(void* virtualAddress, std::uint32_t length, bool secondaryBuffer, Irp* irp) {
    Mdl* mdl = allocateMdl(virtualAddress, length);
    if (!mdl || !irp) return mdl;
    if (!secondaryBuffer || !irp->mdlAddress) {
        irp->mdlAddress = mdl;
        return mdl;
    }
    Mdl* last = irp->mdlAddress;
    while (last->next) last = last->next;
    last->next = mdl;
    return mdl;
}

void ioFreeMdl(Mdl* mdl) { freeMdl(mdl); }

void* mmGetSystemAddressForMdlSafe(Mdl* mdl, PagePriority) {
    // Callers must handle null: it is also the answer for an MDL that is not mapped, and when the
    // mapping fault point is hit.
    if (!mdl || faultHit(FaultPoint::MdlSystemMapping, nullptr)) return nullptr;
    return mdl->mapped ? mdl->virtualAddress : nullptr;
}

// Marks the memory as mapped without locking pages, so that mmGetSystemAddressForMdlSafe returns
// its address.
void mmBuildMdlForNonPagedPool(Mdl* mdl) {
    if (mdl) mdl->mapped = true;
}

}  // namespace kz::kernel
