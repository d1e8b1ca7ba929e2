#include "firmware/core/IoSignals.h"

#include "firmware/core/InterruptThread.h"

namespace {
void ioGeneratorInterrupt(void*, std::int32_t) {}
}  // namespace

void ipguInitIoPrgGen(void) {}
std::int32_t RegisterIpguIRHandler(void) {
    return osRegisterIRQCallBack(1, nullptr, ioGeneratorInterrupt, 0, 0, 0);
}
std::int32_t ipguGetStreamingState(void) {
    return 0;
}
