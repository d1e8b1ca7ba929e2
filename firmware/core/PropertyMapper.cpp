/*
 * Inspects register writes before and after they land and adjusts dependent registers. The pre
 * hook still sees the old contents, so it saves what the post hook needs: the serial enable in a
 * variable, the feature and compression modes in two registers. Changed values are stored straight
 * into register memory, which does not pass through these hooks again, and runUpdates then lets
 * the managers act on them. In each hook the serial rule comes first, then the streaming check,
 * then a single else-if chain, so a write spanning several of those registers follows only the
 * first matching branch.
 */
#include "firmware/core/PropertyMapper.h"

#include <cstring>
#include <initializer_list>

#include "firmware/core/DeviceManager.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/Utilities.h"

namespace {

// Registers the rules read and write.
constexpr std::uint32_t kSerialInterfaceEnable = 0x107002C;
constexpr std::uint32_t kSerialInterfaceMode = 0x1070030;
constexpr std::uint32_t kFeatureMode = 0x10201C8;
constexpr std::uint32_t kTriggerModeBlock = 0x102006C;
constexpr std::uint32_t kTriggerModeBlockLength = 64;
constexpr std::uint32_t kImageCompressionMode = 0x1010114;
constexpr std::uint32_t kTimerDelayBlock = 0x10E0138;
constexpr std::uint32_t kTimerDelayBlockLength = 8;
constexpr std::uint32_t kRegisterStreaming = 0x10000C0;
// These two registers carry the previous modes from the pre hook to the post hook, which finds the
// new values already in place.
constexpr std::uint32_t kSavedCompressionMode = 0x1000108;
constexpr std::uint32_t kSavedFeatureMode = 0x100010C;
constexpr std::uint32_t kIfcLength = 320;
constexpr std::uint32_t kCntTimLength = 336;

constexpr std::uint32_t kFeatureModeJpegWithRaw = 2;
constexpr std::uint32_t kCompressionOff = 0, kCompressionJpeg = 1;
constexpr std::uint32_t kTriggerOff = 0, kTriggerOn = 1;
constexpr std::uint32_t kSelectorFrameStart = 0, kSelectorFrameBurstStart = 13, kSelectorFrameBurstActive = 14;

// The kzSerialInterfaceEnable value seen before the last mode write (only touched under the register lock).
std::uint32_t enableBeforeModeWrite = 0;

std::uint32_t* reg(std::uint32_t address) { return static_cast<std::uint32_t*>(DM_GetSegmentAddress(address)); }

// An address without a segment reads as 0, and store drops the write, so the rules need no null
// checks.
std::uint32_t value(std::uint32_t address) {
    const std::uint32_t* r = reg(address);
    return r ? *r : 0;
}

void store(std::uint32_t address, std::uint32_t v) {
    if (std::uint32_t* r = reg(address)) *r = v;
}

void runUpdates(std::uint32_t address, std::uint32_t length) {
    DM_CallAllUpdateFunctions(0, kDmReasonWrite, address, length);
}

// True when the write carries the whole register; `out` receives its new value.
bool covers(std::uint32_t reg, std::uint32_t address, std::uint32_t length, const void* data, std::uint32_t* out) {
    // The sums are 64-bit so that a range near the top of the address space cannot wrap. A 64-byte
    // write at 0x102006C covers 0x10200A0, whose value sits at data offset 52; a write carrying
    // only part of the register does not count.
    if (!data || reg < address || std::uint64_t{reg} + 4 > std::uint64_t{address} + length) return false;
    std::memcpy(out, static_cast<const std::uint8_t*>(data) + (reg - address), 4);
    return true;
}

bool streamingBatch() { return value(kRegisterStreaming) == 1; }

// Acts only when a mode goes from off to on; rewriting "on" changes nothing. Switching on selector
// 13 (0x10200A0) clears selector 0 (0x102006C). Its own word is cleared as well, harmlessly, since
// it is off already and the write sets it next.
void triggerModeExclusive(std::uint32_t selector, std::uint32_t address, std::uint32_t length, const void* data) {
    const std::uint32_t mode = kTriggerModeBlock + 4 * selector;
    std::uint32_t next = 0;
    if (!covers(mode, address, length, data, &next) || value(mode) != kTriggerOff || next != kTriggerOn) return;
    store(kTriggerModeBlock + 4 * kSelectorFrameStart, kTriggerOff);
    store(kTriggerModeBlock + 4 * kSelectorFrameBurstStart, kTriggerOff);
}

// Stops start-up on a missing segment, which value and store would otherwise pass over silently.
void resolveSegment(std::uint32_t address, const char* name) {
    if (DM_GetSegmentAddress(address)) return;
    fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "PropertyMapperInitialize",
                 __LINE__, name, address);
    osFatalError("PropertyMapperInitialize", __LINE__);
}

}  // namespace

std::int32_t PM_RegisterPropertyMapper(void) {
    // The segments are checked before the hooks are registered, so no write reaches the rules
    // without them.
    resolveSegment(fw::seg::kCommonRw, "COMMON_RW_SEGMENT_OFFSET");
    resolveSegment(fw::seg::kCommonReadOnly, "COMMONREADONLYSEGMENT_OFFSET");
    resolveSegment(fw::seg::kAcRw, "AC_RW_SEGMENT_OFFSET");
    resolveSegment(fw::seg::kIfcRw, "IFC_RW_SEGMENT_OFFSET");
    resolveSegment(fw::seg::kCntTimRw, "CNTTIM_RW_SEGMENT_OFFSET");
    return DM_RegisterPropertyMapper(&PropertyMapperPreWrite, &PropertyMapperPostWrite);
}

std::uint32_t PropertyMapperPreWrite(std::uint32_t address, std::uint32_t length, const void* data) {
    std::uint32_t next = 0;
    if (covers(kSerialInterfaceMode, address, length, data, &next)) {
        // Saved on each write of the mode, whether 0 or 1, so that the post hook never acts on a
        // value from an earlier write.
        enableBeforeModeWrite = value(kSerialInterfaceEnable);
        if (enableBeforeModeWrite == 1) {
            store(kSerialInterfaceEnable, 0);
            // The update runs before the new mode lands, so the managers see the interface
            // disabled while the mode is still the old one.
            runUpdates(kSerialInterfaceEnable, 4);
        }
    }
    if (streamingBatch()) return 0;
    if (covers(kFeatureMode, address, length, data, &next)) {
        store(kSavedFeatureMode, value(kFeatureMode));
        if (next == kFeatureModeJpegWithRaw) {
            // The current compression must be saved before the next line overwrites it; the post
            // hook restores it from there.
            store(kSavedCompressionMode, value(kImageCompressionMode));
            store(kImageCompressionMode, kCompressionJpeg);
            runUpdates(fw::seg::kIfcRw, kIfcLength);
        }
    } else if (covers(kImageCompressionMode, address, length, data, &next)) {
        store(kSavedCompressionMode, value(kImageCompressionMode));
        if (next == kCompressionJpeg) runUpdates(fw::seg::kIfcRw, kIfcLength);
    } else if (doesOverlap(kTriggerModeBlock, kTriggerModeBlockLength, address, length)) {
        for (std::uint32_t selector : {kSelectorFrameBurstStart, kSelectorFrameStart, kSelectorFrameBurstActive})
            triggerModeExclusive(selector, address, length, data);
    } else if (doesOverlap(kTimerDelayBlock, kTimerDelayBlockLength, address, length)) {
        // The timer's trigger path is rebuilt without delay before the new delay arrives.
        const std::uint32_t first = address < kTimerDelayBlock ? kTimerDelayBlock : address;
        // Rounds down to the delay word holding the first byte written: 0x10E013E is 6 bytes in,
        // so the word at 0x10E013C is zeroed. A write starting before the block zeroes the first
        // word.
        store(kTimerDelayBlock + (first - kTimerDelayBlock) / 4 * 4, 0);
        runUpdates(fw::seg::kCntTimRw, kCntTimLength);
    }
    return 0;
}

std::uint32_t PropertyMapperPostWrite(std::uint32_t address, std::uint32_t length, const void* data) {
    std::uint32_t next = 0;
    if (covers(kSerialInterfaceMode, address, length, data, &next)) {
        if (streamingBatch()) {
            // A write of the mode alone gets the earlier enable back. A longer one may have
            // carried the enable word itself, so what memory now holds is kept.
            if (length == 4) store(kSerialInterfaceEnable, enableBeforeModeWrite);
            runUpdates(kSerialInterfaceEnable, 4);
        } else if (enableBeforeModeWrite == 1) {
            // Reopens only what the pre hook closed; an interface that was off stays off.
            store(kSerialInterfaceEnable, 1);
            runUpdates(kSerialInterfaceEnable, 4);
        }
    }
    if (streamingBatch()) return 0;
    if (covers(kFeatureMode, address, length, data, &next)) {
        // Only the step from mode 2 to 0 restores the compression; leaving for another value keeps
        // JPEG.
        if (next == 0 && value(kSavedFeatureMode) == kFeatureModeJpegWithRaw) {
            store(kImageCompressionMode, value(kSavedCompressionMode));
            runUpdates(fw::seg::kIfcRw, kIfcLength);
        }
    } else if (covers(kImageCompressionMode, address, length, data, &next)) {
        // The register already holds the new value, so the saved one tells whether JPEG was on
        // before.
        if (next == kCompressionOff && value(kSavedCompressionMode) == kCompressionJpeg)
            runUpdates(fw::seg::kIfcRw, kIfcLength);
    }
    return 0;
}
