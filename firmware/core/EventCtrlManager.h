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
