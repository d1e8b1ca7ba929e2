/*
 * Checks a pool that hands out blocks of the requested size one after another from 1000 bytes and
 * starts again at the front when the end is too near. Blocks are released oldest first, which
 * moves the read position; handing out moves the write position, and the wrap count tells whether
 * writing has gone round ahead of reading. The tests follow these through offsets and
 * MemPoolTestAccess, then check a buffer on top of the pool.
 */
#include "driver/MemBlockBuffer.h"
#include "driver/RingPool.h"
#include "driver/tests/MemPoolTestAccess.h"
#include "foundation/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

using kz::MemPoolTestAccess;

namespace {

class RingPoolTest : public testing::Test {
protected:
    RingPoolTest() : memory(1000) { MemPoolTestAccess::giveMemory(pool, memory.data(), memory.size()); }

    // Offset of the block handed out, or -1 when the ring is full.
    long get(uint64_t size, size_t* id = nullptr) {
        size_t blockId = 0;
        uint64_t capacity = 0;
        unsigned char* data = nullptr;
        try {
            pool.GetBlock(blockId, size, capacity, data);
        } catch (const kz::ENoBufferAvailable&) {
            return -1;
        }
        // Unlike a pool of fixed blocks, the ring reports exactly the size asked for.
        EXPECT_EQ(capacity, size);
        if (id != nullptr) {
            *id = blockId;
        }
        return data - memory.data();
    }

    // Declared before the pool, which points into it, so it is destroyed after the pool.
    std::vector<unsigned char> memory;
    kz::CRingPool pool;
};

}  // namespace

TEST_F(RingPoolTest, BlockThatDoesNotFitBeforeTheEndWrapsToTheStart) {
    EXPECT_TRUE(pool.IsRing());
    EXPECT_TRUE(pool.IsTooSmall(1001));
    size_t first = 0;
    size_t second = 0;
    EXPECT_EQ(get(400, &first), 0);
    EXPECT_EQ(get(400, &second), 400);
    EXPECT_EQ(second, first + 1);
    EXPECT_FALSE(pool.CanAllocate());
    // Writing stands at 800 with 200 bytes left. The move to the start remains in effect although
    // the request fails, as the next two checks show.
    EXPECT_EQ(get(400), -1);  // wraps to 0, but the oldest block starts there
    EXPECT_EQ(MemPoolTestAccess::writePosition(pool), 0u);
    EXPECT_EQ(MemPoolTestAccess::wrapCount(pool), 1);

    pool.FreeBlock(second);  // not the oldest: ignored
    EXPECT_EQ(pool.GetBlocksInUse(), 2u);
    pool.FreeBlock(first);
    EXPECT_EQ(MemPoolTestAccess::readPosition(pool), 400u);
    EXPECT_EQ(pool.GetBlocksInUse(), 1u);
    EXPECT_EQ(pool.GetBytesInUse(), 400u);
    EXPECT_TRUE(pool.CanAllocate());
    size_t third = 0;
    // The third block fills bytes 0 to 399 and ends where the oldest block begins at 400. Both
    // positions are now equal, yet the ring is full, not empty.
    EXPECT_EQ(get(400, &third), 0);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(get(400), -1);
    EXPECT_EQ(pool.GetBytesInUse(), 800u);

    // The second block has become the oldest, so this time it is released; freeing the third then
    // brings reading round as well and the wrap count back to 0.
    pool.FreeBlock(second);
    pool.FreeBlock(third);
    EXPECT_EQ(pool.GetBlocksInUse(), 0u);
    EXPECT_EQ(MemPoolTestAccess::wrapCount(pool), 0);
}

TEST_F(RingPoolTest, BlockLargerThanThePoolIsAnInternalError) {
    try {
        get(1200);
        ADD_FAILURE();
    } catch (const kz::EInternalMemBlock& e) {
        EXPECT_EQ(
            e.getErrorString(),
            "Internal buffer queue error. Current amount of memory used: 0, requested block size: 1200, "
            "total memory pool size: 1000");
    }
    EXPECT_EQ(pool.GetBlocksInUse(), 0u);
    // The failed request took nothing, so a block as large as the whole pool still fits.
    EXPECT_EQ(get(1000), 0);
}

TEST_F(RingPoolTest, BufferMarksItsBlockAsRingBlock) {
    kz::CMemBlockBuffer buffer(pool, 0, 0, pool.IsRing());
    EXPECT_TRUE(buffer.IsRingBlock());
    buffer.Reserve(100);
    EXPECT_EQ(buffer.GetData(), memory.data());
    EXPECT_EQ(pool.GetBytesInUse(), 100u);
    buffer.Reserve(200);  // gives the block back, takes the next one
    // The freed bytes at the start are not reused at once; the next block follows at offset 100.
    EXPECT_EQ(buffer.GetData(), memory.data() + 100);
    EXPECT_EQ(pool.GetBytesInUse(), 200u);
}
