/*
 * Carries user-mode reads, writes and device controls to the kernel's file handles and turns their
 * NT statuses into Win32 errors. Each request gets a completion record that is shared with its
 * completion callback; the callback fills it, wakes waiters and sets the optional event.
 * Synchronous calls wait on that record, while overlapped ones return ioPending and are collected
 * later through overlappedResult. The record's address also serves as the request's tag, by which
 * a single request can be cancelled.
 */
#include "platform/win32/DeviceIo.h"

#include <condition_variable>
#include <mutex>

#include "platform/kernel/DebugPrint.h"
#include "platform/kernel/Kernel.h"
#include "platform/kernel/ObjectReference.h"
#include "platform/win32/DebugOutput.h"

namespace win32 {

namespace kk = kz::kernel;

uint32_t errorFromNtStatus(int32_t status) {
    if (kk::ntSuccess(status)) return error::success;
    // Compared as unsigned because these codes have the top bit set and are negative as int32_t. A
    // status without an entry maps to mrMidNotFound, so a failure never turns into success.
    switch (static_cast<uint32_t>(status)) {
        case 0x80000005u: return error::moreData;
        case 0x80000011u: return error::busy;
        case 0xC0000001u: return error::genFailure;
        case 0xC0000002u: return error::invalidFunction;
        case 0xC0000005u: return error::noAccess;
        case 0xC0000008u: return error::invalidHandle;
        case 0xC000000Du: return error::invalidParameter;
        case 0xC000000Eu: return error::fileNotFound;
        case 0xC0000010u: return error::invalidFunction;
        case 0xC0000017u: return error::notEnoughMemory;
        case 0xC0000022u: return error::accessDenied;
        case 0xC0000023u: return error::insufficientBuffer;
        case 0xC0000024u: return error::invalidHandle;
        case 0xC0000034u: return error::fileNotFound;
        case 0xC0000056u: return error::accessDenied;
        case 0xC000009Au: return error::noSystemResources;
        case 0xC00000BBu: return error::notSupported;
        case 0xC0000120u: return error::operationAborted;
        case 0xC0000182u: return error::badConfiguration;
        case 0xC0000184u: return error::badCommand;
        default: return error::mrMidNotFound;
    }
}

// Owned jointly by the Overlapped and the completion callback, so a late completion still has a
// valid record to write to.
struct Overlapped::State {
    mutable std::mutex lock;
    mutable std::condition_variable done;
    bool completed = false;  // guarded by lock
    int32_t status = kk::STATUS_PENDING;
    uint64_t information = 0;
};

Overlapped::Overlapped() : state_(std::make_shared<State>()) {}
Overlapped::Overlapped(std::shared_ptr<Event> event) : event_(std::move(event)), state_(std::make_shared<State>()) {}

std::shared_ptr<Overlapped::State> Overlapped::begin() {
    // A fresh record keeps a late completion of the previous request from marking the new one as
    // done. The event is reset before submission; resetting it afterwards could erase the signal
    // of a request that completes at once.
    state_ = std::make_shared<State>();
    if (event_) event_->reset();
    return state_;
}

bool Overlapped::completed() const {
    std::lock_guard guard(state_->lock);
    return state_->completed;
}
int32_t Overlapped::status() const {
    std::lock_guard guard(state_->lock);
    return state_->status;
}
uint64_t Overlapped::information() const {
    std::lock_guard guard(state_->lock);
    return state_->information;
}

bool Overlapped::wait(uint32_t ms) const {
    std::unique_lock guard(state_->lock);
    // Testing the flag under the lock covers a completion that came before the wait, as well as
    // spurious wake-ups. With ms of 0 this is a plain poll.
    auto done = [&] { return state_->completed; };
    if (ms == infinite) {
        state_->done.wait(guard, done);
        return true;
    }
    return state_->done.wait_for(guard, std::chrono::milliseconds(ms), done);
}

namespace {

// Event handles that user mode hands to drivers are the events' ids.
class EventTarget final : public kk::SignalTarget {
public:
    // Shares ownership, so the event outlives its user-mode handle for as long as a target refers
    // to it.
    explicit EventTarget(std::shared_ptr<Event> event) : event_(std::move(event)) {}
    void signal() override { event_->set(); }

private:
    std::shared_ptr<Event> event_;
};

// The resolver is process-wide and is installed once, however many files are opened.
void installHandleResolver() {
    static std::once_flag once;
    std::call_once(once, [] {
        kk::setUserHandleResolver([](uint64_t handle, kk::ResolvedObject& out) -> kk::NTSTATUS {
            Handle object = objectById(handle);
            // An id without a living object is refused; an object that is not an event resolves,
            // but with no target to signal.
            if (!object) return kk::STATUS_INVALID_HANDLE;
            if (auto event = std::dynamic_pointer_cast<Event>(object)) {
                out.kind = kk::ObjectKind::Event;
                out.target = std::make_shared<EventTarget>(std::move(event));
            } else {
                out.kind = kk::ObjectKind::Other;
                out.target = nullptr;
            }
            out.grantedAccess = kk::SYNCHRONIZE | kk::EVENT_MODIFY_STATE;
            return kk::STATUS_SUCCESS;
        });
    });
}

// Completion that fills a record and wakes whoever waits on it.
kk::IoCompletion completeInto(std::shared_ptr<Overlapped::State> state, std::shared_ptr<Event> event) {
    return [state = std::move(state), event = std::move(event)](kk::NTSTATUS status, uint64_t information) {
        {
            // All three fields change under one lock, so a reader that sees completed also sees
            // the matching status and byte count.
            std::lock_guard guard(state->lock);
            state->completed = true;
            state->status = status;
            state->information = information;
        }
        state->done.notify_all();
        // Set last, so a thread woken by the event finds the record already filled.
        if (event) event->set();
    };
}

// Kernel debug print goes to this process's debug output from the moment the library is loaded.
[[maybe_unused]] const bool debugPrintRouted = (kk::setDebugPrintSink(&outputDebugString), true);

// A request is known to the kernel by its completion record's address.
uint64_t tagOf(const Overlapped::State& state) { return reinterpret_cast<uintptr_t>(&state); }

// Blocks until the completion has run, then reports its byte count, cut to 32 bits, and its status
// as a Win32 error.
uint32_t finish(const Overlapped::State& state, uint32_t* transferred) {
    std::unique_lock guard(state.lock);
    state.done.wait(guard, [&] { return state.completed; });
    if (transferred) *transferred = static_cast<uint32_t>(state.information);
    return errorFromNtStatus(state.status);
}

}  // namespace

struct DeviceFile::Impl {
    std::unique_ptr<kk::FileHandle> handle;
    bool overlapped = false;
};

DeviceFile::DeviceFile() = default;

DeviceFile::~DeviceFile() {
    if (!file_) return;
    // Cancelling comes first, since waiting for a request that its driver holds could otherwise
    // last forever. Only then is the handle closed. A moved-from or never opened file has nothing
    // to do.
    file_->handle->cancel(0, false);
    file_->handle->waitForRequests();
    close();
}
DeviceFile::DeviceFile(DeviceFile&& other) noexcept = default;
DeviceFile& DeviceFile::operator=(DeviceFile&& other) noexcept {
    // Without this check a self-move would close the handle it is meant to keep.
    if (this != &other) {
        close();
        file_ = std::move(other.file_);
    }
    return *this;
}

DeviceFile DeviceFile::open(const std::string& path, bool overlapped, uint32_t* errorOut) {
    return openAsProcess(path, overlapped, 0, errorOut);
}

DeviceFile DeviceFile::openAsProcess(const std::string& path, bool overlapped, uint32_t processId,
                                     uint32_t* errorOut) {
    // Done before a handle exists, so the first request can already pass event ids to a driver.
    installHandleResolver();
    DeviceFile file;
    std::unique_ptr<kk::FileHandle> handle;
    // A processId of 0 stands for an ordinary open by this process.
    const kk::NTSTATUS status = processId ? kk::Kernel::instance().openFileAs(path, processId, handle)
                                          : kk::Kernel::instance().openFile(path, handle);
    if (errorOut) *errorOut = errorFromNtStatus(status);
    // On failure the returned file is empty and valid() is false.
    if (!kk::ntSuccess(status)) return file;
    file.file_ = std::make_unique<Impl>();
    file.file_->handle = std::move(handle);
    file.file_->overlapped = overlapped;
    return file;
}

void DeviceFile::close() {
    // Makes a second close, or a close after a move, do nothing.
    if (!file_) return;
    file_->handle->close();
    file_.reset();
}

void DeviceFile::closeHandle() {
    // file_ is kept, so other threads still inside a call do not lose the object under them;
    // valid() therefore stays true.
    if (file_) file_->handle->close();
}

namespace {
// This thread's completion record for its synchronous reads and writes (every register access is one), made
// afresh only while an earlier request's completion still refers to it.
std::shared_ptr<Overlapped::State> synchronousState() {
    thread_local std::shared_ptr<Overlapped::State> state;
    // A count of 1 means only this thread's pointer is left. A callback that has not been released
    // yet raises it, and reusing the record then would let that callback touch the next request.
    if (!state || state.use_count() != 1) {
        state = std::make_shared<Overlapped::State>();
    } else {
        std::lock_guard guard(state->lock);
        state->completed = false;
        state->status = kk::STATUS_PENDING;
        state->information = 0;
    }
    return state;
}

// Runs one synchronous read or write and waits for its completion.
template <class Submit>
uint32_t transfer(Submit submit, uint32_t* transferred) {
    if (transferred) *transferred = 0;
    const std::shared_ptr<Overlapped::State> state = synchronousState();
    // There is no event here, as the calling thread waits on the record itself.
    const kk::NTSTATUS status = submit(completeInto(state, nullptr));
    if (status != kk::STATUS_PENDING) {
        std::lock_guard guard(state->lock);
        // A refused request never runs its callback, so waiting for it would hang. If the callback
        // did run, the status in the record counts, not the returned one.
        if (!state->completed) return errorFromNtStatus(status);  // refused before reaching a driver
    }
    return finish(*state, transferred);
}
}  // namespace

uint32_t DeviceFile::readAt(void* buffer, uint32_t length, uint64_t offset, uint32_t* transferred) {
    if (!file_) return error::invalidHandle;
    return transfer([&](kk::IoCompletion done) { return file_->handle->read(buffer, length, offset, std::move(done)); },
                    transferred);
}

uint32_t DeviceFile::writeAt(const void* data, uint32_t length, uint64_t offset, uint32_t* transferred) {
    if (!file_) return error::invalidHandle;
    return transfer([&](kk::IoCompletion done) { return file_->handle->write(data, length, offset, std::move(done)); },
                    transferred);
}

uint32_t DeviceFile::control(uint32_t code, const void* input, uint32_t inputLength, void* output,
                             uint32_t outputLength, uint32_t* returned, Overlapped* overlapped) {
    // The lambda uses file_ without a check because overlappable tests it before calling submit.
    return overlappable(overlapped, returned, [&](kk::IoCompletion done, uint64_t tag) {
        return file_->handle->deviceControlTagged(code, input, inputLength, output, outputLength, std::move(done),
                                                  tag);
    });
}

uint32_t DeviceFile::read(void* buffer, uint32_t length, uint32_t* transferred, Overlapped* overlapped) {
    return overlappable(overlapped, transferred, [&](kk::IoCompletion done, uint64_t tag) {
        return file_->handle->readTagged(buffer, length, 0, std::move(done), tag);
    });
}

// Common path of control and read: starts a new record, submits, then either reports the request
// as pending or waits for it. Without a caller's record a local one is used, and such a call
// always waits.
template <class Submit>
uint32_t DeviceFile::overlappable(Overlapped* overlapped, uint32_t* transferred, Submit submit) {
    if (transferred) *transferred = 0;
    if (!file_) return error::invalidHandle;
    Overlapped local;
    Overlapped& record = overlapped ? *overlapped : local;
    auto state = record.begin();
    // The callback keeps the record alive, so its address stays unique as a tag while the request
    // is in flight.
    const kk::NTSTATUS status = submit(completeInto(state, record.event()), tagOf(*state));
    if (status != kk::STATUS_PENDING) {
        std::lock_guard guard(state->lock);
        if (!state->completed) return errorFromNtStatus(status);  // refused before reaching a driver
    } else if (file_->overlapped && overlapped) {
        return error::ioPending;
    }
    return finish(*state, transferred);
}

void DeviceFile::cancelIo() {
    if (file_) file_->handle->cancel(0, true);
}

void DeviceFile::cancelIoEx(const Overlapped* overlapped) {
    if (!file_) return;
    // Names the request most recently begun with this record, because begin() replaces the state
    // and with it the tag.
    file_->handle->cancel(overlapped ? tagOf(*overlapped->state_) : 0, false);
}

uint32_t DeviceFile::overlappedResult(const Overlapped& overlapped, uint32_t* transferred, bool wait) {
    // After this check finish() returns without blocking unless the caller asked to wait.
    if (!wait && !overlapped.completed()) return error::ioIncomplete;
    return finish(*overlapped.state_, transferred);
}

}  // namespace win32
