#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/core/AtUnload.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/sensors/SensorServices.h"
#include "firmware/sensors/SequencerCtrlManager.h"

namespace {
constexpr std::uint32_t kScanType = 0x10, kBlockScan = 2, kLinesPerBlock = 0x30, kBlockCount = 0x34;
std::uint32_t ifcWord(std::uint32_t offset) {
    std::uint32_t v = 0;
    if (const void* p = DM_GetSegmentAddress(fw::reg::kIfcRw + offset))
        std::memcpy(&v, p, 4);
    return v;
}
}  // namespace

void* g_SequencerRunningMutex = nullptr;

namespace {
// The lock lives as long as the library.
fw::AtUnload mutexAtUnload{[] { osCriticalSectionDestroy(&g_SequencerRunningMutex); }};
}  // namespace

// Registers no functions yet; the running lock exists, so that a stop with SequencerMode On finds it.
std::int32_t SEQM_RegisterSequencerCtrlManager(void) {
    if (!__atomic_load_n(&g_SequencerRunningMutex, __ATOMIC_ACQUIRE))
        __atomic_store_n(&g_SequencerRunningMutex, osCriticalSectionCreate(), __ATOMIC_RELEASE);
    return 0;
}

void SEQM_SetStopped(void) {}
void SEQM_LoadLastSet(void) {}
void SEQM_SetIOEventsDirty(void) {}
void SEQM_CleanUpIOEvents(void) {}
void SEQM_SetStartSet(void) {}

// Without a sequencer the largest area is the current one.
std::uint32_t SEQM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height) {
    const std::uint32_t w = ifcWord(fw::reg::ifc::kWidth);
    const std::uint32_t h = ifcWord(kScanType) == kBlockScan ? ifcWord(kLinesPerBlock) * ifcWord(kBlockCount)
                                                             : ifcWord(fw::reg::ifc::kHeight);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return h;
}

namespace {
std::mutex recordedMutex;
std::vector<SeqmRecordedValue> recorded;  // guarded by recordedMutex
constexpr std::size_t kRecordedKept = 64;
}  // namespace

std::int32_t SEQM_ValidateValueForSequencerSet(std::uint32_t, std::int32_t, std::int32_t, std::uint32_t) {
    return 0;
}

std::int32_t SEQM_UpdateValueInSequencerSet(std::uint32_t set, std::int32_t feature, std::int32_t index,
                                            std::uint32_t value) {
    std::lock_guard lock(recordedMutex);
    if (recorded.size() == kRecordedKept)
        recorded.erase(recorded.begin());
    recorded.push_back({set, feature, index, value});
    return 0;
}

std::uint32_t SEQM_RecordedValues(SeqmRecordedValue* values, std::uint32_t capacity) {
    std::lock_guard lock(recordedMutex);
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(capacity, recorded.size()));
    std::copy_n(recorded.begin(), n, values);
    return static_cast<std::uint32_t>(recorded.size());
}

void SEQM_ClearRecordedValues(void) {
    std::lock_guard lock(recordedMutex);
    recorded.clear();
}
