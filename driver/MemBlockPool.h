#pragma once

#include "driver/MemPool.h"

#include <deque>
#include <vector>

namespace kz {

// A pool of equal blocks. Blocks are handed out in the order in which they were freed.
//
// Thread-safe: m_lock (of the base) guards the free queue and the bitmap; the block size is fixed once
// the pool has its memory.
class CMemBlockPool : public CMemPool {
public:
    // Raises EMaxBufferSizeExceeded for a size above the block size, ENoBufferAvailable without a free
    // block and EInternalMemBlock when the free queue names a block in use.
    void GetBlock(size_t& blockId, uint64_t size, uint64_t& capacity, unsigned char*& data) override;
    // Raises std::out_of_range for an id outside the pool; a block that is free already is ignored.
    void FreeBlock(size_t blockId) override;
    bool IsRing() const override { return false; }
    bool IsTooSmall(uint64_t size) const override { return m_blockSize < size; }
    bool CanAllocate() override;

private:
    friend struct MemPoolTestAccess;

    std::deque<size_t> m_freeBlocks;
    std::vector<bool> m_isFree;  // one bit per block, set while the block is free
    uint64_t m_blockSize = 0;
};

}  // namespace kz
