// The camera's events as a consumer meets them: EventSelector and EventNotification set by name through
// Aravis's evaluator on the producer's remote port, the camera's own firmware library behind it, and each event
// the library's event manager queues arriving as one 36-byte GenCP event message on the registered
// EVENT_REMOTE_DEVICE handle, its data where the description's event nodes say.
//
// Line events come from edges of the simulated IO generator's input 0 (Line4), through the camera's IO
// interrupt handler; their time stamps are the 1588 times of the edges that the generator's dump shows. The
// frame events are raised at the manager's notification entry, the call the handler makes for a frame's
// exposure end and frame end: the producer's frames are paced by the DMA engine, not by the sensor
// controller whose read-out the generator's frame valid follows.

#include <arv.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LinkedExports.h"
#include "PcieRig.h"
#include "platform/gentl/AravisPort.h"
#include "platform/hardware/IoProgGenCore.h"

namespace {

constexpr const char* kCopy = "kzOrbaQUILL.T0";
constexpr uint32_t kBitExposureEnd = 0x20, kBitFrameEnd = 0x40;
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

class PcieEventsAravis : public PcieRig {
protected:
    void SetUp() override {
        setUpIn(KZ_FIRMWARE_T_DIR);
        plug({rigCamera(4, 0xA0)});
        openInterface();
        device_ = openDevice(0, DEVICE_ACCESS_CONTROL);
        ASSERT_NE(device_, nullptr);
        aravis_ = std::make_unique<gentl::AravisPort>(api_, remotePort(device_));
        ASSERT_EQ(GCRegisterEvent(device_, EVENT_REMOTE_DEVICE, &event_), GC_ERR_SUCCESS) << lastErrorText();
        copy_ = loadedCopy(copyPath(kCopy));
        ASSERT_NE(copy_, nullptr);
        notify_ = reinterpret_cast<decltype(notify_)>(dlsym(copy_, "ECM_SingleEventIrNotify"));
        ASSERT_NE(notify_, nullptr);
    }
    void TearDown() override {
        if (event_)
            GCUnregisterEvent(device_, EVENT_REMOTE_DEVICE);
        aravis_.reset();
        if (copy_)
            dlclose(copy_);
        if (device_)
            DevClose(device_);
        PcieRig::TearDown();
    }

    ArvDevice* dev() { return aravis_->device(); }
    void choose(const char* name, const char* entry) {
        GError* error = nullptr;
        arv_device_set_string_feature_value(dev(), name, entry, &error);
        EXPECT_EQ(nullptr, error) << name << "=" << entry << ": " << (error ? error->message : "");
        g_clear_error(&error);
    }
    std::string chosen(const char* name) {
        GError* error = nullptr;
        const char* value = arv_device_get_string_feature_value(dev(), name, &error);
        g_clear_error(&error);
        return value ? value : "";
    }
    void notification(const char* event, bool on) {
        choose("EventSelector", event);
        choose("EventNotification", on ? "On" : "Off");
        EXPECT_EQ(on ? "On" : "Off", chosen("EventNotification")) << event;
    }
    // Where the description puts an event data node within the event's data.
    uint64_t nodeAddress(const std::string& name) {
        ArvGcNode* node = arv_gc_get_node(aravis_->genicam(), (name + "Reg").c_str());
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

    kz::sim::IoProgGenCore& io() { return cameras_.at(0)->ioProgGen(); }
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
    // One frame's exposure end and frame end, as the handler reports them while acquiring.
    void frame(uint64_t frameId, uint64_t exposureEnd, uint64_t frameEnd) {
        notify_(kBitExposureEnd, static_cast<uint32_t>(exposureEnd >> 32), static_cast<uint32_t>(exposureEnd),
                frameId);
        notify_(kBitFrameEnd, static_cast<uint32_t>(frameEnd >> 32), static_cast<uint32_t>(frameEnd), frameId);
    }

    DEV_HANDLE device_ = nullptr;
    EVENT_HANDLE event_ = nullptr;
    void* copy_ = nullptr;
    void (*notify_)(uint32_t, uint32_t, uint32_t, uint64_t) = nullptr;
    const gentl::GenTLFunctions api_ = linkedExports();  // the adapter keeps a pointer to it
    std::unique_ptr<gentl::AravisPort> aravis_;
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

TEST_F(PcieEventsAravis, EachFrameGivesItsExposureEndThenItsFrameEnd) {
    notification("ExposureEnd", true);
    notification("FrameEnd", true);
    for (uint64_t f = 1; f <= 3; ++f)
        frame(f, 1000 * f, 1000 * f + 400);
    for (uint64_t f = 1; f <= 3; ++f) {
        const Message exposure = next();
        EXPECT_EQ(0x9000, exposure.id) << f;
        EXPECT_EQ(f, exposure.frameId);
        EXPECT_EQ(1000 * f, exposure.timestamp);
        expectDataNodes("ExposureEnd", exposure);
        const Message end = next();
        EXPECT_EQ(0x9001, end.id) << f;
        EXPECT_EQ(f, end.frameId);
        EXPECT_EQ(1000 * f + 400, end.timestamp);
        expectDataNodes("FrameEnd", end);
    }
    EXPECT_EQ(0, next(200).id);
}

}  // namespace
