#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>

// The OpenMP runtime is not built for ThreadSanitizer, so the tool does not see the order that its fork and
// join give. The regions below are therefore left uninstrumented (a team thread reads the region's shared
// variables before any statement of ours runs) and tell the tool the order themselves: the calling thread
// releases before the region, every team thread acquires before it runs a block and releases when done,
// and the caller acquires after the join. The blocks themselves stay instrumented.
#if defined(__SANITIZE_THREAD__)
#define KZ_TSAN_REGIONS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KZ_TSAN_REGIONS 1
#endif
#endif

#ifdef KZ_TSAN_REGIONS
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define KZ_UNINSTRUMENTED_REGION __attribute__((no_sanitize("thread")))
#else
#define KZ_UNINSTRUMENTED_REGION
#endif

namespace kz {

namespace {

constexpr int64_t kUnitsPerBlock = 32768;
constexpr int32_t kMaxBlocks = 32;

#ifdef KZ_TSAN_REGIONS
char g_regionOrder;
inline void regionAcquire() {
    __tsan_acquire(&g_regionOrder);
}
inline void regionRelease() {
    __tsan_release(&g_regionOrder);
}
#else
inline void regionAcquire() {}
inline void regionRelease() {}
#endif

ParallelBlockLayout singleBlock(int32_t height) {
    return {1, height, height};
}

// Threads of a region with the default team size. Without dynamic teams and outside a region that is the
// team-size setting, bounded by the thread limit, known without waking a team; otherwise a region tells.
KZ_UNINSTRUMENTED_REGION int32_t regionThreadCount(int32_t processorCount) {
    if (!omp_get_dynamic() && !omp_in_parallel()) {
        return std::min(omp_get_max_threads(), omp_get_thread_limit());
    }
    int32_t threads = processorCount;
#pragma omp parallel
    {
#pragma omp master
        threads = omp_get_num_threads();
    }
    return threads;
}

}  // namespace

int32_t* getCachedProcessorCount() {
    static int32_t count = omp_get_num_procs();
    return &count;
}

ParallelBlockLayout getParallelBlockLayout(int32_t processorCount, int32_t width, int32_t height) {
    // 64 bits: the pixel count of a large image does not fit a 32-bit product.
    const int64_t units = int64_t(width) * int64_t(height);
    if (processorCount == 1 || units < kUnitsPerBlock) {
        return singleBlock(height);
    }
    const int64_t threads = std::max<int32_t>(regionThreadCount(processorCount), 1);
    const int64_t chunks = (units + kUnitsPerBlock - 1) / kUnitsPerBlock;
    const int64_t blocks = std::clamp<int64_t>(threads * ((chunks + threads - 1) / threads), 1, kMaxBlocks);
    int64_t rows = (height + blocks - 1) / blocks;
    while ((blocks - 1) * rows > height) {
        --rows;
    }
    if (rows <= 0) {
        return singleBlock(height);
    }
    const int64_t rest = height - (blocks - 1) * rows;
    if (rest > 0) {
        return {int32_t(blocks), int32_t(rows), int32_t(rest)};
    }
    return {int32_t(blocks - 1), int32_t(rows), int32_t(rows)};
}

namespace detail {

KZ_UNINSTRUMENTED_REGION void runRowBlocks(const ParallelBlockLayout& layout, RowBlockFunction function,
                                           void* context) {
    if (layout.blockCount <= 1) {
        function(context, 0, layout.linesInLastBlock);
        return;
    }
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    regionRelease();
#pragma omp parallel
    {
        regionAcquire();
#pragma omp for schedule(static)
        for (int32_t block = 0; block < layout.blockCount; ++block) {
            if (failed.load(std::memory_order_relaxed)) {
                continue;
            }
            try {
                function(context, layout.firstLine(block), layout.lineCount(block));
            } catch (...) {
                // One writer only: the block that flips the flag first.
                if (!failed.exchange(true, std::memory_order_relaxed)) {
                    failure = std::current_exception();
                }
            }
        }
        regionRelease();
    }
    regionAcquire();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace detail

}  // namespace kz
