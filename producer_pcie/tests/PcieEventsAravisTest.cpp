// The camera's events as a consumer meets them: EventSelector and EventNotification set by name through
// Aravis's evaluator on the producer's remote port, the camera's own firmware library behind it, and each event
// the library's event manager queues arriving as one 36-byte GenCP event message on the registered
// EVENT_REMOTE_DEVICE handle, its data where the description's event nodes say.
//
// Line events come from edges of the simulated IO generator's input 0 (Line4), through the camera's IO
// interrupt handler; their time stamps are the 1588 times of the edges that the generator's dump shows. Frame
// events come from the sensor's own frames, which the consumer harness takes from the producer's data stream:
// the generator's frame valid follows each frame's exposure and read-out.

#include <arv.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "PcieFirmwareFrames.h"
#include "platform/hardware/IoProgGenCore.h"

namespace {

constexpr uint32_t kLine4Input = 0, kLine4Interrupt = 0;
constexpr size_t kMessageBytes = 36, kDataOffset = 12;

struct Message {
    uint16_t id = 0;
    uint64_t timestamp = 0, frameId = 0;
    std::vector<uint8_t> value;  // EVENT_DATA_VALUE: what an event adapter hands to the event's port
};

uint64_t u64At(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

class PcieEventsAravis : public PcieFirmwareFrames {
protected:
    void SetUp() override {
        PcieFirmwareFrames::SetUp();
        ASSERT_EQ(GCRegisterEvent(device(), EVENT_REMOTE_DEVICE, &event_), GC_ERR_SUCCESS) << lastErrorText();
    }
    void TearDown() override {
        if (event_)
            GCUnregisterEvent(device(), EVENT_REMOTE_DEVICE);
        PcieFirmwareFrames::TearDown();
    }

    void notification(const char* event, bool on) {
        choose("EventSelector", event);
        choose("EventNotification", on ? "On" : "Off");
        EXPECT_EQ(on ? "On" : "Off", chosen("EventNotification")) << event;
    }
    // Where the description puts an event data node within the event's data.
    uint64_t nodeAddress(const std::string& name) {
        ArvGcNode* node = arv_gc_get_node(genicam(), (name + "Reg").c_str());
        EXPECT_TRUE(node && ARV_IS_GC_REGISTER(node)) << name;
        GError* error = nullptr;
        const uint64_t address = node ? arv_gc_register_get_address(ARV_GC_REGISTER(node), &error) : 0;
        g_clear_error(&error);
        return address;
    }

    // The next message within `timeoutMs`; id 0 when none came.
    Message next(uint64_t timeoutMs = 3000) {
        uint8_t bytes[1024] = {};
        size_t size = sizeof bytes;
        Message m;
        if (EventGetData(event_, bytes, &size, timeoutMs) != GC_ERR_SUCCESS)
            return m;
        EXPECT_EQ(kMessageBytes, size);
        EXPECT_EQ(0x0C00, bytes[6] | bytes[7] << 8);  // the event command
        m.id = static_cast<uint16_t>(bytes[14] | bytes[15] << 8);
        m.timestamp = u64At(bytes + 16);
        m.frameId = u64At(bytes + 28);
        INFO_DATATYPE type = 0;
        uint8_t value[64] = {};
        size_t valueSize = sizeof value;
        EXPECT_EQ(GC_ERR_SUCCESS, EventGetDataInfo(event_, bytes, size, EVENT_DATA_VALUE, &type, value, &valueSize));
        m.value.assign(value, value + valueSize);
        return m;
    }
    // What the event's data nodes read from the message's data.
    void expectDataNodes(const char* event, const Message& m) {
        const std::string base = std::string("Event") + event;
        ASSERT_EQ(24u, m.value.size());
        const uint64_t idAt = nodeAddress(base), timeAt = nodeAddress(base + "Timestamp"),
                       frameAt = nodeAddress(base + "FrameID");
        ASSERT_LE(idAt + 2, m.value.size());
        ASSERT_LE(timeAt + 8, m.value.size());
        ASSERT_LE(frameAt + 8, m.value.size());
        EXPECT_EQ(m.id, m.value[idAt] | m.value[idAt + 1] << 8) << event;
        EXPECT_EQ(m.timestamp, u64At(m.value.data() + timeAt)) << event;
        EXPECT_EQ(m.frameId, u64At(m.value.data() + frameAt)) << event;
    }

    // The 1588 time of an interrupt's last edge as the generator's dump shows it; 0 when it shows none.
    uint64_t dumpedEdgeTime(uint32_t interrupt) {
        std::istringstream dump(io().dumpText());
        const std::string prefix = "io: interrupt " + std::to_string(interrupt) + " <- ";
        for (std::string line; std::getline(dump, line);) {
            const size_t at = line.find("last edge ");
            if (line.rfind(prefix, 0) == 0 && at != std::string::npos)
                return std::stoull(line.substr(at + 10));
        }
        return 0;
    }
    // Input 0 (Line4) driven to `level`, as a signal at the camera's connector drives it.
    void line4(bool level) { io().setInput(kLine4Input, level); }
    EVENT_HANDLE event_ = nullptr;
};

TEST_F(PcieEventsAravis, Line4EdgesArriveAsOneMessageEachWhileTheirNotificationIsOn) {
    line4(true);  // every event is Off at first
    line4(false);
    EXPECT_EQ(0, next(200).id);

    notification("Line4RisingEdge", true);
    for (int pulse = 0; pulse < 2; ++pulse) {
        line4(true);
        const Message m = next();
        EXPECT_EQ(0x9005, m.id) << pulse;
        EXPECT_EQ(dumpedEdgeTime(kLine4Interrupt), m.timestamp) << pulse;
        EXPECT_NE(0u, m.timestamp) << pulse;
        EXPECT_EQ(0u, m.frameId);
        expectDataNodes("Line4RisingEdge", m);
        line4(false);
    }
    EXPECT_EQ(0, next(200).id) << "one message per rising edge";

    // The falling edge: rising Off first, so that the line's interrupt takes the falling edge.
    notification("Line4RisingEdge", false);
    notification("Line4FallingEdge", true);
    line4(true);
    EXPECT_EQ(0, next(200).id) << "no rising edge";
    line4(false);
    const Message falling = next();
    EXPECT_EQ(0x9009, falling.id);
    EXPECT_EQ(dumpedEdgeTime(kLine4Interrupt), falling.timestamp);
    expectDataNodes("Line4FallingEdge", falling);

    notification("Line4FallingEdge", false);
    line4(true);
    line4(false);
    EXPECT_EQ(0, next(200).id) << "nothing while Off";
}

// Each delivered frame's exposure end (the frame valid's rise) and frame end (its fall) arrive in that order,
// both with the buffer's frame id; the read-out is long enough for the interrupt handler to see the frame id
// that the controller shows while the frame is read out.
TEST_F(PcieEventsAravis, EachFrameGivesItsExposureEndThenItsFrameEnd) {
    constexpr size_t kFrames = 5;
    io().setExposureNs(1'000'000);
    io().setReadoutNs(6'000'000);
    notification("ExposureEnd", true);
    notification("FrameEnd", true);
    startFrames();
    const std::vector<Taken> frames = takeFrames(kFrames);
    ASSERT_EQ(kFrames, frames.size());
    // A frame's buffer is filled as it is read out: its frame end comes after the delivery, and only while
    // the camera acquires.
    std::vector<Message> messages;
    for (Message m = next(); m.id != 0; m = next()) {
        messages.push_back(m);
        if (m.id == 0x9001 && m.frameId >= frames.back().facts.frameId)
            break;
    }
    stopFrames();
    for (Message m = next(300); m.id != 0; m = next(300))
        messages.push_back(m);
    // A frame exposed before the stop is read out after it: its frame end is not reported.
    ASSERT_FALSE(messages.empty());
    if (messages.size() % 2 != 0) {
        EXPECT_EQ(0x9000, messages.back().id);
        messages.pop_back();
    }
    // Every frame's pair in frame order, also of frames that began before the stop and found no buffer.
    for (size_t i = 0; i < messages.size(); i += 2) {
        const Message& exposure = messages[i];
        const Message& end = messages[i + 1];
        EXPECT_EQ(0x9000, exposure.id) << i;
        EXPECT_EQ(0x9001, end.id) << i;
        EXPECT_EQ(exposure.frameId, end.frameId) << i;
        EXPECT_LT(exposure.timestamp, end.timestamp) << i;
        if (i > 0) {
            EXPECT_EQ(messages[i - 2].frameId + 1, exposure.frameId) << i;
        }
        expectDataNodes("ExposureEnd", exposure);
        expectDataNodes("FrameEnd", end);
    }
    for (const Taken& frame : frames) {
        const auto end = std::find_if(messages.begin(), messages.end(), [&](const Message& m) {
            return m.id == 0x9001 && m.frameId == frame.facts.frameId;
        });
        ASSERT_NE(messages.end(), end) << "no FrameEnd for frame " << frame.facts.frameId;
        // Between the frame's start and the end of its read-out, on the same 1588 clock.
        EXPECT_GT(end->timestamp, frame.facts.timestamp) << frame.facts.frameId;
    }
}

// The information chunk of every delivered frame says the lines' levels at the frame's end, as LineStatusAll
// reads them: Line0 driven by UserOutput0, input 0 (Line4) high.
TEST_F(PcieEventsAravis, TheInformationChunkCarriesTheLinesLevels) {
    constexpr size_t kLineStatusAt = 28;
    choose("LineSelector", "Line0");
    choose("LineSource", "UserOutput0");
    choose("UserOutputSelector", "UserOutput0");
    flag("UserOutputValue", true);
    io().setInput(kLine4Input, true);
    EXPECT_EQ(0x11, get("LineStatusAll"));
    flag("ChunkModeActive", true);
    startFrames();
    const std::vector<Taken> frames = takeFrames(3);
    stopFrames();
    ASSERT_EQ(3u, frames.size());
    for (const Taken& frame : frames) {
        const auto info = std::find_if(frame.chunks.begin(), frame.chunks.end(),
                                       [](const SINGLE_CHUNK_DATA& c) { return c.ChunkID == 0x44455569; });
        ASSERT_NE(frame.chunks.end(), info) << frame.facts.frameId;
        ASSERT_LE(info->ChunkOffset + kLineStatusAt + 4, frame.data.size());
        uint32_t lines = 0;
        std::memcpy(&lines, frame.data.data() + info->ChunkOffset + kLineStatusAt, sizeof lines);
        EXPECT_EQ(0x11u, lines) << frame.facts.frameId;
    }
    io().setInput(kLine4Input, false);
}

}  // namespace
