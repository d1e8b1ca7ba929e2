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
EventDescriptor* ECM_GetEventDescriptor(std::uint32_t) {
    return nullptr;
}
void ECM_SingleEventIrNotify(std::uint32_t, std::uint32_t, std::uint32_t, std::uint64_t) {}
void ECM_ForgetLastReceivedBlockId(void) {}
