#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/gentl/GenTLProducer.h"

// A GenTL consumer's acquisition in the standard order: system, interfaces and their device lists, the
// device, its first data stream, announced and queued buffers, the new-buffer event and the start; and the
// reverse: stop, flush, revoke, unregister, close. The remote device's own start and stop commands are the
// caller's, since only its description names them. Not thread-safe; the producer's exports are.
namespace gentl {

// A failed export: its GenTL code and the thread's last-error text.
class Failure : public std::runtime_error {
public:
    Failure(const std::string& call, GC_ERROR code, const std::string& text);
    GC_ERROR code() const { return code_; }

private:
    GC_ERROR code_;
};

// One delivered buffer and its facts.
struct Frame {
    BUFFER_HANDLE buffer = nullptr;
    const uint8_t* data = nullptr;
    uint64_t frameId = 0;
    uint64_t timestamp = 0;
    size_t sizeFilled = 0;
    size_t width = 0;
    size_t height = 0;
    uint64_t pixelFormat = 0;
    bool incomplete = false;
};

class Acquisition {
public:
    static constexpr uint64_t infinite = ~uint64_t{0};

    explicit Acquisition(const GenTLFunctions& api);
    Acquisition(const Acquisition&) = delete;
    Acquisition& operator=(const Acquisition&) = delete;
    // Runs close(), failures ignored.
    ~Acquisition();

    // Opens the system, updates every interface's device list and opens the device: a decimal number is
    // its index over all interfaces in order, anything else its ID.
    void open(const std::string& device);
    PORT_HANDLE remotePort() const { return port_; }
    DEV_HANDLE device() const { return device_; }
    DS_HANDLE stream() const { return stream_; }
    // Opens the first data stream, announces count buffers of bufferSize bytes and queues them.
    void prepare(size_t count, size_t bufferSize);
    // While stopped: every announced buffer back in the input queue, as a restart wants them.
    void requeueAll();
    // While stopped: the announced buffers discarded and revoked, then count buffers of bufferSize bytes
    // announced and queued, as a consumer does when the payload has grown.
    void reannounce(size_t count, size_t bufferSize);
    // Registers the new-buffer event and starts the stream.
    void start(uint64_t numberToAcquire = infinite);
    // The next delivered buffer; Failure on a time-out or any other end of the wait.
    Frame next(uint64_t timeoutMs);
    // The chunks of a delivered frame; none when its buffer holds no chunk data.
    std::vector<SINGLE_CHUNK_DATA> chunks(const Frame& frame);
    void requeue(const Frame& frame);
    void stop();
    // The stream's delivered and lost counts.
    uint64_t delivered();
    uint64_t lost();
    // The reverse of the standard order, from wherever the acquisition got to.
    void close();

private:
    void check(const char* call, GC_ERROR code);
    void announceAndQueue(size_t count, size_t bufferSize);
    template <class T>
    T bufferInfo(BUFFER_HANDLE buffer, BUFFER_INFO_CMD cmd);

    const GenTLFunctions& api_;
    TL_HANDLE system_ = nullptr;
    std::vector<IF_HANDLE> interfaces_;
    DEV_HANDLE device_ = nullptr;
    PORT_HANDLE port_ = nullptr;
    DS_HANDLE stream_ = nullptr;
    std::vector<BUFFER_HANDLE> buffers_;
    EVENT_HANDLE event_ = nullptr;
    bool started_ = false;
};

}  // namespace gentl
