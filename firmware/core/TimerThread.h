#pragma once

// The timer thread ("24:Timer Thread"): every 50 ms of machine time it calls each registered callback with
// argument 0. Created on demand by its users, deleted at disconnect and destroy.

#include <cstdint>

#include "firmware/core/CallbackManager.h"
#include "firmware/core/FirmwareExport.h"

KZ_FW_API void TT_CreateTimerThread(void);
KZ_FW_API std::int32_t TimerThreadAddCallback(void* context, CbmFunction function);
KZ_FW_API std::int32_t TimerThreadRemoveCallback(CbmFunction function);
KZ_FW_API std::int32_t TimerThreadIsRunning(void);
KZ_FW_API void TimerThreadSignalEvent(void);
KZ_FW_API void TimerThreadDelete(void);
