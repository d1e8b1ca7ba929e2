/*
 * Works out how many frames the frame-buffer memory can take, from the window size and the bytes
 * stored with each frame. It also stores the tap sorter mode; the remaining functions return
 * constants or do nothing.
 */
#include "firmware/core/FrameBuffer.h"

#include "firmware/core/FpgaCores.h"
#include "firmware/core/SystemInfo.h"

std::int32_t FB_GetNumberOfCurrentlyFilledFrames(void) {
    return 0;
}
std::int32_t FB_GetSizeOfOneFrame(void) {
    return 0;
}
std::int32_t FB_GetSizeOfOneSegment(void) {
    return 0;
}
std::int32_t FB_GetVRBufferInfo(void) {
    return 0;
}
void FB_Configure(void) {}
void FB_Init(void) {}
void FB_SetBitWidth(void) {}
void FB_SetDynVarPacket(void) {}
void FB_UpdateDimensions4Program(void) {}
void FB_UpdateFrameBufferModeColor(void) {}
void FB_UpdateFrameBufferModeSmartFrameRecall(void) {}
void FB_UpdateFrameBufferModeVideoRectifier(void) {}

namespace {
std::uint32_t tapSorterMode = 0;
constexpr std::int32_t kMaximumFrame = 0x40000000;
constexpr std::int64_t kReservedBytes = 8448, kTrailerBytes = 44;
constexpr std::int32_t kParameterFramesPerSlot = 10;
}  // namespace

void FB_SetTapSorter(std::uint32_t mode) {
    __atomic_store_n(&tapSorterMode, mode, __ATOMIC_RELAXED);
}

std::int32_t FB_GetMaximumSizeOfAFrame(void) {
    return kMaximumFrame;
}

std::int32_t FB_GetNumberOfTotallyAvailableFrames(std::uint32_t width, std::uint32_t height) {
    // Starts at 0 so that a size left unset ends in the answer 0: a positive framesPerSlot is then
    // already larger than size.
    std::uint32_t base = 0, size = 0;
    GetFramebufferBaseAndSizeToUse(&base, &size);
    const std::int64_t extra = static_cast<std::int64_t>(fpga_get_byte_length_of_userdata()) + kTrailerBytes +
                               fpga_get_byte_length_of_io_info();
    // A window of register values far beyond the buffer would overflow the products: no frame fits it.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    const std::int64_t framesPerSlot = GetAdditionalSystemParameter(kParameterFramesPerSlot);
    if (pixels > size || framesPerSlot <= 0 || framesPerSlot > size)
        return 0;
    // Counts one byte per pixel. The factor 5/4 applies to the extra bytes alone and multiplies
    // first, so an extra of 96 becomes 120.
    const std::int64_t frame = static_cast<std::int64_t>(pixels) + extra * 5 / 4;
    const std::int64_t slot = framesPerSlot * frame;
    if (slot <= 0)
        return 0;
    // One slot and the reserved bytes are taken off before dividing. For 1000 x 1000 pixels, an
    // extra of 96, 10 frames per slot and a size of 268435456, a slot is 10001200 bytes and the
    // result is 25. A buffer smaller than that reserve gives a negative number, returned as 0.
    const std::int64_t n = (static_cast<std::int64_t>(size) - slot - kReservedBytes) / slot;
    return static_cast<std::int32_t>(n < 0 ? 0 : n);
}

std::uint32_t FB_SmartFrameRecall_RequestOrgAOI(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                                                std::uint32_t, std::uint32_t, std::uint32_t) {
    return 0x8002;  // no recorded frames to send in this build
}
