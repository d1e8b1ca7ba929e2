#include "firmware/core/EventCtrlManager.h"

namespace {
EcmEventPendingCallback pendingCallback = nullptr;
}  // namespace

std::int32_t RegisterEventCtrlManager(EcmEventPendingCallback pending) {
    ECM_RegisterEventPendingCallback(pending);
    return 0;
}
void ECM_RegisterEventPendingCallback(EcmEventPendingCallback pending) {
    __atomic_store_n(&pendingCallback, pending, __ATOMIC_RELEASE);
}
EcmEventEntry* ECM_EventCheck(void) {
    return nullptr;
}
