#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "foundation/CriticalSection.h"
#include "foundation/LogMsgWriter.h"
#include "foundation/SyncObj.h"
#include "platform/gentl/GenTLApi.h"

// The remote-device events of one device: the 36-byte GenCP event messages that its event thread publishes,
// kept (at most the size limit, the oldest dropped first) while a consumer has registered for them.
// Thread-safe: lock_ guards every member; the event object is manual-reset and stays signalled while
// messages are queued.
namespace kz {

// One message as (bytes, length): what a device publishes to its observers.
struct DeviceMessage {
    const uint8_t* data;
    uint64_t length;
};

class DeviceMessageObserver {
public:
    virtual ~DeviceMessageObserver() = default;
    virtual void notify(const void* source, const DeviceMessage& message) = 0;
};

// The message form of an event: a GenCP event command, little-endian.
namespace devmsg {
constexpr size_t size = 36;
constexpr size_t command = 6;
constexpr size_t length = 8;
constexpr size_t requestId = 10;
constexpr size_t eventId = 14;
constexpr size_t timestamp = 16;
constexpr size_t frameId = 28;
constexpr size_t valueOffset = 12;  // EVENT_DATA_VALUE: the bytes from here on
constexpr uint16_t eventCommand = 0x0C00;
constexpr uint16_t specificLength = 24;
}  // namespace devmsg

struct DeviceEventMessage {
    uint8_t bytes[devmsg::size] = {};
    DeviceEventMessage();
    // Fills the request ID and the fields of a fetched GenCPEventData.
    void fill(uint16_t requestId, const uint8_t* fetched);
};

class GenTLDeviceEvent : public DeviceMessageObserver {
public:
    struct Message {
        std::vector<uint8_t> bytes;
    };

    explicit GenTLDeviceEvent(uint64_t sizeLimit);
    ~GenTLDeviceEvent() override;

    void notify(const void*, const DeviceMessage& message) override {
        AddMessage(message.data, message.length);
    }
    void AddMessage(const uint8_t* data, uint64_t length);
    void SetLogWriter(LogMsgWriter* writer);
    void ClearLogWriter();
    // The oldest message without waiting, null when none; the event object is reset when that empties the
    // queue.
    std::unique_ptr<Message> PopMessage();
    // Registers the consumer: the event object, made now (on the handle when not null) unless it exists.
    CEvent* CreateEventObject(const win32::Handle* handle);
    // Signals the event object before it goes, so that a wait on it ends.
    void DeleteEventObject();
    // The event object, shared with a wait that runs without the object's lock; null when none.
    std::shared_ptr<CEvent> eventObject();
    virtual void GetEventDataInfo(const void* message, size_t length, int32_t command, INFO_DATATYPE* piType,
                                  void* pBuffer, size_t* piSize) = 0;
    virtual uint64_t GetMaxMessageSize() = 0;

    uint64_t messagesAdded();
    uint64_t messagesQueued();
    bool killFlag();
    void setKillFlag(bool kill);

private:
    CCriticalSection lock_;
    std::shared_ptr<CEvent> eventObject_;
    bool kill_ = false;
    LogMsgWriter* logWriter_ = nullptr;  // the device's, borrowed
    uint64_t sizeLimit_;
    std::deque<std::unique_ptr<Message>> queue_;
    uint64_t messagesAdded_ = 0;
};

class GenTLDeviceEventPCIE : public GenTLDeviceEvent {
public:
    static constexpr uint64_t sizeLimit = 50;
    static constexpr uint64_t maxMessageSize = 1024;

    GenTLDeviceEventPCIE() : GenTLDeviceEvent(sizeLimit) {}
    void GetEventDataInfo(const void* message, size_t length, int32_t command, INFO_DATATYPE* piType,
                          void* pBuffer, size_t* piSize) override;
    uint64_t GetMaxMessageSize() override { return maxMessageSize; }
};

}  // namespace kz
