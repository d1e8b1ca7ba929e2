#pragma once

#include "driver/MemPool.h"

#include <deque>

namespace kz {

// A pool that cuts blocks one after the other from one ring of memory. Only the oldest block can be
// given back; a block that does not fit before the end of the ring goes to its start.
//
// Thread-safe: m_lock (of the base) guards the positions, the wrap count and the block records.
class CRingPool : public CMemPool {
public:
    // Raises ENoBufferAvailable when the ring is full and EInternalMemBlock when the block would exceed
    // the pool.
    void GetBlock(size_t& blockId, uint64_t size, uint64_t& capacity, unsigned char*& data) override;
    // Gives back the oldest block; any other id is ignored.
    void FreeBlock(size_t blockId) override;
    bool IsRing() const override { return true; }
    bool IsTooSmall(uint64_t size) const override { return m_totalSize < size; }
    // Whether a block of the size asked for last would be handed out now.
    bool CanAllocate() override;

private:
    friend struct MemPoolTestAccess;

    struct Block {
        size_t id;
        uint64_t offset;
        uint64_t size;
    };
    struct Cursor {
        uint64_t writePosition;
        uint64_t readPosition;
        int wrapCount;
    };

    // Places a block of size bytes at the cursor; returns its offset and its end, or false when the ring
    // is full. A move to the ring's start stays in the cursor also when the ring is full.
    static bool Place(Cursor& cursor, uint64_t totalSize, uint64_t size, uint64_t& offset, uint64_t& end);

    Cursor m_cursor{0, 0, 0};
    size_t m_nextBlockId = 0;
    uint64_t m_lastRequestedSize = 0;
    std::deque<Block> m_blocks;
};

}  // namespace kz
