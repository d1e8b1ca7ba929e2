// Any 492 bytes as the command buffer (the first input byte switches smart frame recall on): the interpreter
// answers 0 or 0x8002, never writes into the buffer, and hands the sequencer only checked sets and
// parameters. The interpreter's neighbours are the small stand-ins below.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "firmware/core/Capabilities.h"
#include "firmware/core/CustomCommandManager.h"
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
// Backing memory for the one register segment served here: 0x200 bytes kept as 128 words.
std::uint32_t acRw[0x200 / 4];
// Counts the sequencer updates that passed the checks, so that two runs on the same buffer can be
// compared.
std::uint32_t updates = 0;
}  // namespace

std::uint32_t g_dbgMask = 0;
CapsStore g_DeviceCapsStore{};
std::uint32_t g_UserDataElementIndexMicroSequencer = 0xFFFFFFFF;

// Only addresses inside the segment at kAcRw resolve, each to its own byte: kAcRw + 8 gives byte 8
// of acRw. All others give null.
void* DM_GetSegmentAddress(std::uint32_t address) {
    if (address >= fw::reg::kAcRw && address < fw::reg::kAcRw + sizeof acRw)
        return reinterpret_cast<std::uint8_t*>(acRw) + (address - fw::reg::kAcRw);
    return nullptr;
}
std::int32_t DM_RegisterInitializeFunction(const char*, DmInitFunction) { return 0; }
std::int32_t DM_RegisterUpdateFunction(const char*, DmUpdateFunction) { return 0; }
std::int32_t CAPS_SetBits(CapsStore*, std::uint32_t, const std::uint32_t*, std::uint32_t) { return 0; }
// Bit 0 of the sequencer group is the one capability reported as present; every other query
// answers 0.
std::int32_t CAPS_ReadBit(CapsStore*, std::uint32_t group, std::uint32_t bit) {
    return group == fw::ccm::kSequencerCapsGroup && bit == 0 ? 1 : 0;
}
// Every recall request is refused with kFailed, which is also one of the two results the fuzz
// target accepts.
std::uint32_t FB_SmartFrameRecall_RequestOrgAOI(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                std::uint32_t, std::uint32_t, std::uint32_t) {
    return fw::ccm::kFailed;
}
void osFatalError(const char*, std::uint32_t) { std::abort(); }
void dbgOutput(const char*, ...) {}
namespace fw {
void dbgError(const char*, ...) {}
std::mutex& userDataMutex() {
    static std::mutex m;
    return m;
}
}  // namespace fw
// Treats both ranges as half-open, so neighbours do not overlap: 0 with length 4 and 4 with length
// 4 fail on 4 < 4. The 64-bit sums keep a range that ends beyond 0xFFFFFFFF from wrapping to a
// small end.
bool doesOverlap(std::uint32_t a, std::uint32_t la, std::uint32_t b, std::uint32_t lb) {
    return std::uint64_t{a} < std::uint64_t{b} + lb && std::uint64_t{b} < std::uint64_t{a} + la;
}
void StreamingChannelSetDynVarPacket(std::uint32_t, std::uint32_t, std::uint32_t, void*) {}
std::uint32_t SensorManagerUpdateFrameBufferFrameCount(void) { return 0; }
std::int32_t SensorCtrlGetUserDataElement(std::int32_t, void**) { return -1; }
void SensorCtrlSetUpdateUserDataNecessary(std::int32_t) {}
// Accepts every feature, index and value, so that validation here never keeps an input from
// reaching the update below.
std::int32_t SEQM_ValidateValueForSequencerSet(std::uint32_t set, std::int32_t, std::int32_t, std::uint32_t) {
    if (set > fw::ccm::kMaxSet)
        std::abort();  // checked before the sequencer is asked
    return 0;
}
std::int32_t SEQM_UpdateValueInSequencerSet(std::uint32_t set, std::int32_t feature, std::int32_t index,
                                            std::uint32_t) {
    // An index of -1 is allowed as well as 0 to 8; the feature must be 0 to 10.
    if (set > fw::ccm::kMaxSet || feature < 0 || feature > 10 || index < -1 || index > 8)
        std::abort();
    ++updates;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    // The constant is a byte offset, hence the division by 4 to index the words.
    acRw[fw::ccm::kSmartFrameRecallEnable / 4] = data[0] & 1;
    // Starts as zeros, so a short input is padded: 11 input bytes fill 10 buffer bytes. Input
    // beyond the buffer's size is ignored.
    std::uint8_t buffer[fw::ccm::kBufferBytes] = {};
    std::memcpy(buffer, data + 1, size - 1 < sizeof buffer ? size - 1 : sizeof buffer);
    std::uint8_t before[sizeof buffer];
    std::memcpy(before, buffer, sizeof buffer);
    updates = 0;
    const std::uint32_t result = ProcessCustomCommand(buffer, sizeof buffer);
    if (result != 0 && result != fw::ccm::kFailed)
        std::abort();
    if (std::memcmp(before, buffer, sizeof buffer) != 0)
        std::abort();
    // Twice alike: the same answer.
    const std::uint32_t first = updates;
    // The count restarts so that both runs are measured from zero. Results and numbers of updates
    // are compared, not the updates' arguments.
    updates = 0;
    if (ProcessCustomCommand(buffer, sizeof buffer) != result || updates != first)
        std::abort();
    return 0;
}
