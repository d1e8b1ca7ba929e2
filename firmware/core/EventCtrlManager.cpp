/*
 * Turns camera interrupts into queued event records for a consumer, and keeps the interrupt
 * enables in step with the EventNotification registers. The device manager calls Initialize, which
 * binds the register segments and fills the descriptors, and then Update at register writes, which
 * adjusts the source map, the interrupt owners and the interrupt generator. An interrupt bit goes
 * through the source map to an event, into the ring, and on to the pending callback.
 * ECM_EventCheck takes the entries out again and reports them to the checked callbacks. Ring, map,
 * owners and descriptors are changed under the event lock, and callbacks run after its release.
 */
#include "firmware/core/EventCtrlManager.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/AtUnload.h"
#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/FpgaCores.h"
#include "firmware/core/FpgaInfo.h"
#include "firmware/core/IoProgGen.h"
#include "firmware/core/IoSignals.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"

std::uint32_t EVT_lastReceivedEventBlockID_high = 0xFFFFFFFF;
std::uint32_t EVT_lastReceivedEventBlockID_low = 0xFFFFFFFF;

namespace {

namespace evt = fw::evt;
namespace reg = fw::reg;

constexpr const char* kManager = "EventCtrlManager";
// Bit n of an interrupt word stands for source n, which indexes sourceMap and interruptOwner.
constexpr std::uint32_t kSourceBits = 8;
constexpr std::uint32_t kNoOwner = 0xFFFFFFFF;
// The event each source reports until a notification is switched on. The line events come in
// threes from event 1 on, so source 0 starts at event 3, the last of 1 to 3, and source 1 at event
// 6.
constexpr std::uint32_t kStartSourceMap[kSourceBits] = {3, 6, 9, 12, evt::kExposureEnd, evt::kExposureEnd,
                                                        evt::kFrameEnd, evt::kExposureEnd};

// What one event number is bound to. An id of 0 marks an event this camera does not offer; its
// pointers are null then, so the id or the pointer has to be tested before use.
struct EventDescriptor {
    std::uint16_t id = 0;
    std::uint32_t source = 0;
    std::uint32_t queued = 0;
    std::uint32_t delivered = 0;
    std::uint32_t dropped = 0;
    std::uint32_t* notification = nullptr;
    const char* name = nullptr;
    std::uint32_t edge = 0;
    std::uint32_t* indicator = nullptr;
    bool applied = false;  // the EventNotification state Update last applied; what Notify tests
};

// Guarded by the event lock.
EventDescriptor descriptors[evt::kEvents];
std::uint32_t sourceMap[kSourceBits] = {3, 6, 9, 12, 0, 0, 13, 0};
// The event whose edge is programmed for each source. The events of a line share one interrupt, so
// an event that is turned off may disable it only while it is the owner recorded here, or while
// there is none.
std::uint32_t interruptOwner[kSourceBits] = {kNoOwner, kNoOwner, kNoOwner, kNoOwner,
                                             kNoOwner, kNoOwner, kNoOwner, kNoOwner};
// writeIndex is the next slot to fill and readIndex the slot emptied last. They start one apart,
// and one slot stays free, so the ring holds kRingSlots - 1 entries.
EcmEventEntry ring[evt::kRingSlots];
std::uint32_t writeIndex = 0;
std::uint32_t readIndex = evt::kRingSlots - 1;

// Set by Initialize on the register road before any interrupt can notify.
std::uint32_t* evtRw = nullptr;
std::uint32_t* commonReadOnly = nullptr;
std::uint32_t* dioRw = nullptr;
std::uint32_t* dioRo = nullptr;

EcmEventPendingCallback pendingCallback = nullptr;  // atomically read and written
CallbackManager* checkedCallbacks = nullptr;        // atomically read and written
fw::AtUnload checkedCallbacksAtUnload{[] { cbmDeleteCallbackMgr(checkedCallbacks); }};

// Holds the event lock for a scope; no lock before create made it (no other thread runs then).
struct EventLockHold {
    EventLockHold() : lock(fw::eventLock()) { osCriticalSectionEnter(lock); }
    ~EventLockHold() { osCriticalSectionLeave(lock); }
    EventLockHold(const EventLockHold&) = delete;
    EventLockHold& operator=(const EventLockHold&) = delete;
    void* lock;
};

// Adding kRingSlots before taking off 1 keeps the unsigned sum from wrapping at writeIndex 0. With
// 8 slots, writeIndex 0 and readIndex 7 mean empty; after seven entries writeIndex is 7 as well,
// which means full.
bool ringEmpty() {
    return readIndex == (writeIndex + evt::kRingSlots - 1) % evt::kRingSlots;
}
bool ringFull() {
    return writeIndex == readIndex;
}

// A segment that cannot be found is logged with its name and address and ends in osFatalError,
// which is why Initialize uses the results without a null test.
std::uint32_t* segment(std::uint32_t address, const char* name) {
    auto* p = static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n",
                     "EventCtrlManagerInitialize", __LINE__, name, address);
        osFatalError("EventCtrlManagerInitialize", __LINE__);
    }
    return p;
}

// Without FPGA info the answer is false, so the events that need four lines are left out.
bool fourIoLines() {
    const auto* info = reinterpret_cast<const std::uint8_t*>(get_fpga_info());
    return info && info[fw::fpgainfo::kDigitalInputs] == 4;
}

void callPending() {
    // The pointer is loaded once and the copy is called, so a callback cleared by another thread
    // between the test and the call cannot lead to a call through null.
    if (EcmEventPendingCallback pending = __atomic_load_n(&pendingCallback, __ATOMIC_ACQUIRE))
        pending();
}

// Under the event lock.
void notifyLocked(std::uint32_t bitPosition, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                  std::uint64_t frameId, bool& queued) {
    const std::uint32_t index = sourceMap[bitPosition];
    EventDescriptor& d = descriptors[index];
    // A full ring drops the new event and keeps the old entries. An event whose notification is
    // not applied, or which this camera lacks, counts as dropped too, so the dropped count is not
    // a measure of ring overflow alone.
    if (ringFull() || !d.applied || d.id == 0) {
        ++d.dropped;
        return;
    }
    ++d.queued;
    // The entry carries the event's index; ECM_EventCheck replaces it with the id. The frame id is
    // split into halves: 0x100000002 is stored as high 1 and low 2.
    ring[writeIndex] = {static_cast<std::uint16_t>(index), 0, static_cast<std::uint32_t>(frameId >> 32),
                        static_cast<std::uint32_t>(frameId), timestampHigh, timestampLow};
    writeIndex = (writeIndex + 1) % evt::kRingSlots;
    queued = true;
}

void notifyBits(std::uint32_t bits, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                std::uint64_t frameId) {
    bool queued = false;
    {
        EventLockHold hold;
        for (std::uint32_t bit = 0; bit < kSourceBits; ++bit)
            if (bits & (1u << bit))
                notifyLocked(bit, timestampHigh, timestampLow, frameId, queued);
    }
    // The pending callback runs once for the whole interrupt word, however many events it queued,
    // and only after the lock is released, so a consumer it wakes need not wait for this thread.
    if (queued)
        callPending();
}

// Reads the register itself, which may be ahead of the descriptor's applied flag until the write
// has been processed. An event without a register is off.
bool notificationOn(std::uint32_t event) {
    const EventDescriptor& d = descriptors[event];
    return d.notification && *d.notification == evt::kNotificationOn;
}

// The IO line of an interrupt source: the source-th line that can be an input; -1 when there is none.
std::int32_t inputLineOf(std::uint32_t source) {
    std::uint32_t inputs = 0;
    for (std::uint32_t line = 0; line < evt::kLines; ++line) {
        if (!(dioRo[line] & evt::kLineCapInput))
            continue;
        if (inputs++ == source)
            return static_cast<std::int32_t>(line);
    }
    return -1;
}

// The interrupt source of an input line: how many input lines come before it.
std::uint32_t sourceOfLine(std::uint32_t line) {
    std::uint32_t inputs = 0;
    for (std::uint32_t l = 0; l < line; ++l)
        if (dioRo[l] & evt::kLineCapInput)
            ++inputs;
    return inputs;
}

bool isLineEvent(std::uint32_t event) {
    return event != evt::kExposureEnd && event != evt::kFrameEnd && event < evt::kEvents &&
           descriptors[event].id != 0;
}

// An event On: the target of its source's bit. Under the event lock.
void targetLocked(std::uint32_t event) {
    const std::uint32_t source = descriptors[event].source;
    if (source < kSourceBits)
        sourceMap[source] = event;
}

// One event applied alone: On takes its line's bit and interrupt; Off gives the interrupt up only when the
// event owns it, so that another edge's event of the line keeps its events.
void applyEvent(std::uint32_t event) {
    const bool on = notificationOn(event);
    if (on) {
        // The bit is pointed at the event before its interrupt is enabled; in the other order the
        // first edge could be booked on another event of the line.
        EventLockHold hold;
        targetLocked(event);
    }
    ECM_SetEventInterrupt(event, on ? 1 : 0);
}

// While registers stream: of each line's rising, falling and any-edge events, the first that is On is kept,
// the others turned off; the line's interrupt is given up first so that the kept one's edge is programmed.
void reevaluateAllLines() {
    // Each step takes one line's three events. If events 4 and 6 are both On, 4 is kept, while 5
    // and 6 are switched off and their registers cleared.
    for (std::uint32_t first = 1; first + 2 < evt::kFrameEnd; first += 3) {
        if (descriptors[first].id == 0)
            continue;
        std::uint32_t kept = kNoOwner;
        for (std::uint32_t e = first; e < first + 3 && kept == kNoOwner; ++e)
            if (notificationOn(e))
                kept = e;
        for (std::uint32_t e = first; e < first + 3; ++e)
            if (e != kept)
                ECM_SetEventInterrupt(e, 0);
        if (kept != kNoOwner) {
            {
                EventLockHold hold;
                targetLocked(kept);
            }
            ECM_SetEventInterrupt(kept, 1);
        }
    }
}

void reevaluate(std::uint32_t event) {
    // While registers stream, several events of a line can be On at once, so all lines are settled
    // together; otherwise only the event just written changes.
    if (commonReadOnly[reg::cro::kRegistersStreaming / 4] != 0)
        reevaluateAllLines();
    else
        applyEvent(event);
}

// Word indices [first, last) of a segment range that a write of [address, address + length) touched.
bool touchedWords(std::uint32_t address, std::uint32_t length, std::uint32_t base, std::uint32_t begin,
                  std::uint32_t end, std::uint32_t& first, std::uint32_t& last) {
    // The sums are 64 bits wide so that a write near the top of the address space does not wrap. A
    // write of 4 bytes at base + 6 runs from 6 to 10 and gives first 1 and last 3: words 1 and 2,
    // both partly touched.
    const std::uint64_t from = std::max<std::uint64_t>(address, std::uint64_t{base} + begin);
    const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{address} + length, std::uint64_t{base} + end);
    if (length == 0 || from >= to)
        return false;
    first = static_cast<std::uint32_t>((from - base) / 4);
    last = static_cast<std::uint32_t>((to - base + 3) / 4);
    return true;
}

void lineModeWritten(std::uint32_t firstLine, std::uint32_t endLine) {
    for (std::uint32_t line = firstLine; line < endLine && line < evt::kLines; ++line) {
        const std::uint32_t both = evt::kLineCapInput | evt::kLineCapOutput;
        // Only a line that can be both input and output loses its input events here, and only once
        // it is set to output. Its events are found by their source, their registers cleared, and
        // the change applied through reevaluate.
        if (dioRw[line] != evt::kLineModeOutput || (dioRo[line] & both) != both)
            continue;
        const std::uint32_t source = sourceOfLine(line);
        for (std::uint32_t e = 1; e < evt::kFrameEnd; ++e) {
            if (!isLineEvent(e) || descriptors[e].source != source)
                continue;
            *descriptors[e].notification = 0;
            reevaluate(e);
        }
    }
}

void notificationWritten(std::uint32_t firstEvent, std::uint32_t endEvent) {
    for (std::uint32_t e = firstEvent; e < endEvent && e < evt::kEvents; ++e) {
        const EventDescriptor& d = descriptors[e];
        if (d.id == 0)
            continue;
        if (isLineEvent(e)) {
            // A line the FPGA lacks has no edges: its event is still applied alone, so that its interrupt
            // follows the same ownership.
            if (inputLineOf(d.source) >= 0)
                reevaluate(e);
            else
                applyEvent(e);
        } else {
            // The exposure end and frame end events do not go through the owner table: the applied
            // flag, the source map and the interrupt are set directly, flag and map before the
            // interrupt is enabled.
            const bool on = notificationOn(e);
            {
                EventLockHold hold;
                descriptors[e].applied = on;
                if (on)
                    targetLocked(e);
            }
            ipguConfigInterrupt(d.source, on ? 1 : 0, 1, d.edge);
        }
        // The three counts are copied under one hold of the lock, so the logged figures belong to
        // the same moment.
        evt::EventCounts counts{};
        {
            EventLockHold hold;
            counts = {d.queued, d.delivered, d.dropped};
        }
        FW_DBG(fw::dbg::kFlow, "%s: %s %s W%d(ERR %d) R%d\n", "EventCtrlManagerUpdate", d.name,
               notificationOn(e) ? "On" : "Off", counts.queued, counts.dropped, counts.delivered);
    }
    // The frame start interrupt is enabled, unreported, as long as either frame event is On. It is
    // decided after the loop, when both registers have their final values.
    const bool frames = notificationOn(evt::kExposureEnd) || notificationOn(evt::kFrameEnd);
    ipguConfigInterrupt(evt::kSourceFrameStart, frames ? 1 : 0, 0, evt::kEdgeRising);
}

std::uint32_t EventCtrlManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                     DmUpdateContext*) {
    // Writes that arrive before Initialize has bound the segments are ignored, since the helpers
    // below dereference them.
    if (reason != kDmReasonWrite || !evtRw)
        return 0;
    std::uint32_t first = 0, last = 0;
    // Line modes go first: a notification they clear is then seen as Off by the second step,
    // should one write cover both segments.
    if (touchedWords(address, length, evt::kDioRw, 0, evt::kLineModeEnd, first, last))
        lineModeWritten(first, last);
    // The register of event 0 is word 1 of the segment, so the word index less one is the event
    // number.
    if (touchedWords(address, length, evt::kEvtRw, evt::kNotification, evt::kEvtRwSize, first, last))
        notificationWritten(first - 1, last - 1);
    return 0;
}

std::uint32_t EventCtrlManagerInitialize(void) {
    evtRw = segment(evt::kEvtRw, "EVT_RW_SEGMENT_OFFSET");
    commonReadOnly = segment(reg::kCommonReadOnly, "COMMONREADONLYSEGMENT_OFFSET");
    dioRw = segment(evt::kDioRw, "DIO_RW_SEGMENT_OFFSET");
    dioRo = segment(evt::kDioRo, "DIO_RO_SEGMENT_OFFSET");
    // The callback manager is created once and kept when Initialize runs again, so callbacks
    // registered earlier stay registered.
    if (!__atomic_load_n(&checkedCallbacks, __ATOMIC_ACQUIRE))
        __atomic_store_n(&checkedCallbacks, cbmCreateCallbackMgr(2), __ATOMIC_RELEASE);

    const bool fourLines = fourIoLines();
    // The capability lists start with the two frame events and their data; line events are
    // appended below only if this camera has them.
    std::uint32_t selectorBits[evt::kEvents] = {evt::kExposureEnd, evt::kFrameEnd};
    std::uint32_t selectorCount = 2;
    std::uint32_t dataBits[64] = {0, 1, 2, 3, 4, 5, 54, 55, 56, 57};
    std::uint32_t dataCount = 10;
    {
        EventLockHold hold;
        for (std::uint32_t e = 0; e < evt::kEvents; ++e) {
            // Every descriptor is cleared first, so counts and applied flags restart at zero, and
            // an event skipped below keeps id 0 and null pointers.
            descriptors[e] = EventDescriptor{};
            const evt::EventInfo& info = evt::kEventInfo[e];
            if (!info.name || (info.needsFourLines && !fourLines))
                continue;
            EventDescriptor& d = descriptors[e];
            d.id = info.id;
            d.source = info.source;
            d.name = info.name;
            d.edge = info.edge;
            d.notification = evtRw + (evt::kNotification / 4) + e;
            d.indicator = info.indicator ? commonReadOnly + info.indicator / 4 : nullptr;
            if (d.indicator)
                *d.indicator = 0;
            if (isLineEvent(e)) {
                selectorBits[selectorCount++] = e;
                for (std::uint32_t b = 0; b < evt::kDataBitsPerEvent; ++b)
                    dataBits[dataCount++] = evt::firstDataBit(e) + b;
            }
        }
        std::copy(std::begin(kStartSourceMap), std::end(kStartSourceMap), sourceMap);
        std::fill(std::begin(interruptOwner), std::end(interruptOwner), kNoOwner);
        writeIndex = 0;
        readIndex = evt::kRingSlots - 1;
    }
    static const std::uint32_t notificationBits[] = {0, 1};
    CAPS_SetBits(&g_DeviceCapsStore, evt::kCapsEventSelector, selectorBits, selectorCount);
    CAPS_SetBits(&g_DeviceCapsStore, evt::kCapsEventData, dataBits, dataCount);
    CAPS_SetBits(&g_DeviceCapsStore, evt::kCapsEventNotification, notificationBits, 2);
    return 0;
}

}  // namespace

void fw::ecmForgetLastReceivedBlock() {
    EventLockHold hold;
    EVT_lastReceivedEventBlockID_high = 0xFFFFFFFF;
    EVT_lastReceivedEventBlockID_low = 0xFFFFFFFF;
}

// Only hooks the manager up; the segments and descriptors are set later, when the device manager
// runs Initialize. The result is 0 whatever the registrations return.
std::int32_t RegisterEventCtrlManager(EcmEventPendingCallback pending) {
    DM_RegisterInitializeFunction(kManager, EventCtrlManagerInitialize);
    DM_RegisterUpdateFunction(kManager, EventCtrlManagerUpdate);
    ECM_RegisterEventPendingCallback(pending);
    return 0;
}

void ECM_RegisterEventPendingCallback(EcmEventPendingCallback pending) {
    __atomic_store_n(&pendingCallback, pending, __ATOMIC_RELEASE);
}

// Fails with -1 until Initialize has created the callback manager, so it has to be called after
// that.
std::int32_t ECM_RegisterEventCheckedCallback(CbmFunction function, void* context) {
    CallbackManager* manager = __atomic_load_n(&checkedCallbacks, __ATOMIC_ACQUIRE);
    return manager ? cbmRegisterCallback(manager, function, context) : -1;
}

std::int32_t ECM_UnregisterEventCheckedCallback(CbmFunction function) {
    CallbackManager* manager = __atomic_load_n(&checkedCallbacks, __ATOMIC_ACQUIRE);
    return manager ? cbmUnregisterCallback(manager, function) : -1;
}

void ECM_EventIrNotify(std::uint32_t bits, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                       std::uint64_t frameId) {
    notifyBits(bits, timestampHigh, timestampLow, frameId);
}

// Accepts exactly one set bit: 0x40 & 0x3F is 0 and passes, 0x60 & 0x5F is 0x40 and is ignored, as
// is 0.
void ECM_SingleEventIrNotify(std::uint32_t bit, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                             std::uint64_t frameId) {
    if (bit != 0 && (bit & (bit - 1)) == 0)
        notifyBits(bit, timestampHigh, timestampLow, frameId);
}

// With single set, takes out entries until one has been delivered; otherwise empties the ring and
// leaves only the newest delivered entry in last. Returns last, or null when nothing was
// delivered, in which case last is untouched.
EcmEventEntry* ECM_EventCheck(std::int8_t single, EcmEventEntry* last) {
    if (!last)
        return nullptr;
    std::uint16_t checked[evt::kRingSlots];
    std::uint32_t checkedCount = 0;
    {
        EventLockHold hold;
        while (!ringEmpty()) {
            const std::uint32_t next = (readIndex + 1) % evt::kRingSlots;
            EcmEventEntry entry = ring[next];
            readIndex = next;
            // An index beyond the table is booked on kFrameTriggerMissed, which keeps the
            // descriptor access in range.
            const std::uint32_t index = entry.event < evt::kEvents ? entry.event : evt::kFrameTriggerMissed;
            EventDescriptor& d = descriptors[index];
            // Line events belong to no frame, so their frame id is zeroed and the marker set; the
            // timestamp is kept.
            if (index != evt::kExposureEnd && index != evt::kFrameEnd) {
                entry.marker = evt::kLineEventMarker;
                entry.frameIdHigh = entry.frameIdLow = 0;
            }
            ++d.delivered;
            entry.event = d.id;
            if (entry.event == 0) {
                if (entry.frameIdHigh == EVT_lastReceivedEventBlockID_high &&
                    entry.frameIdLow == EVT_lastReceivedEventBlockID_low)
                    continue;  // the same block's event again
                EVT_lastReceivedEventBlockID_high = entry.frameIdHigh;
                EVT_lastReceivedEventBlockID_low = entry.frameIdLow;
            }
            *last = entry;
            checked[checkedCount++] = entry.event;
            if (single)
                break;
        }
    }
    // The checked callbacks get each delivered id in ring order, after the lock is released, so
    // slow callbacks do not hold up the interrupt side.
    if (CallbackManager* manager = __atomic_load_n(&checkedCallbacks, __ATOMIC_ACQUIRE))
        for (std::uint32_t i = 0; i < checkedCount; ++i)
            cbmCall(manager, checked[i]);
    return checkedCount ? last : nullptr;
}

// Queues nothing; it only makes the pending callback run.
void ECM_TriggerSlowMotionEvent(void) {
    callPending();
}

// Records applied state and owner under the lock, then programs the interrupt outside it.
// Switching off also clears the notification register, so register and interrupt agree even when
// the caller was not a register write.
void ECM_SetEventInterrupt(std::uint32_t event, std::int32_t on) {
    if (event >= evt::kEvents || !evtRw)
        return;
    std::uint32_t source = 0, edge = 0;
    bool owned = false;
    std::uint32_t* indicator = nullptr;
    std::uint32_t* notification = nullptr;
    {
        EventLockHold hold;
        EventDescriptor& d = descriptors[event];
        if (d.id == 0)
            return;
        source = d.source;
        edge = d.edge;
        indicator = d.indicator;
        notification = d.notification;
        d.applied = on != 0;
        if (source < kSourceBits) {
            // Ownership is judged before it changes. If event 4 owns source 1, switching event 5
            // off leaves the interrupt alone; switching event 4 off frees the source and disables
            // it.
            owned = interruptOwner[source] == event || interruptOwner[source] == kNoOwner;
            if (on)
                interruptOwner[source] = event;
            else if (interruptOwner[source] == event)
                interruptOwner[source] = kNoOwner;
        }
    }
    if (on) {
        ipguConfigInterrupt(source, 1, 1, edge);
    } else {
        if (owned)
            ipguConfigInterrupt(source, 0, 1, edge);
        *notification = 0;
    }
    if (indicator)
        *indicator = on ? 1 : 0;
    // The exposure end and the frame end are seen at the frame valid's edges, and the handler takes the frame
    // id at its rise: that rise is programmed, not reported, while either of them is enabled.
    if (source == evt::kSourceExposureEnd || source == evt::kSourceFrameEnd) {
        const std::uint32_t frameBits = 1u << evt::kSourceExposureEnd | 1u << evt::kSourceFrameEnd;
        ipguConfigInterrupt(evt::kSourceFrameStart, (ipguGetEnabledInterrupts() & frameBits) != 0, 0,
                            IOPG_ACT_RISING);
    }
}

std::int32_t ECM_GetEventCounts(std::uint32_t event, evt::EventCounts* counts) {
    if (event >= evt::kEvents || !counts)
        return -1;
    EventLockHold hold;
    const EventDescriptor& d = descriptors[event];
    *counts = {d.queued, d.delivered, d.dropped};
    return 0;
}

std::uint32_t ECM_GetRingFill(void) {
    EventLockHold hold;
    // Just after Initialize this is (0 + N - (N - 1) - 1) % N = 0 for N slots, and after one entry
    // it is 1. A full ring gives N - 1.
    return (writeIndex + evt::kRingSlots - readIndex - 1) % evt::kRingSlots;
}
