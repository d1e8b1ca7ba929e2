#include "imageprocessing/filters/ParallelBlockLayout.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/FilterExceptions.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kz {
namespace {

TEST(RowBlocks, EveryRowOnceAndTheResultsSeenByTheCaller) {
    omp_set_num_threads(4);
    const int width = 640, height = 480;
    const ParallelBlockLayout layout = getParallelBlockLayout(4, width, height);
    ASSERT_EQ(layout.blockCount, 12);
    std::vector<int> rows(height, 0);
    std::vector<int> threadOfBlock(layout.blockCount, -1);
    runRowBlocks(layout, [&](int32_t first, int32_t count) {
        for (int y = first; y < first + count; ++y)
            rows[y] += 1;
        threadOfBlock[first / layout.linesPerBlock] = omp_get_thread_num();
    });
    for (int y = 0; y < height; ++y)
        ASSERT_EQ(rows[y], 1) << y;
    // Static schedule: consecutive blocks per thread, the same share for each.
    for (int block = 0; block < layout.blockCount; ++block)
        EXPECT_EQ(threadOfBlock[block], block / 3) << block;
}

TEST(RowBlocks, OneBlockRunsOnTheCallingThread) {
    const std::thread::id caller = std::this_thread::get_id();
    int calls = 0;
    runRowBlocks(100, 100, [&](int32_t first, int32_t count) {
        EXPECT_EQ(std::this_thread::get_id(), caller);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(count, 100);
        ++calls;
    });
    EXPECT_EQ(calls, 1);
}

TEST(RowBlocks, TheFirstFailureIsRaisedOnceOnTheCaller) {
    omp_set_num_threads(4);
    const ParallelBlockLayout layout = getParallelBlockLayout(4, 4096, 3072);
    ASSERT_EQ(layout.blockCount, 32);
    for (const ParallelBlockLayout& l : {layout, ParallelBlockLayout{1, 10, 10}}) {
        std::atomic<int> ran{0};
        try {
            runRowBlocks(l, [&](int32_t first, int32_t) {
                ran.fetch_add(1);
                raiseInternalFilterExceptionWithCode("kz::CFltTest::DoExecute", -6,
                                                     first == 0 ? "first" : "other");
            });
            ADD_FAILURE() << "no exception";
        } catch (const EImageProcessing& e) {
            EXPECT_EQ(e.getErrorCode(), -4002);
            EXPECT_NE(e.getErrorString().find("errorCode: -6"), std::string::npos);
        }
        EXPECT_GE(ran.load(), 1);
        EXPECT_LE(ran.load(), l.blockCount);
    }
}

// Filters of different stages' threads run their loops at the same time; the processor count is made once.
TEST(RowBlocks, LoopsFromSeveralThreads) {
    std::vector<std::vector<unsigned char>> images(3, std::vector<unsigned char>(512 * 256, 0));
    std::vector<int32_t*> counts(images.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < images.size(); ++t) {
        threads.emplace_back([&, t] {
            counts[t] = getCachedProcessorCount();
            std::vector<unsigned char>& image = images[t];
            runRowBlocks(getParallelBlockLayout(2, 512, 256), [&](int32_t first, int32_t count) {
                for (int y = first; y < first + count; ++y) {
                    for (int x = 0; x < 512; ++x)
                        image[size_t(y) * 512 + size_t(x)] = static_cast<unsigned char>(t + 1);
                }
            });
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (size_t t = 0; t < images.size(); ++t) {
        EXPECT_EQ(counts[t], counts[0]);
        for (unsigned char value : images[t])
            ASSERT_EQ(value, t + 1);
    }
}

}  // namespace
}  // namespace kz
