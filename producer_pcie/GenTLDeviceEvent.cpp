/*
 * Builds GenCP event messages out of fetched firmware records and queues them between the thread
 * that publishes device events and the consumer that reads them. AddMessage takes messages only
 * while an event object exists: it copies the bytes in, drops the oldest above the limit and
 * signals. PopMessage hands ownership of the oldest to the caller and resets the event object once
 * the queue is empty. Queue and event object change under one lock, which keeps signal and content
 * in step. GetEventDataInfo decodes the bytes its caller passes in and touches neither queue nor
 * lock.
 */
#include "producer_pcie/GenTLDeviceEvent.h"

#include <cstring>

#include "foundation/StringHelpers.h"
#include "producer_pcie/CopyOut.h"
#include "producer_pcie/FirmwareRecords.h"
#include "producer_pcie/ProducerExceptions.h"

namespace kz {

namespace {

// Stores the value in the host's byte order, so the little-endian message form relies on a
// little-endian host; memcpy allows any alignment.
void put16(uint8_t* bytes, size_t offset, uint16_t value) {
    std::memcpy(bytes + offset, &value, sizeof value);
}
uint16_t be16(const uint8_t* bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}
// Most significant byte first: 12 34 56 78 gives 0x12345678. The cast comes before the shift
// because a uint16_t would be promoted to int, and the shift could then reach its sign bit.
uint32_t be32(const uint8_t* bytes, size_t offset) {
    return static_cast<uint32_t>(be16(bytes, offset)) << 16 | be16(bytes, offset + 2);
}

constexpr int32_t eventDataId = 0;
constexpr int32_t eventDataValue = 1;
constexpr int32_t eventDataNumId = 2;

}  // namespace

// Sets the two fields that are the same for every event. fill leaves them alone, so one message
// object can be filled again and again; bytes that neither of them writes stay zero.
DeviceEventMessage::DeviceEventMessage() {
    put16(bytes, devmsg::command, devmsg::eventCommand);
    put16(bytes, devmsg::length, devmsg::specificLength);
}

void DeviceEventMessage::fill(uint16_t requestId, const uint8_t* fetched) {
    put16(bytes, devmsg::requestId, requestId);
    put16(bytes, devmsg::eventId, fwrec::u16At(fetched, fwrec::event::eventId));
    // Each half is 32 bits wide, so the high one is widened before the shift: high 1 and low 2
    // give 0x100000002.
    const uint64_t timestamp = static_cast<uint64_t>(fwrec::u32At(fetched, fwrec::event::timestampHigh))
                                   << 32 |
                               fwrec::u32At(fetched, fwrec::event::timestampLow);
    const uint64_t frameId = static_cast<uint64_t>(fwrec::u32At(fetched, fwrec::event::frameIdHigh)) << 32 |
                             fwrec::u32At(fetched, fwrec::event::frameIdLow);
    std::memcpy(bytes + devmsg::timestamp, &timestamp, sizeof timestamp);
    std::memcpy(bytes + devmsg::frameId, &frameId, sizeof frameId);
}

GenTLDeviceEvent::GenTLDeviceEvent(uint64_t sizeLimit) : sizeLimit_(sizeLimit) {}

// Signals before letting go, so that a wait holding its own reference from eventObject() ends;
// that reference keeps the event alive after the reset here. The guard is released at the end of
// the body, before lock_ itself is destroyed.
GenTLDeviceEvent::~GenTLDeviceEvent() {
    CLockGuard<CCriticalSection> guard(lock_);
    if (eventObject_)
        eventObject_->set();
    eventObject_.reset();
    queue_.clear();
}

void GenTLDeviceEvent::AddMessage(const uint8_t* data, uint64_t length) {
    CLockGuard<CCriticalSection> guard(lock_);
    // With no consumer registered the message is discarded, and messagesAdded_ does not count it.
    if (!eventObject_) {
        return;
    }
    auto message = std::make_unique<Message>();
    // The queue holds its own copy, so the publisher may reuse its buffer as soon as this returns.
    message->bytes.assign(data, data + length);
    queue_.push_back(std::move(message));
    // Runs after the push, so the newest message is kept at the cost of the oldest: with a limit
    // of 50, the 51st message removes the first and leaves 50.
    while (queue_.size() > sizeLimit_) {
        std::unique_ptr<Message> dropped = std::move(queue_.front());
        queue_.pop_front();
        if (logWriter_ != nullptr) {
            // Zero-filled and copied up to the shorter length, so a message under 24 bytes is
            // logged with zeros instead of being read past its end.
            uint8_t m[24] = {};
            std::memcpy(m, dropped->bytes.data(), std::min(sizeof m, dropped->bytes.size()));
            logWriter_->logError(
                "%s: Dropped oldest remote device event as the message queues size limit(%d) has been "
                "reached. "
                "There are %d events in the queue right now. Dropped data: magic: 0x%02x flags: 0x%02x "
                "command: "
                "0x%04x length: 0x%04x req_id: 0x%04x size: 0x%04x id: 0x%04x sc: 0x%04x blockId/reserved: "
                "0x%04x "
                "blockId/ts(high): 0x%08x blockId/ts(low): 0x%08x\n",
                "GenTLDeviceEvent::AddMessage", static_cast<int>(sizeLimit_), static_cast<int>(queue_.size()),
                m[0], m[1], be16(m, 2), be16(m, 4), be16(m, 6), be16(m, 8), be16(m, 10), be16(m, 12),
                be16(m, 14), be32(m, 16), be32(m, 20));
        }
    }
    // Signalled under the same lock as the reset in PopMessage; otherwise a reset decided on an
    // empty queue could wipe out the signal for a message added just after.
    eventObject_->set();
    // Counts accepted messages, including those dropped later, so it can run ahead of what
    // PopMessage delivers.
    ++messagesAdded_;
}

void GenTLDeviceEvent::SetLogWriter(LogMsgWriter* writer) {
    CLockGuard<CCriticalSection> guard(lock_);
    logWriter_ = writer;
}

void GenTLDeviceEvent::ClearLogWriter() {
    SetLogWriter(nullptr);
}

std::unique_ptr<GenTLDeviceEvent::Message> GenTLDeviceEvent::PopMessage() {
    CLockGuard<CCriticalSection> guard(lock_);
    if (queue_.empty()) {
        return nullptr;
    }
    std::unique_ptr<Message> message = std::move(queue_.front());
    queue_.pop_front();
    if (queue_.empty() && eventObject_) {
        eventObject_->reset();
    }
    return message;
}

CEvent* GenTLDeviceEvent::CreateEventObject(const win32::Handle* handle) {
    CLockGuard<CCriticalSection> guard(lock_);
    // A second registration gets the existing event object and its handle argument is ignored. The
    // returned pointer is borrowed: it stays owned by this object until DeleteEventObject or
    // destruction.
    if (!eventObject_) {
        eventObject_ =
            handle != nullptr ? std::make_shared<CEvent>(*handle) : std::make_shared<CEvent>(true, false);
        kill_ = false;
    }
    return eventObject_.get();
}

void GenTLDeviceEvent::DeleteEventObject() {
    CLockGuard<CCriticalSection> guard(lock_);
    if (!eventObject_) {
        throw ETLModuleNotInitialised("Trying to remove an unregistered event from the message channel");
    }
    eventObject_->set();
    eventObject_.reset();
    kill_ = false;
}

std::shared_ptr<CEvent> GenTLDeviceEvent::eventObject() {
    CLockGuard<CCriticalSection> guard(lock_);
    return eventObject_;
}

uint64_t GenTLDeviceEvent::messagesAdded() {
    CLockGuard<CCriticalSection> guard(lock_);
    return messagesAdded_;
}

uint64_t GenTLDeviceEvent::messagesQueued() {
    CLockGuard<CCriticalSection> guard(lock_);
    return queue_.size();
}

bool GenTLDeviceEvent::killFlag() {
    CLockGuard<CCriticalSection> guard(lock_);
    return kill_;
}

// Only stores the flag, for callers to read through killFlag; no method here acts on it. Making or
// deleting the event object clears it.
void GenTLDeviceEvent::setKillFlag(bool kill) {
    CLockGuard<CCriticalSection> guard(lock_);
    kill_ = kill;
}

void GenTLDeviceEventPCIE::GetEventDataInfo(const void* message, size_t length, int32_t command,
                                            INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) {
    // Checked first, because the reads below use fixed offsets within the 36 bytes.
    if (length < devmsg::size) {
        throw ETLInvalidParameter(formatString("Invalid iInSize parameter(needed at least: %d, got: %d)",
                                               static_cast<int>(devmsg::size), static_cast<int>(length)));
    }
    CheckInfoPointers(piType, piSize);
    const uint8_t* bytes = static_cast<const uint8_t*>(message);
    const uint16_t eventId = fwrec::u16At(bytes, devmsg::eventId);
    switch (command) {
        case eventDataId:
            *piType = INFO_DATATYPE_STRING;
            // Four upper-case hex digits, padded with zeros: ID 0x9C becomes "009C".
            return CopyOutString(formatString("%.4X", eventId), pBuffer, piSize);
        case eventDataValue: {
            *piType = INFO_DATATYPE_BUFFER;
            // Cannot wrap, since length is at least 36 here; a message of exactly 36 bytes has a
            // value of 24 bytes.
            const size_t valueSize = length - devmsg::valueOffset;
            // Copies the whole value or nothing. The size needed is reported either way, so a
            // caller can ask with a null buffer first.
            if (pBuffer != nullptr && *piSize >= valueSize) {
                std::memcpy(pBuffer, bytes + devmsg::valueOffset, valueSize);
            }
            *piSize = valueSize;
            return;
        }
        case eventDataNumId:
            *piType = INFO_DATATYPE_UINT64;
            // A null buffer is a plain size query and passes; a buffer that is given must hold all
            // 8 bytes, as the 16-bit ID is widened to match the reported type.
            if (pBuffer != nullptr && *piSize < sizeof(uint64_t)) {
                throw ETLBufferTooSmall(formatString("Buffer too small. Got %zu while %zu where needed",
                                                     *piSize, sizeof(uint64_t)));
            }
            if (pBuffer != nullptr) {
                const uint64_t value = eventId;
                std::memcpy(pBuffer, &value, sizeof value);
            }
            *piSize = sizeof(uint64_t);
            return;
        default:
            throw ETLInvalidParameter(
                formatString("Invalid/unsupported event data info command(%d) for this event type(%d(%s))",
                             command, static_cast<int>(EVENT_REMOTE_DEVICE), "EVENT_REMOTE_DEVICE"));
    }
}

}  // namespace kz
