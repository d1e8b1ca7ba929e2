#pragma once

#include "driver/MemBlockPool.h"
#include "driver/MemMGR.h"
#include "driver/RingPool.h"

#include <cstddef>
#include <cstdint>

namespace kz {

// The system never gives a pool memory nor makes one active; tests do it through this seam.
struct MemPoolTestAccess {
    static void giveMemory(CMemBlockPool& pool, unsigned char* base, uint64_t blockSize, size_t blockCount) {
        pool.m_base = base;
        pool.m_totalSize = blockSize * blockCount;
        pool.m_blockSize = blockSize;
        pool.m_isFree.assign(blockCount, true);
        pool.m_freeBlocks.clear();
        for (size_t i = 0; i < blockCount; ++i) {
            pool.m_freeBlocks.push_back(i);
        }
    }
    static void giveMemory(CRingPool& pool, unsigned char* base, uint64_t totalSize) {
        pool.m_base = base;
        pool.m_totalSize = totalSize;
    }
    // Puts a block into the free queue a second time, as a corrupted queue would hold it.
    static void queueAgain(CMemBlockPool& pool, size_t blockId) { pool.m_freeBlocks.push_back(blockId); }
    static uint64_t readPosition(const CRingPool& pool) { return pool.m_cursor.readPosition; }
    static uint64_t writePosition(const CRingPool& pool) { return pool.m_cursor.writePosition; }
    static int wrapCount(const CRingPool& pool) { return pool.m_cursor.wrapCount; }

    static CMemBlockPool& blockPool(CMemMGR& manager) { return manager.m_blockPool; }
    static CRingPool& ringPool(CMemMGR& manager) { return manager.m_ringPool; }
    static void activate(CMemMGR& manager, CMemPool* pool, int alignment, int alignmentOffset) {
        manager.m_activePool = pool;
        manager.m_poolAlignment = alignment;
        manager.m_poolAlignmentOffset = alignmentOffset;
    }
    static void setStatisticsList(CMemMGR& manager, Component list) { manager.m_statisticsList = list; }
};

}  // namespace kz
