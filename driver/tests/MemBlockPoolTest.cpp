/*
 * Checks a pool of equal-sized blocks, first directly and then through a buffer that draws from
 * it. The fixture lends the pool three 256-byte blocks of its own vector, so a block's id fixes
 * its address: block 2 starts at byte 512. Tests take blocks through get, which verifies capacity
 * and address, and return them with FreeBlock or by letting the buffer go.
 */
#include "driver/MemBlockBuffer.h"
#include "driver/MemBlockPool.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using kz::MemPoolTestAccess;

namespace {

constexpr uint64_t kBlockSize = 256;

class MemBlockPoolTest : public testing::Test {
protected:
    MemBlockPoolTest() : memory(3 * kBlockSize) {
        MemPoolTestAccess::giveMemory(pool, memory.data(), kBlockSize, 3);
    }

    // Even a one-byte request must report the full 256 bytes. Exceptions pass through to the
    // calling test.
    size_t get(uint64_t size = kBlockSize) {
        size_t id = 99;
        uint64_t capacity = 0;
        unsigned char* data = nullptr;
        pool.GetBlock(id, size, capacity, data);
        EXPECT_EQ(capacity, kBlockSize);
        EXPECT_EQ(data, memory.data() + id * kBlockSize);
        return id;
    }

    // Declared before the pool, which keeps a raw pointer into it, so the memory outlives the
    // pool.
    std::vector<unsigned char> memory;
    kz::CMemBlockPool pool;
};

}  // namespace

TEST_F(MemBlockPoolTest, HandsOutBlocksInTheOrderTheyWereFreed) {
    EXPECT_FALSE(pool.IsRing());
    EXPECT_TRUE(pool.IsTooSmall(kBlockSize + 1));
    EXPECT_FALSE(pool.IsTooSmall(kBlockSize));
    EXPECT_EQ(get(), 0u);
    EXPECT_EQ(get(1), 1u);
    EXPECT_EQ(get(), 2u);
    EXPECT_EQ(pool.GetBytesInUse(), 3 * kBlockSize);
    EXPECT_EQ(pool.GetBlocksInUse(), 3u);
    EXPECT_FALSE(pool.CanAllocate());
    EXPECT_THROW(get(), kz::ENoBufferAvailable);

    pool.FreeBlock(2);
    pool.FreeBlock(0);
    pool.FreeBlock(0);  // free already: ignored
    EXPECT_EQ(pool.GetBlocksInUse(), 1u);
    EXPECT_EQ(pool.GetBytesInUse(), kBlockSize);
    EXPECT_TRUE(pool.CanAllocate());
    EXPECT_EQ(get(), 2u);
    EXPECT_EQ(get(), 0u);
}

TEST_F(MemBlockPoolTest, RequestsItCannotServeRaise) {
    try {
        get(kBlockSize + 1);
        ADD_FAILURE();
    } catch (const kz::EMaxBufferSizeExceeded& e) {
        EXPECT_EQ(e.getErrorString(), "Too much memory requested. Wanted: 257, have: 256");
    }
    try {
        // Valid ids are 0 to 2, so 3 is the first one past the end.
        pool.FreeBlock(3);
        ADD_FAILURE();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "invalid vector<bool> subscript");
    }
    EXPECT_EQ(pool.GetBlocksInUse(), 0u);
}

TEST_F(MemBlockPoolTest, QueuedBlockInUseIsAnInternalError) {
    EXPECT_EQ(get(), 0u);
    // The queue now holds 1, 2, 0. The next two calls take 1 and 2, and the third meets block 0,
    // which is still in use.
    MemPoolTestAccess::queueAgain(pool, 0);
    get();
    get();
    try {
        get();
        ADD_FAILURE();
    } catch (const kz::EInternalMemBlock& e) {
        EXPECT_EQ(e.getErrorCode(), -4051);
        EXPECT_EQ(e.getErrorString(), "Internal buffer queue error. Current buffer 0 is marked as 'in use'");
    }
    EXPECT_EQ(pool.GetBlocksInUse(), 3u);
}

TEST_F(MemBlockPoolTest, BufferHoldsOneBlockAndGivesItBack) {
    {
        kz::CMemBlockBuffer buffer(pool, 64, 0, false);
        EXPECT_TRUE(buffer.Reserve(100));  // 100 + 63 bytes
        EXPECT_EQ(buffer.GetCapacity(), kBlockSize);
        EXPECT_EQ(buffer.GetData(), memory.data());
        EXPECT_EQ(pool.GetBlocksInUse(), 1u);
        // 193 + 63 is exactly 256, so the held block still fits and is kept. The next call needs
        // 319 bytes: the old block is given back before the exception leaves, hence no block and a
        // null pointer afterwards.
        EXPECT_FALSE(buffer.Reserve(kBlockSize - 63));
        EXPECT_THROW(buffer.Reserve(kBlockSize), kz::EMaxBufferSizeExceeded);
        EXPECT_EQ(pool.GetBlocksInUse(), 0u);
        EXPECT_EQ(buffer.GetData(), nullptr);
        EXPECT_TRUE(buffer.Reserve(10));
        EXPECT_EQ(pool.GetBlocksInUse(), 1u);
    }
    EXPECT_EQ(pool.GetBlocksInUse(), 0u);
}
