#include "imageprocessing/filters/ParallelBlockLayout.h"

#include <gtest/gtest.h>
#include <omp.h>

namespace kz {
namespace {

// The team size of the region is set here, so the table holds on any machine.
class TeamSize {
public:
    explicit TeamSize(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~TeamSize() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

TEST(ParallelBlockLayout, Table) {
    struct Case {
        int processors, width, height;
        int blockCount, linesPerBlock, linesInLastBlock;
    } cases[] = {
        {8, 1920, 1080, 32, 34, 26},
        {4, 640, 480, 12, 40, 40},
        {8, 4096, 100, 16, 6, 10},
        {8, 13000, 62, 31, 2, 2},
        {8, 32768, 5, 1, 5, 5},
        {8, 181, 181, 1, 181, 181},  // 32761 pixels
        {1, 4096, 3072, 1, 3072, 3072},
        {8, 32767, 1, 1, 1, 1},
        {2, 256, 128, 2, 64, 64},
        {2, 32768, 1, 1, 1, 1},  // the rest of 0 drops the second block
        {8, 4096, 3072, 32, 96, 96},
        {3, 1000, 1000, 32, 32, 8},  // 31 chunks: 33 blocks for 3 threads, capped at 32
        {8, 0, 100, 1, 100, 100},
        {8, 70000, 70000, 32, 2188, 2172},  // more pixels than a 32-bit product holds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " with " << c.processors);
        TeamSize team(c.processors);
        const ParallelBlockLayout layout = getParallelBlockLayout(c.processors, c.width, c.height);
        EXPECT_EQ(layout.blockCount, c.blockCount);
        EXPECT_EQ(layout.linesPerBlock, c.linesPerBlock);
        EXPECT_EQ(layout.linesInLastBlock, c.linesInLastBlock);
        EXPECT_EQ((layout.blockCount - 1) * layout.linesPerBlock + layout.linesInLastBlock, c.height);
    }
}

// The thread count is the region's, not the processor count passed in.
TEST(ParallelBlockLayout, BlocksFollowTheTeamSize) {
    TeamSize team(3);
    const ParallelBlockLayout layout = getParallelBlockLayout(8, 640, 480);
    EXPECT_EQ(layout.blockCount, 12);  // 10 chunks rounded up to a multiple of 3
    EXPECT_EQ(layout.linesPerBlock, 40);
}

TEST(ParallelBlockLayout, ProcessorCountIsAskedOnce) {
    int32_t* count = getCachedProcessorCount();
    EXPECT_EQ(*count, omp_get_num_procs());
    EXPECT_EQ(getCachedProcessorCount(), count);
}

TEST(ParallelBlockLayout, BlockRows) {
    const ParallelBlockLayout layout{16, 6, 10};
    EXPECT_EQ(layout.firstLine(0), 0);
    EXPECT_EQ(layout.lineCount(0), 6);
    EXPECT_EQ(layout.firstLine(15), 90);
    EXPECT_EQ(layout.lineCount(15), 10);
}

}  // namespace
}  // namespace kz
