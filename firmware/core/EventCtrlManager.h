#pragma once

// The event control manager's ring of camera events; it comes with the event issue. Until then the ring
// stays empty.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

typedef void (*EcmEventPendingCallback)(void);

// One entry of the event ring.
struct EcmEventEntry {
    std::uint16_t eventId;
    std::uint16_t marker;
    std::uint64_t frameId;
    std::uint64_t timestamp;
};

KZ_FW_API std::int32_t RegisterEventCtrlManager(EcmEventPendingCallback pending);
KZ_FW_API void ECM_RegisterEventPendingCallback(EcmEventPendingCallback pending);
// The oldest entry, taken out of the ring; null when the ring is empty. Under the event lock.
KZ_FW_API EcmEventEntry* ECM_EventCheck(void);

// One event type's descriptor (index = EventSelector value). The IO side reads the interrupt source, edge,
// notification register and enable indicator of an event when it programs the event's interrupt.
struct EventDescriptor {
    std::uint16_t eventId;
    std::uint16_t pad0;
    std::uint32_t source;  // IO interrupt: 0-3 the lines, 5 exposure end, 6 frame end
    std::uint32_t queued;
    std::uint32_t delivered;
    std::uint32_t dropped;
    std::uint32_t pad1;
    std::uint32_t* notification;  // EventNotification in EVT_RW
    const char* name;
    std::uint32_t edge;  // activation for the interrupt: 1 rising, 5 falling, 2 any
    std::uint32_t pad2;
    std::uint32_t* indicator;  // enable indicator in COMMONREADONLY, or null
};
static_assert(sizeof(EventDescriptor) == 56);

inline constexpr std::uint32_t kEcmEventCount = 15;

// The descriptor of event `index`, null for an index out of range.
KZ_FW_API EventDescriptor* ECM_GetEventDescriptor(std::uint32_t index);
// Queues one entry for the single interrupt bit (interrupt thread).
KZ_FW_API void ECM_SingleEventIrNotify(std::uint32_t bit, std::uint32_t timestampHigh, std::uint32_t timestampLow,
                                       std::uint64_t frameId);
// The last received event block id := -1 under the event lock (at every acquisition start).
KZ_FW_API void ECM_ForgetLastReceivedBlockId(void);
