#pragma once

// Slots of (function, context) that a service thread calls. Thread-safe: slots change and are read under the
// manager's own lock, which is never held across a call; a call uses the function and context read together,
// so a slot cleared meanwhile is never called as empty.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

struct CallbackManager;
typedef void (*CbmFunction)(void* context, std::int32_t argument);

// The context of a slot that cbmCallOnTimeout serves: called when the time summed up passes the period.
struct CbmTimeoutContext {
    std::uint32_t periodMs;
    std::uint32_t accumulatedMs;
};

KZ_FW_API CallbackManager* cbmCreateCallbackMgr(std::int32_t slots);
KZ_FW_API void cbmDeleteCallbackMgr(CallbackManager* manager);
KZ_FW_API std::int32_t cbmRegisterCallback(CallbackManager* manager, CbmFunction function, void* context);
KZ_FW_API std::int32_t cbmRegisterCallbackAtIndex(CallbackManager* manager, CbmFunction function, std::int32_t slot,
                                                  void* context);
KZ_FW_API std::int32_t cbmUnregisterCallback(CallbackManager* manager, CbmFunction function);
KZ_FW_API void cbmCall(CallbackManager* manager, std::int32_t argument);
KZ_FW_API void cbmCallAtIndex(CallbackManager* manager, std::int32_t slot, std::int32_t argument);
KZ_FW_API void cbmCallOnTimeout(CallbackManager* manager, std::int32_t elapsedMs);

namespace fw {
// Stores the function and context in the slot whatever it held; false when the slot is out of range.
bool cbmSetAtIndex(CallbackManager* manager, std::int32_t slot, CbmFunction function, void* context);
// Hands every set slot's function and context to `visit`, in slot order, outside the manager's lock: for
// users whose callbacks take another argument than cbmCall's (stored cast to CbmFunction, cast back to call).
void cbmVisit(CallbackManager* manager, void (*visit)(void* state, CbmFunction function, void* context),
              void* state);
}  // namespace fw
