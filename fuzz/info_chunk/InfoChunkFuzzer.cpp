// Any trailer gives either nothing (the chunk zeroed) or a closed chunk whose size fields agree with the
// buffer record.

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware/core/InfoChunk.h"

// Pads or cuts the input to one trailer, builds a chunk from it and checks the result against the
// two outcomes allowed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t trailer[fw::chunk::trailer::kUsedBytes] = {};
    std::memcpy(trailer, data, size < sizeof trailer ? size : sizeof trailer);
    // Left unset, so the zeros expected after a result of 0 must have been written by the call.
    std::uint8_t chunk[fw::chunk::kInfoChunkBytes];
    BufferInfoRecord info{};
    const std::int32_t result = fw::chunk::constructInfoChunk(chunk, trailer, &info);
    std::uint32_t id, length, width, height;
    std::memcpy(&id, chunk + 104, 4);
    std::memcpy(&length, chunk + 108, 4);
    std::memcpy(&width, chunk + 8, 4);
    std::memcpy(&height, chunk + 12, 4);
    if (result == 0) {
        for (std::uint8_t b : chunk)
            if (b)
                std::abort();
        return 0;
    }
    // The 112 bytes are 104 of data, then the id at 104 and the length at 108, which counts the
    // data alone.
    if (result != 112 || id != fw::chunk::kInfoChunkId || length != 104)
        std::abort();
    if (width != info.width || height != info.height || width == 0 || width > fw::chunk::kMaxWidth)
        std::abort();
    return 0;
}
