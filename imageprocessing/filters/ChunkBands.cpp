/*
 * Packs both ends of a band into one atomic word, so that takers from the top and from the bottom
 * compete through the same compare-and-swap and cannot both get the last chunk.
 */
#include "imageprocessing/filters/ChunkBands.h"

#include <omp.h>

namespace kz {

ChunkBands::ChunkBands(int chunks, int bands) : m_bands(std::clamp(bands, 1, kMaxBands)) {
    for (int b = 0; b < m_bands; ++b) {
        // Neighbouring bands share their boundary, so no chunk is lost or doubled: 10 chunks in 3
        // bands give 0-2, 3-5 and 6-9.
        const uint64_t front = uint64_t(int64_t(b) * chunks / m_bands);
        const uint64_t back = uint64_t(int64_t(b + 1) * chunks / m_bands);
        m_ranges[size_t(b)].store(front | back << 32, std::memory_order_relaxed);
    }
}

int ChunkBands::takeFront(int band) {
    return take(band, true);
}

int ChunkBands::takeBack(int band) {
    return take(band, false);
}

int ChunkBands::take(int band, bool fromTop) {
    std::atomic<uint64_t>& range = m_ranges[size_t(band)];
    uint64_t now = range.load(std::memory_order_relaxed);
    for (;;) {
        const uint64_t front = now & 0xffffffffu, back = now >> 32;
        if (front >= back)
            return -1;
        const uint64_t next = fromTop ? (front + 1) | back << 32 : front | (back - 1) << 32;
        // A failed exchange reloads now, and the loop tests for an empty band again.
        if (range.compare_exchange_weak(now, next, std::memory_order_relaxed))
            return int(fromTop ? front : back - 1);
    }
}

int chunkBandCount(int32_t width, int32_t rows, int chunks) {
    if (getParallelBlockLayout(*getCachedProcessorCount(), width, rows).blockCount <= 1)
        return 1;
    return std::clamp(std::min(omp_get_max_threads(), chunks), 1, ChunkBands::kMaxBands);
}

}  // namespace kz
