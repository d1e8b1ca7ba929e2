#pragma once

// The event control manager: one descriptor per GenICam event, EventNotification writes turned into the IO
// generator's interrupt configuration, and a ring of 64 slots (63 usable) of notified events with their frame
// id and time stamp, handed out one at a time to the event fetch.
//
// Thread-safe. The event lock (created by create) guards the ring, its indices, the descriptors' counts, the
// source map and each event's applied state; the interrupt thread notifies and the producer's event thread
// fetches under it. Update runs on the register road: it decides under the event lock and programs the
// generator after releasing it. The pending and checked callbacks are always called with the lock released.

#include <cstdint>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/FirmwareExport.h"

typedef void (*EcmEventPendingCallback)(void);

// One entry of the event ring. Queued with the event's index; taken with its GenCP event id in its place and,
// for line events, the marker 0xFFFF and frame id 0.
struct EcmEventEntry {
    std::uint16_t event;
    std::uint16_t marker;
    std::uint32_t frameIdHigh;
    std::uint32_t frameIdLow;
    std::uint32_t timestampHigh;
    std::uint32_t timestampLow;
};
static_assert(sizeof(EcmEventEntry) == 20);

namespace fw::evt {
inline constexpr std::uint32_t kEvtRw = 0x1160000;
inline constexpr std::uint32_t kEvtRwSize = 64;
inline constexpr std::uint32_t kDioRw = 0x1050000;
inline constexpr std::uint32_t kDioRo = 0x1100000;
inline constexpr std::uint32_t kTimestampPpsSync = 0x0;
inline constexpr std::uint32_t kNotification = 0x4;  // + 4 x event index
inline constexpr std::uint32_t kLineModeEnd = 0x60;  // LineMode words of 24 lines from DIO_RW 0x0
inline constexpr std::uint32_t kLines = 24;
inline constexpr std::uint32_t kLineModeOutput = 2;
inline constexpr std::uint32_t kLineCapInput = 0x1, kLineCapOutput = 0x2;  // DIO_RO 0x0 + 4 x line
inline constexpr std::uint32_t kNotificationOn = 1;  // any other value is Off

inline constexpr std::uint32_t kEvents = 15;
inline constexpr std::uint32_t kExposureEnd = 0, kFrameEnd = 13, kFrameTriggerMissed = 14;
inline constexpr std::uint32_t kRingSlots = 64;
inline constexpr std::uint16_t kLineEventMarker = 0xFFFF;

// Interrupt sources of the IO generator: 0-3 the input lines' edges, 4 the frame valid's rise, 5 exposure end,
// 6 frame end (the frame valid's fall).
inline constexpr std::uint32_t kSourceFrameStart = 4, kSourceExposureEnd = 5, kSourceFrameEnd = 6;
inline constexpr std::uint32_t kEdgeRising = 1, kEdgeFalling = 5, kEdgeAny = 2;

// Capability groups (bit = the enumeration value): EventSelector, EventNotification, the events' data.
inline constexpr std::uint32_t kCapsEventSelector = 172, kCapsEventNotification = 168, kCapsEventData = 160;
// The data bits of an event: three each (the id, the time stamp, the frame id), from bit 0 up in the order
// ExposureEnd, FrameEnd, then the line events by index.
inline constexpr std::uint32_t kDataBitsPerEvent = 3;
constexpr std::uint32_t firstDataBit(std::uint32_t event) {
    return event == kExposureEnd ? 0 : event == kFrameEnd ? kDataBitsPerEvent : kDataBitsPerEvent * (event + 1);
}

// The fixed part of an event's descriptor.
struct EventInfo {
    const char* name;
    std::uint16_t id;
    std::uint32_t source;
    std::uint32_t edge;
    std::uint32_t indicator;  // COMMONREADONLY offset of the enabled flag; 0: none
    bool needsFourLines;
};
inline constexpr EventInfo kEventInfo[kEvents] = {
    {"ExposureEnd", 0x9000, kSourceExposureEnd, 0, 0, false},
    {"Line4RisingEdge", 0x9005, 0, kEdgeRising, 0x448, false},
    {"Line4FallingEdge", 0x9009, 0, kEdgeFalling, 0x44C, false},
    {"Line4AnyEdge", 0x9013, 0, kEdgeAny, 0x450, false},
    {"Line5RisingEdge", 0x9006, 1, kEdgeRising, 0x454, false},
    {"Line5FallingEdge", 0x9010, 1, kEdgeFalling, 0x458, false},
    {"Line5AnyEdge", 0x9014, 1, kEdgeAny, 0x45C, false},
    {"Line6RisingEdge", 0x9007, 2, kEdgeRising, 0x460, true},
    {"Line6FallingEdge", 0x9011, 2, kEdgeFalling, 0x464, true},
    {"Line6AnyEdge", 0x9015, 2, kEdgeAny, 0x468, true},
    {"Line7RisingEdge", 0x9008, 3, kEdgeRising, 0x46C, true},
    {"Line7FallingEdge", 0x9012, 3, kEdgeFalling, 0x470, true},
    {"Line7AnyEdge", 0x9016, 3, kEdgeAny, 0x474, true},
    {"FrameEnd", 0x9001, kSourceFrameEnd, kEdgeFalling, 0, false},
    {nullptr, 0, 0, 0, 0, false},  // FrameTriggerMissed: not served
};

// The counts of one event, read under the event lock.
struct EventCounts {
    std::uint32_t queued;
    std::uint32_t delivered;
    std::uint32_t dropped;
};
}  // namespace fw::evt

// Frame id of the last taken entry with event id 0; -1 after an acquisition start.
KZ_FW_API std::uint32_t EVT_lastReceivedEventBlockID_high;
KZ_FW_API std::uint32_t EVT_lastReceivedEventBlockID_low;

KZ_FW_API std::int32_t RegisterEventCtrlManager(EcmEventPendingCallback pending);
KZ_FW_API void ECM_RegisterEventPendingCallback(EcmEventPendingCallback pending);
// Called with the entry's event id; -1 before the manager's initialisation.
KZ_FW_API std::int32_t ECM_RegisterEventCheckedCallback(CbmFunction function, void* context);
KZ_FW_API std::int32_t ECM_UnregisterEventCheckedCallback(CbmFunction function);
// One entry per set bit (bits 0-7 in order), each through the source map to its event.
KZ_FW_API void ECM_EventIrNotify(std::uint32_t bits, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                                 std::uint64_t frameId);
KZ_FW_API void ECM_SingleEventIrNotify(std::uint32_t bit, std::uint32_t timestampHigh,
                                       std::uint32_t timestampLow, std::uint64_t frameId);
// Takes one (single) or every queued entry and copies the last taken one into `last`; `last`, or null when
// nothing was taken. Takes the event lock itself: the caller must not hold it.
KZ_FW_API EcmEventEntry* ECM_EventCheck(std::int8_t single, EcmEventEntry* last);
KZ_FW_API void ECM_TriggerSlowMotionEvent(void);
// The IO generator's interrupt of the event on (its owner, with its edge) or off (EventNotification 0).
KZ_FW_API void ECM_SetEventInterrupt(std::uint32_t event, std::int32_t on);

// The counts of an event (0), or -1 for an index out of range or a null record.
KZ_FW_API std::int32_t ECM_GetEventCounts(std::uint32_t event, fw::evt::EventCounts* counts);
// Entries in the ring now.
KZ_FW_API std::uint32_t ECM_GetRingFill(void);

namespace fw {
// What an acquisition start does to the ring's bookkeeping: the last received block id forgotten, under the
// event lock.
void ecmForgetLastReceivedBlock();
}  // namespace fw
