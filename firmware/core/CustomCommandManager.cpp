/*
 * Runs the commands found in a register block and keeps the sensor's user data in step with the
 * smart frame recall registers. The initialise function checks that its segments exist and
 * publishes the interpreter version; the update function then reacts to writes. A write that
 * touches the command block goes to ProcessCustomCommand, which validates the whole message in a
 * first pass and executes it in a second, so a malformed command stops the message before anything
 * has run.
 */
#include "firmware/core/CustomCommandManager.h"

#include <cmath>
#include <cstring>

#include "firmware/core/Capabilities.h"
#include "firmware/core/DeviceManager.h"
#include "firmware/core/FrameBuffer.h"
#include "firmware/core/OsLayer.h"
#include "firmware/core/RegisterMap.h"
#include "firmware/core/StreamingManager.h"
#include "firmware/core/Utilities.h"
#include "firmware/sensors/SensorManagerUpdate.h"
#include "firmware/sensors/SensorUserData.h"
#include "firmware/sensors/SequencerCtrlManager.h"

namespace {

namespace ccm = fw::ccm;
namespace reg = fw::reg;
constexpr const char* kName = "CustomCommandManager";

std::uint32_t* segmentWord(std::uint32_t address) {
    return static_cast<std::uint32_t*>(DM_GetSegmentAddress(address));
}
std::uint32_t readWord(std::uint32_t address) {
    const std::uint32_t* p = segmentWord(address);
    return p ? *p : 0;
}
// For addresses the manager can't work without: a failed lookup is logged and handed to
// osFatalError, so the initialise function uses the pointer unchecked.
std::uint32_t* required(std::uint32_t address, const char* name) {
    std::uint32_t* p = segmentWord(address);
    if (!p) {
        fw::dbgError("%s(%d): DM_GetSegmentAddress( %s(0x%08x) )' failed. Terminating!\n", "CustomCommandManager",
                     __LINE__, name, address);
        osFatalError("CustomCommandManagerInitialize", __LINE__);
    }
    return p;
}

// The arguments are evaluated only while the mask is enabled, so nothing may depend on their side
// effects. The do/while makes the macro one statement, usable as an unbraced branch body.
#define CCM_MESSAGE(...)                             \
    do {                                             \
        if (fw::dbgEnabled(ccm::kMessageMask))       \
            dbgOutput(__VA_ARGS__);                  \
    } while (0)

// Big-endian fields of the buffer, read where they lie; the buffer itself is never converted, so that the
// next write into the block (which processes the whole buffer again) reads the same headers.
struct Reader {
    // Carries no length: whoever reads must have checked that the field lies inside the buffer, as
    // ProcessCustomCommand and the payload size tests in validate do.
    const std::uint8_t* data;
    std::uint16_t u16(std::uint32_t at) const { return static_cast<std::uint16_t>(data[at] << 8 | data[at + 1]); }
    std::uint32_t u32(std::uint32_t at) const {
        return std::uint32_t{data[at]} << 24 | std::uint32_t{data[at + 1]} << 16 | std::uint32_t{data[at + 2]} << 8 |
               data[at + 3];
    }
    std::uint64_t u64(std::uint32_t at) const { return std::uint64_t{u32(at)} << 32 | u32(at + 4); }
};

// Position and header of one command, kept so that the second pass needs no parsing. last() is
// inclusive: a command at 8 with 28 payload bytes ends at 8 + 4 + 28 - 1 = 39, and the next header
// starts at 40.
struct Command {
    std::uint32_t at;  // of its header
    std::uint16_t id, payloadBytes;
    std::uint32_t last() const { return at + ccm::kCommandHeaderBytes + payloadBytes - 1; }
};

// The sequencer manager's (feature, index) pair and value of a command 2 parameter.
struct SequencerValue {
    std::int32_t feature, index;
    std::uint32_t value;
};
// Parameters 8 to 16 take the 8-byte value field as a big-endian double, the others use its last
// four bytes as an integer. The caller must have checked parameter <= kMaxParameter, since the
// table at the end covers just 17 to 24. Parameter 12 with 1.5 gives feature 8, index 4 and value
// 1500.
SequencerValue sequencerValue(std::uint32_t parameter, const Reader& r, std::uint32_t valueAt) {
    const std::uint32_t u = r.u32(valueAt + 4);
    double d = 0;
    const std::uint64_t bits = r.u64(valueAt);
    std::memcpy(&d, &bits, 8);
    // Out-of-range doubles would make the conversion undefined: they saturate.
    const auto truncated = [](double v) {
        if (std::isnan(v))
            return std::uint32_t{0};
        v = std::trunc(v);
        return v <= 0 ? 0u : v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
    };
    if (parameter <= 7)
        return {1, static_cast<std::int32_t>(parameter), u};
    if (parameter == 8)
        return {0, -1, truncated(d)};
    // By the table parameter 9 is index 0; 10 to 16 are their parameter - 8.
    if (parameter <= 16)
        return {8, parameter == 9 ? 0 : static_cast<std::int32_t>(parameter - 8), truncated(d * 1000)};
    static constexpr std::int32_t kFeatures[] = {9, 10, 2, 3, 5, 4, 7, 6};
    return {kFeatures[parameter - 17], -1, u};
}

// Runs for the whole message before the first command is executed, so a sequencer value is judged
// against the state before the message, not after the commands ahead of it.
bool validate(const Command& c, const Reader& r) {
    const std::uint32_t payload = c.at + ccm::kCommandHeaderBytes;
    switch (c.id) {
        case ccm::kSendFrameRequest:
            // The enable register itself must be 1; feature mode or image compression, which also
            // count for CCM_IsSmartFrameRecallEnabled, are not enough. A longer payload is
            // accepted and its extra bytes are not read.
            return c.payloadBytes >= ccm::kSendFrameRequestBytes &&
                   readWord(reg::kAcRw + ccm::kSmartFrameRecallEnable) == 1;
        case ccm::kSequencerSetValue: {
            if (c.payloadBytes < ccm::kSequencerSetValueBytes ||
                CAPS_ReadBit(&g_DeviceCapsStore, ccm::kSequencerCapsGroup, 0) != 1)
                return false;
            // The payload is a 16-bit set, a 16-bit parameter and the 8-byte value. Both limits
            // are inclusive, and the second one protects the table lookup in sequencerValue.
            const std::uint32_t set = r.u16(payload), parameter = r.u16(payload + 2);
            if (set > ccm::kMaxSet || parameter > ccm::kMaxParameter)
                return false;
            const SequencerValue v = sequencerValue(parameter, r, payload + 4);
            return SEQM_ValidateValueForSequencerSet(set, v.feature, v.index, v.value) == 0;
        }
        default:
            CCM_MESSAGE("%s(%d): Failed to validate bytes %u to %u of the custom command buffer cause command is not "
                        "known (command: %x)\n",
                        "ProcessCustomCommand", __LINE__, c.at, c.last(), c.id);
            // An unknown command passes, so that execute can skip it by its payload length and the
            // commands after it still run.
            return true;
    }
}

bool execute(const Command& c, const Reader& r) {
    const std::uint32_t payload = c.at + ccm::kCommandHeaderBytes;
    switch (c.id) {
        case ccm::kSendFrameRequest: {
            const std::uint32_t tsh = r.u32(payload), tsl = r.u32(payload + 4), w = r.u32(payload + 8),
                                h = r.u32(payload + 12), x = r.u32(payload + 16), y = r.u32(payload + 20),
                                id = r.u32(payload + 24);
            // An empty area is refused here and not in validate, so commands ahead of it have
            // already taken effect by then.
            if (w != 0 && h != 0 && FB_SmartFrameRecall_RequestOrgAOI(tsh, tsl, w, h, x, y, id) == 0)
                return true;
            if (fw::dbgEnabled(ccm::kTraceMask))
                dbgOutput("%s(%d): Failed to process send frame request for frame with tsh: %u, tsl: %u %ux%u@%ux%u, "
                          "identifier: %u\n",
                          "ProcessSendFrameRequest", __LINE__, tsh, tsl, w, h, x, y, id);
            return false;
        }
        case ccm::kSequencerSetValue: {
            const std::uint32_t set = r.u16(payload), parameter = r.u16(payload + 2);
            const SequencerValue v = sequencerValue(parameter, r, payload + 4);
            return SEQM_UpdateValueInSequencerSet(set, v.feature, v.index, v.value) == 0;
        }
        default:
            CCM_MESSAGE("%s(%d): Unsupported command: %x. Skipping next %u bytes\n", "ProcessCustomCommand", __LINE__,
                        c.id, static_cast<unsigned>(c.payloadBytes));
            return true;
    }
}

// Puts the current width and height into the micro sequencer's user data element, if there is one,
// while holding the user data lock. The update flag is raised either way, after the lock has been
// released.
void refillForSmartFrameRecall() {
    SensorManagerUpdateFrameBufferFrameCount();
    void* found = nullptr;
    if (SensorCtrlGetUserDataElement(static_cast<std::int32_t>(g_UserDataElementIndexMicroSequencer), &found) == 0 &&
        found) {
        fw::UserDataLock lock(fw::userDataMutex());
        StreamingChannelSetDynVarPacket(readWord(reg::kIfcRw + reg::ifc::kWidth),
                                        readWord(reg::kIfcRw + reg::ifc::kHeight), 0,
                                        static_cast<SensorCtrlUserDataElement*>(found)->data);
    }
    SensorCtrlSetUpdateUserDataNecessary(1);
}

std::uint32_t CustomCommandManagerInitialize(void) {
    const bool trace = fw::dbgEnabled(ccm::kTraceMask);
    if (trace)
        dbgOutput("+%s\n", "CustomCommandManagerInitialize");
    auto* buffer = reinterpret_cast<std::uint8_t*>(required(reg::kCommonRw + ccm::kBuffer, "COMMON_RW_SEGMENT_OFFSET"));
    required(reg::kCommonReadOnly, "COMMONREADONLY_SEGMENT_OFFSET");
    required(reg::kAcRw, "AC_RW_SEGMENT_OFFSET");
    required(reg::kIfcRw, "IFC_RW_SEGMENT_OFFSET");
    static const std::uint32_t bits[] = {25, 26, 27};
    CAPS_SetBits(&g_DeviceCapsStore, ccm::kCapsGroup, bits, 3);
    *required(reg::kCommonReadOnly + ccm::kVersionMajor, "COMMONREADONLY_SEGMENT_OFFSET") = ccm::kInterpreterMajor;
    *required(reg::kCommonReadOnly + ccm::kVersionMinor, "COMMONREADONLY_SEGMENT_OFFSET") = ccm::kInterpreterMinor;
    // The same version as in the two registers, as big-endian 16-bit values at the head of the
    // block: 2.0 becomes 00 02 00 00. The message length behind it isn't touched.
    const std::uint8_t version[4] = {ccm::kInterpreterMajor >> 8, ccm::kInterpreterMajor & 0xFF,
                                     ccm::kInterpreterMinor >> 8, ccm::kInterpreterMinor & 0xFF};
    std::memcpy(buffer, version, 4);
    if (trace)
        dbgOutput("-%s\n", "CustomCommandManagerInitialize");
    return 0;
}

std::uint32_t CustomCommandManagerUpdate(std::uint32_t reason, std::uint32_t address, std::uint32_t length,
                                         DmUpdateContext*) {
    if (reason != kDmReasonWrite)
        return 0;
    if (doesOverlap(reg::kAcRw + ccm::kFeatureMode, 12, address, length) ||
        doesOverlap(reg::kIfcRw + ccm::kImageCompressionMode, 4, address, length))
        refillForSmartFrameRecall();
    // A write to any part of the block processes all of it, so a message written in pieces is run
    // in whatever state the block has after each piece.
    if (doesOverlap(reg::kCommonRw + ccm::kBuffer, ccm::kBufferBytes, address, length)) {
        const auto* buffer = reinterpret_cast<const std::uint8_t*>(segmentWord(reg::kCommonRw + ccm::kBuffer));
        return buffer ? ProcessCustomCommand(buffer, ccm::kBufferBytes) : ccm::kFailed;
    }
    return 0;
}

}  // namespace

std::int32_t CCM_RegisterCustomCommandManager(void) {
    std::int32_t result = DM_RegisterInitializeFunction(kName, CustomCommandManagerInitialize);
    result |= DM_RegisterUpdateFunction(kName, CustomCommandManagerUpdate);
    return result ? -1 : 0;
}

std::int32_t CCM_IsSmartFrameRecallEnabled(void) {
    return readWord(reg::kAcRw + ccm::kSmartFrameRecallEnable) == 1 ||
                   readWord(reg::kAcRw + ccm::kFeatureMode) == ccm::kFeatureModeSmartFrameRecall ||
                   readWord(reg::kIfcRw + ccm::kImageCompressionMode) == 1
               ? 1
               : 0;
}

// The products are formed in 64 bits and cut to 32 on output. Width 640 with binning 2 and
// decimation 2 gives 2560; a factor register that reads 0 gives 0. Either pointer may be null.
void CCM_CalculateBiggestDimensions(std::uint32_t* width, std::uint32_t* height) {
    namespace ifc = reg::ifc;
    std::uint64_t w = readWord(reg::kIfcRw + ifc::kWidth), h = readWord(reg::kIfcRw + ifc::kHeight);
    if (CCM_IsSmartFrameRecallEnabled()) {
        w *= std::uint64_t{readWord(reg::kIfcRw + ifc::kBinningHorizontal)} *
             readWord(reg::kIfcRw + ifc::kDecimationHorizontal);
        h *= std::uint64_t{readWord(reg::kIfcRw + ifc::kBinningVertical)} *
             readWord(reg::kIfcRw + ifc::kDecimationVertical);
    }
    if (width)
        *width = static_cast<std::uint32_t>(w);
    if (height)
        *height = static_cast<std::uint32_t>(h);
}

std::uint32_t ProcessCustomCommand(const std::uint8_t* buffer, std::uint32_t length) {
    if (!buffer || length < ccm::kHeaderBytes) {
        CCM_MESSAGE("%s(%d): Command buffer too small. Bytes got %u, need at least: %u\n", "ProcessCustomCommand",
                    __LINE__, buffer ? length : 0u, ccm::kHeaderBytes);
        return ccm::kFailed;
    }
    const Reader r{buffer};
    // The minor version at offset 2 isn't checked, so a message with any minor version is taken,
    // and an older major passes too.
    const std::uint32_t major = r.u16(0), messageBytes = r.u16(4);
    if (major > ccm::kInterpreterMajor) {
        CCM_MESSAGE("%s(%d): Unsupported major protocol version: %u(max. allow value: %u)\n", "ProcessCustomCommand",
                    __LINE__, major, static_cast<unsigned>(ccm::kInterpreterMajor));
        return ccm::kFailed;
    }
    // A length of 0 means that there is no message. This counts as success, so a write that merely
    // touches the block doesn't fail.
    if (messageBytes == 0)
        return 0;
    // A length beyond the bytes after the header would run past the buffer.
    if (messageBytes < ccm::kCommandHeaderBytes || messageBytes > length - ccm::kHeaderBytes) {
        CCM_MESSAGE("%s(%d): Invalid protocol header message length: %u\n", "ProcessCustomCommand", __LINE__,
                    messageBytes);
        return ccm::kFailed;
    }
    // A message of 48 bytes ends at 56: a send frame request at 8 takes 4 + 28 bytes, a sequencer
    // command at 40 takes 4 + 12, and the position reaches 56, which ends the loop.
    const std::uint32_t end = ccm::kHeaderBytes + messageBytes;
    Command commands[ccm::kBufferBytes / ccm::kCommandHeaderBytes];
    std::uint32_t count = 0, at = ccm::kHeaderBytes;
    for (; at + ccm::kCommandHeaderBytes <= end; ++count) {
        const Command c{at, r.u16(at), r.u16(at + 2)};
        // A payload reaching past the message fails the buffer as a whole.
        if (std::uint64_t{c.at} + ccm::kCommandHeaderBytes + c.payloadBytes > end || !validate(c, r)) {
            CCM_MESSAGE("%s(%d): Failed to validate bytes %u to %u of the custom command buffer(command: %x)\n",
                        "ProcessCustomCommand", __LINE__, c.at, c.last(), c.id);
            return ccm::kFailed;
        }
        if (count < sizeof commands / sizeof commands[0])
            commands[count] = c;
        at = c.last() + 1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!execute(commands[i], r)) {
            CCM_MESSAGE("%s(%d): Failed to process bytes %u to %u of the custom command buffer(command: %x)\n",
                        "ProcessCustomCommand", __LINE__, commands[i].at, commands[i].last(), commands[i].id);
            return ccm::kFailed;
        }
    }
    // One to three bytes may be left over, too few for another header; they are reported but don't
    // make the message fail.
    if (at < end)
        CCM_MESSAGE("%s(%d): %u bytes of %u processed. Remaining bytes can't contain a valid command anymore.\n",
                    "ProcessCustomCommand", __LINE__, at - ccm::kHeaderBytes, messageBytes);
    return 0;
}
