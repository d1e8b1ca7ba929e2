#pragma once

// Chunk data: the chunk control registers' start values, the chunk implemented bits and the layout id of a
// payload's chunks.

#include <cstdint>

#include "firmware/core/FirmwareExport.h"

namespace fw::chunk {
inline constexpr std::uint32_t kSelectors = 16;
}  // namespace fw::chunk

// One chunk of the payload.
struct ChunkDescriptor {
    std::uint32_t baseWord;
    std::uint32_t reserved0;
    std::uint32_t size;  // with id and length; 0: not in the payload
    std::uint32_t reserved1;
    std::uint32_t enabled;
    std::uint32_t reserved2;
    void* data;
    std::uint8_t id[4];
    std::uint32_t dataLength;
    std::uint32_t selector;
    std::uint32_t reserved3;
    std::uint32_t (*handler)(ChunkDescriptor* descriptor, std::uint32_t position, void* argument);
};
static_assert(sizeof(ChunkDescriptor) == 56);

KZ_FW_API void ChunkRegistersInit(void* chdRw);
KZ_FW_API void ChunkSetCommonImplBits(void);
KZ_FW_API std::uint32_t GetZeverivFrameCount(const void* acRw);
KZ_FW_API std::uint32_t GetFullPayloadSize(const ChunkDescriptor* descriptors, std::uint32_t count);
KZ_FW_API std::uint32_t GetChunkLayoutID(const ChunkDescriptor* descriptors, std::uint32_t count,
                                         std::uint32_t pixelFormat, std::uint32_t* lastFormat,
                                         std::uint32_t* lastMask, std::uint32_t* layoutId);
