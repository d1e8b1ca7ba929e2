#pragma once

#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>

namespace kz {

// Chunks 0 .. count - 1 of an image's rows cut into one contiguous band per thread. A thread works its own
// band from the top, then takes what is left of the others' bands from their bottoms: a thread held up on
// a busy core does not hold up the call (as it does a static schedule), and each thread keeps to its own
// rows for as long as it can (they stay in its cache from one call to the next). Thread-safe.
class ChunkBands {
public:
    static constexpr int kMaxBands = 64;

    // bands is clamped to 1 .. kMaxBands.
    ChunkBands(int chunks, int bands);

    int bandCount() const { return m_bands; }

    // The next chunk from the top of the band, or -1 once the band is empty.
    int takeFront(int band);
    // The last chunk left in the band, or -1.
    int takeBack(int band);

    // Everything thread `band` does: fn(chunk, continued) for the chunks of its own band, ownBandDone(),
    // then fn for the chunks it takes from the other bands. continued is true when the same thread did
    // chunk - 1 just before.
    template <typename Fn, typename OwnBandDone>
    void work(int band, Fn&& fn, OwnBandDone&& ownBandDone) {
        int last = -2;
        const auto run = [&](int chunk) {
            fn(chunk, chunk == last + 1);
            last = chunk;
        };
        for (int chunk = takeFront(band); chunk >= 0; chunk = takeFront(band))
            run(chunk);
        ownBandDone();
        for (int i = 1; i < m_bands; ++i) {
            const int other = (band + i) % m_bands;
            for (int chunk = takeBack(other); chunk >= 0; chunk = takeBack(other))
                run(chunk);
        }
    }

private:
    int take(int band, bool fromTop);

    // Per band its next chunk from the top (low half) and its end (high half).
    std::array<std::atomic<uint64_t>, kMaxBands> m_ranges;
    int m_bands;
};

// The band count for `chunks` chunks of a width x rows area: one per thread of a parallel region, and 1
// when kz::getParallelBlockLayout keeps an area of that size on one thread.
int chunkBandCount(int32_t width, int32_t rows, int chunks);

// Runs fn(firstRow, rowCount, continued) over rows 0 .. rows - 1 in chunks of chunkRows rows, on one thread
// per band (the calling thread alone for one band). The first exception is rethrown on the caller, as
// kz::runRowBlocks does.
template <typename Fn>
void runRowChunks(int32_t width, int32_t rows, int chunkRows, Fn&& fn) {
    if (rows <= 0)
        return;
    const int chunks = (rows + chunkRows - 1) / chunkRows;
    const int bands = chunkBandCount(width, rows, chunks);
    if (bands <= 1) {
        fn(0, rows, false);
        return;
    }
    ChunkBands cut(chunks, bands);
    runRowBlocks(ParallelBlockLayout{cut.bandCount(), 1, 1}, [&](int32_t band, int32_t) {
        cut.work(
            band,
            [&](int chunk, bool continued) {
                const int first = chunk * chunkRows;
                fn(first, std::min(chunkRows, rows - first), continued);
            },
            [] {});
    });
}

}  // namespace kz
