/*
 * Sets up the chunk registers and their capability bits, and computes frame count, payload size
 * and layout id for a stream. The register start values and the declared bits describe the same
 * selectors and must change together. The functions keep no state: the layout id and what it was
 * based on live with the caller.
 */
#include "firmware/core/ChunkData.h"

#include <cstring>

#include "firmware/core/Capabilities.h"

namespace {
constexpr std::uint32_t kAcquisitionMode = 0x0, kAcquisitionFrameCount = 0x1BC;
constexpr std::uint32_t kMultiFrame = 2, kSingleFrame = 3;
}  // namespace

// Writes 17 words: the mode, then one enable per selector. Selectors 11, 12 and 13 start at 0.
void ChunkRegistersInit(void* chdRw) {
    if (!chdRw)
        return;
    auto* words = static_cast<std::uint32_t*>(chdRw);
    words[0] = 0;  // ChunkModeActive
    for (std::uint32_t selector = 0; selector < fw::chunk::kSelectors; ++selector)
        words[1 + selector] = (selector <= 10 || selector == 14 || selector == 15) ? 1 : 0;
}

void ChunkSetCommonImplBits(void) {
    static const std::uint32_t word40[] = {0, 1, 2};
    static const std::uint32_t word52[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 14, 15};
    CAPS_SetBits(&g_DeviceCapsStore, 40, word40, 3);
    CAPS_SetBits(&g_DeviceCapsStore, 52, word52, 13);
}

// Any mode other than multi-frame or single-frame gives 0, as does a null pointer.
std::uint32_t GetZeverivFrameCount(const void* acRw) {
    if (!acRw)
        return 0;
    std::uint32_t mode = 0, count = 0;
    std::memcpy(&mode, static_cast<const std::uint8_t*>(acRw) + kAcquisitionMode, 4);
    std::memcpy(&count, static_cast<const std::uint8_t*>(acRw) + kAcquisitionFrameCount, 4);
    if (mode == kMultiFrame)
        return count;
    return mode == kSingleFrame ? 1 : 0;
}

std::uint32_t GetFullPayloadSize(const ChunkDescriptor* descriptors, std::uint32_t count) {
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; descriptors && i < count; ++i)
        total += descriptors[i].size;
    return total;
}

// The mask records which chunks are present, not their sizes: sizes {100, 0, 8} give binary 101,
// and changing 100 to 200 keeps the id. A chunk appearing or another pixel format raises it, say
// from 7 to 8.
std::uint32_t GetChunkLayoutID(const ChunkDescriptor* descriptors, std::uint32_t count,
                               std::uint32_t pixelFormat, std::uint32_t* lastFormat, std::uint32_t* lastMask,
                               std::uint32_t* layoutId) {
    if (!lastFormat || !lastMask || !layoutId)
        return 0;
    std::uint32_t mask = 0;
    // The bound of 32 keeps the shift within the mask's width.
    for (std::uint32_t i = 0; descriptors && i < count && i < 32; ++i)
        if (descriptors[i].size > 0)
            mask |= 1u << i;
    if (*layoutId == 0 || mask != *lastMask || pixelFormat != *lastFormat) {
        if (++*layoutId == 0)
            *layoutId = 1;  // 0 means no layout yet
        *lastFormat = pixelFormat;
        *lastMask = mask;
    }
    return *layoutId;
}
