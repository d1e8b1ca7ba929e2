#include "firmware/core/IoSignals.h"

#include "firmware/core/InterruptThread.h"
#include "firmware/sensors/SensorServices.h"

namespace {
void ioGeneratorInterrupt(void*, std::int32_t) {}
std::uint64_t acquisitionStartFrameId = 0;  // the frame id at the last acquisition start
}  // namespace

void ipguInitIoPrgGen(void) {}
std::int32_t RegisterIpguIRHandler(void) {
    return osRegisterIRQCallBack(1, nullptr, ioGeneratorInterrupt, 0, 0, 0);
}
std::int32_t ipguGetStreamingState(void) {
    return 0;
}

// The frame id the acquisition starts at; the IO generator's start bookkeeping comes with the IO side.
std::int32_t ipguAcquisitionStart(void) {
    const std::uint64_t frameId = SensorManagerGetCurrentFrameId();
    __atomic_store_n(&acquisitionStartFrameId, frameId, __ATOMIC_RELEASE);
    return static_cast<std::int32_t>(frameId);
}
