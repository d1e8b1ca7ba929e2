/*
 * Serves the zipped description through its register segment and wakes a waiting reader when
 * events arrive. Initialisation fills the segment's storage once and rebuilds the record that
 * names it. The event half shares one OS event: the pending callback sets it, FetchGenCPEventData
 * waits for it and takes one entry, and CreateGenCPEvents must run before either has an effect.
 */
#include "firmware/core/DescriptionFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/EntryPoints.h"
#include "firmware/core/EventCtrlManager.h"
#include "firmware/core/OsLayer.h"
#include "platform/win32/Clock.h"

namespace {

void* genCpEvent = nullptr;  // atomically read and written

constexpr std::int64_t kFetchTimeoutNs = 1000'000'000, kFetchPollNs = 1'000'000;

// Polled on the machine's clock rather than waited for in one piece, so that a manual clock ends the second.
bool waitForGenCPEvent(void* event) {
    // The event is tested before the clock and the last sleep is cut to the deadline, so there is
    // one final test once the second is over.
    const std::int64_t deadline = win32::queryPerformanceCounter() + kFetchTimeoutNs;
    for (;;) {
        if (osEventWaitFor(event, 0) == 0)
            return true;
        const std::int64_t now = win32::queryPerformanceCounter();
        if (now >= deadline)
            return false;
        win32::sleepUntil(std::min(deadline, now + kFetchPollNs));
    }
}

RegisterSegment* descriptionSegment() {
    for (RegisterSegment& s : g_segmentTable_kzOrbaQUILL)
        if (s.address == fw::description::kAddress)
            return &s;
    return nullptr;
}

}  // namespace

static_assert(sizeof(DescriptionFileInfo::fileName) == 255 && sizeof(DescriptionFileInfo::url) == 510);

std::int32_t DescriptionFileInitialize(std::uint32_t) {
    DescriptionFileInfo& info = fw::descriptionFileInfo();
    const bool valid = info.valid == 1;
    RegisterSegment* segment = descriptionSegment();
    if (!segment)
        return -1;
    // The segment's storage is the zip and zeros up to the segment's size: reads beyond the zip read 0.
    if (!__atomic_load_n(&segment->storage, __ATOMIC_ACQUIRE)) {
        // The storage is filled before it is published, and the exchange lets one of several
        // racing calls win; the others free their copy. The zip must fit into segment->size.
        void* storage = std::calloc(1, segment->size);
        if (!storage)
            osFatalError("DFInitialize", __LINE__);
        std::memcpy(storage, fw::description::zip(), fw::description::zipSize());
        void* expected = nullptr;
        if (!__atomic_compare_exchange_n(&segment->storage, &expected, storage, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
            std::free(storage);
    }
    // The record is rebuilt even when it was valid, so that data gets the current storage pointer
    // while names, size and schema are kept.
    const DescriptionFileInfo previous = info;
    info = DescriptionFileInfo{};
    info.data = reinterpret_cast<std::uintptr_t>(__atomic_load_n(&segment->storage, __ATOMIC_ACQUIRE));
    if (valid) {
        std::memcpy(info.fileName, previous.fileName, sizeof info.fileName);
        std::memcpy(info.url, previous.url, sizeof info.url);
        info.zipSize = previous.zipSize;
        info.schemaMajor = previous.schemaMajor;
        info.schemaMinor = previous.schemaMinor;
        info.valid = 1;
        return 0;
    }
    info.zipSize = fw::description::zipSize();
    info.schemaMajor = fw::description::kSchemaMajor;
    info.schemaMinor = fw::description::kSchemaMinor;
    std::snprintf(info.fileName, sizeof info.fileName, "%s", fw::description::kFileName);
    // Address and size are hexadecimal without a prefix: for a 4096-byte zip the part after the
    // file name reads .zip;C0000000;1000?SchemaVersion=1.1.0.
    std::snprintf(info.url, sizeof info.url, "local:%s.zip;%X;%X?SchemaVersion=%d.%d.0", info.fileName,
                  fw::description::kAddress, info.zipSize, static_cast<int>(info.schemaMajor),
                  static_cast<int>(info.schemaMinor));
    info.valid = 1;
    return 0;
}

void GenCPEventPendingCallback(void) {
    if (void* event = __atomic_load_n(&genCpEvent, __ATOMIC_ACQUIRE))
        osEventSet(event);
}

void CreateGenCPEvents(void) {
    if (!__atomic_load_n(&genCpEvent, __ATOMIC_ACQUIRE))
        __atomic_store_n(&genCpEvent, osEventCreate(), __ATOMIC_RELEASE);
    // The event exists before the callback can be called; DestroyGenCPEvents goes the other way
    // round.
    ECM_RegisterEventPendingCallback(GenCPEventPendingCallback);
}

void DestroyGenCPEvents(void) {
    ECM_RegisterEventPendingCallback(nullptr);
    // The exchange hands the pointer to one caller, so a repeated destroy finds null and can't
    // free the event twice.
    if (void* event = __atomic_exchange_n(&genCpEvent, nullptr, __ATOMIC_ACQ_REL))
        osEventDestroy(&event);
}

// Setting the event again after each entry lets successive calls drain the ring. After the last
// entry the next call passes the wait at once, and if the ring is empty it returns -1 before the
// second is over. On failure the output is left untouched.
std::int32_t FetchGenCPEventData(GenCPEventData* out) {
    void* event = __atomic_load_n(&genCpEvent, __ATOMIC_ACQUIRE);
    if (!event || !out || !waitForGenCPEvent(event))
        return -1;
    EcmEventEntry entry{};
    if (!ECM_EventCheck(1, &entry))
        return -1;
    std::memset(out, 0, sizeof *out);
    out->eventId = entry.event;
    out->marker = entry.marker;
    out->frameIdHigh = entry.frameIdHigh;
    out->frameIdLow = entry.frameIdLow;
    out->timestampHigh = entry.timestampHigh;
    out->timestampLow = entry.timestampLow;
    osEventSet(event);  // the next entry, if any, for the next call
    return 0;
}
