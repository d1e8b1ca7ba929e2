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

namespace {
constexpr std::int32_t kFirstNumbered = 2, kLastNumbered = 5;
std::int32_t destinationNumbers[kLastNumbered + 1] = {-1, -1, 0, 0, 0, 0};
}  // namespace

std::int32_t ipguSetDstNr(std::int32_t destination, std::int32_t number) {
    if (destination < kFirstNumbered || destination > kLastNumbered)
        return -1;
    __atomic_store_n(&destinationNumbers[destination], number, __ATOMIC_RELAXED);
    return 0;
}
std::int32_t ipguGetDstNr(std::int32_t destination) {
    if (destination < kFirstNumbered || destination > kLastNumbered)
        return -1;
    return __atomic_load_n(&destinationNumbers[destination], __ATOMIC_RELAXED);
}
void ipguConfExpActSig(std::int32_t) {}
