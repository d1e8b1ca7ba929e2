#pragma once

// The interrupt thread ("99:Interrupt Thread"): three named events that the kernel driver sets for the IO
// generator, statistics and sensor controller interrupts, each turned into a call of its callback slot
// (1, 2, 3) on this thread. Lives from the first registration to InterruptThreadDelete; a closed device
// handle makes the driver forget the events, so they are handed over again after a reopen.

#include <cstdint>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/FirmwareExport.h"

KZ_FW_API std::int32_t osRegisterIRQCallBack(std::int32_t interrupt, void* context, CbmFunction function,
                                             std::uint32_t unused1, std::uint32_t unused2, std::uint32_t unused3);
KZ_FW_API void InterruptThreadPause(void);
KZ_FW_API void InterruptThreadUnpause(void);
KZ_FW_API void InterruptThreadDelete(void);
KZ_FW_API void ReRegisterInterruptEvents(void);
