#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>

namespace kz {

// Rows of an image cut into blocks for a parallel loop: block i starts at row i * linesPerBlock and holds
// linesPerBlock rows, the last one linesInLastBlock; together they cover every row once.
struct ParallelBlockLayout {
    int32_t blockCount = 1;
    int32_t linesPerBlock = 0;
    int32_t linesInLastBlock = 0;

    int32_t firstLine(int32_t block) const { return block * linesPerBlock; }
    int32_t lineCount(int32_t block) const {
        return block == blockCount - 1 ? linesInLastBlock : linesPerBlock;
    }
};

// The number of processors, asked of the OpenMP runtime once per process. Thread-safe.
int32_t* getCachedProcessorCount();

// Blocks of about 32768 units (pixels, or the groups a caller processes per step), at most 32 and a
// multiple of the thread count of a parallel region, so that a static schedule gives every thread the same
// share. One block for a single processor or fewer than 32768 units; the thread count is then not asked.
ParallelBlockLayout getParallelBlockLayout(int32_t processorCount, int32_t width, int32_t height);

namespace detail {
using RowBlockFunction = void (*)(void* context, int32_t firstLine, int32_t lineCount);
void runRowBlocks(const ParallelBlockLayout& layout, RowBlockFunction function, void* context);
}  // namespace detail

// Runs body(firstLine, lineCount) for every block of the layout: one block on the calling thread, more as
// a statically scheduled OpenMP loop with the default number of threads. The first exception that a block
// throws ends the blocks not yet started and is rethrown on the calling thread once the loop has ended.
// The blocks must work on disjoint rows.
template <typename Body>
void runRowBlocks(const ParallelBlockLayout& layout, Body&& body) {
    detail::runRowBlocks(
        layout,
        [](void* context, int32_t firstLine, int32_t lineCount) {
            (*static_cast<std::remove_reference_t<Body>*>(context))(firstLine, lineCount);
        },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// The layout of kz::getParallelBlockLayout for the cached processor count, then runRowBlocks.
template <typename Body>
void runRowBlocks(int32_t width, int32_t height, Body&& body) {
    runRowBlocks(getParallelBlockLayout(*getCachedProcessorCount(), width, height), std::forward<Body>(body));
}

}  // namespace kz
