#include "firmware/core/IoTriggers.h"
#include "firmware/core/OsLayer.h"

std::int32_t GetChunkDataLayout(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*) {
    return -1;
}

namespace {
constexpr std::int32_t kDestinations = 6;
constexpr std::int32_t kTriggerWidth = 3, kFallingEdge = 1, kLevelHigh = 3, kLevelLow = 4;
struct Routing {
    std::int32_t source, activation, delay;
};
Routing routings[kDestinations]{};
}  // namespace

std::int32_t ConnectTriggerLine(std::int32_t destination, std::int32_t source, std::int32_t activation,
                                std::int32_t delay) {
    if (destination >= 0 && destination < kDestinations)
        routings[destination] = {source, activation, delay};
    FW_DBG(fw::dbg::kInfo, "%s(%d, %d, %d, %d)\n", "ConnectTriggerLine", static_cast<int>(destination),
           static_cast<int>(source), static_cast<int>(activation), static_cast<int>(delay));
    return 0;
}

std::int32_t ConnectFrameStartTriggerLine(std::int32_t source, std::int32_t activation, std::int32_t delay,
                                          std::int32_t exposureMode) {
    if (exposureMode == kTriggerWidth)
        activation = activation == kFallingEdge ? kLevelLow : kLevelHigh;
    return ConnectTriggerLine(2, source, activation, delay);
}

std::int32_t CounterTimerRead(void) {
    return 0;
}
std::int32_t CounterTimerUpdate(void) {
    return 0;
}
std::int32_t CounterResetUpdate(void) {
    return 0;
}
std::int32_t TimerResetUpdate(void) {
    return 0;
}
std::int32_t CounterUpdate(void) {
    return 0;
}
std::int32_t TimerUpdate(void) {
    return 0;
}
std::int32_t ANDORMatrixUpdate(void) {
    return 0;
}
std::int32_t SoftwareTriggerUpdate(void) {
    return 0;
}
std::int32_t SetCounterDurationAndReset(void) {
    return 0;
}
std::uint32_t g_IomSequencerBreaks = 0;
std::uint32_t g_IomSequencerReadies = 0;

std::int32_t IOM_GenerateSequencerBreak(void) {
    __atomic_add_fetch(&g_IomSequencerBreaks, 1, __ATOMIC_RELAXED);
    return 0;
}
std::int32_t IOM_GenerateSequencerReady(void) {
    __atomic_add_fetch(&g_IomSequencerReadies, 1, __ATOMIC_RELAXED);
    return 0;
}
