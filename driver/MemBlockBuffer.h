#pragma once

#include "driver/Buffer.h"

#include <cstddef>

namespace kz {

class CMemPool;

// A buffer whose memory is one block of a pool (not owned; the pool outlives its buffers).
class CMemBlockBuffer : public CBuffer {
public:
    CMemBlockBuffer(CMemPool& pool, int alignment, int alignmentOffset, bool ringBlock)
        : CBuffer(alignment, alignmentOffset), m_pool(pool), m_ringBlock(ringBlock) {}
    ~CMemBlockBuffer() override;

    // Raises the pool's exceptions when no block is to be had.
    unsigned char* Allocate(uint64_t size, uint64_t& capacity) override;
    void Free(unsigned char* memory) override;
    bool IsRingBlock() const override { return m_ringBlock; }

private:
    CMemPool& m_pool;
    size_t m_blockId = 0;
    bool m_holdsBlock = false;
    bool m_ringBlock;
};

}  // namespace kz
