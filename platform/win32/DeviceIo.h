#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/win32/Sync.h"

// User-mode device I/O: open a device interface path, positioned reads and writes, and device controls with
// an overlapped (pending) completion. Requests go to the kernel stand-in's drivers; event handles handed to a
// driver are the events' ids (Waitable::id), which the kernel resolves to the events themselves.
namespace win32 {

namespace error {
inline constexpr uint32_t success = 0;
inline constexpr uint32_t invalidFunction = 1;
inline constexpr uint32_t fileNotFound = 2;
inline constexpr uint32_t accessDenied = 5;
inline constexpr uint32_t invalidHandle = 6;
inline constexpr uint32_t notEnoughMemory = 8;
inline constexpr uint32_t badCommand = 22;
inline constexpr uint32_t notReady = 21;
inline constexpr uint32_t genFailure = 31;
inline constexpr uint32_t notSupported = 50;
inline constexpr uint32_t invalidParameter = 87;
inline constexpr uint32_t insufficientBuffer = 122;
inline constexpr uint32_t busy = 170;
inline constexpr uint32_t moreData = 234;
inline constexpr uint32_t mrMidNotFound = 317;  // no message for this status
inline constexpr uint32_t operationAborted = 995;
inline constexpr uint32_t ioIncomplete = 996;
inline constexpr uint32_t ioPending = 997;
inline constexpr uint32_t noAccess = 998;
inline constexpr uint32_t noSystemResources = 1450;
inline constexpr uint32_t badConfiguration = 1610;
}  // namespace error

// The Win32 error of a kernel status; 0 for success-class statuses.
uint32_t errorFromNtStatus(int32_t status);

// Completion record of one request, as an OVERLAPPED: the driver's completion status (which tells the
// success-class answers apart), the information (bytes transferred) and an optional event that is set when the
// request completes. Reusing it for a new request starts a new record. Thread-safe.
class Overlapped {
public:
    Overlapped();
    explicit Overlapped(std::shared_ptr<Event> event);

    bool completed() const;
    int32_t status() const;  // STATUS_PENDING (0x103) while in flight
    uint64_t information() const;
    // Waits up to ms (infinite: without limit) for the completion; false on time-out.
    bool wait(uint32_t ms) const;
    const std::shared_ptr<Event>& event() const { return event_; }

    struct State;  // shared with the completion, which may run after the caller stopped waiting

private:
    friend class DeviceFile;
    std::shared_ptr<State> begin();
    std::shared_ptr<Event> event_;
    std::shared_ptr<State> state_;
};

// An open handle of a device interface. Move-only; close runs the driver's clean-up and, once no request is
// outstanding, its close. Destruction first cancels the handle's requests and waits for them, as process exit does.
// Requests on one handle may come from several threads at once.
class DeviceFile {
public:
    DeviceFile();
    ~DeviceFile();
    DeviceFile(DeviceFile&& other) noexcept;
    DeviceFile& operator=(DeviceFile&& other) noexcept;
    DeviceFile(const DeviceFile&) = delete;
    DeviceFile& operator=(const DeviceFile&) = delete;

    // Opens an interface path for reading and writing. With overlapped, device controls that the driver holds
    // return error::ioPending; otherwise every call waits for its completion. *error receives the Win32 error.
    static DeviceFile open(const std::string& path, bool overlapped, uint32_t* error);
    // As open, with the handle recorded as opened by another process (tests of access by process).
    static DeviceFile openAsProcess(const std::string& path, bool overlapped, uint32_t processId, uint32_t* error);
    bool valid() const { return file_ != nullptr; }
    void close();
    // As CloseHandle beside requests of other threads on this object: the driver's clean-up runs at once and
    // new requests are refused. The object stays until its owner frees it, after those requests returned.
    void closeHandle();

    // Positioned, synchronous. Return the Win32 error (0 on success); *transferred receives the byte count.
    uint32_t readAt(void* buffer, uint32_t length, uint64_t offset, uint32_t* transferred);
    uint32_t writeAt(const void* data, uint32_t length, uint64_t offset, uint32_t* transferred);

    // Device control with no or one input buffer and one output buffer (the second buffer of the direct
    // methods). Returns the Win32 error: error::ioPending when an overlapped handle's request is still held,
    // else the completion's error (0 for success-class statuses, whose value the Overlapped carries).
    uint32_t control(uint32_t code, const void* input, uint32_t inputLength, void* output, uint32_t outputLength,
                     uint32_t* returned, Overlapped* overlapped = nullptr);

    // A read of the whole buffer (offset 0). With an overlapped handle and record, error::ioPending while the
    // driver holds it.
    uint32_t read(void* buffer, uint32_t length, uint32_t* transferred, Overlapped* overlapped = nullptr);

    // As CancelIo: the requests this thread issued on the handle. As CancelIoEx: the one of that record, or
    // (null) every request of the handle. Both return at once; the requests complete as their driver decides.
    void cancelIo();
    void cancelIoEx(const Overlapped* overlapped = nullptr);

    // As GetOverlappedResult: error::ioIncomplete while pending without wait, else the completion's error.
    static uint32_t overlappedResult(const Overlapped& overlapped, uint32_t* transferred, bool wait);

private:
    // Submits one request and waits for it, or reports it pending on an overlapped handle and record.
    template <class Submit>
    uint32_t overlappable(Overlapped* overlapped, uint32_t* transferred, Submit submit);

    struct Impl;
    std::unique_ptr<Impl> file_;
};

}  // namespace win32
