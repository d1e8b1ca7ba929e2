// The event control manager on a created camera: EventNotification writes through the register road, the
// notifications the IO interrupt handler makes (called here as it calls them), and the fetch the producer's
// event thread makes, read back in the 24-byte form the producer decodes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/DescriptionFile.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoManager.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/TimerThread.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/tests/FirmwareTestSupport.h"
#include "firmware/core/tests/ProducerCopy.h"
#include "platform/hardware/IoProgGenCore.h"
#include "platform/hardware/PerformanceCounter.h"
#include "platform/win32/DebugOutput.h"
#include "tests/e2e/FirmwareRig.h"

namespace {

namespace evt = fw::evt;
namespace reg = fw::reg;

constexpr std::uint32_t kExposureEnd = 0, kLine4Rising = 1, kLine4Falling = 2, kLine4Any = 3,
                        kLine5Rising = 4, kFrameEnd = 13;
// Line capabilities as the IO manager writes them.
constexpr std::uint32_t kInputLine = 0x101, kOutputLine = 0x20002;
constexpr std::uint32_t kBitLine4 = 0x1, kBitLine5 = 0x2, kBitExposureEnd = 0x20, kBitFrameEnd = 0x40;

std::uint16_t u16At(const std::uint8_t* p, std::size_t offset) {
    return static_cast<std::uint16_t>(p[offset] | p[offset + 1] << 8);
}
std::uint32_t u32At(const std::uint8_t* p, std::size_t offset) {
    return p[offset] | p[offset + 1] << 8 | p[offset + 2] << 16 | static_cast<std::uint32_t>(p[offset + 3]) << 24;
}

// One fetched event as the producer reads its 24 bytes.
struct Fetched {
    std::int32_t result = -1;
    std::uint16_t id = 0, marker = 0;
    std::uint64_t frameId = 0, timestamp = 0;
};

class EventCtrl : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, camera.init());
        ASSERT_EQ(0, camera.create());
        // Lines 4 to 7 are the inputs, as the IO manager declares them; lines 0-3 outputs.
        for (std::uint32_t line = 0; line < 8; ++line)
            dioRo()[line] = line < 4 ? kOutputLine : kInputLine;
    }
    void TearDown() override { camera.destroy(); }

    template <class F>
    F* fn(const char* name) {
        return camera.fw.fn<F>(name);
    }
    std::uint32_t* words(std::uint32_t address) {
        return static_cast<std::uint32_t*>(fn<decltype(DM_GetSegmentAddress)>("DM_GetSegmentAddress")(address));
    }
    std::uint32_t* dioRo() { return words(evt::kDioRo); }
    std::uint32_t notificationAddress(std::uint32_t event) { return evt::kEvtRw + evt::kNotification + 4 * event; }
    std::uint32_t notification(std::uint32_t event) { return camera.read32(notificationAddress(event)); }
    void setNotification(std::uint32_t event, std::uint32_t value) {
        EXPECT_EQ(0u, camera.write32(notificationAddress(event), value)) << event;
    }
    std::uint32_t indicator(std::uint32_t event) {
        return words(reg::kCommonReadOnly)[evt::kEventInfo[event].indicator / 4];
    }
    void registersStreaming(bool on) {
        EXPECT_EQ(0u, camera.write32(reg::kCommonRw + reg::crw::kRegistersStreamingStartEnd, on ? 1 : 0));
        ASSERT_EQ(on ? 1u : 0u, camera.read32(reg::kCommonReadOnly + reg::cro::kRegistersStreaming));
    }
    void notify(std::uint32_t bit, std::uint64_t timestamp, std::uint64_t frameId) {
        fn<decltype(ECM_SingleEventIrNotify)>("ECM_SingleEventIrNotify")(
            bit, static_cast<std::uint32_t>(timestamp >> 32), static_cast<std::uint32_t>(timestamp), frameId);
    }
    Fetched fetch() {
        std::uint8_t bytes[sizeof(GenCPEventData)];
        std::memset(bytes, 0xAB, sizeof bytes);
        Fetched f;
        f.result = fn<decltype(GenTLInterfaceFetchEvent)>("GenTLInterfaceFetchEvent")(
            reinterpret_cast<GenCPEventData*>(bytes));
        if (f.result != 0)
            return f;
        EXPECT_EQ(0u, u16At(bytes, 0));
        EXPECT_EQ(0u, u16At(bytes, 6));
        f.id = u16At(bytes, 2);
        f.marker = u16At(bytes, 4);
        f.frameId = std::uint64_t{u32At(bytes, 8)} << 32 | u32At(bytes, 12);
        f.timestamp = std::uint64_t{u32At(bytes, 16)} << 32 | u32At(bytes, 20);
        return f;
    }
    evt::EventCounts counts(std::uint32_t event) {
        evt::EventCounts c{};
        EXPECT_EQ(0, fn<decltype(ECM_GetEventCounts)>("ECM_GetEventCounts")(event, &c));
        return c;
    }
    std::uint32_t ringFill() { return fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill")(); }
    IopgDevice& generator() { return *camera.fw.data<IopgDevice*>("g_pIoProgGenHandle"); }
    // The selector code of digital input `input` with `activation`, as the driver encodes it.
    std::uint32_t inputCode(std::uint32_t input, std::uint32_t activation) {
        IopgSource source{};
        EXPECT_EQ(0, fn<decltype(ipguGetSrcDef)>("ipguGetSrcDef")(&source, 15, input, 0));
        source.activation = activation;
        return fn<decltype(Iopg_EncodeSource)>("Iopg_EncodeSource")(&generator(), &source);
    }

    kz::sim::IoProgGenCore& io() { return rig.camera().ioProgGen(); }
    // Waits in real time (the manual clock stands still) until the interrupt handler queued `n` entries.
    bool ringFillsTo(std::uint32_t n) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ringFill() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return ringFill() == n;
    }
    // Only the test moves the manual clock: the timer thread's sleeps would move it past the captures' reach.
    void stillClock() { fn<decltype(TimerThreadDelete)>("TimerThreadDelete")(); }
    // Room for an interrupt that should not come to show itself.
    void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

    fwtest::ManualMachineTime manual;  // the fetch's second passes at once
    fwtest::FirmwareRig rig;
    fwtest::Camera camera{rig, 0};
};

TEST_F(EventCtrl, StartsWithEveryServedEventOffAndItsBitsSet) {
    for (std::uint32_t e = 0; e < evt::kEvents; ++e) {
        EXPECT_EQ(0u, notification(e)) << e;
        if (evt::kEventInfo[e].indicator) {
            EXPECT_EQ(0u, indicator(e)) << e;
        }
    }
    EXPECT_EQ(0u, ringFill());
    // EventSelector: ExposureEnd, the 12 line events (this FPGA has four inputs) and FrameEnd; no
    // FrameTriggerMissed. EventNotification Off and On. The data nodes: three per event.
    const std::uint32_t* bits = words(0x80000000);
    EXPECT_EQ(0x3FFFu, bits[evt::kCapsEventSelector / 4]);
    EXPECT_EQ(0x3u, bits[evt::kCapsEventNotification / 4]);
    EXPECT_EQ(0xFFFFFFFFu, bits[evt::kCapsEventData / 4]);
    EXPECT_EQ(0x03C003FFu, bits[evt::kCapsEventData / 4 + 1]);  // 32-41 and 54-57
}

TEST_F(EventCtrl, FetchHandsOutEachEntryInItsWireFormAndSignalsForTheNext) {
    setNotification(kExposureEnd, 1);
    setNotification(kFrameEnd, 1);
    setNotification(kLine4Rising, 1);
    EXPECT_EQ(1u, indicator(kLine4Rising));
    EXPECT_EQ(-1, fetch().result);  // nothing yet: the wait ends after its second

    notify(kBitLine4, 0x0000000A00000001ull, 77);
    notify(kBitExposureEnd, 0x0000000B00000002ull, 0x0000000500000006ull);
    notify(kBitFrameEnd, 0x0000000C00000003ull, 0x0000000500000006ull);
    EXPECT_EQ(3u, ringFill());

    const struct {
        std::uint16_t id, marker;
        std::uint64_t frameId, timestamp;
    } expected[] = {
        {0x9005, 0xFFFF, 0, 0x0000000A00000001ull},  // a line event: no frame id
        {0x9000, 0, 0x0000000500000006ull, 0x0000000B00000002ull},
        {0x9001, 0, 0x0000000500000006ull, 0x0000000C00000003ull},
    };
    for (const auto& e : expected) {
        const Fetched f = fetch();
        ASSERT_EQ(0, f.result);
        EXPECT_EQ(e.id, f.id);
        EXPECT_EQ(e.marker, f.marker);
        EXPECT_EQ(e.frameId, f.frameId);
        EXPECT_EQ(e.timestamp, f.timestamp);
    }
    // The last fetch signalled again: the next call finds the ring empty at once.
    EXPECT_EQ(-1, fetch().result);
    EXPECT_EQ(0u, ringFill());
    EXPECT_EQ(1u, counts(kLine4Rising).delivered);
    EXPECT_EQ(1u, counts(kFrameEnd).queued);
}

TEST_F(EventCtrl, TheRingHolds63AndCountsThe64thAsDropped) {
    setNotification(kExposureEnd, 1);
    for (std::uint64_t i = 0; i < 64; ++i)
        notify(kBitExposureEnd, 1000 + i, i);
    EXPECT_EQ(63u, ringFill());
    EXPECT_EQ(63u, counts(kExposureEnd).queued);
    EXPECT_EQ(1u, counts(kExposureEnd).dropped);
    for (std::uint64_t i = 0; i < 63; ++i) {
        const Fetched f = fetch();
        ASSERT_EQ(0, f.result) << i;
        EXPECT_EQ(i, f.frameId);
        EXPECT_EQ(1000 + i, f.timestamp);
    }
    EXPECT_EQ(-1, fetch().result);
    EXPECT_EQ(63u, counts(kExposureEnd).delivered);
    // The slots are used again after the wrap.
    notify(kBitExposureEnd, 5000, 500);
    EXPECT_EQ(500u, fetch().frameId);
}

TEST_F(EventCtrl, NotificationsOfEventsOffAreCountedAsDropped) {
    notify(kBitLine4, 1, 0);  // Line4AnyEdge, the line's start target, is off
    notify(kBitFrameEnd, 2, 3);
    EXPECT_EQ(0u, ringFill());
    EXPECT_EQ(1u, counts(kLine4Any).dropped);
    EXPECT_EQ(1u, counts(kFrameEnd).dropped);
    // 2 and every value but 1 count as Off.
    for (std::uint32_t value : {2u, 0xFFFFFFFFu, 0x100u}) {
        setNotification(kFrameEnd, value);
        notify(kBitFrameEnd, 2, 3);
        EXPECT_EQ(0u, ringFill()) << value;
    }
}

TEST_F(EventCtrl, WhileRegistersStreamTheRisingEdgeWinsOverTheFallingOne) {
    registersStreaming(true);
    setNotification(kLine4Rising, 1);
    setNotification(kLine4Falling, 1);
    registersStreaming(false);
    EXPECT_EQ(1u, notification(kLine4Rising));
    EXPECT_EQ(0u, notification(kLine4Falling));
    EXPECT_EQ(1u, indicator(kLine4Rising));
    EXPECT_EQ(0u, indicator(kLine4Falling));
    EXPECT_EQ(inputCode(0, evt::kEdgeRising), generator().interruptCodes[0]);
    EXPECT_EQ(1u, generator().interruptMask & 1u);
    notify(kBitLine4, 7, 0);
    EXPECT_EQ(0x9005, fetch().id);
}

TEST_F(EventCtrl, EventsOfOneLineAppliedOneByOne) {
    // Each row: the writes in order (event, value), then the event a line-4 edge is reported as (0: none)
    // and the edge its interrupt was programmed with.
    const struct {
        std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
        std::uint16_t reported;
        std::uint32_t edge;
    } rows[] = {
        {{{kLine4Rising, 1}}, 0x9005, evt::kEdgeRising},
        // Another event of the line turned off leaves the rising edge's interrupt and target alone.
        {{{kLine4Rising, 1}, {kLine4Falling, 0}, {kLine4Any, 0}}, 0x9005, evt::kEdgeRising},
        // The falling edge's On takes the line's bit, but an enabled interrupt keeps its edge.
        {{{kLine4Rising, 1}, {kLine4Falling, 1}}, 0x9009, evt::kEdgeRising},
        // Rising Off first: the falling edge is programmed.
        {{{kLine4Rising, 1}, {kLine4Rising, 0}, {kLine4Falling, 1}}, 0x9009, evt::kEdgeFalling},
        {{{kLine4Any, 1}}, 0x9013, evt::kEdgeAny},
        {{{kLine4Rising, 1}, {kLine4Rising, 0}}, 0, 0},
    };
    for (const auto& row : rows) {
        for (std::uint32_t e : {kLine4Rising, kLine4Falling, kLine4Any})
            setNotification(e, 0);
        for (const auto& [event, value] : row.writes)
            setNotification(event, value);
        notify(kBitLine4, 9, 0);
        const Fetched f = fetch();
        if (row.reported == 0) {
            EXPECT_EQ(-1, f.result);
            EXPECT_EQ(0u, generator().interruptMask & 1u);
        } else {
            EXPECT_EQ(row.reported, f.id);
            EXPECT_EQ(inputCode(0, row.edge), generator().interruptCodes[0]);
        }
    }
}

TEST_F(EventCtrl, ExposureEndAndFrameEndEnableTheFrameInterrupts) {
    setNotification(kExposureEnd, 1);
    EXPECT_EQ(0x30u, generator().interruptMask & 0x70u);  // frame valid's rise and the exposure end bit
    setNotification(kFrameEnd, 1);
    EXPECT_EQ(0x70u, generator().interruptMask & 0x70u);
    setNotification(kExposureEnd, 0);
    setNotification(kFrameEnd, 0);
    EXPECT_EQ(0u, generator().interruptMask & 0x70u);
}

TEST_F(EventCtrl, ALineThatCanBeAnOutputLosesItsEventsAsOutput) {
    dioRo()[5] = kInputLine | kOutputLine;  // made bidirectional by the test
    setNotification(kLine5Rising, 1);
    setNotification(kLine4Rising, 1);
    EXPECT_EQ(0u, camera.write32(evt::kDioRw + 4 * 4, evt::kLineModeOutput));  // line 4: input only
    EXPECT_EQ(1u, notification(kLine4Rising));
    EXPECT_EQ(0u, camera.write32(evt::kDioRw + 4 * 5, evt::kLineModeOutput));
    EXPECT_EQ(0u, notification(kLine5Rising));
    EXPECT_EQ(0u, indicator(kLine5Rising));
    notify(kBitLine5, 1, 0);
    notify(kBitLine4, 2, 0);
    EXPECT_EQ(0x9005, fetch().id);
    EXPECT_EQ(-1, fetch().result);
}

// The same through the simulated generator's inputs and the IO interrupt handler.
TEST_F(EventCtrl, ABidirectionalLineSetToOutputRaisesNoMoreEventsFromItsInput) {
    constexpr std::uint32_t kLine5Input = 1;
    stillClock();
    dioRo()[5] = kInputLine | kOutputLine;
    setNotification(kLine5Rising, 1);
    io().setInput(kLine5Input, true);
    ASSERT_TRUE(ringFillsTo(1));
    const Fetched edge = fetch();
    EXPECT_EQ(0x9006, edge.id);
    EXPECT_EQ(io().lastEdgeTime(kLine5Input), edge.timestamp);
    io().setInput(kLine5Input, false);
    EXPECT_EQ(0u, camera.write32(evt::kDioRw + 4 * 5, evt::kLineModeOutput));
    io().setInput(kLine5Input, true);
    settle();
    EXPECT_EQ(0u, ringFill());
    EXPECT_EQ(3u, io().inputEdges(kLine5Input));  // the edge reached the generator, not an event
}

// A change shorter than the line's debounce time never reaches the generator, so raises no event.
TEST_F(EventCtrl, UnderADebounceTimeAGlitchRaisesNoEventAndALongerPulseDoes) {
    constexpr std::uint32_t kLine4 = 4, kLine4Input = 0;
    stillClock();
    EXPECT_EQ(0u, camera.write32(fw::dio::kDioRw + fw::dio::kDebounceRising + 4 * kLine4, 100));
    EXPECT_EQ(0u, camera.write32(fw::dio::kDioRw + fw::dio::kDebounceFalling + 4 * kLine4, 100));
    setNotification(kLine4Rising, 1);
    kz::sim::PerformanceCounter& clock = kz::sim::machineCounter();
    io().setInput(kLine4Input, true);
    clock.advanceNs(50'000);
    io().setInput(kLine4Input, false);
    clock.advanceNs(1'000'000);
    io().lineLevels();  // the generator catches up with machine time
    settle();
    EXPECT_EQ(0u, ringFill()) << "a 50 us glitch";
    io().setInput(kLine4Input, true);
    clock.advanceNs(200'000);
    io().lineLevels();
    ASSERT_TRUE(ringFillsTo(1)) << "a 200 us pulse";
    const Fetched edge = fetch();
    EXPECT_EQ(0x9005, edge.id);
    EXPECT_EQ(io().lastEdgeTime(kLine4Input), edge.timestamp);
    io().setInput(kLine4Input, false);
    clock.advanceNs(1'000'000);
    io().lineLevels();
    settle();
    EXPECT_EQ(0u, ringFill()) << "the pulse's fall is no rising edge";
}

TEST_F(EventCtrl, WritesOfAnyValueAndLengthIntoTheNotificationsKeepTheRouting) {
    setNotification(kLine4Rising, 1);
    auto setMask = fn<decltype(dbgSetDebugMask)>("dbgSetDebugMask");
    setMask(fw::dbg::kFlow);
    const struct {
        std::uint32_t offset;
        std::vector<std::uint8_t> bytes;
        std::uint32_t status;
        std::vector<std::string> messages;  // the events reported, in order
    } rows[] = {
        {0x0, {1, 2, 3, 4}, 0, {}},                               // the PPS word: stored, no event
        {0x3C, {1, 0, 0, 0}, 0, {}},                              // FrameTriggerMissed is not served
        {0x5, {0, 0}, 0, {"ExposureEnd Off"}},                    // inside a word
        {0x7, {0, 1}, 0, {"ExposureEnd Off", "Line4RisingEdge On"}},  // across two words
        {0x38, {2, 0, 0, 0}, 0, {"FrameEnd Off"}},
        {0x14, {0xFF, 0xFF, 0xFF, 0xFF}, 0, {"Line5RisingEdge Off"}},
        {0x3E, {1, 1, 1, 1}, 0x8003, {}},                         // runs past the segment's end
        {0x4, {}, 0, {}},
    };
    for (const auto& row : rows) {
        win32::DebugOutputCapture capture;
        EXPECT_EQ(row.status, camera.write(evt::kEvtRw + row.offset, row.bytes.data(),
                                           static_cast<std::uint32_t>(row.bytes.size())))
            << row.offset;
        std::string expected;
        for (const std::string& m : row.messages) {
            const std::string name = m.substr(0, m.find(' '));
            std::uint32_t e = 0;
            while (e < evt::kEvents && !(evt::kEventInfo[e].name && name == evt::kEventInfo[e].name)) ++e;
            const evt::EventCounts c = counts(e);
            expected += "EventCtrlManagerUpdate: " + m + " W" + std::to_string(c.queued) + "(ERR " +
                        std::to_string(c.dropped) + ") R" + std::to_string(c.delivered) + "\n";
        }
        std::string got;
        const std::string text = capture.text();
        for (std::size_t at = 0; (at = text.find("EventCtrlManagerUpdate", at)) != std::string::npos;) {
            const std::size_t end = text.find('\n', at);
            got += text.substr(at, end - at + 1);
            at = end;
        }
        EXPECT_EQ(expected, got) << row.offset;
    }
    setMask(0);
    // A whole-segment write of garbage reports every served event once.
    {
        std::vector<std::uint8_t> garbage(evt::kEvtRwSize, 0x5A);
        garbage[8] = 1, garbage[9] = garbage[10] = garbage[11] = 0;  // Line4RisingEdge On
        EXPECT_EQ(0u, camera.write(evt::kEvtRw, garbage.data(), evt::kEvtRwSize));
    }
    EXPECT_EQ(1u, notification(kLine4Rising));
    notify(kBitLine4, 3, 0);
    notify(kBitFrameEnd, 4, 0);
    EXPECT_EQ(0x9005, fetch().id);
    EXPECT_EQ(-1, fetch().result);
}

// The callbacks run with the event lock released: each one reads the ring from another thread, which would
// wait for ever on a held lock.
std::atomic<int> checkedCalls{0};
std::atomic<int> checkedId{0};
fwtest::FirmwareCopy* lockProbeCopy = nullptr;
void readRingElsewhere() {
    std::thread t([] { lockProbeCopy->fn<decltype(ECM_GetRingFill)>("ECM_GetRingFill")(); });
    t.join();
}
void onChecked(void*, std::int32_t id) {
    readRingElsewhere();
    checkedId = id;
    ++checkedCalls;
}
std::atomic<int> pendingCalls{0};
void onPending() {
    readRingElsewhere();
    ++pendingCalls;
}

TEST_F(EventCtrl, CallbacksRunWithTheEventLockReleased) {
    lockProbeCopy = &camera.fw;
    EXPECT_EQ(0, fn<decltype(ECM_RegisterEventCheckedCallback)>("ECM_RegisterEventCheckedCallback")(onChecked,
                                                                                                      nullptr));
    setNotification(kFrameEnd, 1);
    notify(kBitFrameEnd, 1, 2);
    ASSERT_EQ(0, fetch().result);
    EXPECT_EQ(1, checkedCalls.load());
    EXPECT_EQ(0x9001, checkedId.load());
    EXPECT_EQ(0, fn<decltype(ECM_UnregisterEventCheckedCallback)>("ECM_UnregisterEventCheckedCallback")(onChecked));

    auto setPending = fn<decltype(ECM_RegisterEventPendingCallback)>("ECM_RegisterEventPendingCallback");
    setPending(onPending);
    notify(kBitFrameEnd, 1, 2);
    fn<decltype(ECM_TriggerSlowMotionEvent)>("ECM_TriggerSlowMotionEvent")();
    EXPECT_EQ(2, pendingCalls.load());
    setPending(fn<decltype(GenCPEventPendingCallback)>("GenCPEventPendingCallback"));
}

// Notifications from an interrupt-side thread while frames' events are On, one thread toggling
// EventNotification and fetching, another writing the IO registers: every notification is fetched, still in
// the ring or counted as dropped.
TEST_F(EventCtrl, ConcurrentNotifyToggleFetchAndWritesAccountForEveryNotification) {
    setNotification(kExposureEnd, 1);
    setNotification(kFrameEnd, 1);
    setNotification(kLine4Rising, 1);
    std::atomic<bool> done{false};
    std::uint64_t notified = 0;
    std::thread interrupts([&] {
        for (std::uint64_t frame = 0; frame < 3000; ++frame) {
            notify(kBitExposureEnd, frame, frame);
            notify(kBitFrameEnd, frame, frame);
            if (frame % 3 == 0) notify(kBitLine4, frame, 0);
            notified += frame % 3 == 0 ? 3 : 2;
        }
        done = true;
    });
    std::uint64_t fetched = 0;
    std::thread consumer([&] {
        // One round at least: the notifying thread may be done before this one starts.
        for (unsigned round = 0; round == 0 || !done || round % 7; ++round) {
            if (round % 7 == 0) setNotification(kExposureEnd, round % 2);
            while (fetch().result == 0) ++fetched;
        }
    });
    std::thread writer([&] {
        for (unsigned i = 0; !done; ++i) {
            camera.write32(evt::kDioRw + 4 * (i % 4), i % 3);  // LineMode of the outputs
            camera.write32(evt::kEvtRw + evt::kTimestampPpsSync, i);
        }
    });
    interrupts.join();
    consumer.join();
    writer.join();
    std::uint64_t queued = 0, dropped = 0, delivered = 0;
    for (std::uint32_t e = 0; e < evt::kEvents; ++e) {
        const evt::EventCounts c = counts(e);
        queued += c.queued;
        dropped += c.dropped;
        delivered += c.delivered;
    }
    EXPECT_EQ(notified, queued + dropped);
    EXPECT_EQ(queued, fetched + ringFill());
    EXPECT_EQ(fetched, delivered);
    EXPECT_GT(fetched, 0u);
}

}  // namespace
