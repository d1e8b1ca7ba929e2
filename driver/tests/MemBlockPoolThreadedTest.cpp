#include "driver/MemBlockPool.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

// Threads take and give back blocks of one pool; no block is ever handed out twice.
TEST(MemBlockPoolThreaded, BlocksMoveBetweenThreadsWithoutLoss) {
    constexpr size_t kBlocks = 4;
    constexpr uint64_t kBlockSize = 64;
    std::vector<unsigned char> memory(kBlocks * kBlockSize);
    kz::CMemBlockPool pool;
    kz::MemPoolTestAccess::giveMemory(pool, memory.data(), kBlockSize, kBlocks);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&pool, &memory, t] {
            for (int i = 0; i < 2000; ++i) {
                size_t id = 0;
                uint64_t capacity = 0;
                unsigned char* data = nullptr;
                try {
                    pool.GetBlock(id, kBlockSize, capacity, data);
                } catch (const kz::ENoBufferAvailable&) {
                    continue;
                }
                // Only the holder writes its block: a block handed out twice is a race the sanitizer sees.
                for (uint64_t b = 0; b < kBlockSize; ++b) {
                    data[b] = static_cast<unsigned char>(t);
                }
                pool.FreeBlock(id);
            }
            (void)memory;
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(pool.GetBlocksInUse(), 0u);
    EXPECT_EQ(pool.GetBytesInUse(), 0u);
    EXPECT_TRUE(pool.CanAllocate());
}
