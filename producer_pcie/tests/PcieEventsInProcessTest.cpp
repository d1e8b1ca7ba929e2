// Remote-device events: the library's events as 36-byte GenCP event messages, the queue of at most 50
// unread messages, and what EventGetDataInfo makes of a message.

#include <chrono>
#include <cstring>
#include <thread>

#include "PcieRig.h"
#include "producer_pcie/GenTLDeviceEvent.h"
#include "producer_pcie/ProducerExceptions.h"

namespace {

// A GenCPEventData as the library fills it: FrameEnd (0x9001), frame ID 0x0000000100000002, timestamp
// 0x1122334455667788, all little-endian.
const uint8_t kFetched[24] = {0x00, 0x00, 0x01, 0x90, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                              0x02, 0x00, 0x00, 0x00, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55};
// The message of it with request ID 0: prefix, flags, command 0x0C00, length 24, request ID, reserved, the
// event ID, the timestamp, 0, the frame ID.
const uint8_t kMessage[36] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x18, 0x00, 0x00, 0x00,
                              0x00, 0x00, 0x01, 0x90, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                              0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};

const char* const kCopy = "kzOrbaQUILL.T0";

// Fixture with one simulated camera plugged in and its device open, on which the tests raise
// events and then look at the device's event object from inside the process.
class PcieEvents : public PcieRig {
protected:
    void SetUp() override {
        PcieRig::SetUp();
        plug({rigCamera(4, 0xA0)});
        openInterface();
        device_ = openDevice(0);
        ASSERT_NE(device_, nullptr);
    }
    // The null check covers a set-up that stopped before the device was open. The device closes
    // before the rig beneath it is torn down.
    void TearDown() override {
        if (device_ != nullptr)
            DevClose(device_);
        PcieRig::TearDown();
    }

    // Waits until the event thread has fetched everything the double holds and passed it on.
    void drain() {
        // Polls at one-millisecond steps, at most 2000 times. Running out of polls is not reported
        // here; the test's own expectations then fail.
        for (int i = 0; i < 2000 && script(kCopy, "eventsPending", nullptr, 0) > 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A pending count of zero shows only that the events were fetched. The pause gives the
        // event thread time to turn the last one into a message and queue it.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Writes the ID over bytes 2 and 3 of the template, in host order: 0x9001 becomes 01 90 on a
    // little-endian machine, as in kFetched. The timestamp and frame ID are the same for each
    // event raised.
    void raise(uint16_t eventId = 0x9001) {
        uint8_t fetched[24];
        std::memcpy(fetched, kFetched, sizeof fetched);
        std::memcpy(fetched + 2, &eventId, sizeof eventId);
        ASSERT_EQ(script(kCopy, "event", fetched, sizeof fetched), 0);
    }
    kz::GenTLDeviceEventPCIE& events() { return pcieOf(device_).deviceEvent(); }

    DEV_HANDLE device_ = nullptr;
};

TEST_F(PcieEvents, AFetchedEventBecomesTheGenCPEventMessage) {
    // Registration comes before the event, since a message that arrives with nothing registered is
    // dropped.
    events().CreateEventObject(nullptr);
    raise();
    drain();
    auto message = events().PopMessage();
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(message->bytes.size(), sizeof kMessage);
    // The two 64-bit fields change their word order on the way. The timestamp is fetched high word
    // first (44 33 22 11, then 88 77 66 55) and goes out low word first; the frame ID is fetched
    // low word first (1, then 2) and goes out high word first.
    EXPECT_EQ(std::memcmp(message->bytes.data(), kMessage, sizeof kMessage), 0);
    raise();
    drain();
    message = events().PopMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->bytes[10], 1);  // the next request ID
    events().DeleteEventObject();
}

TEST_F(PcieEvents, MessagesBeforeRegistrationAreDroppedAndNotCounted) {
    raise();
    drain();
    events().CreateEventObject(nullptr);
    EXPECT_EQ(events().messagesAdded(), 0u);
    EXPECT_EQ(events().PopMessage(), nullptr);
    raise();
    drain();
    EXPECT_EQ(events().messagesAdded(), 1u);
    auto message = events().PopMessage();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->bytes[10], 1);  // the dropped message took request ID 0
    events().DeleteEventObject();
}

TEST_F(PcieEvents, RequestIDsWrapAtSixteenBits) {
    // These 65535 events take request IDs 0 to 0xFFFE. Nothing is registered yet, so they are
    // dropped and cannot fill the queue, but they still use up their IDs.
    for (int i = 0; i < 0xFFFF; ++i)
        raise();
    // Every one of them must be through before the registration below; a late one would be queued
    // and popped first, with an ID lower than 0xFFFF.
    drain();
    events().CreateEventObject(nullptr);
    raise();
    raise();
    drain();
    // Messages pop oldest first, so this one has 0xFFFF and the next one has wrapped to 0.
    auto last = events().PopMessage();
    auto wrapped = events().PopMessage();
    ASSERT_NE(last, nullptr);
    ASSERT_NE(wrapped, nullptr);
    EXPECT_EQ(last->bytes[10], 0xFF);
    EXPECT_EQ(last->bytes[11], 0xFF);
    EXPECT_EQ(wrapped->bytes[10], 0x00);
    EXPECT_EQ(wrapped->bytes[11], 0x00);
    events().DeleteEventObject();
}

// The line reads the dropped message's fields big-endian at their GenCP places.
TEST_F(PcieEvents, TheFiftyFirstUnreadMessageDropsTheOldestWithItsLogLine) {
    events().CreateEventObject(nullptr);
    // The IDs alternate so that the log line can tell which message went: the first is 0x9000,
    // whose bytes 00 90 at offset 14 print as 0x0090, where 0x9001 would print as 0x0190.
    for (int i = 0; i < 51; ++i)
        raise(static_cast<uint16_t>(0x9000 + (i % 2)));
    drain();
    EXPECT_EQ(events().messagesQueued(), 50u);
    // The added count includes the dropped message, so it runs ahead of the queued count.
    EXPECT_EQ(events().messagesAdded(), 51u);
    EXPECT_NE(
        log().find(
            "GenTLDeviceEvent::AddMessage: Dropped oldest remote device event as the message queues size "
            "limit(50) has been reached. There are 50 events in the queue right now. Dropped data: magic: "
            "0x00 flags: 0x00 command: 0x0000 length: 0x0000 req_id: 0x000c size: 0x1800 id: 0x0000 sc: "
            "0x0000 blockId/reserved: 0x0090 blockId/ts(high): 0x88776655 blockId/ts(low): 0x44332211"),
        std::string::npos)
        << log();
    auto first = events().PopMessage();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bytes[10], 1);  // request ID 0 went
    events().DeleteEventObject();
    EXPECT_THROW(events().DeleteEventObject(), kz::ETLModuleNotInitialised);
}

// Works on a bare event object, with no device and no registration: the answers come from the
// message bytes passed in. Commands 0, 1 and 2 give the ID as text, the value and the ID as a
// number.
TEST(GenTLDeviceEventPCIE, TheDataInfoOfAMessage) {
    kz::GenTLDeviceEventPCIE events;
    INFO_DATATYPE type = 0;
    char id[16] = {};
    size_t size = sizeof id;
    events.GetEventDataInfo(kMessage, sizeof kMessage, 0, &type, id, &size);
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(id, "9001");
    uint8_t value[64] = {};
    size = sizeof value;
    events.GetEventDataInfo(kMessage, sizeof kMessage, 1, &type, value, &size);
    // The value is everything from the event ID at offset 12 to the end: 36 - 12 = 24 bytes.
    EXPECT_EQ(size, 24u);
    EXPECT_EQ(std::memcmp(value, kMessage + 12, 24), 0);
    uint64_t number = 0;
    size = sizeof number;
    events.GetEventDataInfo(kMessage, sizeof kMessage, 2, &type, &number, &size);
    EXPECT_EQ(type, INFO_DATATYPE_UINT64);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(number, 0x9001u);
    uint32_t small = 0;
    size = sizeof small;
    EXPECT_THROW(events.GetEventDataInfo(kMessage, sizeof kMessage, 2, &type, &small, &size),
                 kz::ETLBufferTooSmall);
    // One byte short of the 36-byte message is refused as a bad parameter.
    EXPECT_THROW(events.GetEventDataInfo(kMessage, 35, 0, &type, id, &size), kz::ETLInvalidParameter);
    EXPECT_THROW(events.GetEventDataInfo(kMessage, sizeof kMessage, 3, &type, id, &size),
                 kz::ETLInvalidParameter);
    EXPECT_EQ(events.GetMaxMessageSize(), 1024u);
}

}  // namespace

namespace {

// Remote-device events as a consumer sees them: through the registration, wait, information, flush and
// kill exports.
class PcieRemoteDeviceEvents : public PcieEvents {
protected:
    void SetUp() override {
        PcieEvents::SetUp();
        ASSERT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &event_), GC_ERR_SUCCESS) << lastErrorText();
    }
    // The event is unregistered while its device is still open. A test that gives up the
    // registration itself must set event_ to null to skip this.
    void TearDown() override {
        if (event_ != nullptr)
            GCUnregisterEvent(device_, EVENT_REMOTE_DEVICE);
        PcieEvents::TearDown();
    }
    size_t eventInfo(EVENT_INFO_CMD cmd) {
        // Starting from zero keeps the result right on a little-endian machine when the answer
        // fills fewer bytes than a size_t.
        size_t value = 0;
        INFO_DATATYPE type = 0;
        size_t size = sizeof value;
        EXPECT_EQ(EventGetInfo(event_, cmd, &type, &value, &size), GC_ERR_SUCCESS) << lastErrorText();
        return value;
    }

    EVENT_HANDLE event_ = nullptr;
};

TEST_F(PcieRemoteDeviceEvents, AMessageGoesOutWhole) {
    EXPECT_EQ(reinterpret_cast<uintptr_t>(event_) >> 16, 5u);
    raise();
    drain();
    // 4 is the value of EVENT_REMOTE_DEVICE.
    EXPECT_EQ(eventInfo(EVENT_EVENT_TYPE), 4u);
    EXPECT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 1u);
    EXPECT_EQ(eventInfo(EVENT_NUM_FIRED), 1u);
    EXPECT_EQ(eventInfo(EVENT_SIZE_MAX), 1024u);
    EXPECT_EQ(eventInfo(EVENT_INFO_DATA_SIZE_MAX), 1024u);

    uint8_t message[1024] = {};
    size_t size = 100;
    // 100 bytes would hold this 36-byte message, yet the call is refused: the buffer is measured
    // against the 1024-byte maximum, which comes back in size.
    EXPECT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 1024u);
    EXPECT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 1u) << "the message stays";
    size = sizeof message;
    ASSERT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_SUCCESS) << lastErrorText();
    ASSERT_EQ(size, sizeof kMessage);
    EXPECT_EQ(std::memcmp(message, kMessage, sizeof kMessage), 0);

    INFO_DATATYPE type = 0;
    char id[16] = {};
    size_t idSize = sizeof id;
    ASSERT_EQ(EventGetDataInfo(event_, message, size, EVENT_DATA_ID, &type, id, &idSize), GC_ERR_SUCCESS)
        << lastErrorText();
    EXPECT_EQ(type, INFO_DATATYPE_STRING);
    EXPECT_STREQ(id, "9001");
    uint8_t value[64] = {};
    size_t valueSize = sizeof value;
    ASSERT_EQ(EventGetDataInfo(event_, message, size, EVENT_DATA_VALUE, &type, value, &valueSize),
              GC_ERR_SUCCESS);
    EXPECT_EQ(valueSize, 24u);
    EXPECT_EQ(std::memcmp(value, kMessage + 12, 24), 0);
    // The successful call left 36 in size, so it is set again; otherwise the buffer would count as
    // too small and the empty queue would not show as a timeout.
    size = sizeof message;
    EXPECT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_TIMEOUT);
}

TEST_F(PcieRemoteDeviceEvents, AKillWithoutAWaiterEndsTheNextWaitAheadOfQueuedMessages) {
    raise();
    drain();
    ASSERT_EQ(EventKill(event_), GC_ERR_SUCCESS) << lastErrorText();
    uint8_t message[1024] = {};
    size_t size = sizeof message;
    // The kill is remembered until a wait meets it, and it wins over the message already queued.
    EXPECT_EQ(EventGetData(event_, message, &size, 5000), GC_ERR_ABORT);
    size = sizeof message;
    EXPECT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_SUCCESS) << "the kill was consumed";
}

TEST_F(PcieRemoteDeviceEvents, AFlushDropsTheQueuedMessages) {
    raise();
    raise();
    drain();
    ASSERT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 2u);
    ASSERT_EQ(EventFlush(event_), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(eventInfo(EVENT_NUM_IN_QUEUE), 0u);
    // A flush empties the queue but leaves the fired count alone.
    EXPECT_EQ(eventInfo(EVENT_NUM_FIRED), 2u);
    uint8_t message[1024] = {};
    size_t size = sizeof message;
    EXPECT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_TIMEOUT);
}

TEST_F(PcieRemoteDeviceEvents, OneRegistrationPerDeviceAndAnUnregisteredHandleIsRefused) {
    EVENT_HANDLE second = nullptr;
    EXPECT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &second), GC_ERR_RESOURCE_IN_USE);
    // rfind from position 0 compares only the start of the text, leaving the device's name open.
    EXPECT_EQ(lastErrorText().rfind("A message event has already been registered for device ", 0), 0u)
        << lastErrorText();
    EXPECT_EQ(second, nullptr);
    ASSERT_EQ(GCUnregisterEvent(device_, EVENT_REMOTE_DEVICE), GC_ERR_SUCCESS) << lastErrorText();
    uint8_t message[1024] = {};
    size_t size = sizeof message;
    EXPECT_EQ(EventGetData(event_, message, &size, 0), GC_ERR_INVALID_HANDLE);
    EXPECT_EQ(lastErrorText(), "Invalid device-Event container handle");
    EXPECT_EQ(GCUnregisterEvent(device_, EVENT_REMOTE_DEVICE), GC_ERR_NOT_INITIALIZED);
    EXPECT_NE(log().find("Trying to remove an unregistered event from the message channel"),
              std::string::npos);
    const EVENT_HANDLE freed = event_;
    // Cleared so that TearDown does not unregister a stale handle if the registration below fails.
    event_ = nullptr;
    ASSERT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &event_), GC_ERR_SUCCESS) << lastErrorText();
    EXPECT_EQ(event_, freed) << "the freed slot is taken again";
}

}  // namespace
