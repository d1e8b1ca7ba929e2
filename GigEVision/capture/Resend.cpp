#include "GigEVision/capture/BlockRequests.h"

namespace netgrab {

// Requests of missing packets from the timer come with the receive path, which fills the packet-status areas.
void TimerResendPass(NETGRAB_CHANNEL*, NETGRAB_BLOCK_REQUEST*, bool, std::int64_t, std::int64_t) {}

}  // namespace netgrab
