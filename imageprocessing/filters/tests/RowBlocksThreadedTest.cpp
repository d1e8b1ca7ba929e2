/*
 * Checks the helpers that share image rows or chunks among threads: each row or chunk is handled
 * once, the results are there for the caller, and an exception thrown in a body reaches the
 * calling thread. The bodies record their work in vectors, counters or atomics, which the tests
 * read after the loop has returned or the threads are joined. Row blocks follow a layout computed
 * beforehand, while chunk bands let a thread go on to other bands' chunks after its own. The
 * OpenMP thread count stays set between tests, so those whose expectations depend on it set it
 * first.
 */
#include "imageprocessing/filters/ParallelBlockLayout.h"

#include "foundation/Exceptions.h"
#include "imageprocessing/filters/ChunkBands.h"
#include "imageprocessing/filters/FilterExceptions.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kz {
namespace {

TEST(RowBlocks, EveryRowOnceAndTheResultsSeenByTheCaller) {
    omp_set_num_threads(4);
    const int width = 640, height = 480;
    const ParallelBlockLayout layout = getParallelBlockLayout(4, width, height);
    // Twelve blocks on four threads make three each, which is where the block / 3 below comes
    // from.
    ASSERT_EQ(layout.blockCount, 12);
    std::vector<int> rows(height, 0);
    std::vector<int> threadOfBlock(layout.blockCount, -1);
    // The body needs no lock: each block writes its own rows and its own slot in threadOfBlock.
    // Blocks start at multiples of linesPerBlock, so the division gives the block's index.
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
    // With a single block the body runs on the caller, so the plain int counter is enough.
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
            // Every block throws, so several threads can fail at once. An exception may not leave
            // an OpenMP region, so one of them has to be carried over to the caller.
            runRowBlocks(l, [&](int32_t first, int32_t) {
                ran.fetch_add(1);
                raiseInternalFilterExceptionWithCode("kz::CFltTest::DoExecute", -6,
                                                     first == 0 ? "first" : "other");
            });
            ADD_FAILURE() << "no exception";
        } catch (const EImageProcessing& e) {
            // The exception's own code is -4002; the -6 passed in appears only in its text.
            EXPECT_EQ(e.getErrorCode(), -4002);
            EXPECT_NE(e.getErrorString().find("errorCode: -6"), std::string::npos);
        }
        // How many blocks still run after the first failure depends on timing, so only the bounds
        // are checked.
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
        // t is captured by value because the loop changes it; the vectors are captured by
        // reference and outlive the join. Each thread uses its own image and its own slot in
        // counts.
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
        // Compares pointers, not numbers: all threads must have been given the same cached object.
        EXPECT_EQ(counts[t], counts[0]);
        for (unsigned char value : images[t])
            ASSERT_EQ(value, t + 1);
    }
}

// Threads that work their bands at the same time take every chunk exactly once, whatever the split; a
// thread's own band comes first, in order, and "continued" says exactly when its previous chunk was the
// one before.
TEST(ChunkBands, EveryChunkOnceOwnBandFirst) {
    struct Case {
        int chunks, bands, expectedBands;
    };
    // Covers no chunks at all, fewer chunks than bands (the band count is not reduced and some
    // bands stay empty), a count above the limit cut to kMaxBands, and zero bands raised to one.
    for (const Case c : {Case{0, 4, 4}, Case{1, 8, 8}, Case{7, 3, 3}, Case{100, 8, 8}, Case{5, 64, 64},
                         Case{9, 100, ChunkBands::kMaxBands}, Case{9, 0, 1}}) {
        SCOPED_TRACE(testing::Message() << c.chunks << " chunks in " << c.bands << " bands");
        ChunkBands cut(c.chunks, c.bands);
        ASSERT_EQ(cut.bandCount(), c.expectedBands);
        std::vector<std::atomic<int>> taken(size_t(c.chunks));
        std::vector<std::vector<int>> order(size_t(cut.bandCount()));
        std::vector<std::vector<bool>> continuedFlags(size_t(cut.bandCount()));
        // Filled by the last callback of work with the number of chunks taken so far, which marks
        // where the thread's own band ends in its order.
        std::vector<size_t> ownCount(size_t(cut.bandCount()), 0);
        std::vector<std::thread> threads;
        for (int band = 0; band < cut.bandCount(); ++band) {
            threads.emplace_back([&, band] {
                cut.work(
                    band,
                    [&](int chunk, bool continued) {
                        taken[size_t(chunk)].fetch_add(1);
                        order[size_t(band)].push_back(chunk);
                        continuedFlags[size_t(band)].push_back(continued);
                    },
                    [&] { ownCount[size_t(band)] = order[size_t(band)].size(); });
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int chunk = 0; chunk < c.chunks; ++chunk)
            ASSERT_EQ(taken[size_t(chunk)].load(), 1) << chunk;
        for (int band = 0; band < cut.bandCount(); ++band) {
            const std::vector<int>& done = order[size_t(band)];
            for (size_t i = 0; i < done.size(); ++i) {
                // If a thread took 0, 1, 5, 6 with an own count of 2, the flags must be false,
                // true, false, true, but only 0 and 1 have to be consecutive.
                EXPECT_EQ(continuedFlags[size_t(band)][i], i > 0 && done[i] == done[i - 1] + 1);
                if (i > 0 && i < ownCount[size_t(band)]) {
                    EXPECT_EQ(done[i], done[i - 1] + 1);
                }
            }
        }
    }
}

TEST(RowChunks, EveryRowOnceAtAnyThreadCount) {
    // 1075 = 134 * 8 + 3, so the rows do not divide evenly into chunks.
    const int width = 1920, height = 1075, chunkRows = 8;
    for (int threads : {1, 2, 3, 8}) {
        omp_set_num_threads(threads);
        std::vector<int> rows(height, 0);
        std::mutex calls;
        int largest = 0;
        runRowChunks(width, height, chunkRows, [&](int32_t first, int32_t count, bool) {
            for (int y = first; y < first + count; ++y)
                rows[size_t(y)] += 1;
            // Guards only largest, which all calls share; the row counters are separate for each
            // chunk.
            const std::lock_guard<std::mutex> lock(calls);
            largest = std::max(largest, int(count));
        });
        for (int y = 0; y < height; ++y)
            ASSERT_EQ(rows[size_t(y)], 1) << threads << " threads, row " << y;
        // One thread takes the whole area in one call; a team takes chunks.
        EXPECT_EQ(largest, threads == 1 ? height : chunkRows) << threads;
    }
    // Leaves four threads set for later tests instead of the eight of the last pass.
    omp_set_num_threads(4);
}

TEST(RowChunks, AFailureIsRaisedOnTheCaller) {
    // A team is needed here: a single thread gets the whole area in one call with first at 0, and
    // the body would never throw.
    omp_set_num_threads(4);
    std::atomic<int> ran{0};
    EXPECT_THROW(runRowChunks(1024, 1024, 16,
                              [&](int32_t first, int32_t, bool) {
                                  // Row 512 is the start of chunk 32 at 16 rows each, so exactly
                                  // one chunk fails.
                                  ran.fetch_add(1);
                                  if (first == 512)
                                      throw std::runtime_error("chunk");
                              }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 1);
}

}  // namespace
}  // namespace kz
