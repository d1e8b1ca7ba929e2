#pragma once

// The streaming channel: payload size and the stream micro-sequencer.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

// Recomputes the payload size after a write to a register that affects it.
KZ_FW_API std::uint32_t StreamingSetPayloadSize(void);

// Without effect in this build.
KZ_FW_API std::int32_t StreamingChannelGetMicroSequencerStatus(void);
