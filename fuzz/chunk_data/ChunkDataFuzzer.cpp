// Any chunk payload gives either the parse refusal or descriptors that tile the payload exactly: each
// chunk's data and tag lie inside it, back to back from the base.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "producer_pcie/GenTLBuffer.h"
#include "producer_pcie/ProducerExceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4)
        return 0;
    // The first two bytes choose the reported payload size, up to a little beyond the memory.
    const uint64_t payload = (uint64_t{data[0]} | uint64_t{data[1]} << 8) % (size + 16);
    std::vector<uint8_t> memory(data + 2, data + size);
    kz::GenTLBufferPCIE buffer(memory.data(), memory.size(), nullptr, 0, nullptr, 1);
    buffer.setChunkPayloadSize(payload);
    std::vector<SINGLE_CHUNK_DATA> chunks(memory.size() / 8 + 1);
    size_t count = chunks.size();
    try {
        buffer.GetChunkData(chunks.data(), &count);
    } catch (const kz::ETLParsingChunkData&) {
        return 0;
    } catch (const kz::ETLNoData&) {
        if (payload != 0)
            __builtin_trap();
        return 0;
    }
    uint64_t end = payload;
    for (size_t i = 0; i < count; ++i) {
        const SINGLE_CHUNK_DATA& chunk = chunks[i];
        if (chunk.ChunkOffset < 0 || static_cast<uint64_t>(chunk.ChunkOffset) + chunk.ChunkLength + 8 != end)
            __builtin_trap();
        uint32_t id = 0;
        std::memcpy(&id, memory.data() + end - 8, 4);
        if (id != chunk.ChunkID)
            __builtin_trap();
        end = static_cast<uint64_t>(chunk.ChunkOffset);
    }
    if (end != 0 || payload > memory.size())
        __builtin_trap();
    return 0;
}
