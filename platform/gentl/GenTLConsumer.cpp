/*
 * Drives one GenTL stream through a producer's function table and turns failed calls into Failure.
 * open() fills the system, interface and device handles, prepare() the stream and its buffers, and
 * start() the event that next() waits on, so they must run in that order. A frame from next()
 * points into memory the producer allocated and goes back through requeue() once its data and
 * chunks have been read. Handles are stored as soon as they are obtained, so close() can tell from
 * the members how far the sequence got and undo just that.
 */
#include "platform/gentl/GenTLConsumer.h"

#include <cctype>
#include <cstdlib>

namespace gentl {

namespace {

// Gives an empty string when the last error cannot be read, so reporting one failure does not
// raise another.
std::string lastErrorText(const GenTLFunctions& api) {
    GC_ERROR code = 0;
    char text[1024] = {};
    size_t size = sizeof text;
    if (api.GCGetLastError(&code, text, &size) != GC_ERR_SUCCESS)
        return {};
    return text;
}

// An empty string is no index, so open("") compares IDs instead of picking device 0.
bool isIndex(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text) {
        // The cast matters because isdigit is undefined for the negative values a plain char can
        // hold.
        if (std::isdigit(static_cast<unsigned char>(c)) == 0)
            return false;
    }
    return true;
}

}  // namespace

// With code -5 and text "busy" the message reads "TLOpen failed with -5: busy"; with no text it
// ends after the number.
Failure::Failure(const std::string& call, GC_ERROR code, const std::string& text)
    : std::runtime_error(call + " failed with " + std::to_string(code) + (text.empty() ? "" : ": " + text)),
      code_(code) {}

Acquisition::Acquisition(const GenTLFunctions& api) : api_(api) {}

// An exception leaving a destructor would end the program. A caller who needs to know of a failed
// close must call close() itself first.
Acquisition::~Acquisition() {
    try {
        close();
    } catch (const Failure&) {
    }
}

// The text is fetched right after the failed call, before another export on this thread can
// replace it.
void Acquisition::check(const char* call, GC_ERROR code) {
    if (code != GC_ERR_SUCCESS)
        throw Failure(call, code, lastErrorText(api_));
}

void Acquisition::open(const std::string& device) {
    check("TLOpen", api_.TLOpen(&system_));
    check("TLUpdateInterfaceList", api_.TLUpdateInterfaceList(system_, nullptr, 1000));
    uint32_t interfaceCount = 0;
    check("TLGetNumInterfaces", api_.TLGetNumInterfaces(system_, &interfaceCount));
    const bool byIndex = isIndex(device);
    uint64_t wanted = byIndex ? std::strtoull(device.c_str(), nullptr, 10) : 0;
    // Both loops stop once device_ is set, so interfaces after the matching one are never opened.
    for (uint32_t i = 0; i < interfaceCount && device_ == nullptr; ++i) {
        char id[512] = {};
        size_t size = sizeof id;
        check("TLGetInterfaceID", api_.TLGetInterfaceID(system_, i, id, &size));
        IF_HANDLE iface = nullptr;
        check("TLOpenInterface", api_.TLOpenInterface(system_, id, &iface));
        // Stored before the device list is touched, so close() still releases this interface if a
        // later call throws.
        interfaces_.push_back(iface);
        bool8_t changed = 0;
        check("IFUpdateDeviceList", api_.IFUpdateDeviceList(iface, &changed, 1000));
        uint32_t deviceCount = 0;
        check("IFGetNumDevices", api_.IFGetNumDevices(iface, &deviceCount));
        for (uint32_t d = 0; d < deviceCount && device_ == nullptr; ++d) {
            char deviceID[512] = {};
            // The size is passed in as the capacity and comes back as the length used, so it is
            // set anew for each ID.
            size = sizeof deviceID;
            check("IFGetDeviceID", api_.IFGetDeviceID(iface, d, deviceID, &size));
            // The countdown runs on across interfaces. With index 2 and two devices on the first
            // interface, wanted goes 2, 1, 0 there, and the first device of the second interface
            // matches. For an ID the counter is not touched.
            const bool match = byIndex ? wanted-- == 0 : device == deviceID;
            if (match)
                check("IFOpenDevice", api_.IFOpenDevice(iface, deviceID, DEVICE_ACCESS_CONTROL, &device_));
        }
    }
    // No export failed here, so the exception carries its own code and text instead of going
    // through check().
    if (device_ == nullptr)
        throw Failure("IFOpenDevice", GC_ERR_INVALID_ID, "no device " + device);
    check("DevGetPort", api_.DevGetPort(device_, &port_));
}

// Needs the device from open(). The stream handle is kept before any buffer is announced, so
// close() can clean up after a partial announcement.
void Acquisition::prepare(size_t count, size_t bufferSize) {
    char id[512] = {};
    size_t size = sizeof id;
    check("DevGetDataStreamID", api_.DevGetDataStreamID(device_, 0, id, &size));
    check("DevOpenDataStream", api_.DevOpenDataStream(device_, id, &stream_));
    announceAndQueue(count, bufferSize);
}

void Acquisition::requeueAll() {
    check("DSFlushQueue", api_.DSFlushQueue(stream_, ACQ_QUEUE_ALL_TO_INPUT));
}

void Acquisition::reannounce(size_t count, size_t bufferSize) {
    // Buffers have to leave the queues first, since GenTL does not revoke a buffer that is still
    // queued.
    check("DSFlushQueue", api_.DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD));
    // A handle is dropped only after its revoke succeeded, so after a failure buffers_ still lists
    // what close() has to revoke.
    while (!buffers_.empty()) {
        check("DSRevokeBuffer", api_.DSRevokeBuffer(stream_, buffers_.back(), nullptr, nullptr));
        buffers_.pop_back();
    }
    announceAndQueue(count, bufferSize);
}

// Queues everything in buffers_, not just the new handles, so the list must be empty on entry:
// prepare() starts with none and reannounce() has just emptied it.
void Acquisition::announceAndQueue(size_t count, size_t bufferSize) {
    for (size_t i = 0; i < count; ++i) {
        BUFFER_HANDLE buffer = nullptr;
        check("DSAllocAndAnnounceBuffer",
              api_.DSAllocAndAnnounceBuffer(stream_, bufferSize, nullptr, &buffer));
        buffers_.push_back(buffer);
    }
    for (BUFFER_HANDLE buffer : buffers_)
        check("DSQueueBuffer", api_.DSQueueBuffer(stream_, buffer));
}

void Acquisition::start(uint64_t numberToAcquire) {
    // stop() leaves the event registered, so a restart uses the same one.
    if (event_ == nullptr)
        check("GCRegisterEvent", api_.GCRegisterEvent(stream_, EVENT_NEW_BUFFER, &event_));
    check("DSStartAcquisition", api_.DSStartAcquisition(stream_, ACQ_START_FLAGS_DEFAULT, numberToAcquire));
    started_ = true;
}

// T must have the size of the value the producer writes for cmd, as the reported type is not
// compared with it.
template <class T>
T Acquisition::bufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd) {
    T value{};
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    check("DSGetBufferInfo", api_.DSGetBufferInfo(stream_, buffer, cmd, &type, &value, &size));
    return value;
}

// The buffer belongs to the caller until requeue(); one that is not handed back is missing from
// the input queue.
Frame Acquisition::next(uint64_t timeoutMs) {
    EVENT_NEW_BUFFER_DATA data{};
    size_t size = sizeof data;
    check("EventGetData", api_.EventGetData(event_, &data, &size, timeoutMs));
    Frame frame;
    frame.buffer = data.BufferHandle;
    frame.data = static_cast<const uint8_t*>(bufferInfo<void*>(frame.buffer, BUFFER_INFO_BASE));
    frame.sizeFilled = bufferInfo<size_t>(frame.buffer, BUFFER_INFO_SIZE_FILLED);
    frame.incomplete = bufferInfo<bool8_t>(frame.buffer, BUFFER_INFO_IS_INCOMPLETE) != 0;
    // An incomplete frame keeps zeros in these fields, so check incomplete before using its size
    // or format.
    if (!frame.incomplete) {
        frame.frameId = bufferInfo<uint64_t>(frame.buffer, BUFFER_INFO_FRAMEID);
        frame.timestamp = bufferInfo<uint64_t>(frame.buffer, BUFFER_INFO_TIMESTAMP);
        frame.width = bufferInfo<size_t>(frame.buffer, BUFFER_INFO_WIDTH);
        frame.height = bufferInfo<size_t>(frame.buffer, BUFFER_INFO_HEIGHT);
        frame.pixelFormat = bufferInfo<uint64_t>(frame.buffer, BUFFER_INFO_PIXELFORMAT);
    }
    return frame;
}

std::vector<SINGLE_CHUNK_DATA> Acquisition::chunks(const Frame& frame) {
    size_t count = 0;
    // The first call passes no array and only asks for the count; the second fills an array of
    // that size. A buffer without chunk data is an ordinary result, not a Failure.
    const GC_ERROR counted = api_.DSGetBufferChunkData(stream_, frame.buffer, nullptr, &count);
    if (counted == GC_ERR_NO_DATA)
        return {};
    check("DSGetBufferChunkData", counted);
    std::vector<SINGLE_CHUNK_DATA> chunks(count);
    check("DSGetBufferChunkData", api_.DSGetBufferChunkData(stream_, frame.buffer, chunks.data(), &count));
    // The second call may report fewer chunks than the first, and the surplus empty elements are
    // cut off.
    chunks.resize(count);
    return chunks;
}

void Acquisition::requeue(const Frame& frame) {
    check("DSQueueBuffer", api_.DSQueueBuffer(stream_, frame.buffer));
}

void Acquisition::stop() {
    if (!started_)
        return;
    // Cleared before the call, so close() does not stop the stream again if this attempt fails.
    started_ = false;
    check("DSStopAcquisition", api_.DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT));
}

uint64_t Acquisition::delivered() {
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    check("DSGetInfo", api_.DSGetInfo(stream_, STREAM_INFO_NUM_DELIVERED, &type, &value, &size));
    return value;
}

// Lost here means the stream's underrun count.
uint64_t Acquisition::lost() {
    uint64_t value = 0;
    INFO_DATATYPE type = 0;
    size_t size = sizeof value;
    check("DSGetInfo", api_.DSGetInfo(stream_, STREAM_INFO_NUM_UNDERRUN, &type, &value, &size));
    return value;
}

// Every step runs even when an earlier one fails; the first failure is thrown at the end.
void Acquisition::close() {
    GC_ERROR first = GC_ERR_SUCCESS;
    std::string firstCall;
    const auto step = [&](const char* call, GC_ERROR code) {
        if (code != GC_ERR_SUCCESS && first == GC_ERR_SUCCESS) {
            first = code;
            firstCall = call;
        }
    };
    // Children go before their parents: buffers and event, stream, device, interfaces, system.
    // Handles are cleared whatever their close returned, so a second close(), such as the
    // destructor's, does nothing.
    if (stream_ != nullptr) {
        if (started_)
            step("DSStopAcquisition", api_.DSStopAcquisition(stream_, ACQ_STOP_FLAGS_DEFAULT));
        started_ = false;
        step("DSFlushQueue", api_.DSFlushQueue(stream_, ACQ_QUEUE_ALL_DISCARD));
        for (BUFFER_HANDLE buffer : buffers_)
            step("DSRevokeBuffer", api_.DSRevokeBuffer(stream_, buffer, nullptr, nullptr));
        buffers_.clear();
        if (event_ != nullptr)
            step("GCUnregisterEvent", api_.GCUnregisterEvent(stream_, EVENT_NEW_BUFFER));
        event_ = nullptr;
        step("DSClose", api_.DSClose(stream_));
        stream_ = nullptr;
    }
    if (device_ != nullptr)
        step("DevClose", api_.DevClose(device_));
    device_ = nullptr;
    port_ = nullptr;
    for (auto it = interfaces_.rbegin(); it != interfaces_.rend(); ++it)
        step("IFClose", api_.IFClose(*it));
    interfaces_.clear();
    if (system_ != nullptr)
        step("TLClose", api_.TLClose(system_));
    system_ = nullptr;
    if (first != GC_ERR_SUCCESS)
        throw Failure(firstCall, first, lastErrorText(api_));
}

}  // namespace gentl
